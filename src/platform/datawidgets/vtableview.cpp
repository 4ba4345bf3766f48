/*
 * Shows a VTableModel, directly or through proxies, in a compact, row-selecting table. setModel
 * wires each model change into three paths: captureAnchor and restoreAnchor bracket every row or
 * layout change, through a shared depth count, to keep one row where it was on screen. updateWatch
 * walks the proxy chain down to the table model and tells it which source rows are on screen and
 * which fields the proxies follow. Column widths come from header data, and a debounced fitColumns
 * widens them to their texts. When rows move under a still pointer, the mouse overrides send
 * clicks to the row that was aimed at, and rowsText feeds the clipboard and CSV export.
 */
#include "datawidgets/vtableview.h"

#include "datawidgets/vtablemodel.h"
#include "datawidgets/vtablesortmodel.h"

#include <QAbstractButton>
#include <QAbstractProxyModel>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSaveFile>
#include <QScrollBar>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

// The widest a column grows by itself to show its texts.
constexpr int kFitLimit = 320;

// Returns the text unchanged unless it holds a comma, quote, line break or leading or trailing
// whitespace. In that case it is wrapped in quotes with each inner quote doubled: a"b becomes
// "a""b".
QString csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')) && text.trimmed() == text)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

class VTableView::Private
{
public:
    QAbstractButton* corner = nullptr;
    // Every connection setModel made to the model and its proxies, so the next setModel can drop
    // them all before wiring the new one.
    QList<QMetaObject::Connection> modelConnections;
    // The row kept in place while rows change, and where it was.
    QPersistentModelIndex anchor;
    int anchorRow = -1;
    int anchorTop = 0;
    // Number of begun but unfinished row or layout changes; only the outermost one captures and
    // restores.
    int anchorDepth = 0;
    // True when the anchor was the row under the pointer; only then does restoreAnchor record an
    // aim.
    bool anchorByMouse = false;
    // The row the mouse was on when rows moved under it and the view could not scroll to keep
    // it there (all rows fit), and where the pointer stood: a click there still means that row.
    QPersistentModelIndex aimed;
    QPoint aimedAt;
    // Columns the user sized by hand, by field name: no longer widened to their texts.
    QSet<QString> userSized;
    // Set while the view sets widths itself, so that the sectionResized handler does not take
    // those columns as sized by the user.
    bool sizing = false;
    // Single-shot timer that batches calls to fitColumns after resets and insertions.
    QTimer fitTimer;
    // The table model told what this view shows.
    QPointer<VTableModel> watched;
};

VTableView::VTableView(QWidget* parent) : QTableView(parent), d(new Private)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAlternatingRowColors(true);
    setWordWrap(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // Fixed row heights: a view over tens of thousands of rows must not measure them.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is the font height plus 8 pixels of padding.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    verticalHeader()->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 8);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setSectionsMovable(true);
    setCornerButtonEnabled(true);
    // The corner button is a child QTableView creates itself; if none is found, no click is
    // forwarded.
    d->corner = findChild<QAbstractButton*>();
    if (d->corner) {
        d->corner->setObjectName(QStringLiteral("tableCornerButton"));
        connect(d->corner, &QAbstractButton::clicked, this, &VTableView::onCornerButtonClicked);
    }
    // Pointer moves without a button tell a new aim from a pointer standing still.
    viewport()->setMouseTracking(true);
    d->fitTimer.setSingleShot(true);
    d->fitTimer.setInterval(300);
    connect(&d->fitTimer, &QTimer::timeout, this, &VTableView::fitColumns);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &VTableView::updateWatch);
    // A resize made while sizing is false comes from outside the view's own width setting, so the
    // field is remembered and fitColumns no longer widens it. Columns without a field name are not
    // remembered.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int logical, int, int) {
        if (d->sizing || !model())
            return;
        const QString field =
            model()->headerData(logical, Qt::Horizontal, VTableModel::FieldNameRole).toString();
        if (!field.isEmpty())
            d->userSized.insert(field);
    });
}

