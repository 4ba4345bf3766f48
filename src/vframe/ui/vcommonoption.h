#pragma once
#include "widgets/vdialog.h"

#include <QList>
#include <functional>
#include <memory>

class IOptionPanel;
class QListWidget;
class QListWidgetItem;
class VCommonOptionPrivate;

// The options dialog: a list of pages on the left, the chosen page on the right under an
// information bar. Every page loads its settings on opening; OK saves all of them.
class VFRAME_EXPORT VCommonOption : public VDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(VCommonOption)
public:
    explicit VCommonOption(QWidget* parent = nullptr);
    ~VCommonOption() override;

    // Runs the dialog over the pages and answers its result; 0, and nothing shown, for no pages.
    // deletePanels: the pages are deleted and the list emptied afterwards.
    static int setOption(QWidget* parent, const QString& group, QList<IOptionPanel*>& panels,
                         bool deletePanels = false, int current = 0);

    // Pages that modules add to the system options (the framework's own come first).
    using PanelFactory = std::function<IOptionPanel*(QWidget* parent)>;
    static void registerPanel(const QString& id, PanelFactory factory);
    static void unregisterPanel(const QString& id);
    // The framework's pages followed by the registered ones, new and owned by the caller.
    static QList<IOptionPanel*> systemPanels(QWidget* parent = nullptr);
    // The system options dialog with every page.
    static int showSystemOptions(QWidget* parent, int current = 0);

    QListWidget* pageList() const;
    IOptionPanel* currentPanel() const;
    // Hooks for hosts and tests: the dialog just before it runs modally.
    using Hook = std::function<void(VCommonOption*)>;
    static void setHook(Hook hook);

protected:
    void openOption(const QString& group, const QList<IOptionPanel*>& panels, int current);
    bool saveOptions();
    void resetOptions();
    void setStyles();
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onOptionItemClicked(QListWidgetItem* item);
    void onBtnOkClicked();
    void onBtnCancelClicked();
    void onBtnResetClicked();

private:
    std::unique_ptr<VCommonOptionPrivate> const d;
};
