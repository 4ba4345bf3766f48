/*
 * Tests the hardware-information library in two ways: directly, through the two entry points that
 * initTestCase resolves once, and through ClientHardInfo, which formats the library's values into
 * one of two identity strings. The helpers call, errorText, expectedItem, expectedIp and
 * expectedMac fetch the same values again from the library, so each formatted field is compared
 * with a value fetched independently. Tests that need the bound-address settings build a
 * Framework, which installs a core over a temporary home folder and removes it on exit. The other
 * tests expect vCore() to be null. The library-missing cases pass a path that cannot load, or a
 * library without the two exports.
 */
#include "core/vsystemcore.h"
#include "data/vlocaldb.h"
#include "framework/vconfig.h"
#include "framework/vfunc.h"
#include "logcapture.h"
#include "session/clienthardinfo.h"
#include "terminal/hdterminal.h"

#include <QHostAddress>
#include <QLibrary>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// The settings group that holds ClientBindNetIp and ClientBindNetMac; the tests write to it before
// building ClientHardInfo and read it back afterwards.
const QString kGroup = QStringLiteral("SysSettings");
// The text that ClientHardInfo puts in every library field when the library cannot be used; the
// formatted strings are expected to carry it word for word.
const QString kLoadFailed = QStringLiteral("加载模块失败");

QString libraryPath()
{
    // No suffix is given, so QLibrary adds the platform's own library prefix and suffix when
    // loading.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/HdTerminal");
}

// The core with its local database in a folder of its own, for the tests that need settings.
class Framework
{
public:
    Framework()
    {
        // VFRAME_HOME must point at the temporary folder before the core is built, so the local
        // database it opens is created in a folder no other test shares.
        qputenv("VFRAME_HOME", m_home.path().toUtf8());
        m_core.reset(new VSystemCore);
        // Makes the core what vCore() returns until the destructor clears it again.
        setVCore(m_core.get());
    }
    ~Framework()
    {
        m_core.reset();
        // Afterwards vCore() is null again, which withoutUsableLibrary checks at its start.
        setVCore(nullptr);
    }
    Q_DISABLE_COPY(Framework)

    VLocalDb* localDb() const { return m_core->config() ? m_core->config()->cfgLocalDb() : nullptr; }

private:
    // Declared before m_core, so it is constructed first (the constructor needs its path) and
    // destroyed after the core.
    QTemporaryDir m_home;
    std::unique_ptr<VSystemCore> m_core;
};

} // namespace

class tst_ClientHardInfo : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void libraryTypes_data();
    void libraryTypes();
    void libraryRejects_data();
    void libraryRejects();
    void libraryBufferBoundary();
    void withoutUsableLibrary_data();
    void withoutUsableLibrary();
    void formatOneWithLibrary();
    void failedCallCarriesLibraryText();
    void cachedUntilRebuildOrReset();
    void boundAddress_data();
    void boundAddress();
    void copiesShareTheRecord();

private:
    int call(int type, QString* text, int size = 512);
    QString errorText(int code);
    // What an item of the station address must carry: the library's text, or its error cut to 20.
    QString expectedItem(int type);
    // The address chosen when no bound setting applies: the library's, else the shared helper's.
    QString expectedIp();
    QString expectedMac();

    // Kept loaded for the whole run so that m_info and m_errInfo stay valid.
    QLibrary m_lib;
    GetTerminfoFn m_info = nullptr;
    GetTermErrinfoFn m_errInfo = nullptr;
};

void tst_ClientHardInfo::initTestCase()
{
    m_lib.setFileName(libraryPath());
    // Fails the whole run when the library is absent, since every direct library test depends on
    // the two entry points.
    QVERIFY2(m_lib.load(), qPrintable(m_lib.errorString()));
    m_info = reinterpret_cast<GetTerminfoFn>(m_lib.resolve("GetTerminfo"));
    m_errInfo = reinterpret_cast<GetTermErrinfoFn>(m_lib.resolve("GetTermErrinfo"));
    QVERIFY(m_info);
    QVERIFY(m_errInfo);
}

