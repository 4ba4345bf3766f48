#pragma once
// The messages that travel between a client connection and vserver. Plain values, independent
// of the data library, so the server and the client share one codec.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// Value types of parameters and fields, the same codes as vd::DataType.
namespace vwire {
enum ValueType {
    vtString = 0,
    vtInteger = 1,
    vtChar = 2,
    vtFloat = 3,
    vtInt64 = 4,
    vtDate = 5,
    vtTime = 6,
};

// Push channels.
inline QString channelMessages()
{
    return QStringLiteral("msg");
}
inline QString channelQuotes()
{
    return QStringLiteral("quot");
}
} // namespace vwire

struct WireParam
{
    QString name;
    int type = vwire::vtString;
    QVariant value;
};

struct WireField
{
    QString name;
    int type = vwire::vtString;
    int size = 0;
};

// One result set: column descriptions, rows of values in column order, nested result sets.
struct WireTable
{
    QString describe;
    QVector<WireField> fields;
    QVector<QVector<QVariant>> rows;
    QVector<WireTable> subs;

    int fieldIndex(const QString& name) const;
};

struct WireRequest
{
    quint64 id = 0;
    QString lbm;
    QString funcId;
    int authId = 0;
    int timeout = 0; // seconds, 0: the connection's own
    QVector<WireParam> params;
    QVariantMap globals;

    // Value of the named parameter; an invalid QVariant when there is none.
    QVariant param(const QString& name) const;
    bool hasParam(const QString& name) const;
};

struct WireAnswer
{
    quint64 id = 0;
    int code = 0;
    QString msg;
    WireTable table;
    // Extra result values every answer may carry (CODEEXT, DEBUGMSG, SQLSTMT ...).
    QVariantMap ext;
};

struct WirePush
{
    QString channel;
    QVariant payload;
    // The connection's number for this push on its channel, from 1; 0: not numbered.
    quint64 seq = 0;
};

// Subscribes to (or unsubscribes from) push channels; the server answers with a WireAnswer of the same id.
struct WireSubscribe
{
    quint64 id = 0;
    bool subscribe = true;
    QStringList channels;
    QVariantMap globals;
};

struct WireMessage
{
    enum Kind {
        None = 0,
        Request,
        Answer,
        Push,
        Subscribe,
    };
    Kind kind = None;
    WireRequest request;
    WireAnswer answer;
    WirePush push;
    WireSubscribe subscribe;
};
