/*
 * Turns a line edit into a stock picker. Each user edit clears the current stock and the
 * suggestions, then asks listeners for suggestions through onGetStockData. Listeners answer with
 * addStock, either at once or later. Suggestions show in a frameless tool-tip popup holding a
 * three-column tree. listDirty marks when that tree must be rebuilt from the stock list before
 * showing it or moving its selection. The edit keeps the focus, and its arrow, page, Enter and
 * Escape keys drive the list. Picking a row stores the stock and emits onStockChanged, or emits
 * onGetMoreStock for a "more" entry.
 */
#include "datawidgets/vstockedit.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
enum PopupColumn { ColCode = 0, ColName = 1, ColMarket = 2 };
const QColor kMoreColor(0x1c, 0x6c, 0xc4);
const QColor kStoppedColor(0x99, 0x99, 0x99);
} // namespace

class VStockEdit::Private
{
public:
    QList<VStockInfo> stocks;
    VStockInfo current;
    // The number of rows shown before the list scrolls. It is also the step for Page Up and Page
    // Down.
    int visibleCount = 10;
    QString enableMarkets;
    QString enableTypes;
    QString disableTypes;
    QMap<QString, QString> conditions;
    QFrame* popup = nullptr;
    QTreeWidget* list = nullptr;
    // Set whenever the stock list changes. The tree is rebuilt lazily by showPopup or
    // setCurrentRow, or at once by clearStock while the list is visible.
    bool listDirty = false;
    // True while a zero-delay refresh is pending, so a run of addStock calls queues only one
    // refresh.
    bool refreshQueued = false;
    // Between a user's edit and the list shown for it: suggestions that arrive later still
    // open the list.
    bool awaiting = false;
};

VStockEdit::VStockEdit(QWidget* parent) : QLineEdit(parent), d(new Private)
{
    // Registers VStockInfo with the meta-type system so it can travel in QVariants and queued
    // signals.
    qRegisterMetaType<VStockInfo>();
    // A tool-tip window never takes the focus: the keys stay with the edit while the list is open.
    d->popup = new QFrame(this, Qt::ToolTip | Qt::FramelessWindowHint);
    d->popup->setObjectName(QStringLiteral("stock-popup"));
    d->popup->setAttribute(Qt::WA_ShowWithoutActivating);
    d->popup->setFrameShape(QFrame::Box);
    d->popup->setLineWidth(1);
    d->popup->setPalette(QApplication::palette(this));
    auto* layout = new QVBoxLayout(d->popup);
    layout->setContentsMargins(1, 1, 1, 1);
    d->list = new QTreeWidget(d->popup);
    d->list->setObjectName(QStringLiteral("stock-list"));
    d->list->setColumnCount(3);
    d->list->setHeaderHidden(true);
    d->list->setRootIsDecorated(false);
    d->list->setUniformRowHeights(true);
    // The list never takes the focus. Keys reach it only through the edit's keyPressEvent.
    d->list->setFocusPolicy(Qt::NoFocus);
    d->list->setFrameShape(QFrame::NoFrame);
    d->list->setSelectionMode(QAbstractItemView::SingleSelection);
    d->list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->list->header()->setStretchLastSection(false);
    // A page of one row is one row high: the view's own minimum would leave blank rows below it.
    d->list->setMinimumSize(1, 1);
    layout->addWidget(d->list);
    // A click picks the clicked row by its index. Tree rows match d->stocks one to one because
    // rebuildList adds them in order.
    connect(d->list, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { pick(d->list->indexOfTopLevelItem(item)); });
    // Only user edits start a search.
    connect(this, &QLineEdit::textEdited, this, &VStockEdit::doTextEdited);
}

VStockEdit::~VStockEdit() = default;

// --- suggestions -------------------------------------------------------------------------

void VStockEdit::addStock(const QString& stkId, const QString& code, const QString& name,
                          const QString& marketCaption, char market, char stkType, char stopFlag,
                          double priceUnit, int buyUnit, int saleUnit, int minQty, int maxQty)
{
    VStockInfo info;
    info.stkId = stkId;
    info.code = code;
    info.name = name;
    info.marketCaption = marketCaption;
    info.market = market;
    info.stkType = stkType;
    info.stopFlag = stopFlag;
    info.priceUnit = priceUnit;
    info.buyUnit = buyUnit;
    info.saleUnit = saleUnit;
    info.minQty = minQty;
    info.maxQty = maxQty;
    addStock(info);
}

