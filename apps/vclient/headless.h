#pragma once
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

class LoginForm;
class VBusiness;
class VContext;

// Prints one JSON object per line on stdout.
void printJson(const QJsonObject& object);

struct HostOptions
{
    bool headless = false;
    QString server; // host:port of a custom server, empty for the configured group
    QString user;
    QString passwordFile;
    int runSeconds = 0;
    QString screenshot; // GUI: save the main window here after runSeconds and exit
    QString shots;      // GUI: folder for the pictures of a scripted walk through the client
    QStringList dump;   // headless: caches whose rows are printed after the run
};

// Whether server is HOST:PORT with a port from 1 to 65535.
bool validServer(const QString& server);
// Why the framework's configuration files could not be read (naming the file); empty when they were.
QString configError(VContext* context);
// Makes host:port the trade server of the loaded framework (its custom server), so that the
// connection pool uses exactly that server.
bool writeCustomServer(VContext* context, const QString& server, QString* error);
// Password from --password-file (first line) or VCLIENT_PASSWORD; never from the command line.
QString readPassword(const HostOptions& options, QString* error);

// Prints {"event":"reconnect","code":...,"msg":...} whenever the framework's session logged in
// again after losing the server (code 0) or failed to.
class ReconnectReporter : public QObject
{
    Q_OBJECT
public:
    explicit ReconnectReporter(VBusiness* session, QObject* parent = nullptr);
    // Whether the session was lost and not regained.
    bool lost() const { return m_lastCode != 0; }
    void doReconnected(int code, const QString& message);

private:
    int m_lastCode = 0;
};

// Runs the whole lifecycle without windows; returns the process exit status.
int runHeadless(const HostOptions& options);