VTableView::~VTableView()
{
    // Unregisters from the watched model so that it stops tracking this view's rows; the QPointer
    // is null if the model is already gone.
    if (d->watched)
        d->watched->removeWatch(this);
}

void VTableView::setModel(QAbstractItemModel* model)
{
    // Drops the old model's connections and watch before switching, so that no signal from the old
    // chain reaches this view.
    for (const QMetaObject::Connection& c : qAsConst(d->modelConnections))
        disconnect(c);
    d->modelConnections.clear();
    if (d->watched)
        d->watched->removeWatch(this);
    d->watched = nullptr;
    QTableView::setModel(model);
    if (!model)
        return;
    d->modelConnections << connect(model, &QAbstractItemModel::modelReset, this,
                                   &VTableView::applyColumnWidths);
    // Each row or layout change is bracketed: captureAnchor runs before it and restoreAnchor after
    // it, paired through anchorDepth.
    d->modelConnections << connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                                   &VTableView::captureAnchor);
    d->modelConnections << connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                                   &VTableView::captureAnchor);
    d->modelConnections << connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this,
                                   &VTableView::captureAnchor);
    // After an insertion the anchor is restored, and the timer starts only if it is idle. A burst
    // of insertions therefore fits the columns once, 300 ms after the first insertion.
    d->modelConnections << connect(model, &QAbstractItemModel::rowsInserted, this, [this] {
        restoreAnchor();
        if (!d->fitTimer.isActive())
            d->fitTimer.start();
    });
    d->modelConnections << connect(model, &QAbstractItemModel::rowsRemoved, this, &VTableView::restoreAnchor);
    d->modelConnections << connect(model, &QAbstractItemModel::layoutChanged, this,
                                   &VTableView::restoreAnchor);
    // What the view shows moves with the rows; a changed value does not widen a column.
    d->modelConnections << connect(model, &QAbstractItemModel::rowsInserted, this, &VTableView::updateWatch);
    d->modelConnections << connect(model, &QAbstractItemModel::rowsRemoved, this, &VTableView::updateWatch);
    d->modelConnections << connect(model, &QAbstractItemModel::rowsMoved, this, &VTableView::updateWatch);
    d->modelConnections << connect(model, &QAbstractItemModel::layoutChanged, this, &VTableView::updateWatch);
    d->modelConnections << connect(model, &QAbstractItemModel::modelReset, this, &VTableView::updateWatch);
    d->modelConnections << connect(model, &QAbstractItemModel::columnsInserted, this,
                                   &VTableView::updateWatch);
    d->modelConnections << connect(model, &QAbstractItemModel::columnsRemoved, this,
                                   &VTableView::updateWatch);
    // Walks the proxy chain toward its source. A proxy changing its source, or a VTableSortModel
    // changing what it follows, must trigger a new watch.
    for (QAbstractItemModel* m = model; auto* proxy = qobject_cast<QAbstractProxyModel*>(m);
         m = proxy->sourceModel()) {
        d->modelConnections << connect(proxy, &QAbstractProxyModel::sourceModelChanged, this,
                                       &VTableView::updateWatch);
        if (auto* sorting = qobject_cast<VTableSortModel*>(proxy))
            d->modelConnections << connect(sorting, &VTableSortModel::onFollowedChanged, this,
                                           &VTableView::updateWatch);
    }
    // New or retitled columns take their width from header data; other columns keep theirs.
    d->modelConnections << connect(model, &QAbstractItemModel::columnsInserted, this,
                                   [this](const QModelIndex&, int first, int last) {
                                       for (int c = first; c <= last; ++c)
                                           applyColumnWidth(c);
                                   });
    d->modelConnections << connect(model, &QAbstractItemModel::headerDataChanged, this,
                                   [this](Qt::Orientation o, int first, int last) {
                                       if (o != Qt::Horizontal)
                                           return;
                                       for (int c = first; c <= last; ++c)
                                           applyColumnWidth(c);
                                   });
    applyColumnWidths();
    updateWatch();
}

