#pragma once
#include "framework/vframeglobal.h"

#include <QStringList>
#include <memory>

class VLocalDb;
class VSystemDb;
class VConfigPrivate;

// Owner of the two configuration databases; brings the local tables to their layout at open.
class VFRAME_EXPORT VConfig
{
public:
    VConfig();
    ~VConfig();
    Q_DISABLE_COPY(VConfig)

    // Opens the local database, then the system one. False when either cannot be read; errorString()
    // then says which file and why.
    bool openDatabase();
    QString errorString() const;
    VLocalDb* cfgLocalDb() const;
    VSystemDb* cfgSystemDb() const;
    bool allowMasterAcctTrade();
    // Writes the user's own trade server into the connection settings and makes it the one used.
    bool setCustomServer(const QString& host, quint16 port);
    void closeDataset();
    // The key options chosen in the system options: Return and the arrow keys move the focus
    // like Tab. Both on unless turned off there; read from the local database by readKeyOptions.
    void readKeyOptions();
    bool returnInsteadTabKey() const;
    void setReturnInsteadTabKey(bool on);
    bool upDownInsteadTabKey() const;
    void setUpDownInsteadTabKey(bool on);

    // Names of the local tables in check order, and each table's columns and create statement.
    static QStringList localTables();
    static QStringList localTableColumns(const QString& table);
    static QString localTableCreateSql(const QString& table);

private:
    bool checkLocalTables();
    void readConfig();

    std::unique_ptr<VConfigPrivate> const d;
};
