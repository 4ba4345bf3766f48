#pragma once
// Test helpers for a vserver on loopback: a client connection that logs in and runs business
// functions, and a raw push subscriber that reads exactly what the server pushed up to a marker.
#include "data/vdataset.h"
#include "data/vgbusconnect.h"
#include "encode/vdencode.h"
#include "vserver.h"
#include "wire/wirecodec.h"
#include "wire/wireframedecoder.h"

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

    int login(const QString& user, const QString& password)
    {
        globals = {{QStringLiteral("g_userid"), user},
                   {QStringLiteral("g_userpwd"), encode(password, user)},
                   {QStringLiteral("g_stationaddr"), QStringLiteral("IP[127.0.0.1]")}};
        auto ds = call(QStringLiteral("600800"), {{QStringLiteral("usercode"), user},
                                                  {QStringLiteral("trademode"), QStringLiteral("0")}});
        if (ds->returnCode() == 0)
            globals.insert(QStringLiteral("g_sessionid"), ds->fieldValue(0, QStringLiteral("sessionid")));
        return ds->returnCode();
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
