/*
 * A modal dialog that asks for one value: text, an integer, a decimal, a date or a choice from a
 * list. The constructor builds a panel holding an optional hint and one input widget chosen by
 * InputType, above OK and cancel buttons. The static run makes the box, lets a setup function set
 * limits or items, applies the default, runs it and reads the value back on acceptance; the typed
 * helpers wrap run and convert the QVariant. A process-wide hook, guarded by a mutex, can answer
 * in place of the dialog. getValue gives dates as yyyyMMdd digits in an int.
 */
#include "widgets/vinputbox.h"

#include "style/vstylemgr.h"

#include "data/vdatadict.h"
#include "datawidgets/vcombobox.h"
#include "datawidgets/vedit.h"
#include "datawidgets/vpanel.h"
#include "framework/vcorecontext.h"
#include "framework/vfunc.h"
#include "framework/vlogging.h"
#include "widgets/vfocusswitchhelper.h"
#include "widgets/vmsgdlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

namespace {

// Used both as the panel's layout margin and in setInputWidgetWidth's size sum, so the two stay in
// step.
constexpr int kPanelMargin = 24;
constexpr int kDefaultInputWidth = 240;

// Built lazily by Q_GLOBAL_STATIC; the mutex guards hook, which setHook may change from any
// thread.
struct InputHookState
{
    QMutex mutex;
    VInputBox::Hook hook;
};
Q_GLOBAL_STATIC(InputHookState, inputHookState)

QDate dateOf(const QVariant& value)
{
    // A value that does not convert to an int gives an invalid QDate, which every caller takes as
    // "leave the date as it is".
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok ? vf::intToDate(n) : QDate();
}

} // namespace

class VInputBoxPrivate
{
public:
    VInputBox::InputType type = VInputBox::InputText;
    bool allowNull = false;
    QLabel* hint = nullptr;
    QWidget* input = nullptr;
    QFrame* buttonPanel = nullptr;
    QPushButton* okBtn = nullptr;
    QPushButton* cancelBtn = nullptr;

    // Each accessor is null unless input is of that class, which is how the setters below skip
    // types they don't apply to.
    QLineEdit* edit() const { return qobject_cast<QLineEdit*>(input); }
    QSpinBox* spin() const { return qobject_cast<QSpinBox*>(input); }
    QDoubleSpinBox* dspin() const { return qobject_cast<QDoubleSpinBox*>(input); }
    QDateEdit* date() const { return qobject_cast<QDateEdit*>(input); }
    QComboBox* combo() const { return qobject_cast<QComboBox*>(input); }
};

