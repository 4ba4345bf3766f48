#pragma once
// A real back-end on loopback and the framework loaded against it, in one test process.
#include "app/vdispatcher.h"
#include "app/vframecore.h"
#include "components/vcontext.h"
#include "connections/vconnectionmgr.h"
#include "core/vsystemcore.h"
#include "data/vlocaldb.h"
#include "recordingnotifier.h"
#include "vserver.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// A login window as the framework sees one.
class LoginStub : public QObject
{
    Q_OBJECT
public:
    QList<int> progress;
    QStringList texts;
    QList<int> codes;
    QStringList messages;
signals:
    void onLogin(const QString&, const QString&, bool, const QString&);
    void completed();
public slots:
    void doShowProgressMsg(int value, const QString& text)
    {
        progress << value;
        texts << text;
    }
    void doLoginCompleted(int code, const QString& message)
    {
        codes << code;
        messages << message;
        emit completed();
    }
};

class ClientFixture
{
public:
    static QString demoPassword() { return QStringLiteral("Demo#2026pass"); }

    // Starts a back-end on loopback with the demo data (the given number of securities) in dir.
    static bool startDemoServer(VServer* server, const QString& dir, int securities)
    {
        VServerOptions options;
        options.dataDir = dir;
        options.initDemo = true;
        options.securities = securities;
        options.demoPassword = demoPassword();
        if (!server->start(options)) {
            qWarning("server: %s", qPrintable(server->errorString()));
            return false;
        }
        return true;
    }

    // Starts the server (optionally skipped) and points VFRAME_HOME at a fresh folder.
    bool startServer(int securities = 200)
    {
        return startDemoServer(&m_server, m_serverDir.path(), securities);
    }
    // Stops the server and starts a new one on the same port over the same store, as a restart
    // does: sessions are gone, the data is not.
    bool restartServer()
    {
        VServerOptions options;
        options.dataDir = m_serverDir.path();
        options.port = m_server.port();
        options.demoPassword = demoPassword();
        m_server.stop();
        if (!m_server.start(options)) {
            qWarning("server: %s", qPrintable(m_server.errorString()));
            return false;
        }
        return true;
    }
    quint16 port() const { return m_server.port(); }
    VServer& server() { return m_server; }

    // The framework loaded, custom server settings for host:port, then initialised with the stub form.
    VContext* loadFramework(quint16 port, const QString& host = QStringLiteral("127.0.0.1"))
    {
        qputenv("VFRAME_HOME", m_home.path().toUtf8());
        m_unloadFramework = &vf::unloadFramework;
        VContext* context = vf::loadFramework();
        if (!context)
            return nullptr;
        if (port > 0 && !context->setCustomServer(host, port))
            return nullptr;
        vf::initFramework(nullptr, &form);
        return context;
    }

    // The core alone (no widget part) loaded, custom server settings for host:port, then loaded
    // with the stub form; a second call loads the same core again, as the entry functions do.
    VSystemCore* loadCore(quint16 port, const QString& host = QStringLiteral("127.0.0.1"))
    {
        qputenv("VFRAME_HOME", m_home.path().toUtf8());
        if (!m_core) {
            m_core = new VSystemCore;
            setVCore(m_core);
            QObject::connect(m_core, &VSystemCore::progressMsg, &form, &LoginStub::doShowProgressMsg);
        }
        if (port > 0 && !m_core->setCustomServer(host, port))
            return nullptr;
        m_core->load(&form);
        return m_core;
    }
    VSystemCore* core() const { return m_core; }
    void unloadCore()
    {
        delete m_core;
        m_core = nullptr;
        setVCore(nullptr);
    }

    // Logs in through the form's signal, as a login window does; returns the completion code.
    int login(const QString& user, const QString& password)
    {
        QSignalSpy done(&form, &LoginStub::completed);
        const int before = form.codes.size();
        emit form.onLogin(user, password, false, QString());
        if (form.codes.size() == before && !done.wait(20000))
            return -999;
        return form.codes.last();
    }

    ~ClientFixture()
    {
        unloadCore();
        if (m_unloadFramework)
            m_unloadFramework();
        m_server.stop();
    }

    LoginStub form;

private:
    VSystemCore* m_core = nullptr;
    // Set by loadFramework: tests of the core alone never reach the widget part's entry functions.
    void (*m_unloadFramework)() = nullptr;
    QTemporaryDir m_home;
    QTemporaryDir m_serverDir;
    VServer m_server;
};
