#pragma once
// Payloads of the two push channels. The client side (VMsgMgr, VQuotMgr) reads exactly this.
//
// Channel "msg": one QVariantMap per push frame; its "kind" tells what it carries.
//   {"kind": "message", "text": T}
//       T is a cache change message for VCacheMgr::updateCache(message). The server sends a
//       request number alone, which makes the client refresh that cache: "800501" the security
//       master (sent to every user), "800513" the accounts (with funds and portfolios; sent to the
//       users with rights to the accounts concerned).
//   {"kind": "row", "cache": C, "row": R}
//       R goes to VCacheMgr::updateCache(C, R) unchanged. It carries the header keys "DataClass"
//       (equal to C), "DataKey" (the cache key), "Source" and "Action" (65 'A' a new row, 85 'U' a
//       change), then the fields:
//       "@order"    Source 1, Action 65: a new order with every field of "600817" (orderkey ...
//                   remark, timestamp); DataKey = orderkey.
//                   Source 3, Action 85: a status change: "ordersno", "ordergroup", "orderstatus"
//                   (and "acctid", which the order cache does not merge).
//                   Statuses: "2" reported, "7" partly filled, "8" filled, "5" partly filled and
//                   cancelled, "6" cancelled, "9" rejected (final: 5, 6, 8, 9).
//       "@match"    Source 1, Action 65: every field of "600818"; DataKey = matchsno. matchtype "0"
//                   a fill; "2" a cancellation whose quantity is the cancelled rest (price and
//                   amount 0, remark "撤单").
//       "@stkhold"  Source 7: a holding change with increments ("updateflag" 0): "acctid",
//                   "combid", "schemeid", "stkid", "direction", "secuid", "market", "stkcode",
//                   "stktype", "holdqtychg", "costchg" (RMB), "avlqtychg", "matchqty", "matchamt",
//                   "matchprice"; DataKey = the holding key of "600814". Action 65 when the
//                   holding is new. A buy fill moves holdqty and cost (matchqty/matchamt 0: nothing
//                   is realised); a sell fill lowers holdqty and takes out cost at the average cost
//                   price (matchqty/matchamt: the sold quantity and proceeds); placing a sell freezes
//                   avlqty (avlqtychg < 0) and its cancellation releases the rest.
//       "@stkasset" Source 2, Action 85: a cash movement: "acctid", "avlbalchg" (change of t1_avl),
//                   "t2avlbalchg" (change of t2_avl); DataKey = acctid.
//       Rows go to the users with rights to the row's account, in the order the changes happened
//       (an order row before its matches, a match before the order's status change).
//
// Channel "quot": a QVariantList of quote records, each a QVariantMap as wirequote.h defines it.
//   A subscription to "quot" is answered at once with the quotes of the user's holdings and
//   open orders; the simulator then pushes every security it moves.
#include <QString>
#include <QVariant>

namespace vpush {

QVariantMap message(const QString& text);
QVariantMap row(const QString& cache, const QVariantMap& row);

} // namespace vpush