VInputBox::VInputBox(InputType type, QWidget* parent, bool withHint)
    : VDialog(parent, 0, 2), d(new VInputBoxPrivate)
{
    d->type = type;
    setObjectName(QStringLiteral("input-box"));
    setWindowIcon(QIcon(QStringLiteral(":/pexa/img/icon/edit")));
    if (VStyleMgr* styles = VStyleMgr::instance())
        connect(styles, &VStyleMgr::onSystemStyleChanged, this,
                [this] { setWindowIcon(QIcon(QStringLiteral(":/pexa/img/icon/edit"))); });

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    auto* panel = new VPanel(this);
    panel->setObjectName(QStringLiteral("input-panel"));
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
    panelLayout->setSpacing(6);
    if (withHint) {
        d->hint = new QLabel(panel);
        d->hint->setObjectName(QStringLiteral("input-label"));
        d->hint->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        panelLayout->addWidget(d->hint);
    }
    // Each InputType gets its own widget class, so the accessors can tell the types apart later.
    switch (type) {
    case InputText:
        d->input = new VEdit(panel);
        break;
    case InputInt:
        d->input = new QSpinBox(panel);
        break;
    case InputFloat:
        d->input = new QDoubleSpinBox(panel);
        break;
    case InputDate: {
        auto* date = new QDateEdit(panel);
        date->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
        date->setCalendarPopup(true);
        // Today is the starting date unless setDefaultValue later brings a valid one.
        date->setDate(QDate::currentDate());
        d->input = date;
        break;
    }
    case InputSelect:
        d->input = new VComboBox(panel);
        break;
    }
    d->input->setObjectName(QStringLiteral("input"));
    d->input->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    panelLayout->addWidget(d->input);
    main->addWidget(panel);

    d->buttonPanel = new VPanel(this);
    d->buttonPanel->setObjectName(QStringLiteral("pnlButton"));
    auto* bar = new QHBoxLayout(d->buttonPanel);
    bar->setContentsMargins(8, 8, 8, 8);
    bar->setSpacing(8);
    // The expanding spacer pushes the buttons to the right.
    bar->addSpacerItem(new QSpacerItem(8, 8, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto makeButton = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, d->buttonPanel);
        b->setObjectName(QLatin1String(name));
        b->setFixedWidth(75);
        // With no default or auto-default button, QDialog presses no button on Return; Return in
        // the value is handled by eventFilter, which validates first.
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };
    d->okBtn = makeButton("ok-btn", QStringLiteral("确定"));
    d->cancelBtn = makeButton("cancel-btn", QStringLiteral("取消"));
    bar->addWidget(d->okBtn);
    bar->addWidget(d->cancelBtn);
    main->addWidget(d->buttonPanel);
    // OK goes through the empty-value check, while cancel rejects at once.
    connect(d->okBtn, &QPushButton::clicked, this, &VInputBox::doOkButtonClicked);
    connect(d->cancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    iFSHelper()->addWidget(d->input);
    iFSHelper()->addWidget(d->okBtn);
    iFSHelper()->addWidget(d->cancelBtn);
    // Installed after the focus helper, so asked first: the value is the box's last field, and
    // Return there submits even where Return is set to move on like Tab.
    d->input->installEventFilter(this);
    // This sets the starting size; the helpers call it again with the caller's width.
    setInputWidgetWidth(kDefaultInputWidth);
    d->input->setFocus();
}

VInputBox::~VInputBox() = default;

VInputBox::InputType VInputBox::inputType() const
{
    return d->type;
}

QVariant VInputBox::getValue() const
{
    switch (d->type) {
    case InputText:
        return d->edit()->text();
    case InputInt:
        return d->spin()->value();
    case InputFloat:
        return d->dspin()->value();
    case InputDate:
        // For example, a date shown as 2001/02/03 comes back as the int 20010203.
        return d->date()->date().toString(QStringLiteral("yyyyMMdd")).toInt();
    case InputSelect:
        // With no current item this is an invalid QVariant, which doOkButtonClicked refuses unless
        // allowNull is set.
        return d->combo()->currentData();
    }
    return QVariant();
}

void VInputBox::setHintText(const QString& text)
{
    if (d->hint)
        d->hint->setText(text);
}

void VInputBox::setAllowNull(bool allow)
{
    d->allowNull = allow;
}

void VInputBox::setTextLength(int length)
{
    // A length of 0 or less leaves the current limit unchanged.
    if (d->edit() && length > 0)
        d->edit()->setMaxLength(length);
}

void VInputBox::setDecimals(int decimals)
{
    if (d->dspin() && decimals >= 0)
        d->dspin()->setDecimals(decimals);
}

void VInputBox::setMinValue(const QVariant& value)
{
    bool ok = false;
    // A value that does not convert is ignored, and the input types without a minimum ignore the
    // call.
    if (d->spin()) {
        const int v = value.toInt(&ok);
        if (ok)
            d->spin()->setMinimum(v);
    } else if (d->dspin()) {
        const double v = value.toDouble(&ok);
        if (ok)
            d->dspin()->setMinimum(v);
    } else if (d->date()) {
        const QDate date = dateOf(value);
        if (date.isValid())
            d->date()->setMinimumDate(date);
    }
}

void VInputBox::setMaxValue(const QVariant& value)
{
    bool ok = false;
    if (d->spin()) {
        const int v = value.toInt(&ok);
        if (ok)
            d->spin()->setMaximum(v);
    } else if (d->dspin()) {
        const double v = value.toDouble(&ok);
        if (ok)
            d->dspin()->setMaximum(v);
    } else if (d->date()) {
        const QDate date = dateOf(value);
        if (date.isValid())
            d->date()->setMaximumDate(date);
    }
}

void VInputBox::setSingleStep(const QVariant& value)
{
    bool ok = false;
    if (d->spin()) {
        const int v = value.toInt(&ok);
        // Only positive steps are taken.
        if (ok && v > 0)
            d->spin()->setSingleStep(v);
    } else if (d->dspin()) {
        const double v = value.toDouble(&ok);
        if (ok && v > 0)
            d->dspin()->setSingleStep(v);
    }
}

void VInputBox::setDefaultValue(const QVariant& value)
{
    switch (d->type) {
    case InputText:
        d->edit()->setText(value.toString());
        break;
    case InputInt:
        // An unconvertible value becomes 0, and the spin box clamps any value to its current
        // range.
        d->spin()->setValue(value.toInt());
        break;
    case InputFloat:
        d->dspin()->setValue(value.toDouble());
        break;
    case InputDate: {
        const QDate date = dateOf(value);
        if (date.isValid())
            d->date()->setDate(date);
        break;
    }
    case InputSelect: {
        // Looks for an exact data match first.
        int index = d->combo()->findData(value);
        // Codes from the dictionary are strings; callers often hold them as numbers or characters.
        if (index < 0 && value.isValid())
            index = d->combo()->findData(value.toString());
        if (index >= 0)
            d->combo()->setCurrentIndex(index);
        break;
    }
    }
}

void VInputBox::setComboxItems(const QString& dictItem)
{
    auto* combo = qobject_cast<VComboBox*>(d->input);
    if (!combo)
        return;
    // Items already present are replaced, not added to.
    combo->clear();
    VCoreContext* context = vCore();
    combo->installDataItem(context ? context->dataDict() : nullptr, dictItem);
}

void VInputBox::setComboxItems(const QMap<QString, QVariant>& items)
{
    QComboBox* combo = d->combo();
    if (!combo)
        return;
    combo->clear();
    // A QMap iterates in key order, so the items appear sorted by their shown text, each carrying
    // its value as data.
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        combo->addItem(it.key(), it.value());
}

void VInputBox::setInputWidgetWidth(int width)
{
    // With a 2-pixel border and a width of 240, frame is 26 and total is 292. A width of 0 or less
    // falls back to 240, giving 292 as well.
    const int frame = winBorderWidth() + kPanelMargin;
    int total = width + 2 * frame;
    if (total <= 2 * frame)
        total = kDefaultInputWidth + 2 * frame;
    if (total <= 0)
        total = 120;
    // The height is the title bar, the frame on both sides and the button row; the value panel
    // gets only what minimumSizeHint adds.
    const int height = winTitleBarHeight() + 2 * frame + d->buttonPanel->sizeHint().height();
    // The layout's minimum wins where the hint and input need more room.
    resize(QSize(total, height).expandedTo(minimumSizeHint()));
}

bool VInputBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == d->input && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Shift, Ctrl or Alt with Return pass through; only the keypad flag is allowed along with
        // it.
        if (isReturn && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // A spin box takes what was typed in as its value on Return.
            if (auto* spin = qobject_cast<QAbstractSpinBox*>(d->input))
                spin->interpretText();
            doOkButtonClicked();
            // The key is consumed here, so the focus helper never sees it.
            return true;
        }
    }
    return VDialog::eventFilter(watched, event);
}

