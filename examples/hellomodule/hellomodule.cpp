/*
 * Builds one view when asked for component id hello.view and returns null for any other id; the
 * view greets the context's user id and holds a line edit for a security code. Pressing Enter
 * emits onStockSelected carrying the trimmed code as stkid, and doShowStock writes a received
 * stkid back into the edit. The view registers both by signature string so links can join them,
 * and freeComponent deletes what createComponent returned.
 */
#include "hellomodule.h"

#include "components/vcontext.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

HelloView::HelloView(QWidget* parent, const QString& comId, const QString& instanceName, VContext* context)
    : IComponent(parent, comId, instanceName)
{
    m_greeting = new QLabel(this);
    m_greeting->setObjectName(QStringLiteral("greeting"));
    // Without a context the greeting is shown with an empty user.
    const QString user = context ? QString::number(context->userId()) : QString();
    m_greeting->setText(QStringLiteral("你好, %1").arg(user));
    m_code = new QLineEdit(this);
    m_code->setObjectName(QStringLiteral("code"));
    m_code->setPlaceholderText(QStringLiteral("证券代码"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_greeting);
    layout->addWidget(m_code);
    layout->addStretch();
    connect(m_code, &QLineEdit::returnPressed, this, &HelloView::choose);

    // What links may join: the names in module.json's "links" are these.
    registSignal(QStringLiteral("onStockSelected(QVariantMap)"), QString(), QStringLiteral("选中证券"));
    registSlot(QStringLiteral("doShowStock(QVariantMap)"), QString(), QStringLiteral("显示证券"));
}

void HelloView::doShowStock(const QVariantMap& stock)
{
    // A map without stkid clears the edit, since a missing value converts to an empty string.
    m_code->setText(stock.value(QStringLiteral("stkid")).toString());
}

void HelloView::choose()
{
    const QString code = m_code->text().trimmed();
    // Blank or whitespace-only input emits nothing.
    if (!code.isEmpty())
        emit onStockSelected({{QStringLiteral("stkid"), code}});
}

HelloModule::HelloModule(VContext* context) : IModule(nullptr), m_context(context) {}

IComponent* HelloModule::createComponent(QWidget* parent, const QString& comId, const QString& instanceName,
                                         QMap<QString, QVariant>*)
{
    // The params map is not read, and no view is made for other ids.
    if (comId == QLatin1String("hello.view"))
        return new HelloView(parent, comId, instanceName, m_context);
    return nullptr;
}

void HelloModule::freeComponent(IComponent* component)
{
    delete component;
}

VFRAME_DECLARE_MODULE(HelloModule);
