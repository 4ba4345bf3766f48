#include "ui/vstockhelper.h"

namespace {
VStockHelper* g_stockHelper = nullptr;
}

VStockHelper* VStockHelper::createStockHelper()
{
    if (!g_stockHelper)
        g_stockHelper = new VStockHelper;
    return g_stockHelper;
}

VStockHelper* VStockHelper::instance()
{
    return g_stockHelper;
}

void VStockHelper::freeStockHelper()
{
    delete g_stockHelper;
    g_stockHelper = nullptr;
}

VStockHelper::VStockHelper() = default;
VStockHelper::~VStockHelper() = default;
