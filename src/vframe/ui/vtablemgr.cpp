/*
 * Keeps column layouts per table in the local database's cfgparam table under one group, keyed by
 * a name plus the view's object name. installTableLayout hooks the view's corner button to a
 * shared menu, applies any stored layout and attaches a HeaderWatcher. User moves and mouse
 * resizes queue the view and restart a one-second single-shot timer, and its timeout saves every
 * queued view's current layout. The menu actions work on the table whose corner button was clicked
 * last, as recorded by takeCornerButton. Layout texts are a two-digit font-scale prefix followed
 * by field=width entries.
 */
#include "ui/vtablemgr.h"

#include "components/vcontext.h"
#include "data/vdataset.h"
#include "data/vlocaldb.h"
#include "datawidgets/vdisplaydelegate.h"
#include "datawidgets/vtablemodel.h"
#include "datawidgets/vtableview.h"
#include "framework/vconfig.h"
#include "framework/vlogging.h"
#include "ui/vtablelayout.h"
#include "widgets/vmsgdlg.h"

#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QScopeGuard>
#include <QSet>
#include <QSqlQuery>
#include <QTimer>
#include <QtMath>
#include <functional>

namespace {

// Dynamic properties set on a corner button at install time and read back by takeCornerButton when
// the button is clicked.
const char kKeyProperty[] = "vTableLayoutKey";
const char kTableProperty[] = "vTableLayoutTable";

// Value of the groupname column under which every layout row is stored and looked up.
QString layoutGroup()
{
    return QStringLiteral("TableLayouts");
}

// Closes itself on the first countdown tick.
void briefWarning(const QString& text)
{
    VMsgDlg::warning(text, QString(), Qt::NonModal, 2);
}

// Layouts applied by code are no change of the user's.
int g_applying = 0;

// Tells a column moved, or resized by the mouse on the header (a drag or a double click on a
// handle), from the resizes code makes (new columns, a stretched last section).
class HeaderWatcher : public QObject
{
public:
    // Parented to the header, the watcher is deleted with it. The filter sits on the viewport
    // because the header receives its mouse events there.
    HeaderWatcher(QHeaderView* header, std::function<void()> changed)
        : QObject(header), m_header(header), m_changed(std::move(changed))
    {
        setObjectName(QStringLiteral("vTableLayoutWatcher"));
        header->viewport()->installEventFilter(this);
        connect(header, &QHeaderView::sectionMoved, this, [this]() {
            if (g_applying == 0)
                m_changed();
        });
        // A resize counts only while a mouse button is down on the header. It is reported once, on
        // release, rather than on every step of a drag.
        connect(header, &QHeaderView::sectionResized, this, [this]() {
            if (m_pressed && g_applying == 0)
                m_resized = true;
        });
        // A double click on a handle fits the column to its contents.
        connect(header, &QHeaderView::sectionHandleDoubleClicked, this, [this]() { m_changed(); });
    }

protected:
    // Returns false on every path, so the header still handles each event it sees.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_header->viewport())
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            m_pressed = true;
            break;
        case QEvent::MouseButtonRelease:
            m_pressed = false;
            if (m_resized) {
                m_resized = false;
                m_changed();
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    QHeaderView* m_header;
    std::function<void()> m_changed;
    bool m_pressed = false;
    bool m_resized = false;
};

} // namespace

class VTableMgrPrivate
{
public:
    QPointer<VTableLayout> dialog;
    // Table and key of the corner button clicked last; every menu action works on these.
    QPointer<VTableView> table;
    QString key;
    QMenu* menu = nullptr;
    QAction* settingAction = nullptr;
    QAction* adjustAction = nullptr;
    QAction* restoreAction = nullptr;
    QAction* saveAction = nullptr;
    // Set by setLocalDb. When it is null, localDb falls back to the context's configuration
    // database.
    QPointer<VLocalDb> db;
    // Installed tables and their keys; those the user changed since their layout was kept.
    QList<QPair<QPointer<VTableView>, QString>> installed;
    QList<QPointer<VTableView>> changed;
    // Single-shot and restarted on each change, so a run of changes is saved once, one second
    // after the last of them.
    QTimer saveTimer;
};

VTableMgr::VTableMgr(QObject* parent) : QObject(parent), d(new VTableMgrPrivate)
{
    // The menu has no parent, so the destructor deletes it.
    d->menu = new QMenu;
    d->menu->setObjectName(QStringLiteral("tableLayoutMenu"));
    d->settingAction =
        d->menu->addAction(QStringLiteral("表格布局设置"), this, &VTableMgr::settingTableLayout);
    d->adjustAction =
        d->menu->addAction(QStringLiteral("自动调整列宽度"), this, &VTableMgr::adjustTableColumn);
    d->menu->addSeparator();
    d->restoreAction =
        d->menu->addAction(QStringLiteral("恢复初始布局"), this, &VTableMgr::restoreTableLayout);
    d->saveAction = d->menu->addAction(QStringLiteral("保存表格布局"), this, &VTableMgr::saveTableLayout);
    d->saveTimer.setSingleShot(true);
    d->saveTimer.setInterval(1000);
    connect(&d->saveTimer, &QTimer::timeout, this, &VTableMgr::saveChangedLayouts);
}

VTableMgr::~VTableMgr()
{
    // The dialog pointer is a QPointer, which is null if the window that owned the dialog is gone;
    // deleting null does nothing.
    delete d->menu;
    delete d->dialog;
}

// For example, name "Trade" and object name "tbvOrders" give "Trade_tbvOrders".
QString VTableMgr::layoutKey(const QString& name, const QString& objectName)
{
    return QStringLiteral("%1_%2").arg(name, objectName);
}

// The width of the sample text divided by ten and rounded up, so an advance of 95 pixels gives 10.
// Stored widths are rescaled by this value when the font changes.
int VTableMgr::fontScale(const QFont& font)
{
    const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("AaXxWw15啊"));
    return qCeil(width / 10.0);
}

