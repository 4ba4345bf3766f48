#include "cache/vchangerecord.h"

namespace vchange {

namespace {

// One shared text per header key: records made here copy no key text.
const QString kAction = QStringLiteral("Action");
const QString kDataClass = QStringLiteral("DataClass");
const QString kDataKey = QStringLiteral("DataKey");
const QString kSource = QStringLiteral("Source");

} // namespace

const QString& actionKey()
{
    return kAction;
}

const QString& dataClassKey()
{
    return kDataClass;
}

const QString& dataKeyKey()
{
    return kDataKey;
}

const QString& sourceKey()
{
    return kSource;
}

bool isHeaderKey(const QString& key)
{
    // Every header key starts with a capital A, D or S; column names are lower case.
    if (key.isEmpty())
        return false;
    const ushort first = key.at(0).unicode();
    if (first != 'A' && first != 'D' && first != 'S')
        return false;
    return key == kAction || key == kDataClass || key == kDataKey || key == kSource;
}

VChangeRecord make(int action, const QString& dataClass, const QVariant& dataKey, int source)
{
    // Inserted in key order at the end: no walk down the tree.
    VChangeRecord record;
    record.insert(record.constEnd(), kAction, action);
    record.insert(record.constEnd(), kDataClass, dataClass);
    record.insert(record.constEnd(), kDataKey, dataKey);
    record.insert(record.constEnd(), kSource, source);
    return record;
}

void setHeader(VChangeRecord* record, int action, const QString& dataClass, const QVariant& dataKey,
               int source)
{
    record->insert(kAction, action);
    record->insert(kDataClass, dataClass);
    record->insert(kDataKey, dataKey);
    record->insert(kSource, source);
}

VChangeRecord fromRow(const QMap<QString, QVariant>& row, int action, const QString& dataClass,
                      const QVariant& dataKey, int source)
{
    // The row is shared until a header value differs: a pushed row that already says what the
    // record says is passed on without a copy.
    VChangeRecord record = row;
    auto put = [&record](const QString& key, const QVariant& value) {
        const auto it = record.constFind(key);
        if (it == record.constEnd() || it.value().userType() != value.userType() || it.value() != value)
            record.insert(key, value);
    };
    put(kAction, action);
    put(kDataClass, dataClass);
    put(kDataKey, dataKey);
    put(kSource, source);
    return record;
}

} // namespace vchange
