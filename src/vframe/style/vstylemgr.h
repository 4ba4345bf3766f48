#pragma once
#include "framework/vframeglobal.h"
#include "style/istyle.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPair>
#include <memory>

template <typename T> class VSingleton;
class QWidget;
class VStyleMgrPrivate;

// The visual style: loads one style library at a time from the style root, applies its
// application style sheet with the user's system font and answers its colour and string tables.
class VFRAME_EXPORT VStyleMgr : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VStyleMgr)
    // Readable by hosts that load the framework by name.
    Q_PROPERTY(QString activeStyleName READ activeStyleName)
    friend class VSingleton<VStyleMgr>;

public:
    // Creates the one instance on the first call; the first caller fixes the style root
    // ("AppRootPath" for an empty name, else "AppRootPath" + dir + "/").
    static VStyleMgr* createStyleMgr(const QString& dir);
    static VStyleMgr* instance();
    static void freeStyleMgr();

    QString styleRoot() const;
    // (style name, style file) of every configured style, in configuration order.
    QList<QPair<QString, QString>> styleList() const;
    IStyle* currentStyle() const;
    // The name the current style was switched to; empty when none or when taken by default.
    QString currentStyleName() const;
    // The configured name of the loaded style, also when it was taken by default; empty when none.
    QString activeStyleName() const;

    bool switchStyle(const QString& name);
    // Sets the sheet ":/pexa/qss/<name>" on the widget; a null widget applies the whole style.
    bool applyStyle(const QString& name, QWidget* widget);

    // The user's system font; re-applies the style when either value changes. Not persisted here.
    void setSysFontAndSize(const QString& family, int size);
    QString sysFontName() const;
    int sysFontSize() const;
    // The rule put before the application style sheet; empty without a chosen font.
    QString generalSysFontStyle() const;

    // Safe from any thread.
    QColor colorRes(const QString& key) const;
    QString strRes(const QString& key) const;
    // Overrides one entry until the next style is applied.
    void setStrRes(const QString& key, const QString& value);
    void setColorRes(const QString& key, const QColor& value);

signals:
    void onSystemStyleChanged();

private:
    explicit VStyleMgr(const QString& dir);
    ~VStyleMgr() override;
    IStyle* loadStyle(const QString& file);
    bool unloadStyle(bool final);
    // Keeps the name in the local database as the style of the next start.
    void rememberStyle(const QString& name);
    void readCustomColorRes();
    void readCustomStringRes();
    std::unique_ptr<VStyleMgrPrivate> const d;
};
