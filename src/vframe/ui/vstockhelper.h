#pragma once
#include "framework/vframeglobal.h"

#include <QObject>

// Security search helper: finds securities by code or by the initials of their names.
template <typename T> class VSingleton;
class VFRAME_EXPORT VStockHelper : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VStockHelper)
    friend class VSingleton<VStockHelper>;

public:
    static VStockHelper* createStockHelper();
    static VStockHelper* instance();
    static void freeStockHelper();

private:
    VStockHelper();
    ~VStockHelper() override;
};
