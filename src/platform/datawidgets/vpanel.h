#pragma once
#include "datawidgets/vdwglobal.h"

#include <QFrame>

// A plain container that style sheets can paint (background, border) by its object name.
class VDW_EXPORT VPanel : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY(VPanel)
public:
    explicit VPanel(QWidget* parent = nullptr);
    ~VPanel() override;
};
