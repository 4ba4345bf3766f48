/*
 * Fills revaluation change records from eight key layouts, one for each combination of the three
 * part bits. layout() builds each template once: a map of the wanted keys with placeholder doubles
 * and, beside it, the slot of each key in key order. build() copies a template into the holding's
 * RevaluationRecord when the record was built for other parts or its map is shared, remembers
 * where each variable value lives, and then writes this round's numbers through those addresses.
 */
#include "caches/stkholdrecord.h"

#include <QHash>

namespace stkhold {

VChangeRecord RecordLayouts::build(const RevaluedValues& v, const QString& cacheName,
                                   RevaluationRecord* reuse)
{
    // Only the low three bits pick a layout, so parts always indexes one of the eight templates;
    // e.g. QuoteColumns|Values gives 5.
    const int parts = v.parts & 7;
    // A map still shared with a listener's copy must not be written through the stored addresses,
    // since that would change the other holder's data; it is replaced from the template instead.
    if (reuse->parts != parts || !reuse->map.isDetached()) {
        const Layout& layout = this->layout(parts);
        reuse->map = layout.map;
        // Detaching now gives this record its own nodes, so the addresses taken below point into
        // values no other map shares.
        reuse->map.detach();
        reuse->parts = parts;
        std::fill(std::begin(reuse->number), std::end(reuse->number), nullptr);
        reuse->stop = nullptr;
        int i = 0;
        // The layout's order lists the slot of each key in the map's iteration order, so i leads
        // to the node's slot without comparing keys.
        for (auto it = reuse->map.begin(); it != reuse->map.end(); ++it, ++i) {
            QVariant& value = it.value();
            // The header and the holding's own numbers never change for the same holding.
            switch (layout.order.at(i)) {
            case sAction:
                value = int('U');
                break;
            case sDataClass:
                value = cacheName;
                break;
            case sDataKey:
                value = v.key;
                break;
            case sSource:
                value = 8;
                break;
            case sAcct:
                value = v.acctId;
                break;
            case sComb:
                value = v.combid;
                break;
            case sStop:
                reuse->stop = &value;
                break;
            default: // a double of the template
                // Every other slot holds a double from the template (QVariant(0.0)), so its
                // storage can be written as a double directly.
                reuse->number[layout.order.at(i)] = static_cast<double*>(value.data());
                break;
            }
        }
    }
    double* const* n = reuse->number;
    if (parts & RevaluedValues::QuoteColumns) {
        *n[sBuy1] = v.bid1;
        *n[sSale1] = v.ask1;
        *n[sRise] = v.upLimit;
        *n[sDown] = v.downLimit;
        *n[sClose] = v.preClose;
    }
    // stop is set only when the layout has the stopflag key; the string written here replaces the
    // template's placeholder.
    if (parts & RevaluedValues::StopFlag)
        *reuse->stop = v.stopflag;
    if (parts & RevaluedValues::Values) {
        *n[sMv] = v.mv;
        *n[sMvd] = v.dmv;
        *n[sLast] = v.last;
        *n[sFp] = v.fp;
        *n[sFpd] = v.dfp;
        *n[sFpr] = v.rate;
        *n[sLs] = v.ls;
        *n[sLsd] = v.dls;
    }
    return reuse->map;
}

const RecordLayouts::Layout& RecordLayouts::layout(int parts)
{
    // Built on the first use of each parts value and kept for the object's life.
    Layout& layout = m_layouts[parts & 7];
    if (layout.built)
        return layout;
    static const char* const names[kRecordSlots] = {
        "Action",      "DataClass",       "DataKey",         "Source",          "acctid",
        "combid",      "buyprice1",       "saleprice1",      "maxrisevalue",    "maxdownvalue",
        "closeprice",  "stopflag",        "marketvalue",     "marketvaluediff", "lastprice",
        "floatprofit", "floatprofitdiff", "floatprofitrate", "lastsurplus",     "lastsurplusdiff"};
    // Slots up to sComb appear in every layout; for parts 6 (StopFlag|Values) the map gets slots
    // 0-5, 11 and 12-19, fifteen keys.
    auto wanted = [parts](int slot) {
        if (slot <= sComb)
            return true;
        if (slot <= sClose)
            return (parts & RevaluedValues::QuoteColumns) != 0;
        if (slot == sStop)
            return (parts & RevaluedValues::StopFlag) != 0;
        return (parts & RevaluedValues::Values) != 0;
    };
    QHash<QString, int> slotOf;
    for (int slot = 0; slot < kRecordSlots; ++slot) {
        if (!wanted(slot))
            continue;
        // The header keys are the shared ones, as every other record of the framework has them.
        QString name = QString::fromLatin1(names[slot]);
        // Taking the framework's own QString for a header key lets the template's keys share those
        // strings.
        if (vchange::isHeaderKey(name)) {
            for (const QString* shared : {&vchange::actionKey(), &vchange::dataClassKey(),
                                          &vchange::dataKeyKey(), &vchange::sourceKey()}) {
                if (*shared == name)
                    name = *shared;
            }
        }
        layout.map.insert(name, QVariant(0.0));
        slotOf.insert(name, slot);
    }
    // QMap iterates sorted by key, so order records the slot at each key position; build() walks
    // the map in that same order.
    for (auto it = layout.map.constBegin(); it != layout.map.constEnd(); ++it)
        layout.order.append(slotOf.value(it.key()));
    layout.built = true;
    return layout;
}

} // namespace stkhold
