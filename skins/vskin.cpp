// The entry points of a skin library. The resources come in with the library's packed resource
// file; the descriptor tells the style manager which skin it is.
#include "style/istyle.h"

namespace {

class VSkin : public IStyle
{
public:
    QString styleId() const override { return QStringLiteral(VSKIN_ID); }
    QString styleName() const override { return QString::fromUtf8(VSKIN_NAME); }
    QString previewPath() const override { return QStringLiteral(":/pexa/img/preview"); }
};

} // namespace

extern "C" Q_DECL_EXPORT IStyle* VLoadStyle()
{
    return new VSkin;
}

extern "C" Q_DECL_EXPORT void VUnloadStyle(IStyle* style)
{
    delete style;
}
