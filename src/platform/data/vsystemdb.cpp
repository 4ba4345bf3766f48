// Tables of the delivered system database that this class reads (config/systemdb.sql creates
// them with exactly these columns; others there, such as cfgdict, are read elsewhere):
//
//   sysparam(groupname, paramname, paramvalue, remark)
//   sysconnect(classify, code, groupname, name, protocol, address, port, conntimeout, calltimeout,
//              username, password, sendqueue, recvqueue, ssl, compressmode, encryptmode, sno, enabled)
//       read ordered by sno; protocol, compressmode and encryptmode hold small integers
//       (a single non-digit character is taken as that character); enabled 0 hides a row
//   styles(stylename, stylefile, isdefault, caption)
//       isdefault 1 marks the default style
#include "data/vsystemdb.h"
#include "log/voutput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

namespace {

char charValue(const QVariant& v)
{
    const QString s = v.toString().trimmed();
    bool ok = false;
    const int n = s.toInt(&ok);
    if (ok)
        return char(n);
    return s.isEmpty() ? char(0) : char(s.at(0).toLatin1());
}

} // namespace

VSystemDb::VSystemDb(const QString& path, QObject* parent) : VSQLConfig(path, defaultFileName(), parent) {}

VSystemDb::~VSystemDb() = default;

QString VSystemDb::defaultFileName()
{
    return QStringLiteral("Systemdb.db");
}

QString VSystemDb::baseDir() const
{
    if (!qEnvironmentVariable("VFRAME_HOME").isEmpty())
        return homeDir();
    return QCoreApplication::applicationDirPath();
}

bool VSystemDb::openDatabase()
{
    // The delivered file is shared by every user of an installation and owned by its package:
    // read it, never write it. Switching it to WAL would lock out users who cannot write its folder.
    if (!isOpen())
        setReadOnly(qEnvironmentVariable("VFRAME_HOME").isEmpty());
    if (!qEnvironmentVariable("VFRAME_HOME").isEmpty() && !isOpen()) {
        const QString target = filePath();
        const QString delivered = QDir(QCoreApplication::applicationDirPath())
                                      .filePath(QStringLiteral("data/") + defaultFileName());
        if (!QFileInfo::exists(target) && QFileInfo::exists(delivered)) {
            const QString dir = QFileInfo(target).absolutePath();
            if (!QFileInfo::exists(dir) && QDir().mkpath(dir))
                QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            // A write-ahead log left beside the delivered file holds part of its content.
            if (QFileInfo::exists(delivered + QStringLiteral("-wal")))
                QFile::copy(delivered + QStringLiteral("-wal"), target + QStringLiteral("-wal"));
            if (QFile::copy(delivered, target)) {
                // The installed copy may be read-only; ours is written to.
                QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            } else {
                vlog::output(3, QStringLiteral("vsystemdb"), __LINE__,
                             QStringLiteral("复制系统数据库<%1>到<%2>失败").arg(delivered, target));
            }
        }
    }
    return VSQLConfig::openDatabase();
}

SysParamItem VSystemDb::getGroupValue(const QString& group, const QString& param)
{
    SysParamItem item;
    QSqlQuery q;
    if (!execQuery(
            q,
            QStringLiteral("select paramvalue, remark from sysparam where groupname = ? and paramname = ?"),
            {group, param}))
        return item;
    if (q.next()) {
        item.found = true;
        item.value = q.value(0).toString();
        item.remark = q.value(1).toString();
    }
    return item;
}

bool VSystemDb::getGroupParams(const QString& group, QHash<QString, SysParamItem>& params)
{
    params.clear();
    QSqlQuery q;
    if (!execQuery(q,
                   QStringLiteral("select paramname, paramvalue, remark from sysparam where groupname = ?"),
                   {group}))
        return false;
    while (q.next()) {
        SysParamItem item;
        item.found = true;
        item.value = q.value(1).toString();
        item.remark = q.value(2).toString();
        params.insert(q.value(0).toString(), item);
    }
    return !params.isEmpty();
}

bool VSystemDb::getConnectParams(const QString& group, int classify, QList<SysConnectParam>& params)
{
    params.clear();
    QSqlQuery q;
    if (!execQuery(
            q,
            QStringLiteral("select classify, code, groupname, name, protocol, address, port, conntimeout, "
                           "calltimeout, username, password, sendqueue, recvqueue, ssl, compressmode, "
                           "encryptmode, sno, enabled from sysconnect "
                           "where groupname = ? and classify = ? and coalesce(enabled, 1) <> 0 "
                           "order by sno"),
            {group, classify}))
        return false;
    while (q.next()) {
        SysConnectParam p;
        p.classify = q.value(0).toInt();
        p.code = q.value(1).toInt();
        p.group = q.value(2).toString();
        p.name = q.value(3).toString();
        p.protocol = charValue(q.value(4));
        p.address = q.value(5).toString();
        p.port = q.value(6).toInt();
        if (!q.value(7).isNull())
            p.connectTimeout = q.value(7).toInt();
        if (!q.value(8).isNull())
            p.callTimeout = q.value(8).toInt();
        p.user = q.value(9).toString();
        p.password = q.value(10).toString();
        p.sendQueue = q.value(11).toString();
        p.recvQueue = q.value(12).toString();
        p.ssl = q.value(13).toString();
        p.compressMode = charValue(q.value(14));
        p.encryptMode = charValue(q.value(15));
        p.order = q.value(16).toInt();
        p.enabled = true;
        params.append(p);
    }
    return !params.isEmpty();
}

QStringList VSystemDb::getConnectGroups()
{
    QStringList groups;
    QSqlQuery q;
    if (!execQuery(q, QStringLiteral("select groupname from sysconnect where coalesce(enabled, 1) <> 0 "
                                     "group by groupname order by min(sno), groupname")))
        return groups;
    while (q.next())
        groups.append(q.value(0).toString());
    return groups;
}

bool VSystemDb::getStyles(QList<SysStyleItem>& styles)
{
    styles.clear();
    QSqlQuery q;
    if (!execQuery(
            q, QStringLiteral("select stylename, stylefile, isdefault, caption from styles order by rowid")))
        return false;
    while (q.next()) {
        SysStyleItem item;
        item.styleName = q.value(0).toString();
        item.styleFile = q.value(1).toString();
        item.isDefault = q.value(2).toInt() == 1 || q.value(2).toString() == QLatin1String("1");
        item.caption = q.value(3).toString();
        styles.append(item);
    }
    return true;
}
