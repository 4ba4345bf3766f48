/*
 * Builds the framework's four system option pages: skin, font, keys and server. Each page's
 * loadOption reads stored values from the configuration's local database into its widgets. Its
 * saveOption writes only what changed and then applies it, or refuses and keeps the dialog open by
 * answering false. Stored values go through storedValue and storeValue, which read and write one
 * group and name each. VHotKeys pairs the default trading shortcut table with the stored overrides
 * and emits changed when a save alters any. frameworkOptionPanels creates the four pages in that
 * order.
 */
#include "ui/vsysoptionpanels.h"

#include "components/vcontext.h"
#include "data/vlocaldb.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"
#include "style/vstylemgr.h"
#include "widgets/vfocusswitchhelper.h"
#include "widgets/vmsgdlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHostAddress>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The group for most settings here; the server page uses the Connections and TradeServer1 groups
// instead.
const QString kSysSettings = QStringLiteral("SysSettings");

// Null without a context or configuration. storedValue then answers its fallback, and storeValue
// answers false.
VLocalDb* localDb()
{
    VContext* context = vContext();
    return context && context->config() ? context->config()->cfgLocalDb() : nullptr;
}

QString storedValue(const QString& group, const QString& name, const QString& fallback = QString())
{
    VLocalDb* db = localDb();
    return db ? db->getGroupValue(group, name, fallback) : fallback;
}

bool storeValue(const QString& group, const QString& name, const QVariant& value)
{
    VLocalDb* db = localDb();
    return db && db->setGroupValue(group, name, value);
}

} // namespace

namespace vf {

// The style manager's switching, in one place: the manager loads the style library and applies it.
bool applySkin(const QString& name)
{
    // False when there is no style manager, as well as when the switch itself fails.
    VStyleMgr* styles = VStyleMgr::instance();
    return styles && styles->switchStyle(name);
}

void applySysFont(const QString& family, int size)
{
    if (VStyleMgr* styles = VStyleMgr::instance())
        styles->setSysFontAndSize(family, size);
}

} // namespace vf

namespace {

// Captions of the delivered styles by name.
QList<SysStyleItem> deliveredStyles()
{
    // Stays empty when the configuration or its system database is missing.
    QList<SysStyleItem> styles;
    VContext* context = vContext();
    if (context && context->config() && context->config()->cfgSystemDb())
        context->config()->cfgSystemDb()->getStyles(styles);
    return styles;
}

QLabel* hint(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("optionHint"));
    label->setWordWrap(true);
    // A disabled label is drawn in the style's disabled colours, which marks it as a hint rather
    // than a control.
    label->setEnabled(false);
    return label;
}

} // namespace

// --- skin ----------------------------------------------------------------------------------

VSysOptionPanel::VSysOptionPanel(const QString& title, const QString& description, const QString& icon,
                                 QWidget* parent)
    : IOptionPanel(parent), m_title(title), m_description(description), m_icon(icon)
{
}

QString VSysOptionPanel::panelTitle()
{
    return m_title;
}

QString VSysOptionPanel::panelDescription()
{
    return m_description;
}

QString VSysOptionPanel::iconResId()
{
    return m_icon;
}

VSkinOptionPanel::VSkinOptionPanel(QWidget* parent)
    : VSysOptionPanel(QStringLiteral("界面风格"),
                      QStringLiteral("选择系统的界面风格(皮肤)，选择后立即生效。"),
                      QStringLiteral(":/pexa/img/option/skin"), parent),
      m_styles(new QListWidget(this))
{
    setObjectName(QStringLiteral("skinOption"));
    m_styles->setObjectName(QStringLiteral("lstSkin"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(new QLabel(QStringLiteral("界面风格:"), this));
    layout->addWidget(m_styles, 1);
    layout->addWidget(hint(QStringLiteral("选择后立即生效。"), this));
    // The skin changes as soon as a row is chosen, not on OK. loadOption blocks these signals so
    // that filling the list does not switch styles.
    connect(m_styles, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item)
            switchTo(item->data(Qt::UserRole).toString());
    });
}

VSkinOptionPanel::~VSkinOptionPanel() = default;

