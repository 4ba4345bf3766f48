/*
 * Turns one result set of an answer into a VDataset. fillTable rebuilds the dataset's field list
 * by matching each answer field to a declared field by name, and notes which columns change type.
 * It then moves the rows in, converting those columns through convertAnswerValue, and recurses
 * into the sub-tables as sub-datasets. The used flags make sure each declared field is matched at
 * most once. Example: declared [Code:int, Name:text] and an answer [name, code:text, extra] give
 * the fields Name, Code, extra, with only the code column converted.
 */
#include "data/vanswerfill_p.h"

#include <cmath>

namespace {

// There are two passes, exact match first and then case-insensitive, so a declared "Code" is taken
// exactly before a declared "code" can catch it by case. Fields already used are skipped, so a
// second answer field with the same name takes another declared field or none.
int fieldByName(const QVector<VField>& fields, const QVector<bool>& used, const QString& name)
{
    for (int i = 0; i < fields.size(); ++i) {
        if (!used.at(i) && fields.at(i).name() == name)
            return i;
    }
    for (int i = 0; i < fields.size(); ++i) {
        if (!used.at(i) && fields.at(i).name().compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace

namespace vd {
namespace detail {

QVariant convertAnswerValue(const QVariant& value, int dataType)
{
    const int from = value.userType();
    switch (dataType) {
    case vd::dtInteger:
    case vd::dtDate:
    case vd::dtTime:
    case vd::dtInt64: {
        bool ok = true;
        if (from == QMetaType::QString || from == QMetaType::QByteArray) {
            const QString text = value.toString().trimmed();
            // An empty text still goes through convertValue, so the declared type decides what an
            // empty cell becomes.
            if (text.isEmpty())
                return vd::convertValue(value, dataType);
            text.toLongLong(&ok);
        } else if (from == QMetaType::Double || from == QMetaType::Float) {
            const double v = value.toDouble();
            ok = std::isfinite(v) && v == std::trunc(v);
        } else if (from != QMetaType::Int && from != QMetaType::LongLong && from != QMetaType::UInt &&
                   from != QMetaType::ULongLong && from != QMetaType::Bool) {
            ok = false;
        }
        return ok ? vd::convertValue(value, dataType) : value;
    }
    case vd::dtBlob:
        return vd::convertValue(value, dataType);
    default:
        // Maps, lists and hashes pass through unchanged instead of being flattened into the
        // declared type.
        if (from == QMetaType::QVariantMap || from == QMetaType::QVariantList ||
            from == QMetaType::QVariantHash)
            return value;
        return vd::convertValue(value, dataType);
    }
}

void fillTable(VDataset& ds, WireTable& table)
{
    // The declared fields are copied before clearFields, because the matching below reads them
    // after the dataset's own list is emptied.
    const QVector<VField> declared = ds.fields();
    QVector<bool> used(declared.size(), false);
    const int n = table.fields.size();
    // -1 means the answer's type already equals the declared one. convert stays false when no
    // column differs, so the row loop then skips the per-cell check.
    QVector<int> convertTo(n, -1);
    bool convert = false;
    ds.clearFields();
    for (int i = 0; i < n; ++i) {
        const WireField& wf = table.fields.at(i);
        const int k = fieldByName(declared, used, wf.name);
        if (k >= 0) {
            used[k] = true;
            ds.addField(declared.at(k));
            if (declared.at(k).dataType() != wf.type) {
                convertTo[i] = declared.at(k).dataType();
                convert = true;
            }
        } else {
            ds.addField(wf.name, wf.name, wf.type, wf.size);
        }
    }
    for (int k = 0; k < declared.size(); ++k) {
        if (!used.at(k))
            ds.addField(declared.at(k));
    }
    ds.reserveRows(table.rows.size());
    for (VDataset::Row& row : table.rows) {
        if (convert) {
            // A row shorter than the field count gets only the cells it has converted.
            for (int i = 0; i < n && i < row.size(); ++i) {
                if (convertTo.at(i) >= 0)
                    row[i] = convertAnswerValue(row.at(i), convertTo.at(i));
            }
        }
        ds.append(std::move(row));
    }
    // The rows were moved out one by one, so the table's list is cleared rather than left holding
    // emptied rows.
    table.rows.clear();
    for (WireTable& sub : table.subs) {
        VDataset* s = ds.addSubDataset();
        s->setDescribe(sub.describe);
        fillTable(*s, sub);
    }
}

} // namespace detail
} // namespace vd
