/*
 * Exports the symbols when VDATAWIDGETS_LIBRARY is defined and imports them otherwise.
 */
#pragma once
#include <QtGlobal>

#if defined(VDATAWIDGETS_LIBRARY)
#define VDW_EXPORT Q_DECL_EXPORT
#else
#define VDW_EXPORT Q_DECL_IMPORT
#endif
