#pragma once
// What the trade module's components read from the framework's caches and the quote service.
// Every reader takes the cache's read lock for the duration of one call and nothing more.
#include "datawidgets/vstockedit.h"

#include <QColor>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class QObject;
class VCacheItem;
class VDataset;
struct VQuotData;

namespace vtrade {

VCacheItem* cache(const QString& name);
// The security with this internal id; invalid when unknown.
VStockInfo stock(const QString& stkid);
// Securities whose code or spelling starts with text (case-insensitive), codes first, at most limit.
QList<VStockInfo> searchStocks(const QString& text, int limit);
// Stock accounts of the user: id and name, in id order.
QList<QPair<int, QString>> stockAccounts();
QString accountName(int acctid);
// Sellable quantity of a security in an account, over its portfolios.
double availableQty(int acctid, const QString& stkid);
QString marketCaption(char market);
// The style's colours for rising and falling prices (red and green without a style).
QColor upColor();
QColor downColor();
// The style's colours for error messages and for neutral notices (a done order, a saved file).
QColor errorColor();
QColor noticeColor();
// Money and prices as a trader reads them: grouped, with their decimals.
QString money(double value, int decimals = 2);
// A business request to the server answered asynchronously, owned by parent.
VDataset* asyncRequest(QObject* parent, const QString& lbm, const QString& describe);

// The quote of a security for a widget: from the quote service at once when it has one, else
// through the context's getQuot on a worker thread (it may ask the server and wait), delivered
// on receiver's thread; nothing is delivered once receiver is gone.
void fetchQuot(QObject* receiver, char market, const QString& code,
               const std::function<void(bool found, const VQuotData& quot)>& done);
// Waits for quote look-ups still running (before the module goes).
void waitForQuotes();

} // namespace vtrade

namespace vtrade {

// Available cash (可用金额) of a stock account from the asset cache; 0 when it has no row.
double availableCash(int acctid);
// Whether a price is a whole number of price steps (a step of 0 or less allows any price).
bool onPriceStep(double price, double step);
// Decimals a price with this step shows: at least 2, at most 4.
int priceDecimals(double step);

} // namespace vtrade

namespace vtrade {

// The problem with a typed price, empty when it can be sent or nothing is typed: not a positive
// number, beyond the day's limits (when known, above 0) or off the price step. price is set to
// the value typed (0 when it is none).
QString priceProblem(const QString& text, double upLimit, double downLimit, double step, double* price);
// Futures accounts of the user: id and name, in id order.
QList<QPair<int, QString>> futuresAccounts();
// Available funds (可用金额) of a futures account from its asset cache; 0 when it has no row.
double futuresCash(int acctid);
// Available quantity of a futures position (direction "B" long, "S" short) over its portfolios.
double closableQty(int acctid, const QString& stkid, const QString& direction);
// Futures contracts whose code starts with text (case-insensitive), at most limit.
QList<VStockInfo> searchContracts(const QString& text, int limit);

} // namespace vtrade