// Always two digits: the scale plus 10, or 10 for anything above 99. Scale 0 gives "10", 7 gives
// "17" and 90 gives "10". applyTableLayout reads the prefix back by subtracting 10, so "10" means
// no rescaling.
QString VTableMgr::scalePrefix(int scale)
{
    int value = qMax(0, scale) + 10;
    if (value > 99)
        value = 10;
    return QString::number(value);
}

// Lists the visible sections in visual order, each as its field name from FieldNameRole and its
// current pixel width, e.g. "13code=80;name=120". The text is empty when there is no model or
// nothing is visible.
QString VTableMgr::tableLayoutText(const VTableView* view)
{
    if (!view || !view->model())
        return QString();
    const QHeaderView* header = view->horizontalHeader();
    const QAbstractItemModel* model = view->model();
    QStringList entries;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (logical < 0 || header->isSectionHidden(logical))
            continue;
        const QString field =
            model->headerData(logical, Qt::Horizontal, VTableModel::FieldNameRole).toString();
        entries << QStringLiteral("%1=%2").arg(field).arg(header->sectionSize(logical));
    }
    if (entries.isEmpty())
        return QString();
    return scalePrefix(fontScale(view->font())) + entries.join(QLatin1Char(';'));
}

bool VTableMgr::applyTableLayout(VTableView* view, const QString& text, const QString& key)
{
    // The counter stays raised for the whole call and the scope guard lowers it on every return,
    // so the header watcher ignores the moves and resizes made here.
    ++g_applying;
    const auto done = qScopeGuard([] { --g_applying; });
    VTableModel* model = view ? view->tableModel() : nullptr;
    if (!model) {
        qCCritical(lcUi).noquote() << QStringLiteral("加载表格布局[%1]失败:model() is null").arg(key);
        return false;
    }

    // Column delegates are taken off before the columns change and kept with their field name,
    // because a field's column index may differ afterwards.
    struct Detached
    {
        QString field;
        QAbstractItemDelegate* delegate;
        int column;
    };
    QVector<Detached> detached;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (QAbstractItemDelegate* delegate = view->itemDelegateForColumn(c)) {
            detached.append({model->fieldNameByColIndex(c), delegate, c});
            view->setItemDelegateForColumn(c, nullptr);
        }
    }

    QHeaderView* header = view->horizontalHeader();
    // The first two characters are the scale prefix. An empty or prefix-only text gives no entries
    // and restores the model's default columns.
    const QStringList entries = text.mid(2).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (entries.isEmpty()) {
        // Removing the columns first drops the header's order and hidden sections with them.
        model->clearColumns();
        model->resetColumns(true);
        // Order and hidden sections of the old columns mean nothing for the new ones.
        header->reset();
        view->applyColumnWidths();
    } else {
        // A prefix of "10" gives 0, which turns rescaling off.
        const int savedScale = qMax(0, text.left(2).toInt() - 10);
        const int currentScale = fontScale(view->font());
        const VDataset* dataset = model->dataset();
        QStringList fields;
        QVector<int> widths;
        QSet<QString> shown;
        for (const QString& entry : entries) {
            // An entry is dropped if it is not exactly field=width, names a field the dataset
            // lacks, repeats a field, or has a width that is not a positive number.
            const QStringList parts = entry.split(QLatin1Char('='), Qt::SkipEmptyParts);
            if (parts.size() != 2 || !dataset || dataset->fieldIndex(parts.at(0)) < 0 ||
                shown.contains(parts.at(0)))
                continue;
            bool ok = false;
            int width = parts.at(1).toInt(&ok);
            if (!ok || width <= 0)
                continue;
            // Widths are rescaled through whole scale units: a stored 70 at scale 7, now at scale
            // 9, gives ceil(70/7)*9 = 90.
            if (savedScale != currentScale && savedScale != 0)
                width = qCeil(double(width) / savedScale) * currentScale;
            shown.insert(parts.at(0));
            fields << parts.at(0);
            widths << width;
        }
        // The old columns go first, and with them the header's order and hidden sections; the new
        // ones come in one reset, which also sets every width from the header data.
        model->clearColumns();
        header->reset();
        const int added = fields.isEmpty() ? 0 : model->setViewColumns(fields, widths);
        if (added == 0) {
            // Nothing of the stored layout is left in the model: its default columns, not an
            // empty table.
            model->clearColumns();
            model->resetColumns(true);
            header->reset();
            view->applyColumnWidths();
        }
    }

    // A display delegate is told its old and new column, which also covers a field that is now
    // hidden (column -1). Any other delegate is set again only where its field is still shown.
    for (const Detached& item : qAsConst(detached)) {
        const int column = model->colIndexByFieldName(item.field);
        if (auto* display = qobject_cast<VDisplayDelegate*>(item.delegate))
            display->delegateColumnChanged(item.column, column);
        else if (column >= 0)
            view->setItemDelegateForColumn(column, item.delegate);
    }
    // Returns false only when there is no table model. A layout that matches no field still
    // succeeds, with the default columns.
    return true;
}