// Calls GetTerminfo with a buffer pre-filled with 0x7f, so any byte the library leaves unwritten
// is not a zero; the text is read up to the first zero or the buffer's end. qMax keeps at least
// one byte allocated even for a zero or negative size, while the library is still told the raw
// size: call(5, nullptr, 0) allocates 1 byte and passes 0.
int tst_ClientHardInfo::call(int type, QString* text, int size)
{
    QByteArray buffer(qMax(size, 1), '\x7f');
    const int rc = m_info(type, buffer.data(), size);
    if (text)
        *text = QString::fromUtf8(buffer.constData(), int(qstrnlen(buffer.constData(), uint(buffer.size()))));
    return rc;
}

QString tst_ClientHardInfo::errorText(int code)
{
    char buffer[512] = {};
    // Returns an empty string when GetTermErrinfo itself fails, so a missing description can be
    // told apart from a real one.
    return m_errInfo(code, buffer, sizeof buffer) == 0 ? QString::fromUtf8(buffer) : QString();
}

QString tst_ClientHardInfo::expectedItem(int type)
{
    QString text;
    const int rc = call(type, &text);
    return rc == 0 ? text : errorText(rc).left(20);
}

QString tst_ClientHardInfo::expectedIp()
{
    QString text;
    // Falls back to the helper only when the library call fails, not when it returns text.
    return call(ClientHardInfo::hitIpAddress, &text) == 0 ? text : vf::getLocalMachineIp();
}

QString tst_ClientHardInfo::expectedMac()
{
    QString text;
    if (call(ClientHardInfo::hitMacAddress, &text) != 0)
        text = vf::getLocalMachineMac();
    // The helper's value may contain ';', which format 1 uses as its field separator, so every ';'
    // becomes ','; a MAC from the library never contains ';', as libraryTypes checks.
    return text.replace(QLatin1Char(';'), QLatin1Char(','));
}

void tst_ClientHardInfo::libraryTypes_data()
{
    QTest::addColumn<int>("type");
    // The error a machine may legitimately give for the type (containers: no network, no disk serial).
    QTest::addColumn<int>("allowedError");
    // The type numbers are the library's own; 1 is left out here because libraryRejects expects it
    // to be refused.
    QTest::newRow("ip address") << 0 << int(HDT_ERR_NO_NETWORK);
    QTest::newRow("mac address") << 2 << int(HDT_ERR_NO_NETWORK);
    QTest::newRow("disk id") << 3 << int(HDT_ERR_NO_DISK_ID);
    // An allowed error of HDT_OK means any failure fails the row, because a non-zero rc is then
    // compared with zero.
    QTest::newRow("cpu id") << 4 << int(HDT_OK);
    QTest::newRow("computer name") << 5 << int(HDT_OK);
    QTest::newRow("partition") << 6 << int(HDT_OK);
}

