#pragma once
#include "framework/vframeglobal.h"

#include <QObject>

// Table column layouts of the client's views.
class VFRAME_EXPORT VTableMgr : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VTableMgr)
public:
    explicit VTableMgr(QObject* parent = nullptr);
    ~VTableMgr() override;
};
