/*
 * Keeps the local and system configuration databases, both created over vc::CFG_PATH, and brings
 * each local table listed in kLocalTables to its listed layout when the databases open.
 * openDatabase opens the local database, then the system one, and stops at the first failure,
 * keeping that error for errorString. On success it checks the tables, shows a modal error if a
 * rebuild failed, and then reads the master-account trade flag. The key options live only in
 * VConfigPrivate: readKeyOptions loads them, and their setters change the copy in memory, never
 * the database. setCustomServer writes straight into the local database.
 */
#include "framework/vconfig.h"

#include "data/vlocaldb.h"
#include "data/vsystemdb.h"
#include "framework/vconst.h"
#include "framework/vlogging.h"
#include "framework/vnotifier.h"

namespace {

// One local table: its name, the column list an existing table is compared against, its create
// statement, and two log messages whose %1 takes the database's last error.
struct LocalTable
{
    const char* name;
    const char* columns; // in create order, comma separated
    const char* createSql;
    const char* dropFailed;
    const char* createFailed;
};

// The local tables in the order they are checked. A damaged table is rebuilt empty; the
// ones before it keep their rows.
const LocalTable kLocalTables[] = {
    {"cfgparam", "groupname,paramname,paramvalue,encrypt",
     "create table cfgparam(groupname varchar(32) not null,paramname varchar(64) not null,"
     "paramvalue varchar(1024) default '',encrypt integer default 0,"
     "constraint pk_cfglocal primary key(groupname,paramname));",
     "删除本地配置表失败:%1", "创建本地配置表失败:%1"},
    {"cfgcomparam", "viewid,comid,instanceName,paramvalue,flag",
     "create table cfgcomparam(viewid varchar(32) not null,comid varchar(32) not null,"
     "instanceName varchar(32) not null,paramvalue varchar(1024) default '',flag integer default 0,"
     "constraint pk_cfgcomparam primary key(viewid,comid,instanceName,flag));",
     "删除本地配置表失败:%1", "创建用户元件参数配置表失败:%1"},
    {"updaterecord", "filename,filepath,filever,updatetype,explain",
     "create table updaterecord(filename varchar(32) not null,filepath varchar(32),filever varchar(32),"
     "updatetype char(1) not null,explain varchar(512),"
     "constraint pk_updaterecord primary key(filename,filepath));",
     "删除系统更新记录表失败:%1", "创建系统更新记录表失败:%1"},
    {"workbench", "wbid,left,top,height,width,maxstate,flag",
     "create table workbench(wbid int not null,left integer default 0,top integer default 0,"
     "height integer default 0,width integer default 0,maxstate integer default 0,flag integer,"
     "constraint pk_workbench primary key(wbid));",
     "删除用户工作台表失败:%1", "创建用户工作台表失败:%1"},
    {"workview", "wbid,viewid,authid,title,groupname,custom,showsno,iconres",
     "create table workview(wbid int not null,viewid int not null,authid int not null,"
     "title varchar(32) not null,groupname varchar(32) not null,custom integer default 0 not null,"
     "showsno integer default 0 not null,iconres varchar(32),"
     "constraint pk_workview primary key(wbid,viewid));",
     "删除用户视图表失败:%1", "创建用户视图表失败:%1"},
    {"workcom", "wbid,viewid,comid,instcode,groupid,showtitle,other",
     "create table workcom(wbid integer not null,viewid integer not null,comid varchar(32) not null,"
     "instcode integer not null,groupid integer default 0,showtitle integer default 1 not null,"
     "other varchar(512),constraint pk_workcom primary key(wbid,viewid,instcode));",
     "删除用户视图元件表失败:%1", "创建用户视图元件表失败:%1"},
    {"sys_export", "exptid,caption,filetypes,separator,havetitle",
     "create table sys_export(exptid varchar(32) not null,caption varchar(512) not null,"
     "filetypes varchar(8) not null,separator char(1),havetitle char(1),"
     "constraint pk_sys_export primary key(exptid));",
     "删除导出定义表失败:%1", "创建导出定义表失败:%1"},
    {"sys_export_column",
     "exptid,colsno,caption,srccolname,descolname,datatype,datalen,declen,displaywidth,dataflag,value",
     "create table sys_export_column(exptid varchar(32) not null,colsno int not null,caption varchar(64),"
     "srccolname varchar(32) not null,descolname varchar(32) not null,datatype char(1) not null,"
     "datalen int not null,declen int default 0,displaywidth int default 0,dataflag int default 0,"
     "value varchar(256),constraint pk_sys_export_column primary key(exptid,colsno));",
     "删除导出列定义表失败:%1", "创建导出列定义表失败:%1"},
};

// Linear, case-sensitive search by name. An unknown name gives null, which localTableColumns and
// localTableCreateSql turn into an empty list or an empty string.
const LocalTable* findTable(const QString& name)
{
    for (const LocalTable& t : kLocalTables) {
        if (name == QLatin1String(t.name))
            return &t;
    }
    return nullptr;
}

} // namespace

