// libFuzzer harness: the server's request handling. One in-process vserver on loopback for the
// whole run; each input is one message payload, sent framed on a fresh connection and followed by
// a heartbeat whose answer (or the server closing the connection) ends the case. A 32-character run of 'S' in
// the input is replaced with a valid session id of user 1001, so that inputs reach the functions.
#include "encode/vdencode.h"
#include "vserver.h"
#include "wire/wirecodec.h"
#include "wire/wireframedecoder.h"
#include "wire/wirescram.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>

namespace {

struct Harness
{
    Harness()
    {
        static int argc = 1;
        static char name[] = "fuzz_server_request";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        qputenv("VFRAME_LOG_LEVEL", "4");
        VServerOptions o;
        o.dataDir = dir.filePath(QStringLiteral("data"));
        o.initDemo = true;
        o.securities = 200;
        o.demoPassword = QStringLiteral("Fuzz#2024");
        o.lockoutAttempts = 1000000; // wrong passwords must not lock the user the inputs run as
        if (!server.start(o)) {
            std::fprintf(stderr, "cannot start vserver: %s\n", qPrintable(server.errorString()));
            std::abort();
        }
        session = login();
    }

    QByteArray login()
    {
        char encoded[33] = {};
        const QByteArray pwd("Fuzz#2024");
        VDEncode(6, pwd.constData(), pwd.size(), encoded, 33, "1001", 4);
        // The login exchange: challenge, then the proof.
        const QByteArray bare = "n=1001,r=" + vscram::nonce();
        WireRequest r;
        r.id = 1;
        r.lbm = QStringLiteral("600800");
        r.params = {{QStringLiteral("scram"), vwire::vtString, QString::fromLatin1("n,," + bare)}};
        r.globals = {{QStringLiteral("g_userid"), QStringLiteral("1001")}};
        WireMessage m;
        QHash<char, QByteArray> a;
        if (!exchange(vwire::encodeRequest(r), &m) || m.answer.code != 0 ||
            !vscram::parse(m.answer.table.rows.value(0)
                               .value(m.answer.table.fieldIndex(QStringLiteral("scram")))
                               .toString()
                               .toLatin1(),
                           &a)) {
            std::fprintf(stderr, "fuzz login failed\n");
            std::abort();
        }
        const QByteArray serverFirst = "r=" + a.value('r') + ",s=" + a.value('s') + ",i=" + a.value('i');
        const QByteArray salted =
            vscram::saltedPassword(encoded, QByteArray::fromBase64(a.value('s')), a.value('i').toInt());
        const QByteArray withoutProof = "c=biws,r=" + a.value('r');
        const QByteArray proof =
            vscram::clientProof(salted, vscram::authMessage(bare, serverFirst, withoutProof)).toBase64();
        r.params = {
            {QStringLiteral("scram"), vwire::vtString, QString::fromLatin1(withoutProof + ",p=" + proof)}};
        if (!exchange(vwire::encodeRequest(r), &m) || m.answer.code != 0) {
            std::fprintf(stderr, "fuzz login failed\n");
            std::abort();
        }
        return m.answer.table.rows.value(0)
            .value(m.answer.table.fieldIndex(QStringLiteral("sessionid")))
            .toString()
            .toLatin1();
    }

    // Sends bytes and then a heartbeat; returns the last answer before the heartbeat's, if any.
    bool exchange(const QByteArray& bytes, WireMessage* last)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        if (!socket.waitForConnected(5000))
            return false;
        WireRequest beat;
        beat.id = 0x7fffffff;
        beat.lbm = QStringLiteral("100030");
        socket.write(bytes);
        socket.write(vwire::encodeRequest(beat));
        WireFrameDecoder decoder;
        bool any = false;
        for (;;) {
            WireMessage m;
            const auto st = decoder.nextMessage(&m);
            if (st == WireFrameDecoder::FrameReady) {
                if (m.answer.id == beat.id)
                    return any;
                *last = m;
                any = true;
                continue;
            }
            if (st == WireFrameDecoder::Error)
                std::abort(); // the server sent something its own decoder refuses
            if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
                return any;
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(20000)) {
                if (socket.state() == QAbstractSocket::ConnectedState) {
                    std::fprintf(stderr, "vserver did not answer within 20 s\n");
                    std::abort();
                }
                return any;
            }
            decoder.append(socket.readAll());
        }
    }

    QCoreApplication* app = nullptr;
    QTemporaryDir dir;
    VServer server;
    QByteArray session;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness* h = new Harness; // lives for the whole run
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    // A logout would end the session every later input runs with.
    if (bytes.contains("600802"))
        return 0;
    const QByteArray marker(32, 'S');
    for (int at = bytes.indexOf(marker); at >= 0; at = bytes.indexOf(marker, at + 32))
        bytes.replace(at, 32, h->session);
    QByteArray frame(vwire::FrameHeaderSize, '\0');
    qToBigEndian(quint32(bytes.size()), frame.data());
    WireMessage last;
    h->exchange(frame + bytes, &last);
    return 0;
}