void VInputBox::doOkButtonClicked()
{
    if (!d->allowNull) {
        const QVariant value = getValue();
        // Numbers and dates always turn into non-empty text, so in practice this catches empty
        // text and an empty selection.
        if (!value.isValid() || value.isNull() || value.toString().isEmpty()) {
            VMsgDlg::info(QStringLiteral("输入数据不能为空,请输入"), QString(), Qt::WindowModal, 0);
            // The dialog stays open, with focus back on the value.
            d->input->setFocus();
            return;
        }
    }
    accept();
}

bool VInputBox::run(InputType type, QWidget* parent, const QString& title, const QString& hint,
                    QVariant* value, const std::function<void(VInputBox*)>& setup)
{
    Hook hook;
    {
        QMutexLocker lock(&inputHookState()->mutex);
        // The hook is copied and called after the lock is released, so a hook that calls setHook
        // cannot deadlock on the mutex.
        hook = inputHookState()->hook;
    }
    if (hook)
        return hook(type, title, value);
    // Only the GUI thread can ask the user; elsewhere the question counts as cancelled.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        qCWarning(lcWidgets).noquote() << QStringLiteral("[%1] 输入框只能在界面线程打开").arg(title);
        return false;
    }
    // Held in a QPointer because exec runs a nested event loop in which the box may be deleted,
    // for example with its parent.
    QPointer<VInputBox> box = new VInputBox(type, parent, !hint.isEmpty());
    box->setWindowTitle(title);
    box->setHintText(hint);
    // setup runs before the default is applied, so ranges and items exist first: a QSpinBox still
    // at its default range of 0..99 would clamp a default of 500, and findData needs the items.
    setup(box);
    box->setDefaultValue(*value);
    const bool accepted = box->exec() == QDialog::Accepted;
    // When the box was deleted during exec, value is left untouched and the answer is cancel.
    if (!box)
        return false;
    if (accepted)
        *value = box->getValue();
    delete box;
    return accepted;
}

bool VInputBox::input(QWidget* parent, const QString& title, const QString& hint, QString& text,
                      int maxLength, bool allowEmpty, int width)
{
    QVariant value(text);
    const bool ok = run(InputText, parent, title, hint, &value, [&](VInputBox* box) {
        box->setTextLength(maxLength);
        box->setAllowNull(allowEmpty);
        box->setInputWidgetWidth(width);
    });
    // On cancel, text keeps what the caller passed in.
    if (ok)
        text = value.toString();
    return ok;
}

