/*
 * Holds code dictionaries: each item maps to an ordered list of (code, text) pairs and to a hash
 * from code to text for fast look-up. loadDataDict reads every row of the database's held query,
 * sorts the rows and rebuilds both structures under a write lock. addItem adds single pairs.
 * Readers take a read lock, so they see either the old content or the fully rebuilt content.
 */
#include "data/vdatadict.h"
#include "data/vsqlconfig.h"

#include <QReadWriteLock>
#include <QSqlRecord>
#include <QVector>

#include <algorithm>

namespace {

struct DictItem
{
    // Keeps every pair, including repeated codes, so code() can search the texts in their order.
    QList<QPair<QString, QString>> entries; // code, text in order
    QHash<QString, QString> textOfCode;
};

} // namespace

class VDataDict::Private
{
public:
    // Read by look-up fields on cache threads while the GUI thread may reload.
    mutable QReadWriteLock lock;
    // items and order change together: an item joins order when its first pair is added, and both
    // are emptied together.
    QHash<QString, DictItem> items;
    QStringList order;

    void add(const QString& item, const QString& code, const QString& text)
    {
        auto it = items.find(item);
        if (it == items.end()) {
            it = items.insert(item, DictItem());
            order.append(item);
        }
        it->entries.append(qMakePair(code, text));
        if (!it->textOfCode.contains(code))
            it->textOfCode.insert(code, text); // the first entry of a code is its text
    }
};

VDataDict::VDataDict() : d(new Private) {}

VDataDict::~VDataDict() = default;

bool VDataDict::loadDataDict(VSQLConfig* db)
{
    QSqlQuery* query = db ? db->heldQuery() : nullptr;
    // Fails without touching the dictionary when there is no active SELECT to read.
    if (!query || !query->isActive() || !query->isSelect())
        return false;
    const QSqlRecord rec = query->record();
    const int cItem = rec.indexOf(QStringLiteral("dictitem"));
    const int cCode = rec.indexOf(QStringLiteral("code"));
    const int cText = rec.indexOf(QStringLiteral("caption"));
    // sno is optional: without it every entry gets 0, and the stable sort keeps table order.
    const int cSno = rec.indexOf(QStringLiteral("sno"));
    if (cItem < 0 || cCode < 0 || cText < 0) {
        db->setLastError(QStringLiteral("cfgdict: missing columns dictitem, code or caption"));
        return false;
    }

    struct Entry
    {
        QString item;
        QString code;
        QString text;
        int sno;
    };
    QVector<Entry> entries;
    if (!query->isForwardOnly())
        query->seek(-1); // before the first row, wherever an earlier reader left it
    while (query->next()) {
        entries.append(Entry{query->value(cItem).toString(), query->value(cCode).toString(),
                             query->value(cText).toString(), cSno >= 0 ? query->value(cSno).toInt() : 0});
    }
    // Entries by sno, ties in table order; items then come in the order of their first entry.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.sno < b.sno; });

    // Rows are read and sorted before the lock is taken, so readers wait only for the rebuild.
    // Example: rows (A,1,sno 2), (B,x,sno 1), (A,2,sno 1) sort to B/x, A/2, A/1. That gives items
    // B then A, with A's entries 2 then 1.
    QWriteLocker lock(&d->lock);
    d->items.clear();
    d->order.clear();
    for (const Entry& e : qAsConst(entries))
        d->add(e.item, e.code, e.text);
    return true;
}

void VDataDict::clear()
{
    QWriteLocker lock(&d->lock);
    d->items.clear();
    d->order.clear();
}

void VDataDict::addItem(const QString& item, const QString& code, const QString& text)
{
    QWriteLocker lock(&d->lock);
    d->add(item, code, text);
}

bool VDataDict::hasItem(const QString& item) const
{
    QReadLocker lock(&d->lock);
    return d->items.contains(item);
}

QStringList VDataDict::items() const
{
    QReadLocker lock(&d->lock);
    return d->order;
}

QList<QPair<QString, QString>> VDataDict::entries(const QString& item) const
{
    QReadLocker lock(&d->lock);
    // An unknown item yields an empty list.
    return d->items.value(item).entries;
}

QString VDataDict::text(const QString& item, const QString& code) const
{
    QReadLocker lock(&d->lock);
    const auto it = d->items.constFind(item);
    if (it == d->items.constEnd())
        return QString();
    return it->textOfCode.value(code);
}

QString VDataDict::code(const QString& item, const QString& text) const
{
    QReadLocker lock(&d->lock);
    const auto it = d->items.constFind(item);
    if (it == d->items.constEnd())
        return QString();
    // Scans in entry order: when two codes share a text, the first one wins.
    for (const auto& e : it->entries) {
        if (e.second == text)
            return e.first;
    }
    return QString();
}

int VDataDict::count() const
{
    QReadLocker lock(&d->lock);
    return d->items.size();
}
