// The change records of the holdings' revaluation, built without a key search or an allocation
// in the common case.
#pragma once
#include "cache/vchangerecord.h"

#include <QString>
#include <QVector>

namespace stkhold {

// What a revaluation record says about one holding.
struct RevaluedValues
{
    enum Part { QuoteColumns = 1, StopFlag = 2, Values = 4 };
    int parts = 0;
    int acctId = 0;
    int combid = 0;
    QString key;
    double bid1 = 0, ask1 = 0, upLimit = 0, downLimit = 0, preClose = 0;
    QString stopflag;
    double mv = 0, dmv = 0, last = 0, fp = 0, dfp = 0, rate = 0, ls = 0, dls = 0;
};

enum RecordSlot {
    sAction,
    sDataClass,
    sDataKey,
    sSource,
    sAcct,
    sComb,
    sBuy1,
    sSale1,
    sRise,
    sDown,
    sClose,
    sStop,
    sMv,
    sMvd,
    sLast,
    sFp,
    sFpd,
    sFpr,
    sLs,
    sLsd,
    kRecordSlots
};

// A holding's last record and where each of its values sits, so that the next round writes
// straight into it once the listeners have let go of it.
struct RevaluationRecord
{
    VChangeRecord map;
    int parts = -1; // layout the map was built from; -1: none
    // The numbers of the map are doubles held inside their variants: written through these
    // without reading the nodes.
    double* number[kRecordSlots] = {};
    QVariant* stop = nullptr;
};

// Revaluation records come in a handful of key layouts. A new record is a copy of its layout's
// template (nodes copied, keys shared, no key comparisons); a record of an earlier round that
// nobody else holds and has the same layout is written in place through the value addresses
// kept beside it: no allocation and no walk over the map at all.
class RecordLayouts
{
public:
    VChangeRecord build(const RevaluedValues& v, const QString& cacheName, RevaluationRecord* reuse);

private:
    struct Layout
    {
        bool built = false;
        VChangeRecord map;
        QVector<int> order; // slot of each key, in key order
    };
    const Layout& layout(int parts);

    Layout m_layouts[8];
};

} // namespace stkhold
