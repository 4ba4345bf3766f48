#pragma once
#include "framework/vframeglobal.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QAction;
class QFont;
class QMenu;
class VLocalDb;
class VTableLayout;
class VTableView;
class VTableMgrPrivate;

// Table column layouts: which columns a data table shows, in which order and how wide, chosen by
// the user and kept per table in the local configuration database ("cfgparam", group
// "TableLayouts"). A layout text is two digits (font scale + 10) followed by "field=width" entries
// joined by ";"; an empty text means the model's default columns.
class VFRAME_EXPORT VTableMgr : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VTableMgr)
public:
    explicit VTableMgr(QObject* parent = nullptr);
    ~VTableMgr() override;

    // Restores the table's stored layout and puts the layout menu on its corner button. The key
    // is "<name>_<view's object name>".
    void installTableLayout(VTableView* view, const QString& name);

    // The menu of the corner buttons (built once) and the settings dialog (null before first use).
    QMenu* layoutMenu() const;
    VTableLayout* layoutDialog() const;
    // The table and key the menu was last opened for.
    VTableView* currentTable() const;
    QString currentKey() const;

    // The database layouts are kept in; the context's local database unless one was set.
    VLocalDb* localDb() const;
    void setLocalDb(VLocalDb* db);

    // The stored layout text of a key ("" when none or unreadable).
    QString loadLayoutText(const QString& key) const;
    // Replaces the key's layout in one transaction; failures are logged and answer false.
    bool saveLayoutText(const QString& key, const QString& text);
    // Keeps the layouts of the installed tables whose columns the user moved or resized since
    // (a moment after each change, and at once here: before the tables go away).
    void saveChangedLayouts();

    static QString layoutKey(const QString& name, const QString& objectName);
    // Ceiling of the width of a sample text in the font, in tens of pixels: widths scale with it.
    static int fontScale(const QFont& font);
    // The two-digit prefix of a layout text for a scale.
    static QString scalePrefix(int scale);
    // The visible columns of the table in display order as a layout text ("" for none).
    static QString tableLayoutText(const VTableView* view);
    // Shows the columns of a layout text; widths saved at another font scale are rescaled.
    // False (and the table unchanged) when the table has no data-table model.
    static bool applyTableLayout(VTableView* view, const QString& text, const QString& key = QString());

public slots:
    void popupLayoutMenu();
    void settingTableLayout();
    void adjustTableColumn();
    void restoreTableLayout();
    void saveTableLayout();

private:
    // The corner button's table and key become the current ones.
    bool takeCornerButton(QObject* corner);
    // Watches the table's header for the user's moves and resizes.
    void watchHeader(VTableView* view, const QString& key);
    void layoutChangedByUser(VTableView* view);
    std::unique_ptr<VTableMgrPrivate> const d;
};
