#pragma once
#include "data/vdglobal.h"

#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <memory>

class VSQLConfigPrivate;

// A configuration database: one SQLite file, one QtSql connection per thread (update threads
// write too), WAL journal. Every statement runs on the calling thread's connection.
class VDATA_EXPORT VSQLConfig : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VSQLConfig)
public:
    // path: folder below the configuration home (vc::CFG_PATH); fileName: the database file.
    VSQLConfig(const QString& path, const QString& fileName, QObject* parent = nullptr);
    ~VSQLConfig() override;

    virtual bool openDatabase();
    bool isOpen() const;
    void closeDatabase();
    // Full path of the database file.
    QString filePath() const;
    // The calling thread's connection (opened on first use).
    QSqlDatabase database() const;

    // Rows affected, or a negative value on failure (lastError tells why).
    int execSQL(const QString& sql);
    int execSQL(const QString& sql, const QVariantList& binds);
    // Runs a statement on the caller's query; false on failure.
    bool execQuery(QSqlQuery& query, const QString& sql, const QVariantList& binds = QVariantList());
    // Opens the held query "select * from <table> [where]" that loadDataDict and others read.
    // table must be a plain identifier; where is the caller's own fragment (never outside input),
    // with or without its leading "where". The held query belongs to the calling thread.
    bool openQuery(const QString& table, const QString& where);
    QSqlQuery* heldQuery() const;
    virtual void closeDataset();
    // Number of rows a select query yields (walks it and returns to the start).
    int getRecordCount(QSqlQuery* query) const;

    // True when the table exists and has every listed column (names compare case-insensitively,
    // as SQLite does); exact: also no other column, and the columns in the listed order.
    // table must be a plain identifier (letters, digits, underscore).
    bool checkTableExist(const QString& table, const QStringList& columns, bool exact = false);
    bool tableExists(const QString& table);

    bool beginTransaction();
    bool commitTransaction();
    bool rollbackTransaction();

    QString lastError() const;
    void setLastError(const QString& text);

    // Folder that holds the configuration databases and logs: $VFRAME_HOME if set,
    // else the user's data folder.
    static QString homeDir();
    // Creates a database file that does not exist yet readable by the user only (0600) in a
    // folder of mode 0700 when that folder is new.
    static bool makePrivatePath(const QString& filePath);
    // Why the file cannot be read as a database (opened read-only, its whole structure checked);
    // empty when it can.
    static QString probeFile(const QString& filePath);

protected:
    // Folder below which <path>/<fileName> lies; homeDir() by default.
    virtual QString baseDir() const;
    // Opens the file read-only and leaves its journal mode alone; takes effect at the next open.
    void setReadOnly(bool readOnly);

private:
    std::unique_ptr<VSQLConfigPrivate> const d;
};
