/*
 * Gives the style descriptor's base behaviour: every operation returns an empty string, and
 * copying and destruction are the defaults.
 */
#include "style/istyle.h"

IStyle::IStyle() = default;
IStyle::IStyle(const IStyle&) = default;
IStyle& IStyle::operator=(const IStyle&) = default;
IStyle::~IStyle() = default;

// A library's subclass overrides these to describe its style.
QString IStyle::styleId() const
{
    return QString();
}

QString IStyle::styleName() const
{
    return QString();
}

QString IStyle::previewPath() const
{
    return QString();
}