void VTableView::updateWatch()
{
    QAbstractItemModel* m = model();
    QVector<QAbstractProxyModel*> proxies;
    // Collects the proxies from the view's model inward, so mapping a view index through them in
    // order reaches the table model.
    while (auto* proxy = qobject_cast<QAbstractProxyModel*>(m)) {
        proxies.append(proxy);
        m = proxy->sourceModel();
    }
    auto* table = qobject_cast<VTableModel*>(m);
    // When the underlying table model changes, the old model first drops this view's watch.
    if (d->watched && d->watched != table)
        d->watched->removeWatch(this);
    d->watched = table;
    if (!table)
        return;
    VTableModel::Watch watch;
    // Sort and filter proxies decide which fields the watch follows. A VTableSortModel that cannot
    // tell, or any other dynamically sorting QSortFilterProxyModel, makes it follow everything.
    for (QAbstractProxyModel* proxy : qAsConst(proxies)) {
        if (auto* sorting = qobject_cast<VTableSortModel*>(proxy)) {
            if (!sorting->followedFields(&watch.fields, &watch.columns))
                watch.everything = true;
        } else if (auto* other = qobject_cast<QSortFilterProxyModel*>(proxy)) {
            if (other->dynamicSortFilter())
                watch.everything = true;
        }
    }
    // A hidden view shows nothing: it paints every row afresh when it is shown again.
    const int rows = model()->rowCount();
    // top is the first row on screen, or -1 when there are no rows or the view is hidden. bottom
    // is -1 when the rows end above the viewport's bottom edge, and then becomes the last row:
    // with 5 rows of 25 px in a 300 px viewport, rowAt(299) is -1, so bottom is 4.
    const int top = rows > 0 && isVisible() ? std::max(0, rowAt(0)) : -1;
    int bottom = top < 0 ? -1 : rowAt(viewport()->height() - 1);
    if (top >= 0 && bottom < 0)
        bottom = rows - 1;
    // Without proxies, view rows are table rows, so one range is enough.
    if (proxies.isEmpty()) {
        if (top >= 0)
            watch.rows.append(qMakePair(top, bottom));
    } else if (top >= 0) {
        QVector<int> source;
        for (int r = top; r <= bottom; ++r) {
            QModelIndex index = model()->index(r, 0);
            for (QAbstractProxyModel* proxy : qAsConst(proxies))
                index = proxy->mapToSource(index);
            if (index.isValid())
                source.append(index.row());
        }
        // Under sorting, view rows map to scattered source rows, so they are sorted and merged
        // into runs of adjacent rows. For example, source rows 7, 3, 4, 9, 8 give the ranges 3–4
        // and 7–9, and duplicates merge too.
        std::sort(source.begin(), source.end());
        for (int row : qAsConst(source)) {
            if (!watch.rows.isEmpty() && watch.rows.last().second + 1 >= row)
                watch.rows.last().second = std::max(watch.rows.last().second, row);
            else
                watch.rows.append(qMakePair(row, row));
        }
    }
    table->setWatch(this, watch);
}

// The base class repaints the whole viewport for any range of cells; here only the part of the
// range on screen, and nothing when none of it is.
void VTableView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                             const QVector<int>& roles)
{
    // Single cells, invalid ranges, an open editor and active accessibility clients are left to
    // the base class.
    if (topLeft == bottomRight || !topLeft.isValid() || !bottomRight.isValid() || state() == EditingState ||
        QAccessible::isActive()) {
        QTableView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    if (!isVisible())
        return;
    const QRect area = viewport()->rect();
    int top = rowViewportPosition(topLeft.row());
    int bottom = rowViewportPosition(bottomRight.row()) + rowHeight(bottomRight.row());
    // Guards against a range given bottom-up.
    if (top > bottom)
        std::swap(top, bottom);
    if (bottom < area.top() || top > area.bottom())
        return;
    // Takes the union of the horizontal spans of the range's visible columns. If every column is
    // hidden, left stays above right and nothing is repainted.
    int left = std::numeric_limits<int>::max();
    int right = std::numeric_limits<int>::min();
    for (int c = topLeft.column(); c <= bottomRight.column(); ++c) {
        if (isColumnHidden(c))
            continue;
        const int x = columnViewportPosition(c);
        left = std::min(left, x);
        right = std::max(right, x + columnWidth(c));
    }
    const QRect changed = QRect(QPoint(left, top), QPoint(right, bottom)).intersected(area);
    if (left < right && !changed.isEmpty())
        viewport()->update(changed);
}

void VTableView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    // The rows on screen change with the viewport's size and visibility, so the watch is renewed.
    updateWatch();
}

