/*
 * Constructor and destructor of the abstract module interface; both do nothing beyond QObject.
 */
#include "components/imodule.h"

IModule::IModule(QObject* parent) : QObject(parent) {}

IModule::~IModule() = default;
