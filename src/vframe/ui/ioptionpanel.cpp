/*
 * Gives the options page base its stored group name, a focus switch helper made for the page at
 * construction, and defaults for the optional slots: no icon id, and false from
 * saveToDefaultOption.
 */
#include "ui/ioptionpanel.h"

#include "widgets/vfocusswitchhelper.h"

IOptionPanel::IOptionPanel(QWidget* parent)
    : QFrame(parent), m_fsHelper(new VFocusSwitchHelper<IOptionPanel>(this))
{
}

IOptionPanel::~IOptionPanel() = default;

QString IOptionPanel::optionGroup() const
{
    return m_optionGroup;
}

void IOptionPanel::setOptionGroup(const QString& group)
{
    m_optionGroup = group;
}

VFocusSwitchHelper<IOptionPanel>* IOptionPanel::iFSHelper() const
{
    return m_fsHelper;
}

QString IOptionPanel::iconResId()
{
    return QString();
}

bool IOptionPanel::saveToDefaultOption()
{
    return false;
}