void VTableMgr::installTableLayout(VTableView* view, const QString& name)
{
    if (!view)
        return;
    const QString key = layoutKey(name, view->objectName());
    if (QAbstractButton* corner = view->cornerButton()) {
        corner->setProperty(kKeyProperty, key);
        corner->setProperty(kTableProperty, QVariant::fromValue<QObject*>(view));
        // The button opens this menu only, whoever listened to it before.
        disconnect(corner, &QAbstractButton::clicked, nullptr, nullptr);
        connect(corner, &QAbstractButton::clicked, this, &VTableMgr::popupLayoutMenu);
        corner->setStyleSheet(QStringLiteral("QTableCornerButton::section{image: url(%1);}")
                                  .arg(":/pexa/img/widget/drop_arrow_down"));
    }
    // A view with no model yet gets no stored layout, but its header is watched from now on.
    if (view->model()) {
        const QString text = loadLayoutText(key);
        // An empty stored text, as restore writes it, leaves the view's current columns as they
        // are.
        if (!text.isEmpty())
            applyTableLayout(view, text, key);
    }
    watchHeader(view, key);
}

void VTableMgr::watchHeader(VTableView* view, const QString& key)
{
    // Entries whose table is gone, or that are for this same view, are dropped, so each live view
    // appears once with its latest key.
    for (auto it = d->installed.begin(); it != d->installed.end();) {
        if (!it->first || it->first == view)
            it = d->installed.erase(it);
        else
            ++it;
    }
    d->installed.append(qMakePair(QPointer<VTableView>(view), key));
    QHeaderView* header = view->horizontalHeader();
    // One watcher per header, also when the table is installed again.
    delete header->findChild<QObject*>(QStringLiteral("vTableLayoutWatcher"), Qt::FindDirectChildrenOnly);
    QPointer<VTableView> table(view);
    // The lambda holds a QPointer, so a change reported after the table is gone does nothing.
    new HeaderWatcher(header, [this, table]() {
        if (table)
            layoutChangedByUser(table);
    });
}