void VSkinOptionPanel::loadOption()
{
    const QSignalBlocker blocker(m_styles);
    m_styles->clear();
    VStyleMgr* styles = VStyleMgr::instance();
    const QList<SysStyleItem> delivered = deliveredStyles();
    QStringList names;
    // Names come from the style manager's list when there is a manager; otherwise they come from
    // the delivered styles.
    if (styles) {
        for (const auto& style : styles->styleList())
            names << style.first;
    } else {
        for (const SysStyleItem& item : delivered)
            names << item.styleName;
    }
    // The manager's current style wins; without one, the stored DefaultStyleName is used.
    m_loaded = styles && !styles->currentStyleName().isEmpty()
                   ? styles->currentStyleName()
                   : storedValue(kSysSettings, QStringLiteral("DefaultStyleName"));
    for (const QString& name : qAsConst(names)) {
        QString caption = name;
        bool isDefault = false;
        // The loop does not stop at the first match, so for a name listed twice the last delivered
        // entry gives its caption and default flag.
        for (const SysStyleItem& item : delivered) {
            if (item.styleName == name) {
                if (!item.caption.isEmpty())
                    caption = item.caption;
                isDefault = item.isDefault;
            }
        }
        auto* entry = new QListWidgetItem(caption, m_styles);
        entry->setData(Qt::UserRole, name);
        // The row for the loaded style is made current. When no style is loaded, the delivered
        // default is chosen; if several are marked default, the last one ends up current.
        if (name == m_loaded || (m_loaded.isEmpty() && isDefault))
            m_styles->setCurrentItem(entry);
    }
}

void VSkinOptionPanel::switchTo(const QString& name)
{
    VStyleMgr* styles = VStyleMgr::instance();
    // Empty names, a missing manager and the style already in use are skipped, so re-selecting a
    // style does not reload it.
    if (name.isEmpty() || !styles || name == styles->currentStyleName())
        return;
    if (!vf::applySkin(name))
        VMsgDlg::warning(QStringLiteral("切换界面风格[%1]失败。").arg(name), QString(), Qt::WindowModal, 0);
}

bool VSkinOptionPanel::saveOption()
{
    QListWidgetItem* item = m_styles->currentItem();
    const QString name = item ? item->data(Qt::UserRole).toString() : QString();
    // Nothing selected, or the same name as stored, writes nothing and still counts as success.
    if (name.isEmpty() || name == storedValue(kSysSettings, QStringLiteral("DefaultStyleName")))
        return true;
    // The style manager writes its style when it goes; written now as well, a crash keeps it.
    if (!storeValue(kSysSettings, QStringLiteral("DefaultStyleName"), name))
        return false;
    m_loaded = name;
    return true;
}

// --- font ----------------------------------------------------------------------------------

VFontOptionPanel::VFontOptionPanel(QWidget* parent)
    : VSysOptionPanel(QStringLiteral("系统字体"), QStringLiteral("设置系统界面使用的字体和字号。"),
                      QStringLiteral(":/pexa/img/option/font"), parent),
      m_use(new QCheckBox(QStringLiteral("使用指定的系统字体"), this)), m_family(new QFontComboBox(this)),
      m_size(new QSpinBox(this))
{
    setObjectName(QStringLiteral("fontOption"));
    m_use->setObjectName(QStringLiteral("chkSysFont"));
    m_family->setObjectName(QStringLiteral("cbFontName"));
    m_size->setObjectName(QStringLiteral("spbFontSize"));
    // The minimum of 5 matches loadOption's test size > 4, which decides whether a stored font
    // counts as chosen.
    m_size->setRange(5, 32);
    m_size->setSuffix(QStringLiteral(" 磅"));
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->addRow(QStringLiteral("字体:"), m_family);
    form->addRow(QStringLiteral("字号:"), m_size);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(m_use);
    layout->addLayout(form);
    layout->addWidget(hint(QStringLiteral("不指定时使用界面风格自带的字体。"), this));
    layout->addStretch(1);
    connect(m_use, &QCheckBox::toggled, m_family, &QWidget::setEnabled);
    connect(m_use, &QCheckBox::toggled, m_size, &QWidget::setEnabled);
    iFSHelper()->addWidget(m_use);
    iFSHelper()->addWidget(m_family);
    iFSHelper()->addWidget(m_size);
}

VFontOptionPanel::~VFontOptionPanel() = default;

