#pragma once
// The framework's lifecycle without the widget part: what the five exported entry functions do
// once the widget part is installed, callable by programs and tests that link only the core.
#include "framework/vframeglobal.h"

class QObject;
class QWidget;
class VContext;
class VViewPart;

namespace vf {

// Lends the widget part's managers to the dispatcher; call before loadFramework. Not owned.
VFRAME_EXPORT void setViewPart(VViewPart* part);
VFRAME_EXPORT VViewPart* viewPart();

VFRAME_EXPORT VContext* loadFramework();
// mainForm is only handed on to whoever asks the context for it; loginForm must carry the login
// form's signal and slots.
VFRAME_EXPORT void initFramework(QWidget* mainForm, QObject* loginForm);
VFRAME_EXPORT bool runFramework();
VFRAME_EXPORT bool stopFramework();
VFRAME_EXPORT void unloadFramework();

} // namespace vf