void VTableMgr::layoutChangedByUser(VTableView* view)
{
    if (!d->changed.contains(view))
        d->changed.append(view);
    // Restarting the timer delays the save until one second after the last change.
    d->saveTimer.start();
}

void VTableMgr::saveChangedLayouts()
{
    d->saveTimer.stop();
    // The queue is copied and cleared first. Each view still alive is saved under the key of its
    // install entry, and nothing is written for an empty layout text.
    const QList<QPointer<VTableView>> changed = d->changed;
    d->changed.clear();
    for (const QPointer<VTableView>& view : changed) {
        if (!view)
            continue;
        for (const auto& entry : qAsConst(d->installed)) {
            if (entry.first != view)
                continue;
            const QString text = tableLayoutText(view);
            if (!text.isEmpty())
                saveLayoutText(entry.second, text);
        }
    }
}

QMenu* VTableMgr::layoutMenu() const
{
    return d->menu;
}

VTableLayout* VTableMgr::layoutDialog() const
{
    return d->dialog;
}

VTableView* VTableMgr::currentTable() const
{
    return d->table;
}

QString VTableMgr::currentKey() const
{
    return d->key;
}

VLocalDb* VTableMgr::localDb() const
{
    // A database set through setLocalDb comes first. Otherwise the context's configuration
    // database is used, or null when there is no context or configuration.
    if (d->db)
        return d->db;
    VContext* context = vContext();
    return context && context->config() ? context->config()->cfgLocalDb() : nullptr;
}

void VTableMgr::setLocalDb(VLocalDb* db)
{
    d->db = db;
}

// Statements take the key and the text as bound values: a table or view name with a quote in it
// is stored as it is and cannot change the statement.
QString VTableMgr::loadLayoutText(const QString& key) const
{
    VLocalDb* db = localDb();
    // No database or an empty key gives an empty text, as do a logged query error and a missing
    // row; only the first matching row is read.
    if (!db || key.isEmpty())
        return QString();
    QSqlQuery query(db->database());
    if (!db->execQuery(query,
                       QStringLiteral("SELECT paramvalue FROM cfgparam WHERE groupname=? AND paramname=?"),
                       {layoutGroup(), key})) {
        qCCritical(lcUi).noquote() << QStringLiteral("读取表格布局[%1]失败:%2").arg(key, db->lastError());
        return QString();
    }
    return query.next() ? query.value(0).toString() : QString();
}

bool VTableMgr::saveLayoutText(const QString& key, const QString& text)
{
    // Replaces the stored row inside one transaction: delete the old row, insert the new one,
    // commit. Each step is tried a second time before the save is rolled back, logged and reported
    // as false.
    VLocalDb* db = localDb();
    if (!db) {
        qCCritical(lcUi).noquote()
            << QStringLiteral("保存表格布局[%1]时启动事务失败:%2").arg(key, QStringLiteral("no database"));
        return false;
    }
    if (!db->beginTransaction()) {
        qCCritical(lcUi).noquote()
            << QStringLiteral("保存表格布局[%1]时启动事务失败:%2").arg(key, db->lastError());
        return false;
    }
    const QVariantList keyBinds{layoutGroup(), key};
    const QString deleteSql = QStringLiteral("DELETE FROM cfgparam WHERE groupname=? AND paramname=?");
    if (db->execSQL(deleteSql, keyBinds) < 0 && db->execSQL(deleteSql, keyBinds) < 0) {
        const QString error = db->lastError();
        db->rollbackTransaction();
        qCCritical(lcUi).noquote() << QStringLiteral("保存表格布局[%1]时删除旧数据失败:%2").arg(key, error);
        return false;
    }
    // Each row takes four values: group, key, text and a fixed 0.
    const QString insertSql = QStringLiteral("INSERT INTO cfgparam VALUES(?,?,?,0)");
    // An empty layout is stored as an empty text, not as NULL.
    const QVariantList rowBinds{layoutGroup(), key, text.isNull() ? QStringLiteral("") : text};
    if (db->execSQL(insertSql, rowBinds) != 1 && db->execSQL(insertSql, rowBinds) != 1) {
        const QString error = db->lastError();
        db->rollbackTransaction();
        qCCritical(lcUi).noquote() << QStringLiteral("保存表格布局[%1]时保存新数据失败:%2").arg(key, error);
        return false;
    }
    if (!db->commitTransaction() && !db->commitTransaction()) {
        const QString error = db->lastError();
        db->rollbackTransaction();
        qCCritical(lcUi).noquote() << QStringLiteral("保存表格布局[%1]时提交事务失败:%2").arg(key, error);
        return false;
    }
    return true;
}