void tst_ClientHardInfo::libraryTypes()
{
    QFETCH(int, type);
    QFETCH(int, allowedError);
    QString text;
    const int rc = call(type, &text);
    if (rc != 0) {
        // A failure must give exactly the allowed code, leave byte 0 zeroed so the text reads as
        // empty, and have a description.
        QCOMPARE(rc, allowedError);
        QVERIFY(text.isEmpty());
        QVERIFY(!errorText(rc).isEmpty());
        return;
    }
    // A success is non-empty, has no surrounding blanks and no ';', and a second call gives the
    // same text.
    QVERIFY(!text.isEmpty());
    QCOMPARE(text, text.trimmed());
    QVERIFY(!text.contains(QLatin1Char(';')));
    QString again;
    QCOMPARE(call(type, &again), 0);
    QCOMPARE(again, text);

    switch (type) {
    case 0: {
        // The address must be IPv4 and held by one of this machine's interfaces.
        const QHostAddress ip(text);
        QCOMPARE(ip.protocol(), QAbstractSocket::IPv4Protocol);
        QVERIFY(QNetworkInterface::allAddresses().contains(ip));
        break;
    }
    case 2: {
        // Twelve upper-case hex digits with no separators; interface addresses are reduced to the
        // same form before the comparison.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{12}$")).match(text).hasMatch());
        QStringList macs;
        const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface& i : interfaces)
            macs << i.hardwareAddress().remove(QLatin1Char(':')).toUpper();
        QVERIFY2(macs.contains(text), qPrintable(text));
        break;
    }
    case 5:
        QCOMPARE(text, QSysInfo::machineHostName());
        break;
    case 6: {
        // Three comma-separated parts: the second must be the root filesystem's type and the third
        // a size such as 120.5G or 800M.
        const QStringList parts = text.split(QLatin1Char(','));
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts.at(1), QString::fromUtf8(QStorageInfo::root().fileSystemType()));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+(\\.\\dG|M)$")).match(parts.at(2)).hasMatch(),
                 qPrintable(text));
        break;
    }
    default:
        break;
    }
}

void tst_ClientHardInfo::libraryRejects_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("nullBuffer");
    QTest::addColumn<int>("code");
    // Each row is an argument the library must refuse, together with the exact code it must refuse
    // it with.
    QTest::newRow("type 1 is not offered") << 1 << 512 << false << int(HDT_ERR_UNKNOWN_TYPE);
    QTest::newRow("type 7") << 7 << 512 << false << int(HDT_ERR_UNKNOWN_TYPE);
    QTest::newRow("negative type") << -1 << 512 << false << int(HDT_ERR_UNKNOWN_TYPE);
    QTest::newRow("null buffer") << 5 << 512 << true << int(HDT_ERR_INVALID_ARGUMENT);
    QTest::newRow("zero size") << 5 << 0 << false << int(HDT_ERR_INVALID_ARGUMENT);
    QTest::newRow("negative size") << 5 << -8 << false << int(HDT_ERR_INVALID_ARGUMENT);
    // One byte holds only the terminating zero, and libraryTypes requires a CPU id that is not
    // empty, so the id can never fit.
    QTest::newRow("one byte") << 4 << 1 << false << int(HDT_ERR_BUFFER_TOO_SMALL);
}

void tst_ClientHardInfo::libraryRejects()
{
    QFETCH(int, type);
    QFETCH(int, size);
    QFETCH(bool, nullBuffer);
    QFETCH(int, code);
    // Filled with 'x' and used directly rather than through call(), so a write anywhere in the 512
    // bytes is detected, including past a smaller declared size.
    QByteArray buffer(512, 'x');
    const int rc = m_info(type, nullBuffer ? nullptr : buffer.data(), size);
    QCOMPARE(rc, code);
    // An offered buffer is left an empty text, and nothing is written past what was offered.
    if (!nullBuffer && size >= 1) {
        QCOMPARE(buffer.at(0), '\0');
        QCOMPARE(buffer.mid(size), QByteArray(buffer.size() - size, 'x'));
    } else {
        // With a null buffer or a size below one, the library must leave the buffer untouched.
        QCOMPARE(buffer, QByteArray(512, 'x'));
    }
    // Every rejection code must have a description.
    QVERIFY(!errorText(code).isEmpty());
}

