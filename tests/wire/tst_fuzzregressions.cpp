// Replays every input the fuzz harnesses keep under fuzz/regressions: the hostile frames and
// messages we know of and each input a harness once failed on. Every kind runs through the same
// checks as its harness (the push kinds into the caches of one core); the server inputs are sent to
// a real server, which must answer a heartbeat after each.
#include "fuzzfeed.h"
#include "fuzzfill.h"
#include "fuzzwire.h"
#include "vserver.h"

#include <QDir>
#include <QHash>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

class tst_FuzzRegressions : public QObject
{
    Q_OBJECT

private slots:
    void replay_data();
    void replay();
    void cleanupTestCase();

private:
    // Started by the first server input; members, so that the server ends before the
    // application and the libraries' exit handlers.
    QTemporaryDir m_dir;
    VServer m_server;
};

void tst_FuzzRegressions::replay_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("path");
    const QDir root(QStringLiteral(VFRAME_FUZZ_REGRESSIONS));
    const QStringList kinds = {QStringLiteral("stream"), QStringLiteral("codec"), QStringLiteral("rows"),
                               QStringLiteral("fill"),   QStringLiteral("push"),  QStringLiteral("feed"),
                               QStringLiteral("server")};
    for (const QString& kind : kinds) {
        const QDir dir(root.filePath(kind));
        const QStringList files = dir.entryList(QDir::Files, QDir::Name);
        for (const QString& f : files)
            QTest::newRow(qPrintable(kind + QLatin1Char('/') + f)) << kind << dir.filePath(f);
    }
}

void tst_FuzzRegressions::replay()
{
    QFETCH(QString, kind);
    QFETCH(QString, path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray input = f.readAll();
    // Every kind but the server's runs in this process, through its harness's checks.
    using Harness = void (*)(const char*, qint64);
    const QHash<QString, Harness> harnesses = {
        {QStringLiteral("stream"), vfuzz::stream}, {QStringLiteral("codec"), vfuzz::codec},
        {QStringLiteral("rows"), vfuzz::rows},     {QStringLiteral("fill"), vfuzz::fill},
        {QStringLiteral("push"), vfuzz::message},  {QStringLiteral("feed"), vfuzz::feed}};
    if (const Harness harness = harnesses.value(kind)) {
        harness(input.constData(), input.size());
        return;
    }
    if (!m_server.isRunning()) {
        VServerOptions o;
        o.dataDir = m_dir.filePath(QStringLiteral("data"));
        o.initDemo = true;
        o.securities = 20;
        o.demoPassword = QStringLiteral("Fuzz#2024");
        QVERIFY2(m_server.start(o), qPrintable(m_server.errorString()));
    }
    QTcpSocket hostile;
    hostile.connectToHost(QHostAddress::LocalHost, m_server.port());
    QVERIFY(hostile.waitForConnected(10000));
    QByteArray frame(4, '\0');
    qToBigEndian(quint32(input.size()), frame.data());
    hostile.write(frame + input);
    QVERIFY(hostile.waitForBytesWritten(10000));
    // The server is still there for the next client.
    QTcpSocket next;
    next.connectToHost(QHostAddress::LocalHost, m_server.port());
    QVERIFY(next.waitForConnected(10000));
    WireRequest beat;
    beat.id = 9;
    beat.lbm = QStringLiteral("100030");
    next.write(vwire::encodeRequest(beat));
    WireFrameDecoder decoder;
    WireMessage m;
    while (decoder.nextMessage(&m) == WireFrameDecoder::NeedMore) {
        QVERIFY(next.waitForReadyRead(30000));
        decoder.append(next.readAll());
    }
    QCOMPARE(m.answer.id, quint64(9));
    QCOMPARE(m.answer.code, 0);
}

void tst_FuzzRegressions::cleanupTestCase()
{
    vfuzz::FeedRig::release();
}

QTEST_GUILESS_MAIN(tst_FuzzRegressions)
#include "tst_fuzzregressions.moc"
