#pragma once
// The example module: one view that greets the user and hands a security code to whatever a
// link joins to its signal.
#include "components/vmodule.h"

#include <QVariantMap>

class QLabel;
class QLineEdit;

class HelloView : public IComponent
{
    Q_OBJECT
public:
    HelloView(QWidget* parent, const QString& comId, const QString& instanceName, VContext* context);

signals:
    // A security was chosen in the view. Carries stkid (QString, the security code), the keys
    // trade.entry's doSelectStock reads.
    void onStockSelected(const QVariantMap& stock);

public slots:
    // Shows a security chosen elsewhere. Reads stkid (QString).
    void doShowStock(const QVariantMap& stock);

private:
    void choose();

    QLabel* m_greeting = nullptr;
    QLineEdit* m_code = nullptr;
};

class HelloModule : public IModule
{
    Q_OBJECT
public:
    explicit HelloModule(VContext* context);

    IComponent* createComponent(QWidget* parent, const QString& comId, const QString& instanceName,
                                QMap<QString, QVariant>* params) override;
    void freeComponent(IComponent* component) override;

private:
    VContext* m_context = nullptr;
};
