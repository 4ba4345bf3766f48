#pragma once
// The client's answer path as a harness: the bytes of an answer frame's payload, decoded as the
// connection decodes them and moved into a dataset the way a query's result arrives. Shared by the
// libFuzzer harness and the regression replay. A broken rule aborts.
#include "data/vanswerfill_p.h"
#include "data/vdataset.h"
#include "data/vdglobal.h"
#include "fuzzwire.h"

namespace vfuzz {

struct DeclaredField
{
    const char* name;
    int type;
};

// What a query declares before it runs, picked by the input's first byte: nothing; the answer's
// own names and types; the same names with other types (every cell converted); names in other
// letter cases with types to convert, and fields the answer lacks.
inline QVector<DeclaredField> declaredFields(uchar pick)
{
    switch (pick % 4) {
    case 1:
        return {{"market", vd::dtChar},    {"stkcode", vd::dtString}, {"lastprice", vd::dtFloat},
                {"matchqty", vd::dtInt64}, {"busidate", vd::dtDate},  {"phytime", vd::dtTime}};
    case 2:
        return {{"market", vd::dtInteger}, {"stkcode", vd::dtInteger}, {"lastprice", vd::dtString},
                {"matchqty", vd::dtFloat}, {"busidate", vd::dtString}, {"phytime", vd::dtInt64},
                {"remark", vd::dtString}};
    case 3:
        return {{"MARKET", vd::dtString}, {"StkCode", vd::dtChar},       {"LASTPRICE", vd::dtInteger},
                {"paramid", vd::dtFloat}, {"paramvalue", vd::dtInteger}, {"acctid", vd::dtInt64},
                {"photo", vd::dtBlob}};
    default:
        return {};
    }
}

inline bool isIntegerType(int type)
{
    return type == vd::dtInteger || type == vd::dtDate || type == vd::dtTime || type == vd::dtInt64;
}

// One result set as it arrived (its rows are moved out by the fill) against the dataset it filled.
inline void checkFilled(VDataset& ds, const WireTable& table, const QVector<DeclaredField>& declared)
{
    const int n = table.fields.size();
    require(ds.recordCount() == table.rows.size(), "every row of the answer is in the dataset");
    require(ds.fieldCount() >= n, "every field of the answer is in the dataset");
    for (int i = 0; i < n; ++i)
        require(ds.field(i).name().compare(table.fields.at(i).name, Qt::CaseInsensitive) == 0,
                "the answer's fields come first, in its order");
    // An answer may name a field twice: the first takes the declared description, the second keeps
    // its own type beside it.
    for (const DeclaredField& f : declared) {
        int first = -1;
        for (int i = 0; i < ds.fieldCount() && first < 0; ++i) {
            if (ds.field(i).name() == QLatin1String(f.name))
                first = i;
        }
        require(first >= 0, "a declared field is there");
        require(ds.field(first).dataType() == f.type, "a declared field keeps its type");
    }
    for (int r = 0; r < ds.recordCount(); ++r) {
        require(ds.row(r).size() == ds.fieldCount(), "every row has a cell for every field");
        for (int c = 0; c < ds.fieldCount(); ++c) {
            const QVariant cell = ds.fieldValue(r, c);
            // What a reader does with it: the display value and the value in the field's type.
            ds.lookupFieldValue(r, c);
            vd::convertValue(cell, ds.field(c).dataType());
            if (c >= n || c >= table.rows.at(r).size())
                continue;
            const QVariant sent = table.rows.at(r).at(c);
            if (ds.field(c).dataType() == table.fields.at(c).type) {
                require(sameValue(cell, sent), "a cell of the answer's own type arrives unchanged");
            } else if (isIntegerType(ds.field(c).dataType()) && sent.userType() == QMetaType::QString &&
                       !sent.toString().trimmed().isEmpty()) {
                bool number = false;
                sent.toString().trimmed().toLongLong(&number);
                if (!number)
                    require(sameValue(cell, sent), "text that is no integer is not turned into 0");
            }
        }
    }
    // The first row is found by its own first cell, as a cache finds a row by its key. A name with
    // the key separator ';' cannot be a key by itself.
    if (ds.recordCount() > 0 && ds.fieldCount() > 0 && !ds.field(0).name().contains(QLatin1Char(';'))) {
        const QVariant key = ds.fieldValue(0, 0);
        const bool comparable = key.userType() != QMetaType::Double || key.toDouble() == key.toDouble();
        if (comparable && key.isValid() && !key.isNull())
            require(ds.locate(ds.field(0).name(), {key}) == 0, "the first row is found by its first cell");
    }
    require(ds.subDatasetCount() == table.subs.size(), "every result set of the answer is a sub-dataset");
    for (int i = 0; i < table.subs.size(); ++i)
        checkFilled(*ds.subDataset(i), table.subs.at(i), {});
}

// Input: one byte that picks the declared fields, then the payload of an answer frame.
inline void fill(const char* data, qint64 size)
{
    if (size < 1)
        return;
    const QByteArray payload = QByteArray::fromRawData(data + 1, int(size - 1));
    WireMessage m;
    QString error;
    // The connection takes every kind and routes by it; only answers fill datasets.
    if (!vwire::decodeMessage(payload, &m, &error) || m.kind != WireMessage::Answer)
        return;
    const QVector<DeclaredField> declared = declaredFields(uchar(data[0]));
    VDataset ds;
    for (const DeclaredField& f : declared)
        ds.addField(QLatin1String(f.name), QLatin1String(f.name), f.type, 16);
    const WireTable sent = m.answer.table;
    vd::detail::fillTable(ds, m.answer.table);
    checkFilled(ds, sent, declared);
}

} // namespace vfuzz
