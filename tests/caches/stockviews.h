/*
 * Takes the cache's read lock, copies the code view, the spelling list and the stkid-to-row map,
 * and checks them against the dataset rows, keeping the first fault it finds. It then releases the
 * lock and looks up every stkid through stkInfo. VERIFY_STOCK_VIEWS turns a non-empty result into
 * a test failure that carries the message.
 */
#pragma once
// Checks the security master's sorted lists against its rows: the code view holds every row once
// in code order, and every spelling entry points at the code position of a row with that spelling.
#include "caches/stockcache.h"
#include "data/vdataset.h"
#include "data/vpyt.h"

#include <QSet>
#include <QTest>

// Builds the spelling a row should be filed under. It is none when stkname is blank; otherwise
// spellid, or, when spellid is blank, the name itself if VPYT::isLetter accepts it and
// VPYT::getStrPYIndex of the name if not. The result is upper-cased, so a row with spellid "ab" is
// expected under "AB".
inline QString expectedSpelling(const VDataset* ds, int row)
{
    const QString name = ds->fieldValue(row, QStringLiteral("stkname")).toString().trimmed();
    QString spell = ds->fieldValue(row, QStringLiteral("spellid")).toString().trimmed();
    if (name.isEmpty())
        return QString();
    if (spell.isEmpty())
        spell = VPYT::isLetter(name) ? name : VPYT::getStrPYIndex(name);
    return spell.toUpper();
}

// Returns an empty text when the lists agree with the rows, else what is wrong.
inline QString stockViewFault(StockCache* stock)
{
    // The read lock is held while the three lists are copied and the rows are walked, so every
    // check sees one state of the cache.
    stock->readLock(QStringLiteral("test"));
    const VDataset* ds = stock->dataset();
    const QVector<StockCache::CodeEntry> codes = *stock->getCodeOrderList();
    const QVector<StockCache::SpellEntry> spells = *stock->getSpellIdList();
    const QHash<QString, int> rows = *stock->getStkIdToRecNoMap();
    const int n = ds->recordCount();
    QString fault;
    QSet<int> seen;
    QMultiHash<int, QString> spellAt;
    int spelled = 0;
    // Each row's stkid (field 0) must map back to that same row. Rows with an expected spelling
    // are counted for the size check on the spelling list. In this loop a later mismatch replaces
    // an earlier message.
    for (int r = 0; r < n; ++r) {
        if (rows.value(ds->fieldValue(r, 0).toString(), -1) != r)
            fault = QStringLiteral("stkid index wrong for row %1").arg(r);
        if (!expectedSpelling(ds, r).isEmpty())
            ++spelled;
    }
    if (codes.size() != n)
        fault = QStringLiteral("code view has %1 entries for %2 rows").arg(codes.size()).arg(n);
    // Stops at the first fault. Each entry's second must be a row number in range and not seen
    // before, its first must equal the row's stkcode upper-cased, and codes must not decrease.
    // Together with the size check, this makes the view a permutation of the rows.
    for (int k = 0; k < codes.size() && fault.isEmpty(); ++k) {
        const int r = codes.at(k).second;
        if (r < 0 || r >= n || seen.contains(r))
            fault = QStringLiteral("code view entry %1 points at row %2").arg(k).arg(r);
        else if (codes.at(k).first != ds->fieldValue(r, QStringLiteral("stkcode")).toString().toUpper())
            fault = QStringLiteral("code view entry %1 has code %2").arg(k).arg(codes.at(k).first);
        else if (k > 0 && codes.at(k - 1).first > codes.at(k).first)
            fault = QStringLiteral("code view out of order at %1").arg(k);
        seen.insert(r);
    }
    if (fault.isEmpty() && spells.size() != spelled)
        fault = QStringLiteral("spelling list has %1 entries for %2 spelled rows")
                    .arg(spells.size())
                    .arg(spelled);
    // Each spelling entry's second is a position in the code view, not a row number, so the row is
    // reached through codes.at(k).second before its spelling is compared.
    for (int i = 0; i < spells.size() && fault.isEmpty(); ++i) {
        const int k = spells.at(i).second;
        if (k < 0 || k >= codes.size())
            fault = QStringLiteral("spelling %1 points at %2").arg(spells.at(i).first).arg(k);
        else if (expectedSpelling(ds, codes.at(k).second) != spells.at(i).first)
            fault = QStringLiteral("spelling %1 points at a row spelled %2")
                        .arg(spells.at(i).first, expectedSpelling(ds, codes.at(k).second));
        else if (i > 0 && spells.at(i - 1).first > spells.at(i).first)
            fault = QStringLiteral("spelling list out of order at %1").arg(i);
    }
    // The stkid and stkcode pairs are copied while the lock is held, so the stkInfo lookups below
    // run after the test has released its lock.
    QVector<QPair<QString, QVariant>> codeOfId;
    for (int r = 0; r < n; ++r)
        codeOfId.append({ds->fieldValue(r, 0).toString(), ds->fieldValue(r, QStringLiteral("stkcode"))});
    stock->unlock(QStringLiteral("test"));
    // Lookups by stkid go through a second index of their own.
    for (const auto& entry : qAsConst(codeOfId)) {
        QVariant code;
        // Only the first stkid that stkInfo fails to find, or finds with a different stkcode, is
        // reported.
        if (fault.isEmpty() &&
            (!stock->stkInfo(entry.first, QStringLiteral("stkcode"), code) || code != entry.second))
            fault = QStringLiteral("stkid %1 looked up as %2").arg(entry.first, code.toString());
    }
    return fault;
}

// The do/while(false) wrapper makes the macro a single statement. QVERIFY2 returns from the
// calling test function on failure, so the macro fits only functions returning void.
#define VERIFY_STOCK_VIEWS(stock)                                                                            \
    do {                                                                                                     \
        const QString fault_ = stockViewFault(stock);                                                        \
        QVERIFY2(fault_.isEmpty(), qPrintable(fault_));                                                      \
    } while (false)
