#pragma once
#include "framework/vframeglobal.h"

#include <QFrame>
#include <QString>

template <class T> class VFocusSwitchHelper;

// One page of the options dialog: it loads its settings into its widgets and stores them back.
class VFRAME_EXPORT IOptionPanel : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY(IOptionPanel)
public:
    explicit IOptionPanel(QWidget* parent = nullptr);
    ~IOptionPanel() override;

    QString optionGroup() const;
    void setOptionGroup(const QString& group);
    // Return and arrow keys between the page's inputs, as the user configured them.
    VFocusSwitchHelper<IOptionPanel>* iFSHelper() const;

public slots:
    virtual QString panelTitle() = 0;
    virtual QString panelDescription() = 0;
    virtual QString iconResId();
    virtual void loadOption() = 0;
    // False when the page's values are invalid or cannot be stored.
    virtual bool saveOption() = 0;
    virtual bool saveToDefaultOption();

private:
    template <class T> friend class VFocusSwitchHelper;
    QString m_optionGroup;
    VFocusSwitchHelper<IOptionPanel>* m_fsHelper;
};
