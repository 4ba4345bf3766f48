#pragma once
#include "data/vsqlconfig.h"

#include <QHash>

// The user's own database: grouped values in the table cfgparam, persisted caches.
class VDATA_EXPORT VLocalDb : public VSQLConfig
{
    Q_OBJECT
public:
    explicit VLocalDb(const QString& path, QObject* parent = nullptr);
    ~VLocalDb() override;

    static QString defaultFileName(); // "Localdb.db"

    QString getGroupValue(const QString& group, const QString& param,
                          const QString& defaultValue = QString());
    bool setGroupValue(const QString& group, const QString& param, const QVariant& value);
    bool removeGroup(const QString& group);
    // Every parameter of a group; false when the group has none.
    bool getCfgParam(const QString& group, QHash<QString, QVariant>& values);
};
