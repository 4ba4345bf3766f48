#pragma once
// The five entry points the host drives the framework through (plain C names).
#include "framework/vframeglobal.h"

class QWidget;
class VContext;

extern "C" {
VFRAME_EXPORT VContext* LoadFrameWork();
VFRAME_EXPORT void InitFrameWork(QWidget* mainForm, QWidget* loginForm);
VFRAME_EXPORT bool RunFrameWork();
VFRAME_EXPORT bool StopFrameWork();
VFRAME_EXPORT void UnloadFrameWork();
}

// Signatures of the exports as the host resolves them.
using LoadFrameWorkFn = VContext* (*)();
using InitFrameWorkFn = void (*)(QWidget*, QWidget*);
using RunFrameWorkFn = bool (*)();
using StopFrameWorkFn = bool (*)();
using UnloadFrameWorkFn = void (*)();