void VFontOptionPanel::loadOption()
{
    const QString family = storedValue(kSysSettings, QStringLiteral("SysFontName"));
    const int size = storedValue(kSysSettings, QStringLiteral("SysFontSize")).toInt();
    const bool chosen = !family.isEmpty() && size > 4;
    m_use->setChecked(chosen);
    m_family->setEnabled(chosen);
    m_size->setEnabled(chosen);
    // Without a chosen font the application font is shown, at no less than 9 points. For example,
    // an 8-point application font shows as 9.
    m_family->setCurrentFont(QFont(chosen ? family : QApplication::font().family()));
    m_size->setValue(chosen ? size : qMax(9, QApplication::font().pointSize()));
}

bool VFontOptionPanel::saveOption()
{
    // Unchecked saves an empty family and size 0, which loadOption reads back as "not chosen".
    const QString family = m_use->isChecked() ? m_family->currentFont().family() : QString();
    const int size = m_use->isChecked() ? m_size->value() : 0;
    // Nothing stored reads as "" and 0, so an unchecked box over empty storage writes nothing.
    // When both values match, the font is not reapplied.
    if (family == storedValue(kSysSettings, QStringLiteral("SysFontName")) &&
        size == storedValue(kSysSettings, QStringLiteral("SysFontSize")).toInt())
        return true;
    if (!storeValue(kSysSettings, QStringLiteral("SysFontName"), family) ||
        !storeValue(kSysSettings, QStringLiteral("SysFontSize"), size))
        return false;
    vf::applySysFont(family, size);
    return true;
}

// --- keys ----------------------------------------------------------------------------------

QList<VHotKeys::Key> VHotKeys::keys()
{
    // The default keys, F1 to F4. This order is the order of the page's rows and of the duplicate
    // check in VKeyOptionPanel::saveOption.
    return {{QStringLiteral("buy"), QStringLiteral("买入"), QKeySequence(Qt::Key_F1)},
            {QStringLiteral("sell"), QStringLiteral("卖出"), QKeySequence(Qt::Key_F2)},
            {QStringLiteral("cancel"), QStringLiteral("撤单"), QKeySequence(Qt::Key_F3)},
            {QStringLiteral("orders"), QStringLiteral("委托查询"), QKeySequence(Qt::Key_F4)}};
}

// An id not in keys() answers an empty sequence.
QKeySequence VHotKeys::key(const QString& id)
{
    for (const Key& key : keys()) {
        if (key.id != id)
            continue;
        // A key stored empty is a key the user took away; nothing stored is the default.
        const QString none = QStringLiteral("\x01");
        // The marker is passed as the fallback, so an absent entry comes back as the marker while
        // a stored empty string comes back empty. Keys are stored as PortableText, the same format
        // setKeys writes.
        const QString stored = storedValue(kSysSettings, QStringLiteral("HotKey_") + id, none);
        if (stored == none)
            return key.defaultKey;
        return QKeySequence::fromString(stored, QKeySequence::PortableText);
    }
    return QKeySequence();
}

bool VHotKeys::setKeys(const QHash<QString, QKeySequence>& keys)
{
    bool changedAny = false;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        // The comparison is with the effective key, stored or default. Setting F1 for buy with
        // nothing stored therefore writes nothing.
        if (key(it.key()) == it.value())
            continue;
        // On the first failed write the function answers false. Keys written before it stay
        // written, and changed is not emitted.
        if (!storeValue(kSysSettings, QStringLiteral("HotKey_") + it.key(),
                        it.value().toString(QKeySequence::PortableText)))
            return false;
        changedAny = true;
    }
    if (changedAny)
        emit instance()->changed();
    return true;
}

VHotKeys* VHotKeys::instance()
{
    // A function-local static, built on the first call and shared by every caller.
    static VHotKeys hotKeys;
    return &hotKeys;
}

