#pragma once
// Test helpers for a vserver on loopback: a client connection that logs in and runs business
// functions, and a raw push subscriber that reads exactly what the server pushed up to a marker.
#include "data/vdataset.h"
#include "data/vgbusconnect.h"
#include "encode/vdencode.h"
#include "vserver.h"
#include "wire/wirecodec.h"
#include "wire/wireframedecoder.h"
#include "wire/wirescram.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

namespace testserver {

inline QString encode(const QString& password, const QString& key)
{
    const QByteArray p = password.toLocal8Bit();
    const QByteArray k = key.toLocal8Bit();
    char out[33] = {};
    if (VDEncode(6, p.constData(), p.size(), out, 33, k.constData(), k.size()) <= 0)
        return QString();
    return QString::fromLatin1(out);
}

// The login exchange as a client speaks it, message by message (the messages in
// wire/wirescram.h). password is the encoded password.
struct Scram
{
    Scram(const QString& user, const QString& password) : user(user), password(password.toLatin1()) {}

    QByteArray bare() const { return "n=" + vscram::escapeName(user.toUtf8()) + ",r=" + nonce; }
    QByteArray first() const { return "n,," + bare(); }
    // The client-final message for the server-first one (empty when that is malformed); keeps the
    // server signature the server must answer with.
    QByteArray final(const QByteArray& serverFirst)
    {
        QHash<char, QByteArray> a;
        if (!vscram::parse(serverFirst, &a) || !a.value('r').startsWith(nonce))
            return QByteArray();
        const QByteArray salted =
            vscram::saltedPassword(password, QByteArray::fromBase64(a.value('s')), a.value('i').toInt());
        const QByteArray withoutProof = "c=biws,r=" + a.value('r');
        const QByteArray auth = vscram::authMessage(bare(), serverFirst, withoutProof);
        serverFinal = "v=" + vscram::serverSignature(vscram::serverKey(salted), auth).toBase64();
        return withoutProof + ",p=" + vscram::clientProof(salted, auth).toBase64();
    }

    QString user;
    QByteArray password;
    QByteArray nonce = vscram::nonce();
    QByteArray serverFinal;
};

using Params = QList<QPair<QString, QVariant>>;

// A connection plus the globals its pool would fill in before each request.
struct Client
{
    explicit Client(quint16 port)
    {
        VConnectParam p;
        p.address = QStringLiteral("127.0.0.1");
        p.port = port;
        p.callTimeout = 30;
        conn.addConnectParam(p);
        QObject::connect(&conn, &VConnection::onBeforeExecute,
                         [this](VDataset*, VGlobalParams& g) { g = globals; });
    }

    // Runs a function synchronously; parameters are typed after their values.
    std::unique_ptr<VDataset> call(const QString& lbm, const Params& params = {})
    {
        auto ds = std::make_unique<VDataset>();
        ds->setLbm(lbm);
        ds->setBusiness(true);
        ds->setExecMode(vd::emSync);
        ds->setTimeout(30);
        ds->setConnection(&conn);
        for (const auto& p : params) {
            int type = vd::dtString;
            switch (p.second.userType()) {
            case QMetaType::Int:
                type = vd::dtInteger;
                break;
            case QMetaType::LongLong:
                type = vd::dtInt64;
                break;
            case QMetaType::Double:
                type = vd::dtFloat;
                break;
            default:
                break;
            }
            ds->addParam(p.first, p.first, type, 1024);
            ds->setParamValue(p.first, p.second);
        }
        ds->open();
        return ds;
    }

    // Logs in through the login exchange; the answer code, -2 when the server's signature is
    // wrong (then no session is taken).
    int login(const QString& user, const QString& password)
    {
        globals = {{QStringLiteral("g_userid"), user},
                   {QStringLiteral("g_stationaddr"), QStringLiteral("IP[127.0.0.1]")}};
        Scram scram(user, encode(password, user));
        auto first =
            call(QStringLiteral("600800"), {{QStringLiteral("usercode"), user},
                                            {QStringLiteral("scram"), QString::fromLatin1(scram.first())}});
        if (first->returnCode() != 0)
            return first->returnCode();
        const QByteArray final =
            scram.final(first->fieldValue(0, QStringLiteral("scram")).toString().toUtf8());
        auto ds = call(QStringLiteral("600800"), {{QStringLiteral("usercode"), user},
                                                  {QStringLiteral("trademode"), QStringLiteral("0")},
                                                  {QStringLiteral("scram"), QString::fromLatin1(final)}});
        if (ds->returnCode() != 0)
            return ds->returnCode();
        if (ds->fieldValue(0, QStringLiteral("scram")).toString().toUtf8() != scram.serverFinal)
            return -2;
        globals.insert(QStringLiteral("g_sessionid"), ds->fieldValue(0, QStringLiteral("sessionid")));
        return 0;
    }

    VGbusConnect conn;
    VGlobalParams globals;
};

// The answer rows as maps of field name to value.
inline QVector<QVariantMap> rows(const VDataset& ds)
{
    QVector<QVariantMap> out;
    for (int r = 0; r < ds.recordCount(); ++r) {
        QVariantMap m;
        for (int c = 0; c < ds.fieldCount(); ++c)
            m.insert(ds.field(c).name(), ds.fieldValue(r, c));
        out.append(m);
    }
    return out;
}

// A subscriber on a raw socket. drain() pushes a marker through the server and returns every push
// this subscriber received before it: pushes on one connection keep their order, so nothing the
// server sent earlier is missed and no wait depends on timing.
class Feed
{
public:
    bool subscribe(quint16 port, const VGlobalParams& globals, const QStringList& channels)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        if (!m_socket.waitForConnected(10000))
            return false;
        WireSubscribe sub;
        sub.id = 1;
        sub.channels = channels;
        sub.globals = globals;
        m_socket.write(vwire::encodeSubscribe(sub));
        WireMessage m;
        return next(&m) && m.kind == WireMessage::Answer && m.answer.code == 0;
    }

    QVector<WirePush> drain(VServer& server)
    {
        static int serial = 0;
        const int marker = ++serial;
        QVector<WirePush> out;
        server.push(vwire::channelMessages(), QVariantMap{{QStringLiteral("kind"), QStringLiteral("marker")},
                                                          {QStringLiteral("n"), marker}});
        WireMessage m;
        while (next(&m)) {
            if (m.kind != WireMessage::Push)
                continue;
            const QVariantMap p = m.push.payload.toMap();
            if (p.value(QStringLiteral("kind")) == QLatin1String("marker")) {
                if (p.value(QStringLiteral("n")).toInt() == marker)
                    return out;
                continue;
            }
            out.append(m.push);
        }
        qWarning("push feed ended before the marker");
        return out;
    }

private:
    bool next(WireMessage* m)
    {
        for (;;) {
            const auto st = m_decoder.nextMessage(m);
            if (st != WireFrameDecoder::NeedMore)
                return st == WireFrameDecoder::FrameReady;
            if (!m_socket.waitForReadyRead(30000))
                return false;
            m_decoder.append(m_socket.readAll());
        }
    }

    QTcpSocket m_socket;
    WireFrameDecoder m_decoder;
};

} // namespace testserver