void tst_ClientHardInfo::libraryBufferBoundary()
{
    QString name;
    QCOMPARE(call(5, &name), 0);
    // length counts UTF-8 bytes without the terminator; a 6-byte host name needs 7 bytes, so a
    // size of 6 fails and a size of 7 returns the full name.
    const int length = name.toUtf8().size();
    QCOMPARE(call(5, nullptr, length), int(HDT_ERR_BUFFER_TOO_SMALL)); // no room for the zero
    QString exact;
    QCOMPARE(call(5, &exact, length + 1), 0);
    QCOMPARE(exact, name);

    char small[4] = {};
    // GetTermErrinfo keeps the same rules: a 4-byte buffer is too small for the description, and
    // an unknown code and a null buffer each give their own code.
    QCOMPARE(m_errInfo(HDT_ERR_UNKNOWN_TYPE, small, sizeof small), int(HDT_ERR_BUFFER_TOO_SMALL));
    char buffer[512] = {};
    QCOMPARE(m_errInfo(12345, buffer, sizeof buffer), int(HDT_ERR_UNKNOWN_CODE));
    QCOMPARE(m_errInfo(HDT_ERR_UNKNOWN_TYPE, nullptr, 512), int(HDT_ERR_INVALID_ARGUMENT));
}

void tst_ClientHardInfo::withoutUsableLibrary_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("logged");
    // For a missing file only a prefix is fixed, since the loader's own reason follows the colon;
    // filter matches by substring.
    QTest::newRow("missing") << QStringLiteral("/nonexistent/HdTerminal")
                             << QStringLiteral("加载模块</nonexistent/HdTerminal>失败: ");
    // A real library without the two exports.
    QTest::newRow("no exports") << QCoreApplication::applicationDirPath() + QStringLiteral("/sysinfo")
                                << QStringLiteral("不支持的接口<GetTerminfo><GetTermErrinfo>");
}

void tst_ClientHardInfo::withoutUsableLibrary()
{
    QFETCH(QString, path);
    QFETCH(QString, logged);
    // With no core installed there are no bound-address settings, so the helper addresses are
    // expected directly.
    QVERIFY(!vCore());
    LogCapture log;
    ClientHardInfo info(path);
    // Exactly one level-3 entry in the session category must carry the failure.
    QVERIFY2(log.texts(QStringLiteral("vframe.session"), 3).filter(logged).size() == 1,
             qPrintable(log.texts().join(QLatin1Char('\n'))));

    const QString ip = vf::getLocalMachineIp();
    const QString mac = vf::getLocalMachineMac().replace(QLatin1Char(';'), QLatin1Char(','));
    const QString text = info.getClientHardIds(false, 0);
    QCOMPARE(text, QStringLiteral("CPU[%1]IDE[%1]IP[%2]MAC[%3]").arg(kLoadFailed, ip, mac));
    QVERIFY(log.texts(QStringLiteral("vframe.session"), 1)
                .contains(QStringLiteral("客户端绑定网卡地址:") + text));

    // Passing true rebuilds the text, which is what switches it to format 1; without it, the
    // format-0 text cached above would come back.
    QCOMPARE(info.getClientHardIds(true, 1),
             QStringLiteral("PC;IIP:;LIP:%2;MAC:%3;HD:%1;PCN:%1;CPU:%1;PI:%1").arg(kLoadFailed, ip, mac));

    QString out;
    // On failure, getHardInfo still writes the failure text into out.
    QVERIFY(!info.getHardInfo(ClientHardInfo::hitComputerName, out));
    QCOMPARE(out, kLoadFailed);
}

void tst_ClientHardInfo::formatOneWithLibrary()
{
    LogCapture log;
    ClientHardInfo info;
    // A default-constructed object loads the library from its standard location and logs the file
    // it loaded.
    QVERIFY(log.texts(QStringLiteral("vframe.session"), 1)
                .filter(QStringLiteral("libHdTerminal.so>已加载"))
                .size() == 1);

    const QString text = info.getClientHardIds(false, 1);
    // The object is new, so format 1 is built fresh here; it must fit within 255 characters.
    QVERIFY(text.size() <= 255);
    const QRegularExpressionMatch m =
        QRegularExpression(
            QStringLiteral("^PC;IIP:;LIP:([^;]*);MAC:([^;]*);HD:([^;]*);PCN:([^;]*);CPU:([^;]*);PI:([^;]*)$"))
            .match(text);
    QVERIFY2(m.hasMatch(), qPrintable(text));
    // Each field is compared with a value fetched independently: LIP and MAC through the fallback
    // rules, and the others as their text or a 20-character error.
    QCOMPARE(m.captured(1), expectedIp());
    QCOMPARE(m.captured(2), expectedMac());
    QCOMPARE(m.captured(3), expectedItem(ClientHardInfo::hitDiskId));
    QCOMPARE(m.captured(4), expectedItem(ClientHardInfo::hitComputerName));
    QCOMPARE(m.captured(5), expectedItem(ClientHardInfo::hitCpuId));
    QCOMPARE(m.captured(6), expectedItem(ClientHardInfo::hitPartitionInfo));

    QString name;
    QVERIFY(info.getHardInfo(ClientHardInfo::hitComputerName, name));
    QCOMPARE(name, QSysInfo::machineHostName());
}

