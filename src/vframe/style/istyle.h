#pragma once
#include "framework/vframeglobal.h"

#include <QString>

// The descriptor a style library hands out from "VLoadStyle". The slot order of the three
// operations is part of the contract with the libraries: new operations go after them.
class VFRAME_EXPORT IStyle
{
public:
    IStyle();
    IStyle(const IStyle& other);
    IStyle& operator=(const IStyle& other);

    virtual QString styleId() const;
    virtual QString styleName() const;
    virtual QString previewPath() const;
    virtual ~IStyle();
};

extern "C" {
// The two entry points every style library exports.
typedef IStyle* (*VLoadStyleFn)();
typedef void (*VUnloadStyleFn)(IStyle* style);
}
