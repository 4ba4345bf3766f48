/*
 * Loads one style library at a time from the style root and applies a resource style sheet with
 * the user's font rule put in front of it. It also keeps the colour and string tables that are
 * read from resources. switchStyle picks the configured file for a name, or the first entry if the
 * name is not found. loadStyle then releases the previous library and resolves the new one's entry
 * points. applyStyle rereads both tables, clears the pixmap cache, sets the application sheet and
 * font, and emits the change signal. The constructor runs this once with the name saved in the
 * local database, and the destructor writes the current name back before releasing the library.
 */
#include "style/vstylemgr.h"

#include "data/vlocaldb.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"
#include "framework/vconst.h"
#include "framework/vcorecontext.h"
#include "framework/vlogging.h"
#include "framework/vsingleton.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLibrary>
#include <QLineEdit>
#include <QPalette>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QPointer>
#include <QReadWriteLock>
#include <QTextEdit>
#include <QWidget>

namespace {
// Group and keys in the local database; the saved style name, font family and font size all live
// in this one group.
const QString kSettings = QStringLiteral("SysSettings");
const QString kDefaultStyle = QStringLiteral("DefaultStyleName");
const QString kFontName = QStringLiteral("SysFontName");
const QString kFontSize = QStringLiteral("SysFontSize");

// "name=value" lines; a line with other than exactly one "=" or an empty side is skipped.
template <typename T, typename Parse>
void parseTable(const QString& text, QHash<QString, T>& table, Parse parse)
{
    // The table is cleared first, so it holds only this text's entries; for a duplicate key the
    // later line wins because insert replaces.
    table.clear();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Example: " accent = #336699 " becomes key "accent" and value "#336699"; "a=b=c" splits
        // into three parts and a blank line into one, so both are dropped.
        const QStringList parts = line.trimmed().split(QLatin1Char('='));
        if (parts.size() != 2)
            continue;
        const QString key = parts.at(0).trimmed();
        const QString value = parts.at(1).trimmed();
        if (key.isEmpty() || value.isEmpty())
            continue;
        // parse turns the trimmed text into T; for colours an unreadable name is still stored, as
        // an invalid QColor.
        table.insert(key, parse(value));
    }
}
// A sheet's text colour is also the hint colour of an empty edit, so a hint reads like typed
// text; sheets cannot name a hint colour. Each text entry gets the skin's "placeholder" colour
// once the sheet has polished it (again after every switch).
class PlaceholderTint : public QObject
{
public:
    // The filter goes on the application only when it is a QApplication; otherwise no polish or
    // style-change events ever reach it.
    PlaceholderTint()
    {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            qApp->installEventFilter(this);
    }

    // The colour is stored before anything is queued, so the queued per-widget tints and the full
    // pass below both use it; an invalid colour makes every tint return at once.
    void setColor(const QColor& color)
    {
        m_color = color;
        // Widgets polished before this switch are tinted once the switch has run.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Walks every widget; tint itself skips anything that is not a line, text or
                // plain-text edit.
                for (QWidget* w : QApplication::allWidgets())
                    tint(w);
            },
            Qt::QueuedConnection);
    }