void VTableView::showEvent(QShowEvent* event)
{
    QTableView::showEvent(event);
    updateWatch();
}

void VTableView::hideEvent(QHideEvent* event)
{
    QTableView::hideEvent(event);
    updateWatch();
}

VTableModel* VTableView::tableModel() const
{
    QAbstractItemModel* m = model();
    while (auto* proxy = qobject_cast<QAbstractProxyModel*>(m))
        m = proxy->sourceModel();
    return qobject_cast<VTableModel*>(m);
}

void VTableView::setSortable(bool on)
{
    // Clearing the indicator to -1 first means that enabling sorting keeps the model's own order
    // until a header is clicked.
    if (on)
        horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    setSortingEnabled(on);
    horizontalHeader()->setSortIndicatorShown(on);
}

bool VTableView::isMouseOver() const
{
    if (!isVisible())
        return false;
    // Uses the widget actually under the cursor, so a window covering the view counts as not over
    // it.
    const QWidget* under = QApplication::widgetAt(QCursor::pos());
    return under && (under == viewport() || viewport()->isAncestorOf(under));
}

void VTableView::captureAnchor()
{
    // Nested changes (a removal inside a layout change) keep the first anchor.
    if (d->anchorDepth++ > 0 || !model())
        return;
    d->anchor = QPersistentModelIndex();
    // Order of choice: the row under the pointer; an older aim the pointer still stands on
    // overrides it; then the current row if it is on screen; then, when scrolled, the top row.
    // anchorByMouse is set from the pointer's row alone.
    QModelIndex index;
    if (isMouseOver())
        index = indexAt(viewport()->mapFromGlobal(QCursor::pos()));
    d->anchorByMouse = index.isValid();
    // Aimed at before, and still: the older aim stands.
    if (d->aimed.isValid() && d->aimedAt == QCursor::pos())
        index = d->aimed;
    if (!index.isValid()) {
        const QModelIndex current = currentIndex();
        if (current.isValid() && viewport()->rect().intersects(visualRect(current)))
            index = current;
    }
    // Scrolled away from the top: the first row shown stays first.
    if (!index.isValid() && verticalScrollBar()->value() > 0)
        index = indexAt(QPoint(1, 1));
    if (!index.isValid())
        return;
    d->anchor = index;
    d->anchorRow = index.row();
    // The row and its pixel offset let restoreAnchor scroll by exactly how far the row moved.
    d->anchorTop = rowViewportPosition(index.row());
}

void VTableView::restoreAnchor()
{
    // Every captureAnchor raises the depth, even the nested calls that return early, so only the
    // restore matching the outermost change acts.
    if (d->anchorDepth > 0)
        --d->anchorDepth;
    if (d->anchorDepth > 0 || !d->anchor.isValid())
        return;
    const QPersistentModelIndex anchor = d->anchor;
    const int row = anchor.row();
    // Cleared so that a later, unrelated change cannot reuse it.
    d->anchor = QPersistentModelIndex();
    // An unchanged row number means nothing moved above it, so no scroll is needed.
    if (row == d->anchorRow)
        return;
    // The scroll range must know the new rows before the position moves.
    updateGeometries();
    QScrollBar* bar = verticalScrollBar();
    // Per-item scrolling counts rows, while per-pixel scrolling uses the pixel shift. Example: row
    // 10 sits at 50 px with 25 px rows, then 3 rows are inserted above; row 13 now lies at 125 px,
    // so the bar moves 75 px and the row returns to 50 px.
    if (verticalScrollMode() == QAbstractItemView::ScrollPerItem)
        bar->setValue(bar->value() + (row - d->anchorRow));
    else
        bar->setValue(bar->value() + (rowViewportPosition(row) - d->anchorTop));
    // If scrolling could not bring the row back under the pointer, as when all rows fit, the row
    // and the pointer's global position are kept. A click made without moving then goes to that
    // row.
    if (d->anchorByMouse) {
        const QPoint mouse = viewport()->mapFromGlobal(QCursor::pos());
        if (indexAt(mouse).row() != row) {
            d->aimed = anchor;
            d->aimedAt = QCursor::pos();
        }
    }
}

