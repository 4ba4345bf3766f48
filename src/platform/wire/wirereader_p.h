#pragma once
// The decoder's reader, shared by the general path (wiredecoder.cpp) and the fast row path
// (wirefastrows.cpp). Every value goes through the same rules on both paths: a cell is converted
// to its field's type by typedCell, texts must be valid UTF-8, and each value read is charged
// against the decoded-size budget before it is built.
#include "wire/wirecodec.h"
#include "wire/wirelimits_p.h"

#include <QCborStreamReader>

#include <memory>

namespace vwire {
namespace detail {

// Estimated costs in memory of decoded values, charged against DecodeOptions::maxDecodedBytes.
constexpr qint64 kCostValue = 16;     // one QVariant in place
constexpr qint64 kCostListItem = 32;  // a QVariantList entry: pointer and heap node
constexpr qint64 kCostMapEntry = 64;  // a QVariantMap node besides its key and value
constexpr qint64 kCostString = 32;    // header of a QString or QByteArray
constexpr qint64 kCostContainer = 32; // header of a list, map or row

// UTF-16 units of the text in UTF-8 bytes; -1 when the bytes are no valid UTF-8.
qsizetype utf16Length(const char* data, qsizetype size);
// The text of bytes utf16Length() counted units in.
QString fromCheckedUtf8(const char* data, qsizetype size, qsizetype units);
// Text from UTF-8 bytes; false (out untouched) when the bytes are no valid UTF-8.
bool decodeUtf8(const char* data, qsizetype size, QString* out);

// Puts a text into a variant without touching its reference count: the variant is made to hold
// an empty text (shared, static) and the two are swapped.
inline void moveText(QString&& text, QVariant* out)
{
    *out = QVariant(QString());
    static_cast<QString*>(out->data())->swap(text);
}

// A row cell converted to the type of its field (type < 0: a cell beyond the declared fields,
// kept as read). False with why when the value cannot be of that type: a fraction, a
// non-finite number or text that is no number where an integer is expected, a number out of range.
bool typedCell(const QVariant& value, int type, QVariant* out, QString* why);
bool typedInt(qint64 value, int type, QVariant* out, QString* why);

class Reader
{
public:
    Reader(const QByteArray& payload, bool fastRows, const DecodeOptions& options);

    bool readMessage(WireMessage* m);

    QString error;
    bool gaveUp = false;
    quint64 idSeen = 0;

private:
    bool fail(const QString& what);
    bool ok() const { return error.isEmpty(); }
    bool more();
    qint64 remaining() const;
    bool charge(qint64 bytes)
    {
        used += bytes;
        return used <= options.maxDecodedBytes || overBudget();
    }
    bool overBudget();

    bool readChunks(QByteArray* joined, char* small, qsizetype smallSize, qsizetype* smallLength);
    bool readText(QString* out);
    bool readBytes(QByteArray* out);
    bool readInt(qint64* out);
    bool readInt(int* out);
    bool readUInt(quint64* out);
    bool skipValue(int depth = 0);
    bool readValue(QVariant* out, int depth = 0);
    bool readCell(QVariant* out, int type);
    template <typename Item, typename ReadEntry>
    bool readMaps(QVector<Item>* items, const char* plural, const char* singular, ReadEntry readEntry);
    bool readFields(QVector<WireField>* fields);
    bool readRows(const QVector<WireField>& fields, QVector<QVector<QVariant>>* rows);
    bool readTableEntry(const QString& key, WireTable* table, int depth);
    bool readSubs(QVector<WireTable>* subs, int depth);
    bool readParams(QVector<WireParam>* params);
    bool readMap(QVariantMap* map);
    bool readTextList(QStringList* list);
    bool wanted(const QString& key) const;

    // Fast row path (wirefastrows.cpp).
    bool head(const uchar*& p, const uchar* end, int* major, quint64* value) const;
    bool fastCell(const uchar*& p, const uchar* end, int type, QVariant* out);
    bool fastString(const char* text, quint64 length, bool utf8, int type, QVariant* out);
    bool typedSlow(const QVariant& value, int type, QVariant* out);
    bool typedIntSlow(qint64 value, int type, QVariant* out);
    bool fastRows(qint64 start, const QVector<WireField>& fields, QVector<QVector<QVariant>>* rows,
                  qint64* endOffset);
    bool giveUp();

    void restart();
    void startAt(qint64 offset);

    const QByteArray& data;
    std::unique_ptr<QCborStreamReader> r;
    qint64 size;
    qint64 base = 0; // offset of r's first byte in data
    bool fast;
    DecodeOptions options;
    qint64 used = 0;
};

} // namespace detail
} // namespace vwire
