#include "ui/vstockhelper.h"

#include "framework/vsingleton.h"

VStockHelper* VStockHelper::createStockHelper()
{
    return VSingleton<VStockHelper>::create();
}

VStockHelper* VStockHelper::instance()
{
    return VSingleton<VStockHelper>::instance();
}

void VStockHelper::freeStockHelper()
{
    VSingleton<VStockHelper>::destroy();
}

VStockHelper::VStockHelper() = default;
VStockHelper::~VStockHelper() = default;