VKeyOptionPanel::VKeyOptionPanel(QWidget* parent)
    : VSysOptionPanel(QStringLiteral("键盘操作"),
                      QStringLiteral("设置在输入框之间切换焦点的按键和交易快捷键。"),
                      QStringLiteral(":/pexa/img/option/keys"), parent),
      m_return(new QCheckBox(QStringLiteral("回车键代替Tab键切换输入焦点"), this)),
      m_arrows(new QCheckBox(QStringLiteral("上下方向键代替Tab键切换输入焦点"), this))
{
    setObjectName(QStringLiteral("keyOption"));
    m_return->setObjectName(QStringLiteral("chkReturnKey"));
    m_arrows->setObjectName(QStringLiteral("chkUpDownKey"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(m_return);
    layout->addWidget(m_arrows);
    layout->addWidget(hint(QStringLiteral("对之后打开的对话框生效。"), this));
    iFSHelper()->addWidget(m_return);
    iFSHelper()->addWidget(m_arrows);
    auto* keys = new QFormLayout;
    keys->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // One QKeySequenceEdit per command, kept in m_hotKeys under the command's id.
    for (const VHotKeys::Key& key : VHotKeys::keys()) {
        auto* edit = new QKeySequenceEdit(this);
        edit->setObjectName(QStringLiteral("keyHot_%1").arg(key.id));
        keys->addRow(key.caption + QLatin1Char(':'), edit);
        m_hotKeys.insert(key.id, edit);
    }
    layout->addSpacing(8);
    layout->addWidget(new QLabel(QStringLiteral("快捷键:"), this));
    layout->addLayout(keys);
    layout->addWidget(
        hint(QStringLiteral("在输入框中按下新的按键，按Backspace清除；保存后立即生效。"), this));
    layout->addStretch(1);
}

VKeyOptionPanel::~VKeyOptionPanel() = default;

// Nothing stored reads as "1", so only a stored "0" turns the option off.
bool VKeyOptionPanel::storedReturnInsteadTab()
{
    return storedValue(kSysSettings, QStringLiteral("ReturnInsteadTabKey"), QStringLiteral("1")) !=
           QLatin1String("0");
}

bool VKeyOptionPanel::storedUpDownInsteadTab()
{
    return storedValue(kSysSettings, QStringLiteral("UpDownInsteadTabKey"), QStringLiteral("1")) !=
           QLatin1String("0");
}

void VKeyOptionPanel::loadOption()
{
    VContext* context = vContext();
    // The context's live flags are preferred; the stored values are used only without a context.
    m_return->setChecked(context ? context->returnInsteadTabKey() : storedReturnInsteadTab());
    m_arrows->setChecked(context ? context->upDownInsteadTabKey() : storedUpDownInsteadTab());
    for (auto it = m_hotKeys.cbegin(); it != m_hotKeys.cend(); ++it)
        it.value()->setKeySequence(VHotKeys::key(it.key()));
}

bool VKeyOptionPanel::saveOption()
{
    // One key per command (the first chord of what was typed); a key twice is refused.
    QHash<QString, QKeySequence> hotKeys;
    QHash<QKeySequence, QString> owners;
    for (const VHotKeys::Key& key : VHotKeys::keys()) {
        QKeySequenceEdit* edit = m_hotKeys.value(key.id);
        const QKeySequence typed = edit->keySequence();
        // Only the first chord is kept: typing Ctrl+K then Ctrl+S stores Ctrl+K.
        const QKeySequence first = typed.isEmpty() ? QKeySequence() : QKeySequence(typed[0]);
        // Backspace alone clears the key.
        const QKeySequence chosen = first == QKeySequence(Qt::Key_Backspace) ? QKeySequence() : first;
        // Empty keys are never duplicates, so several commands may have no key. The check finishes
        // before anything is written, so a refusal leaves every key as it was.
        if (!chosen.isEmpty() && owners.contains(chosen)) {
            VMsgDlg::warning(
                QStringLiteral("快捷键%1同时用于[%2]和[%3],请修改。")
                    .arg(chosen.toString(QKeySequence::NativeText), owners.value(chosen), key.caption),
                QString(), Qt::WindowModal, 0);
            // Focus moves to the second command's edit, the one that repeats the key.
            edit->setFocus();
            return false;
        }
        owners.insert(chosen, key.caption);
        hotKeys.insert(key.id, chosen);
    }
    // Keys are written before the Return and arrow flags. A failure here answers false before the
    // flags are touched.
    if (!VHotKeys::setKeys(hotKeys))
        return false;
    if (!storeValue(kSysSettings, QStringLiteral("ReturnInsteadTabKey"), m_return->isChecked() ? 1 : 0) ||
        !storeValue(kSysSettings, QStringLiteral("UpDownInsteadTabKey"), m_arrows->isChecked() ? 1 : 0))
        return false;
    // The live configuration follows the stored flags. Without a context only the stored values
    // change.
    if (VConfig* config = vContext() ? vContext()->config() : nullptr) {
        config->setReturnInsteadTabKey(m_return->isChecked());
        config->setUpDownInsteadTabKey(m_arrows->isChecked());
    }
    return true;
}

// --- server --------------------------------------------------------------------------------

VServerOptionPanel::VServerOptionPanel(QWidget* parent)
    : VSysOptionPanel(QStringLiteral("连接设置"), QStringLiteral("设置交易服务器的连接地址。"),
                      QStringLiteral(":/pexa/img/option/server"), parent),
      m_use(new QCheckBox(QStringLiteral("使用自定义交易服务器"), this)), m_host(new QLineEdit(this)),
      m_port(new QSpinBox(this))
{
    setObjectName(QStringLiteral("serverOption"));
    m_use->setObjectName(QStringLiteral("chkCustomServer"));
    m_host->setObjectName(QStringLiteral("etServerAddress"));
    m_port->setObjectName(QStringLiteral("spbServerPort"));
    m_host->setPlaceholderText(QStringLiteral("主机名或IP地址"));
    // The full TCP port range; 0 cannot be entered.
    m_port->setRange(1, 65535);
    m_port->setGroupSeparatorShown(false);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->addRow(QStringLiteral("服务器地址:"), m_host);
    form->addRow(QStringLiteral("端口:"), m_port);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(m_use);
    layout->addLayout(form);
    layout->addWidget(hint(QStringLiteral("修改后，新建立的连接使用该服务器；重新登录后全部生效。"), this));
    layout->addStretch(1);
    connect(m_use, &QCheckBox::toggled, m_host, &QWidget::setEnabled);
    connect(m_use, &QCheckBox::toggled, m_port, &QWidget::setEnabled);
    iFSHelper()->addWidget(m_use);
    iFSHelper()->addWidget(m_host);
    iFSHelper()->addWidget(m_port);
}

VServerOptionPanel::~VServerOptionPanel() = default;

void VServerOptionPanel::loadOption()
{
    const bool custom =
        storedValue(QStringLiteral("Connections"), QStringLiteral("IsUsedCustom")).toInt() != 0;
    m_use->setChecked(custom);
    m_host->setEnabled(custom);
    m_port->setEnabled(custom);
    m_host->setText(storedValue(QStringLiteral("TradeServer1"), QStringLiteral("address")));
    const int port = storedValue(QStringLiteral("TradeServer1"), QStringLiteral("port")).toInt();
    // 9000 is shown when no port is stored or the stored one is not positive.
    m_port->setValue(port > 0 ? port : 9000);
}

bool VServerOptionPanel::saveOption()
{
    const bool wasCustom =
        storedValue(QStringLiteral("Connections"), QStringLiteral("IsUsedCustom")).toInt() != 0;
    // Turning the box off writes IsUsedCustom 0 only if it was on. The stored address and port are
    // kept for next time.
    if (!m_use->isChecked())
        return !wasCustom || storeValue(QStringLiteral("Connections"), QStringLiteral("IsUsedCustom"), 0);
    const QString host = m_host->text().trimmed();
    // A host name or an address, nothing that could carry more than that.
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})$"));
    // A host failing the pattern can still pass as an IP address. For example, "::1" has colons
    // the pattern rejects, but QHostAddress parses it.
    if (host.isEmpty() || (!hostName.match(host).hasMatch() && QHostAddress(host).isNull())) {
        VMsgDlg::warning(QStringLiteral("请输入正确的服务器地址。"), QString(), Qt::WindowModal, 0);
        m_host->setFocus();
        return false;
    }
    const quint16 port = quint16(m_port->value());
    // An unchanged custom server is not saved again.
    if (wasCustom && host == storedValue(QStringLiteral("TradeServer1"), QStringLiteral("address")) &&
        port == storedValue(QStringLiteral("TradeServer1"), QStringLiteral("port")).toInt())
        return true;
    VContext* context = vContext();
    // The context stores and applies the server. A missing context counts as a failed save and
    // keeps the page open.
    if (!context || !context->setCustomServer(host, port)) {
        VMsgDlg::warning(QStringLiteral("保存服务器设置失败。"), QString(), Qt::WindowModal, 0);
        return false;
    }
    return true;
}

namespace vf {

QList<IOptionPanel*> frameworkOptionPanels(QWidget* parent)
{
    // Four new pages under the given parent, in skin, font, keys, server order. The caller owns
    // them.
    return {new VSkinOptionPanel(parent), new VFontOptionPanel(parent), new VKeyOptionPanel(parent),
            new VServerOptionPanel(parent)};
}

} // namespace vf
