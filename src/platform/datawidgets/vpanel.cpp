#include "datawidgets/vpanel.h"

VPanel::VPanel(QWidget* parent) : QFrame(parent)
{
    // Without this a plain QWidget subclass ignores background rules of style sheets.
    setAttribute(Qt::WA_StyledBackground, true);
    setFrameShape(QFrame::NoFrame);
}

VPanel::~VPanel() = default;
