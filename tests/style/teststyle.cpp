// A style library for the style manager's tests. One source, built several times: TESTSTYLE_KIND
// picks how the library misbehaves.
//   0 a sound style with its own resources, 1 no VUnloadStyle, 2 VLoadStyle answers null
#include "style/istyle.h"

#ifndef TESTSTYLE_KIND
#define TESTSTYLE_KIND 0
#endif

namespace {
class TestStyle : public IStyle
{
public:
    QString styleId() const override { return QStringLiteral("test"); }
    QString styleName() const override { return QStringLiteral("测试风格"); }
};
} // namespace

extern "C" Q_DECL_EXPORT IStyle* VLoadStyle()
{
#if TESTSTYLE_KIND == 2
    return nullptr;
#else
    return new TestStyle;
#endif
}

#if TESTSTYLE_KIND != 1
extern "C" Q_DECL_EXPORT void VUnloadStyle(IStyle* style)
{
    delete style;
}
#endif
