/*
 * Builds the option dialog: a page list on the left and, on the right, a tinted information bar
 * over a scrolled stack of option pages, with OK and Cancel below. setOption creates a dialog on
 * the stack, lets openOption load every page and add its list item, runs the registered hook and
 * then executes the dialog. OK asks every page to save and accepts only when all pages succeed. A
 * global registry holds the named page factories, which systemPanels calls after the framework's
 * own pages, and the single hook.
 */
#include "ui/vcommonoption.h"

#include "datawidgets/vinfobar.h"
#include "ui/ioptionpanel.h"
#include "ui/vsysoptionpanels.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// Process-wide and built on first use; the factories keep their registration order, which is the
// order of their pages.
struct Registry
{
    QList<QPair<QString, VCommonOption::PanelFactory>> factories;
    VCommonOption::Hook hook;
};
Q_GLOBAL_STATIC(Registry, registry)

constexpr int kPositionRole = 256;
constexpr int kPageIconSize = 16;
constexpr int kPageIconMargin = 8;

// The information bar over a page: the page's own icon in place of the bar's drawn one.
class PageInfoBar : public VInfoBar
{
public:
    // The label is a child placed over the bar, not in a layout; resizeEvent keeps it 8 px from
    // the left and centred vertically.
    explicit PageInfoBar(QWidget* parent) : VInfoBar(parent), m_icon(new QLabel(this))
    {
        m_icon->setObjectName(QStringLiteral("opt-infobar-icon"));
        m_icon->setFixedSize(kPageIconSize, kPageIconSize);
        m_icon->setScaledContents(true);
    }
    QLabel* iconLabel() const { return m_icon; }
    void setPageIcon(const QString& resource)
    {
        // An empty resource selects the generic setting icon; the module icon is used when that
        // cannot be loaded.
        QPixmap pixmap(resource.isEmpty() ? QStringLiteral(":/pexa/img/info/setting") : resource);
        // The skin's generic icon is missing while no skin is loaded.
        if (pixmap.isNull())
            pixmap = QPixmap(QStringLiteral(":/pexa/img/option/module"));
        m_icon->setPixmap(pixmap);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        VInfoBar::resizeEvent(event);
        // Example: a bar 32 px high puts the 16 px icon at y = (32 - 16) / 2 = 8.
        m_icon->move(kPageIconMargin, (height() - kPageIconSize) / 2);
    }
    // Draws a rounded frame in the message type's accent colour, lightened, over a fill of the
    // same colour at alpha 28; the base class's painting is not called.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = accentColor(messageType());
        QColor tint = accent;
        tint.setAlpha(28);
        p.setPen(QPen(accent.lighter(130), 1));
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }

private:
    QLabel* m_icon;
};

} // namespace

class VCommonOptionPrivate
{
public:
    // Kept in list order; each list item's kPositionRole value is an index into this list.
    QList<IOptionPanel*> panels;
    QListWidget* list = nullptr;
    PageInfoBar* infobar = nullptr;
    QStackedLayout* stack = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QFrame* listFrame = nullptr;
};