class VConfigPrivate
{
public:
    VLocalDb* localDb = nullptr;
    VSystemDb* systemDb = nullptr;
    // False while the system database lacks the AllowMasterAcctTrade key, so allowMasterAcctTrade
    // reads it again on every call until it is found.
    bool masterAcctTradeRead = false;
    bool masterAcctTradeAllowed = false;
    // Both key options start on and keep that value until readKeyOptions runs.
    bool returnInsteadTabKey = true;
    bool upDownInsteadTabKey = true;
    QString error; // why openDatabase failed, naming the file
};

// The databases are only constructed here; nothing is opened until openDatabase.
VConfig::VConfig() : d(new VConfigPrivate)
{
    d->localDb = new VLocalDb(vc::CFG_PATH);
    d->systemDb = new VSystemDb(vc::CFG_PATH);
}

// VConfig owns both databases, so pointers taken from cfgLocalDb and cfgSystemDb must not outlive
// it.
VConfig::~VConfig()
{
    delete d->localDb;
    delete d->systemDb;
}

bool VConfig::openDatabase()
{
    // A file that cannot be read is left as it is: no table is brought to its layout in it.
    d->error.clear();
    // The system database is tried only after the local one opens, so error names at most one
    // file.
    if (!d->localDb->openDatabase())
        d->error = d->localDb->lastError();
    else if (!d->systemDb->openDatabase())
        d->error = d->systemDb->lastError();
    // On failure, neither the table check nor readConfig runs.
    if (!d->error.isEmpty())
        return false;
    // A failed rebuild does not fail the open: the user is warned and the configuration is still
    // read.
    if (!checkLocalTables())
        VNotifier::error(QStringLiteral("更新本地配置文件失败，系统可能无法正常运行。"), QString(),
                         Qt::ApplicationModal);
    readConfig();
    return true;
}

QString VConfig::errorString() const
{
    return d->error;
}

VLocalDb* VConfig::cfgLocalDb() const
{
    return d->localDb;
}

VSystemDb* VConfig::cfgSystemDb() const
{
    return d->systemDb;
}

void VConfig::readKeyOptions()
{
    const QString settings = QStringLiteral("SysSettings");
    // Any stored value except "0" turns the option on, and a missing key falls back to "1". So
    // "false" or "no" both mean on.
    d->returnInsteadTabKey = d->localDb->getGroupValue(settings, QStringLiteral("ReturnInsteadTabKey"),
                                                       QStringLiteral("1")) != QLatin1String("0");
    d->upDownInsteadTabKey = d->localDb->getGroupValue(settings, QStringLiteral("UpDownInsteadTabKey"),
                                                       QStringLiteral("1")) != QLatin1String("0");
}

bool VConfig::returnInsteadTabKey() const
{
    return d->returnInsteadTabKey;
}

void VConfig::setReturnInsteadTabKey(bool on)
{
    d->returnInsteadTabKey = on;
}

bool VConfig::upDownInsteadTabKey() const
{
    return d->upDownInsteadTabKey;
}

void VConfig::setUpDownInsteadTabKey(bool on)
{
    d->upDownInsteadTabKey = on;
}