protected:
    // Returns false in every case, so no event is consumed; it only schedules a tint for text
    // entries on polish or style change while a valid colour is set.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Polish || type == QEvent::StyleChange) && m_color.isValid() &&
            isTextEntry(watched)) {
            // The sheet sets the palette after these events: tint once it is done.
            QPointer<QWidget> w = static_cast<QWidget*>(watched);
            // The QPointer becomes null if the widget is destroyed before the queued call runs,
            // and tint returns on a null widget.
            QMetaObject::invokeMethod(
                this, [this, w] { tint(w); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    static bool isTextEntry(QObject* o)
    {
        return qobject_cast<QLineEdit*>(o) || qobject_cast<QTextEdit*>(o) || qobject_cast<QPlainTextEdit*>(o);
    }

    // Only the placeholder role is set, in every colour group, so the rest of the palette stays as
    // the sheet made it.
    void tint(QWidget* w)
    {
        if (!w || !m_color.isValid() || !isTextEntry(w))
            return;
        QPalette palette = w->palette();
        // An already tinted widget is skipped, because the full pass and the per-widget events can
        // both reach the same widget; this avoids a needless setPalette.
        if (palette.color(QPalette::Active, QPalette::PlaceholderText) == m_color)
            return;
        palette.setColor(QPalette::PlaceholderText, m_color);
        w->setPalette(palette);
    }

    // Stays invalid until an applied style supplies a "placeholder" colour.
    QColor m_color;
};

} // namespace

// State of the single manager; only colors and strings are guarded by lock, and the other fields
// are read and written without it.
class VStyleMgrPrivate
{
public:
    // Always ends in '/', so a style file name is appended directly.
    QString root;
    QList<SysStyleItem> styles;
    // library, style, loadFn and unloadFn are set together by loadStyle and cleared together once
    // unloadStyle has released the library.
    QLibrary* library = nullptr;
    IStyle* style = nullptr;
    VLoadStyleFn loadFn = nullptr;
    VUnloadStyleFn unloadFn = nullptr;
    // currentName is the name given to the last successful switch; activeName is the configured
    // name actually loaded. Example: switchStyle("") with entries A then B leaves currentName
    // empty and activeName "A".
    QString currentName;
    QString activeName;
    QString fontName;
    // 0 means no size was chosen; only stored values above 4 are taken from the database.
    int fontSize = 0;
    // The application font seen at construction, restored whenever no font is chosen.
    QFont startFont;
    PlaceholderTint tint;

    mutable QReadWriteLock lock;
    QHash<QString, QColor> colors;
    QHash<QString, QString> strings;
};

VStyleMgr* VStyleMgr::createStyleMgr(const QString& dir)
{
    return VSingleton<VStyleMgr>::create(dir);
}

VStyleMgr* VStyleMgr::instance()
{
    return VSingleton<VStyleMgr>::instance();
}

void VStyleMgr::freeStyleMgr()
{
    VSingleton<VStyleMgr>::destroy();
}

VStyleMgr::VStyleMgr(const QString& dir) : QObject(nullptr), d(new VStyleMgrPrivate)
{
    // The constructor's own switch already answers through instance().
    VSingleton<VStyleMgr>::adopt(this);
    // The root is AppRootPath from the core context, or the executable's folder when that is
    // empty; e.g. root "/opt/app/" with dir "skins" gives "/opt/app/skins/".
    VCoreContext* context = vCore();
    QString root = context ? context->sysVars(QStringLiteral("AppRootPath")).toString() : QString();
    if (root.isEmpty())
        root = QDir::cleanPath(QCoreApplication::applicationDirPath()) + QLatin1Char('/');
    d->root = dir.isEmpty() ? root : root + dir + QLatin1Char('/');
    d->startFont = QApplication::font();
    qCDebug(lcStyle).noquote()
        << QStringLiteral("操作系统字体:%1, %2").arg(d->startFont.family()).arg(d->startFont.pointSize());

    VConfig* config = context ? context->config() : nullptr;
    VSystemDb* systemDb = config ? config->cfgSystemDb() : nullptr;
    // Without a system database or its style list, no library is loaded and no switch runs, so
    // currentStyle() stays null.
    if (!systemDb || !systemDb->getStyles(d->styles)) {
        qCCritical(lcStyle).noquote()
            << QStringLiteral("获取系统样式列表失败：") + (systemDb ? systemDb->lastError() : QString());
        d->styles.clear();
        return;
    }
    if (d->styles.isEmpty()) {
        qCCritical(lcStyle).noquote() << QStringLiteral("没有配置系统样式，请检查Systemdb.db配置。");
        return;
    }
    for (const SysStyleItem& item : qAsConst(d->styles))
        qCDebug(lcStyle).noquote() << QStringLiteral("styleName=%1;styleFile=%2;isDefault=%3")
                                          .arg(item.styleName, item.styleFile)
                                          .arg(item.isDefault ? 1 : 0);

    QString defaultName;
    // config is non-null here because systemDb was obtained through it.
    if (VLocalDb* localDb = config->cfgLocalDb()) {
        d->fontName = localDb->getGroupValue(kSettings, kFontName);
        const int size = localDb->getGroupValue(kSettings, kFontSize).toInt();
        // Example: a stored "9" keeps 9, while "3", an empty value or non-numeric text (toInt
        // gives 0) all become 0, meaning no chosen size.
        d->fontSize = size > 4 ? size : 0;
        defaultName = localDb->getGroupValue(kSettings, kDefaultStyle);
    }
    // An empty or unknown saved name falls back inside switchStyle to the first configured style.
    switchStyle(defaultName);
}

VStyleMgr::~VStyleMgr()
{
    // An empty currentName, meaning no switch happened or a default was taken for an empty name,
    // writes nothing.
    if (!d->currentName.isEmpty()) {
        // The configuration may already be gone at unload: the local database is opened on its own.
        VLocalDb db(vc::CFG_PATH);
        if (!db.openDatabase() || !db.setGroupValue(kSettings, kDefaultStyle, d->currentName))
            qCDebug(lcStyle).noquote() << db.lastError();
    }
    // With final set, a library that refuses to unload is still dropped rather than asked for a
    // new style object.
    unloadStyle(true);
}

QString VStyleMgr::styleRoot() const
{
    return d->root;
}

QList<QPair<QString, QString>> VStyleMgr::styleList() const
{
    QList<QPair<QString, QString>> list;
    for (const SysStyleItem& item : qAsConst(d->styles))
        list.append(qMakePair(item.styleName, item.styleFile));
    return list;
}

IStyle* VStyleMgr::currentStyle() const
{
    return d->style;
}

QString VStyleMgr::currentStyleName() const
{
    return d->currentName;
}

QString VStyleMgr::activeStyleName() const
{
    // Empty while no style object is held, even if activeName still has a value.
    return d->style ? d->activeName : QString();
}

bool VStyleMgr::switchStyle(const QString& name)
{
    // Repeating the current non-empty name succeeds without reloading; an empty name always goes
    // through the lookup.
    if (!d->currentName.isEmpty() && d->currentName == name)
        return true;
    QString file;
    QString shownName = name;
    for (const SysStyleItem& item : qAsConst(d->styles)) {
        if (item.styleName == name) {
            file = item.styleFile;
            break;
        }
    }
    // An unknown name, or one whose entry has no file, falls back to the first configured entry,
    // and shownName then differs from name.
    if (file.isEmpty() && !d->styles.isEmpty()) {
        shownName = d->styles.first().styleName;
        file = d->styles.first().styleFile;
    }
    // Reached only when no styles are configured or the first entry has no file.
    if (file.isEmpty()) {
        qCCritical(lcStyle).noquote() << QStringLiteral("切换系统样式[%1]失败:样式文件不存在").arg(shownName);
        return false;
    }
    const QString previousName = d->currentName;
    const QString previousActive = d->activeName;
    // Whoever hears of the change (menus, the host) asks for the new name.
    d->currentName = name;
    d->activeName = shownName;
    // loadStyle releases the previous library before loading the new one. If the new library then
    // fails, currentStyle() is null afterwards even though the names are restored below.
    const bool loaded = loadStyle(file);
    if (loaded && applyStyle(QString(), nullptr)) {
        // The user's choice lasts from now on, not only once the manager goes away.
        if (shownName == name && !name.isEmpty())
            rememberStyle(name);
        return true;
    }
    // Restoring the names keeps currentStyleName() and activeStyleName() pointing at the previous
    // style for anyone who asks.
    d->currentName = previousName;
    d->activeName = previousActive;
    qCDebug(lcStyle).noquote() << QStringLiteral("切换系统样式到[%1]失败.").arg(shownName);
    return false;
}

void VStyleMgr::rememberStyle(const QString& name)
{
    // Does nothing without a local database, and skips the write when the stored value already
    // equals the name.
    VCoreContext* context = vCore();
    VLocalDb* db = context && context->config() ? context->config()->cfgLocalDb() : nullptr;
    if (!db || db->getGroupValue(kSettings, kDefaultStyle) == name)
        return;
    if (!db->setGroupValue(kSettings, kDefaultStyle, name))
        qCCritical(lcStyle).noquote() << QStringLiteral("保存界面风格[%1]失败:%2").arg(name, db->lastError());
}

IStyle* VStyleMgr::loadStyle(const QString& file)
{
    // The previous library must be gone first; if it could not be unloaded, the new one is not
    // loaded and null is returned.
    if (!unloadStyle(false))
        return nullptr;
    // file is relative to the style root; e.g. root "/opt/app/skins/" and file "blue.so" load
    // "/opt/app/skins/blue.so".
    const QString path = d->root + file;
    auto* library = new QLibrary(path);
    if (!library->load()) {
        qCCritical(lcStyle).noquote()
            << QStringLiteral("加载样式库<%1>失败:%2").arg(path, library->errorString());
        delete library;
        return nullptr;
    }
    // Both entry points are required, because VUnloadStyle is needed later to release the object
    // that VLoadStyle returns.
    auto loadFn = reinterpret_cast<VLoadStyleFn>(library->resolve("VLoadStyle"));
    auto unloadFn = reinterpret_cast<VUnloadStyleFn>(library->resolve("VUnloadStyle"));
    IStyle* style = nullptr;
    if (!loadFn || !unloadFn) {
        qCCritical(lcStyle).noquote() << QStringLiteral("加载样式库<%1>失败:没有实现样式接口").arg(path);
    } else if (!(style = loadFn())) {
        qCCritical(lcStyle).noquote() << QStringLiteral("加载样式库<%1>失败:无效的样式库").arg(path);
    }
    // Any failure unloads and deletes the new library, and the manager's fields keep the null
    // values unloadStyle left.
    if (!style) {
        library->unload();
        delete library;
        return nullptr;
    }
    // Only a library that produced a style object is kept.
    d->library = library;
    d->style = style;
    d->loadFn = loadFn;
    d->unloadFn = unloadFn;
    return style;
}

bool VStyleMgr::unloadStyle(bool final)
{
    // Nothing loaded counts as success, so the first load goes ahead.
    if (!d->style)
        return true;
    // The style object goes back to the library's own release function before the library itself
    // is unloaded.
    d->unloadFn(d->style);
    d->style = nullptr;
    // A successful unload clears all four fields, which returns the manager to its empty state.
    if (d->library->unload()) {
        delete d->library;
        d->library = nullptr;
        d->loadFn = nullptr;
        d->unloadFn = nullptr;
        return true;
    }
    const QString path = d->library->fileName();
    // When not final, the library is still loaded, so its loader is called again to give the
    // manager a usable style object; the false result makes loadStyle refuse the switch.
    if (!final) {
        d->style = d->loadFn();
        if (!d->style)
            qCCritical(lcStyle).noquote() << QStringLiteral("重新获取样式对象<%1>失败失败").arg(path);
    } else {
        // When final, the QLibrary object is deleted without unloading, and QLibrary's destructor
        // does not unload the library.
        delete d->library;
        d->library = nullptr;
        d->loadFn = nullptr;
        d->unloadFn = nullptr;
    }
    qCCritical(lcStyle).noquote() << QStringLiteral("卸载样式库<%1>失败").arg(path);
    return false;
}

bool VStyleMgr::applyStyle(const QString& name, QWidget* widget)
{
    if (!d->style) {
        qCCritical(lcStyle).noquote() << QStringLiteral("当前样式对象为空");
        return false;
    }
    // With a widget, only that widget's sheet changes; e.g. name "dialog" reads
    // ":/pexa/qss/dialog", and the tables, font and signal are left alone.
    if (widget) {
        QFile file(QStringLiteral(":/pexa/qss/") + name);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            qCCritical(lcStyle).noquote() << QStringLiteral("设置样式文件<%1>失败").arg(file.fileName());
            return false;
        }
        widget->setStyleSheet(QString::fromUtf8(file.readAll()));
        return true;
    }
    // The whole style always reads this one resource sheet; name is used only in the log.
    QFile file(QStringLiteral(":/pexa/qss/pexa"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCDebug(lcStyle).noquote() << QStringLiteral("应用系统样式<%1>失败").arg(name);
        return false;
    }
    // The tables are reread before the sheet and tint so that colorRes("placeholder") already
    // answers from the new data; this also drops earlier setStrRes and setColorRes entries.
    readCustomColorRes();
    readCustomStringRes();
    // Images of the same path now come from another library: nothing cached may outlive the switch.
    QPixmapCache::clear();
    // Without widgets (a scripted run) there is no sheet to set, only the tables.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // The font rule goes first, so the rules of the skin's sheet come after it.
        app->setStyleSheet(generalSysFontStyle() + QString::fromUtf8(file.readAll()));
        // A missing "placeholder" entry gives an invalid colour, which leaves text entries
        // untinted.
        d->tint.setColor(colorRes(QStringLiteral("placeholder")));
        // No family, or a size below 1, restores the font captured at construction, so clearing
        // the choice returns to the system font.
        if (d->fontName.isEmpty() || d->fontSize < 1) {
            QApplication::setFont(d->startFont);
        } else {
            QFont font = QApplication::font();
            font.setFamily(d->fontName);
            font.setPointSize(d->fontSize);
            QApplication::setFont(font);
        }
    }
    // Emitted even without widgets, once the tables are in place.
    emit onSystemStyleChanged();
    qCDebug(lcStyle).noquote() << QStringLiteral("应用系统样式<%1>完成").arg(name);
    return true;
}

