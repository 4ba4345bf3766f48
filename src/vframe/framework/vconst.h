/*
 * Declares the exported string constants defined in vconst.cpp next to inline integer and
 * character constants, all in namespace vc.
 */
#pragma once
// Constants shared by the framework and business modules.
#include "framework/vframeglobal.h"

#include <QString>

namespace vc {

VFRAME_EXPORT extern const QString CFG_PATH;
constexpr int CWM_BORDER_WIDTH = 1;
constexpr int CWM_SHADOW_WIDTH = 3;
VFRAME_EXPORT extern const QString CWN_CHECK_COMBOBOX;
VFRAME_EXPORT extern const QString CWN_COMBOBOX;
VFRAME_EXPORT extern const QString CWN_CURRENCY;
VFRAME_EXPORT extern const QString CWN_EDIT;
VFRAME_EXPORT extern const QString CWN_VDIALOG;
VFRAME_EXPORT extern const QString CWN_VVIEW;
// Indexed by vt::EditState.
VFRAME_EXPORT extern const QString ES_NAME[4];
// In esBrowse to esDelete order these are B, A, U and D, the same letters as UA_BROWSE, UA_ADD,
// UA_MODIFY and UA_DELETE.
VFRAME_EXPORT extern const QString ES_VALUE[4];
VFRAME_EXPORT extern const QString NEL;
VFRAME_EXPORT extern const QString UA_ACTION;
// The user-action letters as single chars, for use in switch statements and comparisons with
// strToChar.
constexpr char UA_ADD = 'A';
constexpr char UA_MODIFY = 'U';
constexpr char UA_DELETE = 'D';
constexpr char UA_BROWSE = 'B';

} // namespace vc
