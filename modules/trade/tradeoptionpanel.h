#pragma once
#include "ui/ioptionpanel.h"

class QCheckBox;

// The trade module's page of the options dialog: whether order entry asks before it sends.
class TradeOptionPanel : public IOptionPanel
{
    Q_OBJECT
    Q_DISABLE_COPY(TradeOptionPanel)
public:
    explicit TradeOptionPanel(QWidget* parent = nullptr);
    ~TradeOptionPanel() override;

public slots:
    QString panelTitle() override;
    QString panelDescription() override;
    void loadOption() override;
    bool saveOption() override;

private:
    QCheckBox* m_confirm;
};
