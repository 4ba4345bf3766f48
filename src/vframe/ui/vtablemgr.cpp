#include "ui/vtablemgr.h"

VTableMgr::VTableMgr(QObject* parent) : QObject(parent) {}

VTableMgr::~VTableMgr() = default;
