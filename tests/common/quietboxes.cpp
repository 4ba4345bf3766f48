// Test programs answer message boxes without showing them; a test that wants real boxes switches
// this off, one that wants to see the questions installs a hook.
#include "widgets/vmsgdlg.h"

#include <QCoreApplication>

namespace {

void quietBoxes()
{
    VMsgDlg::setNonInteractive(true);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(quietBoxes)
