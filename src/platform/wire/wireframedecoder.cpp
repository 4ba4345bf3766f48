/*
 * Cuts a byte stream into length-prefixed frames held in one buffer, with m_offset marking where
 * the next unread frame header starts. peek() checks that header and reports whether a whole
 * payload is buffered. nextFrame() copies the payload out and nextMessage() decodes it where it
 * lies, and both then call consume() to move the offset on and sometimes compact the buffer. Any
 * error is sticky: setError() drops all buffered bytes, append() ignores new input, and every read
 * returns Error until reset(). finish() is called once the stream ends and turns the bytes of an
 * unfinished frame into an error.
 */
#include "wire/wireframedecoder.h"

#include <QtEndian>

WireFrameDecoder::WireFrameDecoder(qint64 maxFrameSize)
    : m_maxFrameSize(maxFrameSize > 0 ? maxFrameSize : vwire::DefaultMaxFrameSize)
{
}

qint64 WireFrameDecoder::maxFrameSize() const
{
    return m_maxFrameSize;
}

void WireFrameDecoder::setMaxFrameSize(qint64 bytes)
{
    m_maxFrameSize = bytes > 0 ? bytes : vwire::DefaultMaxFrameSize;
}

void WireFrameDecoder::setDecodeOptions(const vwire::DecodeOptions& options)
{
    m_options = options;
}

void WireFrameDecoder::append(const QByteArray& bytes)
{
    // After an error, input is dropped so the buffer that setError() cleared stays empty.
    if (m_error.isEmpty())
        m_buffer.append(bytes);
}

void WireFrameDecoder::append(const char* data, qint64 size)
{
    if (m_error.isEmpty() && size > 0)
        m_buffer.append(data, int(size));
}

WireFrameDecoder::Status WireFrameDecoder::peek(qint64* start, qint64* length)
{
    if (!m_error.isEmpty())
        return Error;
    const qint64 available = m_buffer.size() - m_offset;
    if (available < vwire::FrameHeaderSize) {
        // Once every byte has been read, clearing here frees the buffer and rewinds the offset; a
        // partial header is kept until more bytes arrive.
        if (available == 0) {
            m_buffer.clear();
            m_offset = 0;
        }
        return NeedMore;
    }
    // The header opens with the payload length as a big-endian 32-bit value.
    const quint32 announced = qFromBigEndian<quint32>(m_buffer.constData() + m_offset);
    // Checked before a single payload byte is buffered, so a hostile length costs no memory.
    if (announced == 0)
        return setError(QStringLiteral("empty frame"));
    if (qint64(announced) > m_maxFrameSize)
        return setError(QStringLiteral("frame of %1 bytes exceeds the maximum of %2 bytes")
                            .arg(announced)
                            .arg(m_maxFrameSize));
    // With 7 payload bytes buffered after the header and 12 announced, 7 < 12 gives NeedMore, and
    // nothing is consumed.
    if (available - vwire::FrameHeaderSize < qint64(announced))
        return NeedMore;
    *start = m_offset + vwire::FrameHeaderSize;
    *length = announced;
    return FrameReady;
}

void WireFrameDecoder::consume(qint64 end)
{
    m_offset = end;
    if (m_offset >= m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    } else if (m_offset > (1 << 20) && m_offset > m_buffer.size() / 2) {
        m_buffer.remove(0, int(m_offset));
        m_offset = 0;
    }
}

WireFrameDecoder::Status WireFrameDecoder::nextFrame(QByteArray* payload)
{
    qint64 start = 0;
    qint64 length = 0;
    const Status status = peek(&start, &length);
    if (status != FrameReady)
        return status;
    *payload = m_buffer.mid(int(start), int(length));
    consume(start + length);
    return FrameReady;
}

WireFrameDecoder::Status WireFrameDecoder::nextMessage(WireMessage* message)
{
    qint64 start = 0;
    qint64 length = 0;
    const Status status = peek(&start, &length);
    if (status != FrameReady)
        return status;
    // Decoded where it lies: the reader copies only the values it returns.
    QString error;
    // fromRawData wraps the buffer without copying, which is why consume() only runs after
    // decoding has finished with those bytes.
    const bool ok = vwire::decodeMessage(QByteArray::fromRawData(m_buffer.constData() + start, int(length)),
                                         message, &error, m_options);
    if (!ok) {
        // The id is whatever the decoder reached before failing (0 if it never got there), kept so
        // the owner can tie the error to a request.
        const quint64 id = message->request.id;
        setError(QStringLiteral("malformed frame: %1").arg(error));
        m_errorId = id;
        return Error;
    }
    consume(start + length);
    return FrameReady;
}

WireFrameDecoder::Status WireFrameDecoder::finish()
{
    if (!m_error.isEmpty())
        return Error;
    const qint64 left = m_buffer.size() - m_offset;
    // A stream that ended exactly on a frame boundary is a clean end, reported as NeedMore.
    if (left == 0)
        return NeedMore;
    if (left < vwire::FrameHeaderSize)
        return setError(QStringLiteral("stream ended inside a frame header (%1 bytes)").arg(left));
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_offset);
    // A header announcing 100 bytes with 30 payload bytes buffered reads "30 of 100 bytes".
    return setError(QStringLiteral("stream ended inside a frame (%1 of %2 bytes)")
                        .arg(left - vwire::FrameHeaderSize)
                        .arg(length));
}

quint64 WireFrameDecoder::errorId() const
{
    return m_errorId;
}

bool WireFrameDecoder::hasError() const
{
    return !m_error.isEmpty();
}

QString WireFrameDecoder::errorString() const
{
    return m_error;
}

qint64 WireFrameDecoder::bufferedBytes() const
{
    // Counts only unread bytes, not the consumed prefix waiting for compaction.
    return m_buffer.size() - m_offset;
}

void WireFrameDecoder::reset()
{
    m_buffer.clear();
    m_offset = 0;
    m_error.clear();
    m_errorId = 0;
}

WireFrameDecoder::Status WireFrameDecoder::setError(const QString& text)
{
    // Only the first error text is kept; later calls still clear the buffer.
    if (m_error.isEmpty())
        m_error = text;
    m_buffer.clear();
    m_offset = 0;
    return Error;
}