VCommonOption::VCommonOption(QWidget* parent) : VDialog(parent), d(new VCommonOptionPrivate)
{
    setObjectName(QStringLiteral("VCommonOption"));
    setWindowTitle(QStringLiteral("选项设置"));
    setWindowIcon(QIcon(QStringLiteral(":/pexa/img/icon/setting")));
    setAllowResize(true);

    auto* client = new QFrame(this);
    client->setObjectName(QStringLiteral("pnlClient"));
    auto* splitter = new QSplitter(Qt::Horizontal, client);
    splitter->setObjectName(QStringLiteral("optionSplitter"));
    splitter->setChildrenCollapsible(false);

    d->listFrame = new QFrame(splitter);
    d->listFrame->setObjectName(QStringLiteral("optionSet"));
    auto* listLayout = new QVBoxLayout(d->listFrame);
    listLayout->setContentsMargins(0, 0, 0, 0);
    d->list = new QListWidget(d->listFrame);
    d->list->setObjectName(QStringLiteral("optionGroup"));
    d->list->setIconSize(QSize(16, 16));
    d->list->setMinimumWidth(120);
    // Lets eventFilter reset the list's cursor when the pointer leaves it.
    d->list->installEventFilter(this);
    listLayout->addWidget(d->list);

    auto* optionPanel = new QFrame(splitter);
    optionPanel->setObjectName(QStringLiteral("optionPanel"));
    auto* panelLayout = new QVBoxLayout(optionPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    d->infobar = new PageInfoBar(optionPanel);
    d->infobar->setObjectName(QStringLiteral("opt-infobar"));
    auto* scroll = new QScrollArea(optionPanel);
    scroll->setObjectName(QStringLiteral("scrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Created without a parent; setWidget below hands it to the scroll area.
    auto* scrollPanel = new QWidget;
    scrollPanel->setObjectName(QStringLiteral("scrollPanel"));
    d->stack = new QStackedLayout(scrollPanel);
    scroll->setWidget(scrollPanel);
    panelLayout->addWidget(d->infobar);
    panelLayout->addWidget(scroll, 1);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({140, 460});

    auto* clientLayout = new QHBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->addWidget(splitter);

    auto* buttons = new QFrame(this);
    buttons->setObjectName(QStringLiteral("pnlButton"));
    buttons->setMinimumHeight(56);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(8, 8, 0, 8);
    buttonRow->setSpacing(8);
    d->ok = new QPushButton(QStringLiteral("确定"), buttons);
    d->ok->setObjectName(QStringLiteral("btnOk"));
    d->ok->setFixedWidth(75);
    // OK is the default button, so Enter saves; Cancel is kept from becoming the default.
    d->ok->setDefault(true);
    d->cancel = new QPushButton(QStringLiteral("取消"), buttons);
    d->cancel->setObjectName(QStringLiteral("btnCancel"));
    d->cancel->setFixedWidth(75);
    d->cancel->setAutoDefault(false);
    buttonRow->addStretch(1);
    buttonRow->addWidget(d->ok);
    buttonRow->addWidget(d->cancel);
    buttonRow->addSpacing(8);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(client, 1);
    layout->addWidget(buttons);

    connect(d->list, &QListWidget::itemClicked, this, &VCommonOption::onOptionItemClicked);
    connect(d->ok, &QPushButton::clicked, this, &VCommonOption::onBtnOkClicked);
    connect(d->cancel, &QPushButton::clicked, this, &VCommonOption::onBtnCancelClicked);
    setStyles();
    resize(640, 460);
}

VCommonOption::~VCommonOption()
{
    // The pages belong to the caller: they leave the dialog before it goes.
    for (IOptionPanel* panel : qAsConst(d->panels)) {
        if (panel) {
            d->stack->removeWidget(panel);
            panel->setParent(nullptr);
        }
    }
}

int VCommonOption::setOption(QWidget* parent, const QString& group, QList<IOptionPanel*>& panels,
                             bool deletePanels, int current)
{
    // An empty list returns 0 and shows no dialog.
    if (panels.isEmpty())
        return 0;
    int result = 0;
    {
        // The dialog lives in an inner scope, so it is destroyed, and the pages unparented, before
        // deletePanels frees them.
        VCommonOption dialog(parent);
        dialog.openOption(group, panels, current);
        if (registry()->hook)
            registry()->hook(&dialog);
        result = dialog.exec();
    }
    if (deletePanels) {
        qDeleteAll(panels);
        panels.clear();
    }
    return result;
}

void VCommonOption::registerPanel(const QString& id, PanelFactory factory)
{
    // An id that is registered again replaces the old factory and moves to the end; a null factory
    // only unregisters.
    unregisterPanel(id);
    if (factory)
        registry()->factories.append({id, std::move(factory)});
}

void VCommonOption::unregisterPanel(const QString& id)
{
    auto& factories = registry()->factories;
    // The loop runs backwards, so that removeAt does not shift entries that are still to be
    // checked.
    for (int i = factories.size() - 1; i >= 0; --i) {
        if (factories.at(i).first == id)
            factories.removeAt(i);
    }
}

QList<IOptionPanel*> VCommonOption::systemPanels(QWidget* parent)
{
    QList<IOptionPanel*> panels = vf::frameworkOptionPanels(parent);
    for (const auto& entry : qAsConst(registry()->factories)) {
        // A factory that returns null adds no page.
        if (IOptionPanel* panel = entry.second(parent))
            panels.append(panel);
    }
    return panels;
}

int VCommonOption::showSystemOptions(QWidget* parent, int current)
{
    QList<IOptionPanel*> panels = systemPanels();
    // deletePanels is true, so the system pages are freed once the dialog has closed.
    return setOption(parent, QStringLiteral("SysSettings"), panels, true, current);
}

void VCommonOption::setHook(Hook hook)
{
    registry()->hook = std::move(hook);
}

QListWidget* VCommonOption::pageList() const
{
    return d->list;
}

IOptionPanel* VCommonOption::currentPanel() const
{
    return qobject_cast<IOptionPanel*>(d->stack->currentWidget());
}

void VCommonOption::openOption(const QString& group, const QList<IOptionPanel*>& panels, int current)
{
    d->panels = panels;
    for (int i = 0; i < panels.size(); ++i) {
        IOptionPanel* panel = panels.at(i);
        panel->setOptionGroup(group);
        // Each page loads its stored values before it is shown.
        panel->loadOption();
        auto* item = new QListWidgetItem(panel->panelTitle(), d->list);
        item->setData(kPositionRole, i);
        // A page without an icon of its own gets the generic one, so that the titles line up.
        const QString icon = panel->iconResId();
        item->setIcon(QIcon(icon.isEmpty() ? QStringLiteral(":/pexa/img/option/module") : icon));
        d->stack->addWidget(panel);
    }
    // An index out of range selects the first page.
    if (current < 0 || current >= panels.size())
        current = 0;
    d->list->setCurrentRow(current);
    // setCurrentRow does not emit itemClicked, so the page is shown by calling the slot directly.
    onOptionItemClicked(d->list->item(current));
    // With a single page the list is hidden.
    d->listFrame->setVisible(panels.size() >= 2);
}

bool VCommonOption::saveOptions()
{
    bool all = true;
    // Every page is asked, even after one refused.
    for (IOptionPanel* panel : qAsConst(d->panels))
        all = panel->saveOption() && all;
    return all;
}

void VCommonOption::resetOptions()
{
    // Every page reloads its stored values, which discards the edits not yet saved.
    for (IOptionPanel* panel : qAsConst(d->panels))
        panel->loadOption();
}

void VCommonOption::setStyles()
{
    d->list->setFrameShape(QFrame::NoFrame);
    d->list->setSpacing(1);
}

bool VCommonOption::eventFilter(QObject* watched, QEvent* event)
{
    // When the pointer leaves the list with a cursor other than the arrow, the arrow is restored;
    // the event still goes on to VDialog's filter.
    if (watched == d->list && event->type() == QEvent::Leave && d->list->cursor().shape() != Qt::ArrowCursor)
        d->list->setCursor(Qt::ArrowCursor);
    return VDialog::eventFilter(watched, event);
}

void VCommonOption::onOptionItemClicked(QListWidgetItem* item)
{
    if (!item)
        return;
    // The position is read from the item's role, not its row, and a value outside the page list is
    // ignored.
    const int position = item->data(kPositionRole).toInt();
    if (position < 0 || position >= d->panels.size())
        return;
    IOptionPanel* panel = d->panels.at(position);
    d->stack->setCurrentWidget(panel);
    d->infobar->setText(panel->panelDescription());
    d->infobar->setPageIcon(panel->iconResId());
}

void VCommonOption::onBtnOkClicked()
{
    // A page that refuses to save keeps the dialog open; the pages that did save stay saved.
    if (saveOptions())
        accept();
}

void VCommonOption::onBtnCancelClicked()
{
    reject();
}

void VCommonOption::onBtnResetClicked()
{
    // Reloads all pages without closing the dialog.
    resetOptions();
}