void tst_ClientHardInfo::failedCallCarriesLibraryText()
{
    LogCapture log;
    ClientHardInfo info;
    QString out;
    // The library refuses type 1, so its error description is what ends up in out, and the same
    // text is logged.
    QVERIFY(!info.getHardInfo(static_cast<ClientHardInfo::HardInfoType>(1), out));
    const QString expected = errorText(HDT_ERR_UNKNOWN_TYPE);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(out, expected);
    QVERIFY(log.texts(QStringLiteral("vframe.session"), 3)
                .contains(QStringLiteral("调用API<GetTerminfo>失败:") + expected));
}

void tst_ClientHardInfo::cachedUntilRebuildOrReset()
{
    // A framework is needed here so that the ClientBindNetIp setting exists and can be checked.
    Framework framework;
    VLocalDb* db = framework.localDb();
    QVERIFY(db);
    const QString param = QStringLiteral("ClientBindNetIp");
    const QString stale = QStringLiteral("203.0.113.77"); // documentation range, on no interface

    ClientHardInfo info;
    const QString first = info.getClientHardIds(false, 0);
    // The first build stores the chosen address in the setting, and the IP field shows that same
    // value.
    const QString bound = db->getGroupValue(kGroup, param);
    QVERIFY(!bound.isEmpty());
    QVERIFY2(first.contains(QStringLiteral("IP[%1]").arg(bound)), qPrintable(first));

    // Nothing is rebuilt: neither the text nor the stale setting changes, whatever the format.
    QVERIFY(db->setGroupValue(kGroup, param, stale));
    QCOMPARE(info.getClientHardIds(false, 1), first);
    QCOMPARE(db->getGroupValue(kGroup, param), stale);

    // The rebuild rejects the stale address, puts the bound one back in the setting and produces
    // format 1.
    const QString rebuilt = info.getClientHardIds(true, 1);
    QVERIFY2(rebuilt.startsWith(QStringLiteral("PC;IIP:;LIP:%1;").arg(bound)), qPrintable(rebuilt));
    QCOMPARE(db->getGroupValue(kGroup, param), bound);
    // After the rebuild, asking for format 0 still returns the cached format-1 text.
    QCOMPARE(info.getClientHardIds(false, 0), rebuilt);

    QVERIFY(db->setGroupValue(kGroup, param, stale));
    // resetData drops the cache, so the next call rebuilds in the requested format 0, matches
    // first again, and once more replaces the stale setting.
    info.resetData();
    QCOMPARE(info.getClientHardIds(false, 0), first);
    QCOMPARE(db->getGroupValue(kGroup, param), bound);
}