void VStockEdit::addStock(const VStockInfo& info)
{
    d->stocks.append(info);
    d->listDirty = true;
    // Suggestions given outside the announcement (a slower answer) update the list once the
    // answering code is done.
    if (!d->refreshQueued) {
        d->refreshQueued = true;
        // The zero-delay timer runs after the current event handling returns. Stocks added inside
        // onGetStockData are first shown by doTextEdited, so this refresh then finds nothing
        // dirty.
        QTimer::singleShot(0, this, [this] {
            d->refreshQueued = false;
            // Reopens only when the list is already up or an edit is still waiting for its answer.
            // Stocks added at other times wait for the next showPopup.
            if (d->listDirty && (isPopupVisible() || d->awaiting))
                showPopup();
        });
    }
}

void VStockEdit::clearStock()
{
    d->stocks.clear();
    d->listDirty = true;
    // Rebuilt at once while the list is open so the visible rows match. Otherwise the rebuild
    // waits for showPopup.
    if (isPopupVisible())
        rebuildList();
}

int VStockEdit::stockCount() const
{
    return d->stocks.size();
}

VStockInfo VStockEdit::stockAt(int index) const
{
    // QList::value gives a default-constructed VStockInfo for an index out of range.
    return d->stocks.value(index);
}

bool VStockEdit::selectStock(const QString& stkId)
{
    if (stkId.isEmpty())
        return false;
    for (int i = 0; i < d->stocks.size(); ++i) {
        if (d->stocks.at(i).stkId == stkId) {
            // pick acts like a user choice: it hides the list, sets the text and emits
            // onStockChanged, or onGetMoreStock for a "more" entry.
            pick(i);
            return true;
        }
    }
    return false;
}

VStockInfo VStockEdit::currentStock() const
{
    return d->current;
}

QString VStockEdit::stockId() const
{
    return d->current.stkId;
}

QString VStockEdit::stockCode() const
{
    return d->current.code;
}

QString VStockEdit::stockName() const
{
    return d->current.name;
}

char VStockEdit::market() const
{
    return d->current.market;
}

void VStockEdit::clearCurrentStock()
{
    // Emits nothing when no stock is current, so a run of edits announces the clearing only once.
    if (!d->current.isValid())
        return;
    d->current = VStockInfo();
    emit onStockChanged(QString());
}

// --- filters -------------------------------------------------------------------------------

int VStockEdit::visibleCount() const
{
    return d->visibleCount;
}

void VStockEdit::setVisibleCount(int count)
{
    if (count < 1)
        return;
    d->visibleCount = count;
    // Only moves and resizes the popup; the tree's rows stay the same.
    if (isPopupVisible())
        placePopup();
}

QString VStockEdit::filterEnableMarkets() const
{
    return d->enableMarkets;
}

void VStockEdit::setFilterEnableMarkets(const QString& markets)
{
    // Only stored here. Listeners answering onGetStockData can read it back through the getter.
    d->enableMarkets = markets;
}

QString VStockEdit::filterEnableStockType() const
{
    return d->enableTypes;
}

void VStockEdit::setFilterEnableStockType(const QString& types)
{
    d->enableTypes = types;
}

QString VStockEdit::filterDisableStockType() const
{
    return d->disableTypes;
}

void VStockEdit::setFilterDisableStockType(const QString& types)
{
    d->disableTypes = types;
}

QMap<QString, QString> VStockEdit::moreCondition() const
{
    return d->conditions;
}

void VStockEdit::setMoreCondition(const QMap<QString, QString>& conditions)
{
    d->conditions = conditions;
}

void VStockEdit::addMoreCondition(const QString& field, const QString& values)
{
    // An empty field name is ignored. An existing field has its values replaced.
    if (!field.isEmpty())
        d->conditions.insert(field, values);
}

// --- the list ------------------------------------------------------------------------------

QWidget* VStockEdit::popup() const
{
    return d->popup;
}

