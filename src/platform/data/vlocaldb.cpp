#include "data/vlocaldb.h"

#include <QSqlQuery>

// Grouped values live in cfgparam(groupname, paramname, paramvalue, encrypt), a table the
// framework's configuration store creates; without it every call here fails cleanly.

VLocalDb::VLocalDb(const QString& path, QObject* parent) : VSQLConfig(path, defaultFileName(), parent) {}

VLocalDb::~VLocalDb() = default;

QString VLocalDb::defaultFileName()
{
    return QStringLiteral("Localdb.db");
}

QString VLocalDb::getGroupValue(const QString& group, const QString& param, const QString& defaultValue)
{
    QSqlQuery q;
    if (!execQuery(q, QStringLiteral("select paramvalue from cfgparam where groupname = ? and paramname = ?"),
                   {group, param}))
        return defaultValue;
    if (!q.next())
        return defaultValue;
    return q.value(0).toString();
}

bool VLocalDb::setGroupValue(const QString& group, const QString& param, const QVariant& value)
{
    const QString text = value.toString();
    // Update first, insert when nothing was there: works whatever keys the table was given.
    const int updated =
        execSQL(QStringLiteral("update cfgparam set paramvalue = ? where groupname = ? and paramname = ?"),
                {text, group, param});
    if (updated < 0)
        return false;
    if (updated > 0)
        return true;
    return execSQL(QStringLiteral("insert into cfgparam(groupname, paramname, paramvalue) values(?, ?, ?)"),
                   {group, param, text}) > 0;
}

bool VLocalDb::removeGroup(const QString& group)
{
    return execSQL(QStringLiteral("delete from cfgparam where groupname = ?"), {group}) >= 0;
}

bool VLocalDb::getCfgParam(const QString& group, QHash<QString, QVariant>& values)
{
    values.clear();
    QSqlQuery q;
    if (!execQuery(q, QStringLiteral("select paramname, paramvalue from cfgparam where groupname = ?"),
                   {group}))
        return false;
    while (q.next())
        values.insert(q.value(0).toString(), q.value(1).toString());
    return !values.isEmpty();
}