bool VInputBox::input(QWidget* parent, const QString& title, QString& text, int maxLength, bool allowEmpty,
                      int width)
{
    return input(parent, title, QString(), text, maxLength, allowEmpty, width);
}

bool VInputBox::inputPassword(QWidget* parent, const QString& title, const QString& hint, QString& text,
                              int maxLength, int width)
{
    // The box starts empty whatever text holds, and text is cleared on cancel.
    QVariant value{QString()};
    const bool ok = run(InputText, parent, title, hint, &value, [&](VInputBox* box) {
        box->setTextLength(maxLength);
        box->setAllowNull(false);
        box->setInputWidgetWidth(width);
        if (QLineEdit* edit = box->d->edit()) {
            edit->setEchoMode(QLineEdit::Password);
            edit->setContextMenuPolicy(Qt::NoContextMenu);
        }
    });
    text = ok ? value.toString() : QString();
    return ok;
}

bool VInputBox::inputInt(QWidget* parent, const QString& title, const QString& hint, int& value, int minimum,
                         int maximum, int step, int width)
{
    QVariant v(value);
    const bool ok = run(InputInt, parent, title, hint, &v, [&](VInputBox* box) {
        box->setMinValue(minimum);
        box->setMaxValue(maximum);
        box->setSingleStep(step);
        box->setInputWidgetWidth(width);
    });
    if (ok)
        value = v.toInt();
    return ok;
}

bool VInputBox::inputInt(QWidget* parent, const QString& title, int& value, int minimum, int maximum,
                         int step, int width)
{
    return inputInt(parent, title, QString(), value, minimum, maximum, step, width);
}

bool VInputBox::inputFloat(QWidget* parent, const QString& title, const QString& hint, double& value,
                           double minimum, double maximum, int decimals, double step, int width)
{
    QVariant v(value);
    const bool ok = run(InputFloat, parent, title, hint, &v, [&](VInputBox* box) {
        box->setDecimals(decimals);
        box->setMinValue(minimum);
        box->setMaxValue(maximum);
        box->setSingleStep(step);
        box->setInputWidgetWidth(width);
    });
    if (ok)
        value = v.toDouble();
    return ok;
}

bool VInputBox::inputFloat(QWidget* parent, const QString& title, double& value, double minimum,
                           double maximum, int decimals, double step, int width)
{
    return inputFloat(parent, title, QString(), value, minimum, maximum, decimals, step, width);
}

bool VInputBox::inputDate(QWidget* parent, const QString& title, const QString& hint, int& date, int minimum,
                          int maximum, int width)
{
    QVariant v(date);
    const bool ok = run(InputDate, parent, title, hint, &v, [&](VInputBox* box) {
        // A minimum or maximum of 0 or less sets no bound.
        if (minimum > 0)
            box->setMinValue(minimum);
        if (maximum > 0)
            box->setMaxValue(maximum);
        box->setInputWidgetWidth(width);
    });
    if (ok)
        date = v.toInt();
    return ok;
}

bool VInputBox::inputDate(QWidget* parent, const QString& title, int& date, int minimum, int maximum,
                          int width)
{
    return inputDate(parent, title, QString(), date, minimum, maximum, width);
}

bool VInputBox::select(QWidget* parent, const QString& title, const QString& hint, const QString& dictItem,
                       QVariant& value, int width)
{
    // value is both the starting choice and, on acceptance, the chosen item's data.
    return run(InputSelect, parent, title, hint, &value, [&](VInputBox* box) {
        box->setComboxItems(dictItem);
        box->setInputWidgetWidth(width);
    });
}

bool VInputBox::select(QWidget* parent, const QString& title, const QString& dictItem, QVariant& value,
                       int width)
{
    return select(parent, title, QString(), dictItem, value, width);
}

bool VInputBox::select(QWidget* parent, const QString& title, const QString& hint,
                       const QMap<QString, QVariant>& items, QVariant& value, int width)
{
    return run(InputSelect, parent, title, hint, &value, [&](VInputBox* box) {
        box->setComboxItems(items);
        box->setInputWidgetWidth(width);
    });
}

bool VInputBox::select(QWidget* parent, const QString& title, const QMap<QString, QVariant>& items,
                       QVariant& value, int width)
{
    return select(parent, title, QString(), items, value, width);
}

void VInputBox::setHook(Hook hook)
{
    QMutexLocker lock(&inputHookState()->mutex);
    inputHookState()->hook = std::move(hook);
}

void VInputBox::clearHook()
{
    // An empty function makes the check in run false, so real dialogs are shown again.
    setHook(Hook());
}