void tst_ClientHardInfo::boundAddress_data()
{
    QTest::addColumn<QString>("param");
    QTest::addColumn<QString>("stored");
    // kept says whether ClientHardInfo leaves the stored setting as it is or replaces it with the
    // fallback address.
    QTest::addColumn<bool>("kept");

    QTest::newRow("stale ip") << QStringLiteral("ClientBindNetIp") << QStringLiteral("203.0.113.77") << false;
    QTest::newRow("stale mac") << QStringLiteral("ClientBindNetMac") << QStringLiteral("0A0B0C0D0E0F")
                               << false;
    // An empty MAC setting is handled like a stale one and is replaced.
    QTest::newRow("unset mac") << QStringLiteral("ClientBindNetMac") << QString() << false;

    // An interface's own address is kept as stored; a MAC matches with or without colons.
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& i : interfaces) {
        const auto flags = i.flags();
        // Only running, broadcast-capable interfaces that are neither loopback nor point-to-point
        // qualify, and only the first with a non-zero MAC of 17 characters, such as
        // AA:BB:CC:DD:EE:FF, adds rows. On a machine with none, only the three rows above run.
        if (!(flags & QNetworkInterface::IsRunning) || !(flags & QNetworkInterface::CanBroadcast) ||
            (flags & QNetworkInterface::IsLoopBack) || (flags & QNetworkInterface::IsPointToPoint))
            continue;
        const QString mac = i.hardwareAddress();
        if (mac.size() == 17 && mac != QLatin1String("00:00:00:00:00:00")) {
            QTest::newRow("interface mac with colons") << QStringLiteral("ClientBindNetMac") << mac << true;
            const QList<QNetworkAddressEntry> entries = i.addressEntries();
            for (const QNetworkAddressEntry& e : entries) {
                if (e.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                    // The interface's first IPv4 address gives the only kept-IP row.
                    QTest::newRow("interface ip")
                        << QStringLiteral("ClientBindNetIp") << e.ip().toString() << true;
                    break;
                }
            }
            break;
        }
    }
}

void tst_ClientHardInfo::boundAddress()
{
    QFETCH(QString, param);
    QFETCH(QString, stored);
    QFETCH(bool, kept);
    Framework framework;
    VLocalDb* db = framework.localDb();
    QVERIFY(db);
    QVERIFY(db->setGroupValue(kGroup, param, stored));

    ClientHardInfo info;
    const bool isIp = param == QLatin1String("ClientBindNetIp");
    // If the setting is kept, the stored value is expected; otherwise the same fallback that the
    // library path would pick.
    const QString expected = kept ? stored : isIp ? expectedIp() : expectedMac();
    const QString text = info.getClientHardIds(false, 0);
    // For an IP setting, the MAC follows the IP and is checked too; a kept MAC with colons appears
    // in the text exactly as it was stored.
    QVERIFY2(text.endsWith(isIp ? QStringLiteral("IP[%1]MAC[%2]").arg(expected, expectedMac())
                                : QStringLiteral("MAC[%1]").arg(expected)),
             qPrintable(text));
    // The setting ends up holding exactly what went into the text.
    QCOMPARE(db->getGroupValue(kGroup, param), expected);
}

void tst_ClientHardInfo::copiesShareTheRecord()
{
    ClientHardInfo missing(QStringLiteral("/nonexistent/HdTerminal"));
    const QString text = missing.getClientHardIds(false, 0);
    // The missing-library path gives a known prefix, which makes the shared text recognisable in
    // the copies.
    QVERIFY(text.startsWith(QStringLiteral("CPU[%1]").arg(kLoadFailed)));

    ClientHardInfo copy;
    copy = missing;
    // After assignment the copy returns the cached format-0 text even when format 1 is asked for,
    // because it reads the same record.
    QCOMPARE(copy.getClientHardIds(false, 1), text);
    {
        // Made and reset in an inner scope, so the copy is destroyed before the checks below.
        ClientHardInfo second(copy);
        second.resetData();
    }
    // The reset through the destroyed copy reached the shared record, which is still alive.
    QCOMPARE(missing.getClientHardIds(false, 1).left(8), QStringLiteral("PC;IIP:;"));
    // Both objects still give the same text after the reset, because they read one record.
    QCOMPARE(copy.getClientHardIds(false, 0), missing.getClientHardIds(false, 0));
}

QTEST_MAIN(tst_ClientHardInfo)
#include "tst_clienthardinfo.moc"
