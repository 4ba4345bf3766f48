/*
 * Builds the client's hardware identification text from a library loaded at run time plus the
 * machine's network addresses. ClientHardInfo forwards to a private part that loads the library,
 * lists usable interfaces, picks the IP and MAC bound in local settings or falls back to fresh
 * values, and joins everything in one of two formats. The text is cached under a mutex until a
 * rebuild is asked for or resetData clears it.
 */
#include "session/clienthardinfo.h"
#include "data/vlocaldb.h"
#include "framework/vconfig.h"
#include "framework/vcorecontext.h"
#include "framework/vfunc.h"
#include "framework/vlogging.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QMutex>
#include <QNetworkInterface>
#include <QStringList>

namespace {

// Size of the buffer handed to the library for both value and error texts.
constexpr int kBufferSize = 512;
// Longest error text kept when a library value fails, so a failure note does not crowd the
// identity text.
constexpr int kFailedValueLength = 20;
// Longest identity text returned.
constexpr int kMaxLength = 255;

using TermInfoFn = int (*)(int, char*, int);

QString settingsGroup()
{
    return QStringLiteral("SysSettings");
}
QString bindIpParam()
{
    return QStringLiteral("ClientBindNetIp");
}
QString bindMacParam()
{
    return QStringLiteral("ClientBindNetMac");
}

// Never splits a surrogate pair: half a character would make the text invalid on the wire.
QString cut(const QString& text, int length)
{
    if (text.size() <= length)
        return text;
    // If the last kept unit is a high surrogate its partner would be lost, so one unit fewer is
    // kept: length 5 with a high surrogate at index 4 keeps 4 units.
    return text.left(text.at(length - 1).isHighSurrogate() ? length - 1 : length);
}

// The MAC list holds addresses without colons, so a bound address is compared in that form.
QString plainMac(const QString& mac)
{
    // For example "aa:bb:cc:dd:ee:ff" becomes "AABBCCDDEEFF".
    return QString(mac).remove(QLatin1Char(':')).toUpper();
}

// The user's local settings; none before the framework is loaded.
VLocalDb* localDb()
{
    VCoreContext* context = vCore();
    VConfig* config = context ? context->config() : nullptr;
    return config ? config->cfgLocalDb() : nullptr;
}

} // namespace

class ClientHardInfoPrivate
{
public:
    explicit ClientHardInfoPrivate(const QString& path);
    ~ClientHardInfoPrivate();

    bool hardInfo(int type, QString& out);
    void readInterfaces();
    QString chosenIp();
    QString chosenMac();
    QString libraryValue(ClientHardInfo::HardInfoType type);
    QString build(int format);

    // Guards the cache and the interface lists: connections ask from their own threads.
    QMutex mutex;
    QString cached;
    QStringList ipList;
    QStringList macList;
    QLibrary library;
    TermInfoFn termInfo = nullptr;
    TermInfoFn termErrInfo = nullptr;
};

// A failed load or a missing entry point only logs: both function pointers stay null so hardInfo
// reports failure, and the interfaces are still read so IP and MAC can fall back.
ClientHardInfoPrivate::ClientHardInfoPrivate(const QString& path) : library(path)
{
    if (!library.load()) {
        qCCritical(lcSession).noquote()
            << QStringLiteral("加载模块<%1>失败: %2").arg(path, library.errorString());
    } else {
        auto info = reinterpret_cast<TermInfoFn>(library.resolve("GetTerminfo"));
        auto errInfo = reinterpret_cast<TermInfoFn>(library.resolve("GetTermErrinfo"));
        // Both entry points are needed; one alone is not kept.
        if (!info || !errInfo) {
            qCCritical(lcSession).noquote() << QStringLiteral("不支持的接口<GetTerminfo><GetTermErrinfo>");
        } else {
            termInfo = info;
            termErrInfo = errInfo;
            qCInfo(lcSession).noquote() << QStringLiteral("<%1>已加载").arg(library.fileName());
        }
    }
    readInterfaces();
}

ClientHardInfoPrivate::~ClientHardInfoPrivate()
{
    if (library.isLoaded())
        library.unload();
}

// Fills out with the value on success or with a failure text otherwise, and returns whether the
// library call succeeded.
bool ClientHardInfoPrivate::hardInfo(int type, QString& out)
{
    if (!termInfo || !termErrInfo) {
        out = QStringLiteral("加载模块失败");
        return false;
    }
    // One byte more than the size handed over, so even a library that fills the whole buffer
    // leaves a terminated text.
    char buffer[kBufferSize + 1] = {};
    // Zero means success; any other code is handed to the error function to get its text.
    const int code = termInfo(type, buffer, kBufferSize);
    if (code == 0) {
        out = QString::fromUtf8(buffer).trimmed();
        return true;
    }
    char error[kBufferSize + 1] = {};
    if (termErrInfo(code, error, kBufferSize) == 0) {
        out = QString::fromUtf8(error).trimmed();
        qCCritical(lcSession).noquote()
            << QStringLiteral("调用API<%1>失败:%2").arg(QStringLiteral("GetTerminfo"), out);
    } else {
        out = QStringLiteral("调用API失败");
        qCCritical(lcSession).noquote()
            << QStringLiteral("调用API<%1>失败:未知").arg(QStringLiteral("GetTerminfo"));
    }
    return false;
}

