#pragma once
#include "framework/vframeglobal.h"

#include <QObject>

// Security search helper: finds securities by code or by the initials of their names.
class VFRAME_EXPORT VStockHelper : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VStockHelper)
public:
    static VStockHelper* createStockHelper();
    static VStockHelper* instance();
    static void freeStockHelper();

private:
    VStockHelper();
    ~VStockHelper() override;
};