// A press where the pointer stood still while the row under it moved goes to the row it was on.
QPoint VTableView::aimedPosition(const QMouseEvent* event)
{
    // A pointer at any other global position drops the aim and keeps the event's point.
    if (!d->aimed.isValid() || event->globalPos() != d->aimedAt) {
        d->aimed = QPersistentModelIndex();
        return event->pos();
    }
    const QModelIndex now = indexAt(event->pos());
    // The aimed row at the column under the pointer, or at the aim's own column when no cell is
    // under it.
    const QModelIndex aimed =
        d->aimed.sibling(d->aimed.row(), now.isValid() ? now.column() : d->aimed.column());
    const QRect rect = visualRect(aimed);
    // If the aimed row is scrolled off screen, the event's own point is used.
    if (!viewport()->rect().intersects(rect))
        return event->pos();
    // Keeps x and moves y to the centre of the aimed row.
    return QPoint(event->pos().x(), rect.center().y());
}

void VTableView::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = aimedPosition(event);
    // An unchanged point means no aim applies. Otherwise a copy of the event at the moved point is
    // handled, and its acceptance is carried back.
    if (pos == event->pos()) {
        QTableView::mousePressEvent(event);
        return;
    }
    QMouseEvent moved(event->type(), pos, event->windowPos(), event->screenPos(), event->button(),
                      event->buttons(), event->modifiers(), event->source());
    QTableView::mousePressEvent(&moved);
    event->setAccepted(moved.isAccepted());
}

void VTableView::mouseMoveEvent(QMouseEvent* event)
{
    // The pointer moved: the user aims anew.
    if (d->aimed.isValid() && event->globalPos() != d->aimedAt)
        d->aimed = QPersistentModelIndex();
    QTableView::mouseMoveEvent(event);
}

void VTableView::mouseReleaseEvent(QMouseEvent* event)
{
    // Releases are redirected in the same way, so that press and release land on the same row.
    const QPoint pos = aimedPosition(event);
    if (pos == event->pos()) {
        QTableView::mouseReleaseEvent(event);
        return;
    }
    QMouseEvent moved(event->type(), pos, event->windowPos(), event->screenPos(), event->button(),
                      event->buttons(), event->modifiers(), event->source());
    QTableView::mouseReleaseEvent(&moved);
    event->setAccepted(moved.isAccepted());
}

void VTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Double-clicks follow the same aim as the press that opened them.
    const QPoint pos = aimedPosition(event);
    if (pos == event->pos()) {
        QTableView::mouseDoubleClickEvent(event);
        return;
    }
    QMouseEvent moved(event->type(), pos, event->windowPos(), event->screenPos(), event->button(),
                      event->buttons(), event->modifiers(), event->source());
    QTableView::mouseDoubleClickEvent(&moved);
    event->setAccepted(moved.isAccepted());
}

QString VTableView::rowsText(bool selectedOnly, QChar sep, bool csv) const
{
    const QAbstractItemModel* m = model();
    if (!m)
        return QString();
    const QHeaderView* header = horizontalHeader();
    QVector<int> columns;
    // Columns in the header's visual order, skipping hidden ones.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (logical >= 0 && !header->isSectionHidden(logical))
            columns.append(logical);
    }
    // In plain text, a separator inside a cell becomes a space so it cannot split the cell; CSV
    // quotes the cell instead.
    auto line = [&](const QStringList& cells) {
        QStringList out;
        for (const QString& c : cells)
            out << (csv ? csvField(c) : QString(c).replace(sep, QLatin1Char(' ')));
        return out.join(sep);
    };
    QStringList lines;
    QStringList captions;
    for (int c : qAsConst(columns))
        captions << m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().trimmed();
    lines << line(captions);
    QList<int> rows;
    // Rows are view rows, so the text follows the current sort and filter. Selected rows are
    // sorted back into view order.
    if (selectedOnly && selectionModel()) {
        for (const QModelIndex& index : selectionModel()->selectedRows())
            rows << index.row();
        std::sort(rows.begin(), rows.end());
    } else {
        for (int r = 0; r < m->rowCount(); ++r)
            rows << r;
    }
    for (int r : qAsConst(rows)) {
        QStringList cells;
        for (int c : qAsConst(columns))
            cells << m->index(r, c).data(Qt::DisplayRole).toString();
        lines << line(cells);
    }
    // The caption line is always present, even with no rows, and every line ends with a newline.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void VTableView::copySelection()
{
    QGuiApplication::clipboard()->setText(rowsText(true, QLatin1Char('\t')));
}

