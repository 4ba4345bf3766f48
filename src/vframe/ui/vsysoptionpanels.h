#pragma once
// The framework's own pages of the system options: skin, system font, keys, trade server.
#include "ui/ioptionpanel.h"

#include <QHash>
#include <QKeySequence>
#include <QList>

class QCheckBox;
class QKeySequenceEdit;
class QComboBox;
class QFontComboBox;
class QLineEdit;
class QListWidget;
class QSpinBox;

// A framework page: its title, description and icon are fixed when it is made.
class VFRAME_TESTS_EXPORT VSysOptionPanel : public IOptionPanel
{
public:
    VSysOptionPanel(const QString& title, const QString& description, const QString& icon, QWidget* parent);
    QString panelTitle() override;
    QString panelDescription() override;
    QString iconResId() override;

private:
    const QString m_title;
    const QString m_description;
    const QString m_icon;
};

// The skins of the style libraries; a choice takes effect at once.
class VFRAME_TESTS_EXPORT VSkinOptionPanel : public VSysOptionPanel
{
    Q_OBJECT
    Q_DISABLE_COPY(VSkinOptionPanel)
public:
    explicit VSkinOptionPanel(QWidget* parent = nullptr);
    ~VSkinOptionPanel() override;
    QListWidget* styleList() const { return m_styles; }

public slots:
    void loadOption() override;
    bool saveOption() override;

private:
    void switchTo(const QString& name);
    QListWidget* m_styles;
    QString m_loaded;
};

// The application font: family and size ("SysSettings" "SysFontName"/"SysFontSize").
class VFRAME_TESTS_EXPORT VFontOptionPanel : public VSysOptionPanel
{
    Q_OBJECT
    Q_DISABLE_COPY(VFontOptionPanel)
public:
    explicit VFontOptionPanel(QWidget* parent = nullptr);
    ~VFontOptionPanel() override;
    QCheckBox* useFont() const { return m_use; }
    QFontComboBox* family() const { return m_family; }
    QSpinBox* size() const { return m_size; }

public slots:
    void loadOption() override;
    bool saveOption() override;

private:
    QCheckBox* m_use;
    QFontComboBox* m_family;
    QSpinBox* m_size;
};

// The workbench's hot keys, kept with the system options ("SysSettings" "HotKey_<id>"; an empty
// value: no key). Whoever uses them listens to changed().
class VFRAME_EXPORT VHotKeys : public QObject
{
    Q_OBJECT
public:
    struct Key
    {
        QString id;
        QString caption;
        QKeySequence defaultKey;
    };
    // buy (F1), sell (F2), cancel (F3), orders (F4).
    static QList<Key> keys();
    // The stored key of an id, its default when none was stored.
    static QKeySequence key(const QString& id);
    // Stores the keys of the ids given; changed() follows when one differs.
    static bool setKeys(const QHash<QString, QKeySequence>& keys);
    static VHotKeys* instance();

signals:
    void changed();
};

// Return and the arrow keys instead of Tab between the inputs of dialogs, and the hot keys.
class VFRAME_TESTS_EXPORT VKeyOptionPanel : public VSysOptionPanel
{
    Q_OBJECT
    Q_DISABLE_COPY(VKeyOptionPanel)
public:
    explicit VKeyOptionPanel(QWidget* parent = nullptr);
    ~VKeyOptionPanel() override;
    QCheckBox* returnKey() const { return m_return; }
    QCheckBox* arrowKeys() const { return m_arrows; }
    QKeySequenceEdit* hotKeyEdit(const QString& id) const { return m_hotKeys.value(id); }

    // The stored choices (default on), given to the dispatcher when the framework loads.
    static bool storedReturnInsteadTab();
    static bool storedUpDownInsteadTab();

public slots:
    void loadOption() override;
    bool saveOption() override;

private:
    QCheckBox* m_return;
    QCheckBox* m_arrows;
    QHash<QString, QKeySequenceEdit*> m_hotKeys;
};

// The user's own trade server instead of the delivered ones.
class VFRAME_TESTS_EXPORT VServerOptionPanel : public VSysOptionPanel
{
    Q_OBJECT
    Q_DISABLE_COPY(VServerOptionPanel)
public:
    explicit VServerOptionPanel(QWidget* parent = nullptr);
    ~VServerOptionPanel() override;
    QCheckBox* useCustom() const { return m_use; }
    QLineEdit* host() const { return m_host; }
    QSpinBox* port() const { return m_port; }

public slots:
    void loadOption() override;
    bool saveOption() override;

private:
    QCheckBox* m_use;
    QLineEdit* m_host;
    QSpinBox* m_port;
};

namespace vf {
// Switches the running style at once; false when it cannot be loaded.
bool applySkin(const QString& name);
// Re-applies the style with the user's system font (no family or size 0: the style's own).
void applySysFont(const QString& family, int size);
// New pages for skin, font, keys and server, owned by the caller.
QList<IOptionPanel*> frameworkOptionPanels(QWidget* parent = nullptr);
} // namespace vf
