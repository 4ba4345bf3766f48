/*
 * Builds styled rich-text spans and walks a widget's parent chain, either to the nearest enclosing
 * dialog or to the topmost ancestor.
 */
#include "framework/vguifunc.h"

#include "framework/vconst.h"

#include <QWidget>

namespace vf {

void combStyleText(QString& out, const QString& text, const QColor& color, bool bold, bool italic,
                   bool underline, bool lineThrough, bool overline)
{
    QString style;
    if (color.isValid())
        style = QStringLiteral("color:%1;").arg(color.name());
    if (bold)
        style += QLatin1String("font-weight:600;");
    if (italic)
        style += QLatin1String("font-style:italic;");
    if (underline)
        style += QLatin1String("text-decoration:underline;");
    if (lineThrough)
        style += QLatin1String("text-decoration:line-through;");
    if (overline)
        style += QLatin1String("text-decoration:overline;");
    // The two-argument arg substitutes both values in one pass, so a "%1" inside text stays
    // literal; text is inserted unescaped, so any markup in it is kept as markup.
    out += QStringLiteral("<span style=\"%1\">%2</span>").arg(style, text);
}

QWidget* getParentDialog(QWidget* widget)
{
    if (!widget)
        return nullptr;
    // The match goes through inherits, so any subclass of the class named by CWN_VDIALOG counts;
    // the search starts at the parent, never the widget itself.
    const QByteArray dialogClass = vc::CWN_VDIALOG.toLatin1();
    for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (w->inherits(dialogClass.constData()))
            return w;
    }
    return nullptr;
}

QWidget* getTopParentWindow(QWidget* widget)
{
    // A widget without a parent gives null, not itself.
    if (!widget || !widget->parentWidget())
        return nullptr;
    QWidget* top = widget->parentWidget();
    while (top->parentWidget())
        top = top->parentWidget();
    return top;
}

} // namespace vf
