#pragma once
#include "wire/wirecodec.h"

#include <QByteArray>
#include <QString>

// Cuts a byte stream (socket reads of any size) into frames. An announced length of 0 or above
// the maximum, or a payload that is not a valid message, is an error that stays until reset():
// the owner closes that connection.
class WireFrameDecoder
{
public:
    enum Status {
        NeedMore = 0,
        FrameReady,
        Error,
    };

    explicit WireFrameDecoder(qint64 maxFrameSize = vwire::DefaultMaxFrameSize);

    qint64 maxFrameSize() const;
    void setMaxFrameSize(qint64 bytes);
    // What nextMessage() accepts and how large a message may decode.
    void setDecodeOptions(const vwire::DecodeOptions& options);

    void append(const QByteArray& bytes);
    void append(const char* data, qint64 size);

    // The next complete payload (the CBOR map without the header).
    Status nextFrame(QByteArray* payload);
    // The next complete frame decoded.
    Status nextMessage(WireMessage* message);
    // Called when the stream ends: bytes of an unfinished frame make it an error.
    Status finish();

    bool hasError() const;
    QString errorString() const;
    // The id of the message that made the error, when it was read that far; else 0.
    quint64 errorId() const;
    qint64 bufferedBytes() const;
    void reset();

private:
    Status setError(const QString& text);
    Status peek(qint64* start, qint64* length);
    void consume(qint64 end);

    QByteArray m_buffer;
    qint64 m_offset = 0;
    qint64 m_maxFrameSize;
    vwire::DecodeOptions m_options;
    QString m_error;
    quint64 m_errorId = 0;
};
