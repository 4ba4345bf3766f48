#pragma once
// The server's SQLite store, DIR/vserver.db, in WAL mode. Each thread that uses it gets a
// connection of its own (QtSql connections are per thread); readers never wait for the writer.
#include <QSqlDatabase>
#include <QString>

class QThread;

class ServerStore
{
public:
    // Layout of the tables; a store of the layout before is brought to this one as it opens, a
    // store of another layout is refused.
    static constexpr int SchemaVersion = 3;

    explicit ServerStore(const QString& dataDir);
    ~ServerStore();
    ServerStore(const ServerStore&) = delete;
    ServerStore& operator=(const ServerStore&) = delete;

    // Opens the store, creating the file and its tables when there is none yet.
    bool open(QString* error);
    void close();
    // True when open() created the store (a new store gets the demo data on request).
    bool createdNow() const;
    // The calling thread's connection, opened on first use.
    QSqlDatabase database() const;
    // Closes the calling thread's connection (a worker thread calls it as it ends).
    void closeThreadConnection();
    QString path() const;

private:
    bool createSchema(QString* error);
    bool addTables(QString* error);
    bool migratePasswords(QString* error);
    QString threadConnectionName() const;

    QString m_dir;
    QString m_connection;
    bool m_created = false;
    QThread* m_owner = nullptr; // the thread of open(), which uses m_connection
};