QTreeWidget* VStockEdit::popupList() const
{
    return d->list;
}

bool VStockEdit::isPopupVisible() const
{
    return d->popup->isVisible();
}

void VStockEdit::showPopup()
{
    // Clears awaiting first, since a shown or emptied list ends the wait. Later addStock calls
    // then reopen the list only while it is visible.
    d->awaiting = false;
    if (d->listDirty)
        rebuildList();
    // Without suggestions the popup stays hidden, even when asked to show.
    if (d->stocks.isEmpty()) {
        hidePopup();
        return;
    }
    placePopup();
    d->popup->show();
    d->popup->raise();
}

void VStockEdit::hidePopup()
{
    d->awaiting = false;
    d->popup->hide();
}

int VStockEdit::currentRow() const
{
    const QTreeWidgetItem* item = d->list->currentItem();
    return item ? d->list->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)) : -1;
}

void VStockEdit::setCurrentRow(int row)
{
    // Rebuilds first so the row index refers to the current stock list.
    if (d->listDirty)
        rebuildList();
    // A row out of range clears the current item and the selection.
    if (row < 0 || row >= d->list->topLevelItemCount()) {
        d->list->setCurrentItem(nullptr);
        d->list->clearSelection();
        return;
    }
    QTreeWidgetItem* item = d->list->topLevelItem(row);
    d->list->setCurrentItem(item);
    d->list->scrollToItem(item);
}

void VStockEdit::rebuildList()
{
    d->listDirty = false;
    d->list->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(d->stocks.size());
    for (const VStockInfo& s : qAsConst(d->stocks)) {
        auto* item = new QTreeWidgetItem({s.code, s.name, s.marketCaption});
        // "More" entries show in the accent blue and suspended stocks (stop flag 'T') in grey. A
        // "more" entry stays blue even when suspended.
        if (s.isMore()) {
            for (int c = 0; c < 3; ++c)
                item->setForeground(c, kMoreColor);
        } else if (s.stopFlag == 'T') {
            for (int c = 0; c < 3; ++c)
                item->setForeground(c, kStoppedColor);
        }
        items.append(item);
    }
    d->list->addTopLevelItems(items);
    for (int c = 0; c < 3; ++c)
        d->list->resizeColumnToContents(c);
    // Adds 12 pixels of padding to each column after fitting it to its contents.
    for (int c = 0; c < 3; ++c)
        d->list->setColumnWidth(c, d->list->columnWidth(c) + 12);
    // The first row starts as current, so an immediate Enter picks it.
    if (!items.isEmpty())
        setCurrentRow(0);
}

void VStockEdit::placePopup()
{
    // The list covers between 1 and visibleCount rows. For example, 25 stocks with visibleCount 10
    // give 10 rows and a scroll bar, and an empty tree still gives one row.
    const int rows = std::min(std::max(1, d->list->topLevelItemCount()), d->visibleCount);
    int rowHeight = d->list->sizeHintForRow(0);
    // A fallback row height for when there is no row 0 to measure.
    if (rowHeight <= 0)
        rowHeight = fontMetrics().height() + 4;
    int contentWidth = 0;
    for (int c = 0; c < 3; ++c)
        contentWidth += d->list->columnWidth(c);
    const bool scrolls = d->list->topLevelItemCount() > d->visibleCount;
    if (scrolls)
        contentWidth += d->list->verticalScrollBar()->sizeHint().width();
    // The box frame on both sides plus the layout's 1-pixel margin on both sides.
    const int frame = 2 * (d->popup->frameWidth() + 1);
    const QSize size(std::max(width(), contentWidth + frame), rows * rowHeight + frame);
    QPoint pos = mapToGlobal(QPoint(0, height()));
    if (const QScreen* s = screen()) {
        const QRect avail = s->availableGeometry();
        // A list that would run past the screen's bottom opens above the edit instead. One that
        // would run past the right edge shifts left, but not beyond the screen's left edge.
        if (pos.y() + size.height() > avail.bottom())
            pos.setY(mapToGlobal(QPoint(0, 0)).y() - size.height());
        if (pos.x() + size.width() > avail.right())
            pos.setX(std::max(avail.left(), avail.right() - size.width()));
    }
    d->popup->setGeometry(QRect(pos, size));
}