bool VTableMgr::takeCornerButton(QObject* corner)
{
    if (!corner)
        return false;
    // Both properties were set by installTableLayout. A button that was never installed leaves an
    // empty key and a null table, which popupLayoutMenu rejects.
    d->key = corner->property(kKeyProperty).toString();
    d->table = qobject_cast<VTableView*>(corner->property(kTableProperty).value<QObject*>());
    return true;
}

void VTableMgr::popupLayoutMenu()
{
    // Defined by its sender: the corner button that was clicked names the table.
    auto* corner = qobject_cast<QAbstractButton*>(sender());
    if (!takeCornerButton(corner) || d->key.isEmpty() || !d->table)
        return;
    const QHeaderView* header = d->table->horizontalHeader();
    // The menu opens just below the header's left edge.
    d->menu->popup(header->mapToGlobal(QPoint(0, header->height())));
}

void VTableMgr::settingTableLayout()
{
    if (!d->table || d->key.isEmpty())
        return;
    // The dialog is made once, owned by the table's window, and refilled on every opening with the
    // table's current font scale.
    if (!d->dialog)
        d->dialog = new VTableLayout(d->table->window());
    d->dialog->fillTable(d->table, fontScale(d->table->font()));
    if (d->dialog->exec() != QDialog::Accepted)
        return;
    const QString text = d->dialog->layoutText();
    // A failed save is reported, but the chosen layout is still applied to the table.
    if (!saveLayoutText(d->key, text))
        VMsgDlg::warning(QStringLiteral("保存表格布局[%1]设置失败").arg(d->key), QString(), Qt::WindowModal,
                         0);
    applyTableLayout(d->table, text, d->key);
}

void VTableMgr::adjustTableColumn()
{
    if (!d->table || d->key.isEmpty()) {
        briefWarning(QStringLiteral("调整当前表格列宽失败."));
        return;
    }
    // Fitting the columns counts as a user change, like a drag, so it is saved through the same
    // timer.
    d->table->resizeColumnsToContents();
    layoutChangedByUser(d->table);
}

void VTableMgr::restoreTableLayout()
{
    if (!d->table || d->key.isEmpty()) {
        briefWarning(QStringLiteral("恢复当前表格布局失败."));
        return;
    }
    VTableModel* model = d->table->tableModel();
    if (!model || !model->dataset())
        return;
    // The table's pending save is dropped so the timer cannot store the old layout after the
    // restore.
    d->changed.removeAll(d->table);
    // An empty text applies the model's default columns and is stored as empty, so a later install
    // leaves the table's columns as they are.
    applyTableLayout(d->table, QString(), d->key);
    saveLayoutText(d->key, QString());
}

void VTableMgr::saveTableLayout()
{
    // Saves at once without waiting for the timer. A table with no visible columns has no text and
    // gets only the warning.
    const QString text = d->table ? tableLayoutText(d->table) : QString();
    if (!d->table || d->key.isEmpty() || text.isEmpty()) {
        briefWarning(QStringLiteral("保存当前表格布局失败."));
        return;
    }
    saveLayoutText(d->key, text);
}
