#pragma once
// Stand-ins until the style manager's switching is linked in.
#include <QList>
#include <QPair>
#include <QString>
class VStyleMgr;
inline QList<QPair<QString, QString>> hostStyleList(VStyleMgr*)
{
    return {};
}
inline QString hostCurrentStyle(VStyleMgr*)
{
    return {};
}
inline bool hostSwitchStyle(VStyleMgr*, const QString&)
{
    return false;
}