void VStockEdit::pick(int row)
{
    if (row < 0 || row >= d->stocks.size())
        return;
    // Copied, so signal handlers that change the stock list do not affect it.
    const VStockInfo info = d->stocks.at(row);
    hidePopup();
    if (info.isMore()) {
        // The edit's text goes along so the listener can fetch more results for the same search.
        emit onGetMoreStock(text());
        return;
    }
    d->current = info;
    // setText does not announce an edit: the chosen code does not start a new search.
    setText(info.code);
    emit onStockChanged(info.stkId);
}

void VStockEdit::doTextEdited(const QString& text)
{
    // Any user edit drops the current stock, emitting onStockChanged with an empty id once, and
    // drops the old suggestions.
    clearCurrentStock();
    d->stocks.clear();
    d->listDirty = true;
    if (text.isEmpty()) {
        hidePopup();
        return;
    }
    d->awaiting = true;
    // Listeners may answer inside this emit through addStock, and the list then opens at once.
    emit onGetStockData(text);
    if (!d->stocks.isEmpty())
        showPopup();
    else
        d->popup->hide(); // still awaiting: a later answer opens the list
}

// --- events --------------------------------------------------------------------------------

void VStockEdit::keyPressEvent(QKeyEvent* event)
{
    const bool open = isPopupVisible();
    const int rows = d->stocks.size();
    switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_PageDown:
    case Qt::Key_PageUp: {
        if (!open) {
            // Down with the list closed reopens it when there are suggestions for a non-empty
            // text. Up and the page keys fall through to the line edit.
            if (event->key() == Qt::Key_Down && rows > 0 && !text().isEmpty()) {
                showPopup();
                event->accept();
                return;
            }
            break;
        }
        int row = currentRow();
        const int step =
            (event->key() == Qt::Key_PageDown || event->key() == Qt::Key_PageUp) ? d->visibleCount : 1;
        // Example: with 25 rows, visibleCount 10 and row 20 current, Page Down goes to 24
        // (clamped) and Page Up goes to 10. Down with no current row goes to row 0.
        if (event->key() == Qt::Key_Down || event->key() == Qt::Key_PageDown)
            row = row < 0 ? 0 : std::min(row + step, rows - 1);
        else
            row = std::max(row - step, 0);
        setCurrentRow(row);
        event->accept();
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (open) {
            const int row = currentRow();
            // Enter with no current row picks the first row.
            pick(row < 0 ? 0 : row);
            event->accept();
            return;
        }
        break;
    case Qt::Key_Escape:
        if (open) {
            hidePopup();
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    // Keys not handled above reach the line edit, including Enter and Escape while the list is
    // closed.
    QLineEdit::keyPressEvent(event);
}

void VStockEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // A click in the list must reach it before the list goes.
    QTimer::singleShot(0, this, [this] {
        // A list that has the mouse over it stays open, so the click still reaches it.
        if (!hasFocus() && !d->popup->underMouse())
            hidePopup();
    });
}

void VStockEdit::hideEvent(QHideEvent* event)
{
    // The popup is a window of its own, so it is hidden explicitly when the edit hides.
    hidePopup();
    QLineEdit::hideEvent(event);
}

void VStockEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    // The name is drawn only while the text is still the chosen stock's code and that stock has a
    // name.
    if (!d->current.isValid() || d->current.name.isEmpty() || text() != d->current.code)
        return;
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(0, 0, -6, 0);
    // Leaves a 16-pixel gap after the typed code.
    const int codeEnd = fontMetrics().horizontalAdvance(text()) + 16;
    const int room = area.width() - codeEnd;
    // Skipped when the remaining space is narrower than a fixed two-character sample text.
    // Otherwise the name is right-aligned and elided to fit.
    if (room < fontMetrics().horizontalAdvance(QStringLiteral("证券")))
        return;
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter,
                     fontMetrics().elidedText(d->current.name, Qt::ElideRight, room));
}

void VStockEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    // Keeps the popup's width and position matched to the edit.
    if (isPopupVisible())
        placePopup();
}
