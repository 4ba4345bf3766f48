#pragma once
// The framework's lifecycle: what the five exported entry functions do, callable by programs and
// tests that link the framework instead of loading it by name.
#include "framework/vframeglobal.h"

class QObject;
class QWidget;
class VContext;

namespace vf {

VFRAME_EXPORT VContext* loadFramework();
// mainForm is only handed on to whoever asks the context for it; loginForm must carry the login
// form's signal and slots.
VFRAME_EXPORT void initFramework(QWidget* mainForm, QObject* loginForm);
VFRAME_EXPORT bool runFramework();
VFRAME_EXPORT bool stopFramework();
VFRAME_EXPORT void unloadFramework();

} // namespace vf
