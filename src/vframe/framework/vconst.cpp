/*
 * Defines the exported string constants declared in vconst.h. CFG_PATH is the path both
 * configuration databases are built over, and the CWN_ values are plain names that modules compare
 * against.
 */
#include "framework/vconst.h"

// Plain exported constants: their values are what modules compare against.
namespace vc {

const QString CFG_PATH = QStringLiteral("data");
const QString CWN_CHECK_COMBOBOX = QStringLiteral("VCheckComboBox");
const QString CWN_COMBOBOX = QStringLiteral("VComboBox");
const QString CWN_CURRENCY = QStringLiteral("VCurrency");
const QString CWN_EDIT = QStringLiteral("VEdit");
const QString CWN_VDIALOG = QStringLiteral("VDialog");
const QString CWN_VVIEW = QStringLiteral("VView");
// ES_NAME and ES_VALUE are parallel arrays indexed by vt::EditState. ES_VALUE's letters match
// editStateToChr and the UA_ characters.
const QString ES_NAME[4] = {QStringLiteral("浏览"), QStringLiteral("新增"), QStringLiteral("修改"),
                            QStringLiteral("删除")};
const QString ES_VALUE[4] = {QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("U"),
                             QStringLiteral("D")};
// A rich-text label that puts a red asterisk before the text given to %1.
const QString NEL =
    QStringLiteral("<html><head/><body><p><span style=\"color:#ff0000;\">*</span>%1</p></body></html>");
const QString UA_ACTION = QStringLiteral("action");

} // namespace vc