// Empty host or port 0 is rejected before anything is written. The chain sets IsUsedCustom to 1
// and usedssl to 0, fills TradeServer1 and removes TradeServer2. It stops at the first failed
// call, and the writes before that call are not undone here.
bool VConfig::setCustomServer(const QString& host, quint16 port)
{
    VLocalDb* db = cfgLocalDb();
    if (!db || host.isEmpty() || port == 0)
        return false;
    const QString connections = QStringLiteral("Connections");
    const QString group = QStringLiteral("TradeServer1");
    const bool written = db->setGroupValue(connections, QStringLiteral("IsUsedCustom"), 1) &&
                         db->setGroupValue(connections, QStringLiteral("usedssl"), 0) &&
                         db->setGroupValue(group, QStringLiteral("address"), host) &&
                         db->setGroupValue(group, QStringLiteral("port"), port) &&
                         db->setGroupValue(group, QStringLiteral("reqqueue"), QStringLiteral("REQ")) &&
                         db->setGroupValue(group, QStringLiteral("ansqueue"), QStringLiteral("ANS")) &&
                         db->removeGroup(QStringLiteral("TradeServer2"));
    if (!written)
        qCCritical(lcFramework).noquote() << QStringLiteral("保存自定义服务器失败:%1").arg(db->lastError());
    return written;
}

bool VConfig::allowMasterAcctTrade()
{
    // The flag is read lazily and read again while the key is still missing. An absent key means
    // not allowed.
    if (!d->masterAcctTradeRead)
        readConfig();
    return d->masterAcctTradeAllowed;
}

void VConfig::closeDataset()
{
    d->localDb->closeDataset();
    d->systemDb->closeDataset();
}

QStringList VConfig::localTables()
{
    QStringList names;
    // Same order as kLocalTables, which is also the order checkLocalTables follows.
    for (const LocalTable& t : kLocalTables)
        names << QLatin1String(t.name);
    return names;
}

QStringList VConfig::localTableColumns(const QString& table)
{
    const LocalTable* t = findTable(table);
    // Splits the comma list, so for example "cfgparam" gives four columns: groupname, paramname,
    // paramvalue and encrypt.
    return t ? QString::fromLatin1(t->columns).split(QLatin1Char(',')) : QStringList();
}

QString VConfig::localTableCreateSql(const QString& table)
{
    const LocalTable* t = findTable(table);
    return t ? QString::fromLatin1(t->createSql) : QString();
}

// For each table in order, one whose columns match is left alone. Any other is dropped and
// recreated empty. For example, if workbench differs, cfgparam through updaterecord keep their
// rows, workbench loses its rows, and checking goes on to workview. The first drop or create
// failure returns false and leaves the later tables unchecked.
bool VConfig::checkLocalTables()
{
    for (const LocalTable& t : kLocalTables) {
        const QString name = QLatin1String(t.name);
        if (d->localDb->checkTableExist(name, localTableColumns(name), false))
            continue;
        // execSQL returning a negative number means failure.
        if (d->localDb->execSQL(QStringLiteral("drop table if exists %1;").arg(name)) < 0) {
            qCCritical(lcFramework).noquote() << QString::fromUtf8(t.dropFailed).arg(d->localDb->lastError());
            return false;
        }
        if (d->localDb->execSQL(QString::fromLatin1(t.createSql)) < 0) {
            qCCritical(lcFramework).noquote()
                << QString::fromUtf8(t.createFailed).arg(d->localDb->lastError());
            return false;
        }
    }
    return true;
}

void VConfig::readConfig()
{
    // Only the exact value "1" allows master-account trading. A missing key leaves
    // masterAcctTradeRead false, so the next allowMasterAcctTrade call reads again.
    const SysParamItem item =
        d->systemDb->getGroupValue(QStringLiteral("Systems"), QStringLiteral("AllowMasterAcctTrade"));
    d->masterAcctTradeRead = item.found;
    d->masterAcctTradeAllowed = item.found && item.value == QLatin1String("1");
}
