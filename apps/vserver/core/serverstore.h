#pragma once
// The server's SQLite store, DIR/vserver.db, used from the server thread only.
#include <QSqlDatabase>
#include <QString>

class ServerStore
{
public:
    // Layout of the tables; a store of another layout is refused.
    static constexpr int SchemaVersion = 2;

    explicit ServerStore(const QString& dataDir);
    ~ServerStore();
    ServerStore(const ServerStore&) = delete;
    ServerStore& operator=(const ServerStore&) = delete;

    // Opens the store, creating the file and its tables when there is none yet.
    bool open(QString* error);
    void close();
    // True when open() created the store (a new store gets the demo data on request).
    bool createdNow() const;
    QSqlDatabase database() const;
    QString path() const;

private:
    bool createSchema(QString* error);

    QString m_dir;
    QString m_connection;
    bool m_created = false;
};