void VStyleMgr::setSysFontAndSize(const QString& family, int size)
{
    // An unchanged pair does nothing; a change made while no style is loaded is only stored and
    // takes effect at the next applyStyle.
    if (family == d->fontName && size == d->fontSize)
        return;
    d->fontName = family;
    d->fontSize = size;
    if (d->style)
        applyStyle(d->style->styleId(), nullptr);
}

QString VStyleMgr::sysFontName() const
{
    return d->fontName;
}

int VStyleMgr::sysFontSize() const
{
    return d->fontSize;
}

QString VStyleMgr::generalSysFontStyle() const
{
    // Example: family "Arial" with size 10 gives *{font:10pt "Arial"}; an empty family or size 0
    // gives no rule.
    if (d->fontName.isEmpty() || d->fontSize == 0)
        return QString();
    return QStringLiteral("*{font:%1pt \"%2\"}").arg(d->fontSize).arg(d->fontName);
}

void VStyleMgr::readCustomColorRes()
{
    QFile file(QStringLiteral(":/pexa/colorres"));
    // The write lock covers reading and parsing, so readers see either the old table or the whole
    // new one; if the resource cannot be opened, the old table stays.
    QWriteLocker lock(&d->lock);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCDebug(lcStyle).noquote() << QStringLiteral("加载颜色资源文件失败");
        return;
    }
    parseTable(QString::fromUtf8(file.readAll()), d->colors,
               [](const QString& value) { return QColor(value); });
}

void VStyleMgr::readCustomStringRes()
{
    QFile file(QStringLiteral(":/pexa/strres"));
    // Works like the colour table, with values kept as text; a resource that cannot be opened
    // leaves the old table.
    QWriteLocker lock(&d->lock);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCDebug(lcStyle).noquote() << QStringLiteral("加载字符资源文件失败");
        return;
    }
    parseTable(QString::fromUtf8(file.readAll()), d->strings, [](const QString& value) { return value; });
}

QColor VStyleMgr::colorRes(const QString& key) const
{
    QReadLocker lock(&d->lock);
    // A missing key gives an invalid QColor.
    return d->colors.value(key);
}

QString VStyleMgr::strRes(const QString& key) const
{
    QReadLocker lock(&d->lock);
    // A missing key gives an empty string.
    return d->strings.value(key);
}

void VStyleMgr::setStrRes(const QString& key, const QString& value)
{
    QWriteLocker lock(&d->lock);
    d->strings.insert(key, value);
}

void VStyleMgr::setColorRes(const QString& key, const QColor& value)
{
    QWriteLocker lock(&d->lock);
    d->colors.insert(key, value);
}