bool VTableView::exportCsv(const QString& path, QString* error) const
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves the target as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The byte order mark lets spreadsheet programs read the texts as UTF-8.
    QByteArray bytes("\xEF\xBB\xBF");
    bytes += rowsText(false, QLatin1Char(','), true).toUtf8();
    // A short write or a failed commit reports the file's error string.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void VTableView::keyPressEvent(QKeyEvent* event)
{
    // QKeySequence::Copy matches the platform's copy shortcut.
    if (event == QKeySequence::Copy) {
        copySelection();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void VTableView::fitColumns()
{
    QAbstractItemModel* m = model();
    // Needs visible rows and a shown view, since size hints come from the rows.
    if (!m || m->rowCount() == 0 || !isVisible())
        return;
    // sizing marks these widths as the view's own, not the user's.
    d->sizing = true;
    for (int c = 0; c < m->columnCount(); ++c) {
        if (horizontalHeader()->isSectionHidden(c))
            continue;
        bool ok = false;
        const int stored = m->headerData(c, Qt::Horizontal, VTableModel::WidthRole).toInt(&ok);
        const QString field = m->headerData(c, Qt::Horizontal, VTableModel::FieldNameRole).toString();
        // Columns with a stored width, or sized by hand, keep their width.
        if ((ok && stored > 0) || d->userSized.contains(field))
            continue;
        // Columns only widen, up to kFitLimit: a 500 px hint gives 320, and a 90 px column with a
        // 60 px hint stays at 90.
        const int wanted = std::min(kFitLimit, sizeHintForColumn(c));
        if (wanted > columnWidth(c))
            setColumnWidth(c, wanted);
    }
    d->sizing = false;
}

QAbstractButton* VTableView::cornerButton() const
{
    return d->corner;
}

int VTableView::widthForChars(int chars) const
{
    // A digit's width: the average width of a CJK font is that of its wide glyphs.
    return chars * fontMetrics().horizontalAdvance(QLatin1Char('0')) + 12;
}

void VTableView::applyColumnWidths()
{
    if (!model())
        return;
    for (int c = 0; c < model()->columnCount(); ++c)
        applyColumnWidth(c);
    // start restarts a pending timer, so several resets in a row fit the columns once, 300 ms
    // after the last one.
    d->fitTimer.start();
}

void VTableView::applyColumnWidth(int column)
{
    QAbstractItemModel* m = model();
    if (!m || column < 0 || column >= m->columnCount())
        return;
    bool ok = false;
    int width = m->headerData(column, Qt::Horizontal, VTableModel::WidthRole).toInt(&ok);
    // Without a positive stored width, the width comes from the display width in characters, but
    // is at least the caption in the header font plus 16 px. Example: 0 characters and a 50 px
    // caption give max(12, 66) = 66.
    if (!ok || width <= 0) {
        const int chars = m->headerData(column, Qt::Horizontal, VTableModel::DisplayWidthRole).toInt();
        const QString caption = m->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        const QFontMetrics header(horizontalHeader()->font());
        width = std::max(widthForChars(chars), header.horizontalAdvance(caption) + 16);
    }
    // Marked as the view's own width so that the resize is not recorded as the user's.
    d->sizing = true;
    setColumnWidth(column, width);
    d->sizing = false;
}