void ClientHardInfoPrivate::readInterfaces()
{
    ipList.clear();
    macList.clear();
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& i : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = i.flags();
        // Skips interfaces that are down, cannot broadcast, are loopback or point-to-point.
        if (!(flags & QNetworkInterface::IsRunning) || !(flags & QNetworkInterface::CanBroadcast) ||
            (flags & QNetworkInterface::IsLoopBack) || (flags & QNetworkInterface::IsPointToPoint))
            continue;
        const QString mac = i.hardwareAddress();
        // Only the 17-character colon form counts, and the all-zero address is dropped.
        if (mac.size() == 17 && mac != QLatin1String("00:00:00:00:00:00"))
            macList << plainMac(mac);
        const QList<QNetworkAddressEntry> entries = i.addressEntries();
        for (const QNetworkAddressEntry& e : entries) {
            // By protocol, not by text length: short IPv6 texts ("fe80::1") are 15 characters or less.
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                ipList << e.ip().toString();
        }
    }
}

// Called from build while getClientHardIds holds the mutex.
QString ClientHardInfoPrivate::chosenIp()
{
    VLocalDb* db = localDb();
    QString ip = db ? db->getGroupValue(settingsGroup(), bindIpParam()) : QString();
    // The stored binding is used only while an interface still carries it; otherwise a fresh IP
    // becomes the new binding and is written back.
    if (!ip.isEmpty() && ipList.contains(ip))
        return ip;
    // On failure hardInfo leaves an error text in ip, which the local machine IP then overwrites.
    if (!hardInfo(ClientHardInfo::hitIpAddress, ip))
        ip = vf::getLocalMachineIp();
    if (db)
        db->setGroupValue(settingsGroup(), bindIpParam(), ip);
    return ip;
}

QString ClientHardInfoPrivate::chosenMac()
{
    VLocalDb* db = localDb();
    QString mac = db ? db->getGroupValue(settingsGroup(), bindMacParam()) : QString();
    // Compared without colons and in upper case, the form macList holds.
    if (!mac.isEmpty() && macList.contains(plainMac(mac)))
        return mac;
    if (!hardInfo(ClientHardInfo::hitMacAddress, mac))
        mac = vf::getLocalMachineMac();
    // ';' separates the items of the format-1 text: a MAC carrying one would split its item.
    mac.replace(QLatin1Char(';'), QLatin1Char(','));
    if (db)
        db->setGroupValue(settingsGroup(), bindMacParam(), mac);
    return mac;
}

QString ClientHardInfoPrivate::libraryValue(ClientHardInfo::HardInfoType type)
{
    QString value;
    // A failed call leaves its error text in value; it is kept but cut to 20 characters, so the
    // item shows why the value is missing.
    if (!hardInfo(type, value))
        value = cut(value, kFailedValueLength);
    return value;
}

QString ClientHardInfoPrivate::build(int format)
{
    // The interfaces are read again so that a rebuild after a network change sees the new addresses.
    readInterfaces();
    const QString ip = chosenIp();
    const QString mac = chosenMac();
    QString text;
    // Format 1 gives "PC;IIP:;" followed by LIP, MAC, HD, PCN, CPU and PI items as NAME:value
    // joined by ';'; any other format gives bracketed CPU, IDE, IP and MAC fields.
    if (format == 1) {
        const QString item = QStringLiteral("%1:%2");
        QStringList items;
        items << item.arg(QStringLiteral("LIP"), ip);
        items << item.arg(QStringLiteral("MAC"), mac);
        items << item.arg(QStringLiteral("HD"), libraryValue(ClientHardInfo::hitDiskId));
        items << item.arg(QStringLiteral("PCN"), libraryValue(ClientHardInfo::hitComputerName));
        items << item.arg(QStringLiteral("CPU"), libraryValue(ClientHardInfo::hitCpuId));
        items << item.arg(QStringLiteral("PI"), libraryValue(ClientHardInfo::hitPartitionInfo));
        text = QStringLiteral("PC;IIP:;%1").arg(items.join(QLatin1Char(';')));
    } else {
        const QString cpu = libraryValue(ClientHardInfo::hitCpuId);
        const QString disk = libraryValue(ClientHardInfo::hitDiskId);
        text = QLatin1String("CPU[") + cpu + QLatin1String("]IDE[") + disk + QLatin1String("]IP[") + ip +
               QLatin1String("]MAC[") + mac + QLatin1Char(']');
    }
    // Cut after assembly, so long early values can push later items out; the log shows the cut
    // text.
    text = cut(text, kMaxLength);
    qCInfo(lcSession).noquote() << QStringLiteral("客户端绑定网卡地址:%1").arg(text);
    return text;
}

// Loads HdTerminal from the application's directory; QLibrary tries the platform's library
// suffixes.
ClientHardInfo::ClientHardInfo()
    : ClientHardInfo(QCoreApplication::applicationDirPath() + QLatin1String("/HdTerminal"))
{
}

ClientHardInfo::ClientHardInfo(const QString& libraryPath) : d(new ClientHardInfoPrivate(libraryPath)) {}

ClientHardInfo::ClientHardInfo(const ClientHardInfo& other) = default;
ClientHardInfo& ClientHardInfo::operator=(const ClientHardInfo& other) = default;
ClientHardInfo::~ClientHardInfo() = default;

QString ClientHardInfo::getClientHardIds(bool rebuild, int format)
{
    // The lock keeps concurrent callers from building twice; a call with another format still gets
    // the cached text unless rebuild is set.
    QMutexLocker lock(&d->mutex);
    if (rebuild || d->cached.isEmpty())
        d->cached = d->build(format);
    return d->cached;
}

bool ClientHardInfo::getHardInfo(HardInfoType type, QString& out)
{
    // Calls the library directly and neither reads nor fills the cache.
    return d->hardInfo(type, out);
}

void ClientHardInfo::resetData()
{
    QMutexLocker lock(&d->mutex);
    // Only the text is dropped; the next getClientHardIds rebuilds it and reads the interfaces
    // again.
    d->cached.clear();
}
