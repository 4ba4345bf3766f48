/*
 * Edge geometry for resizing a frame by dragging, with no widget state of its own. edgesAt tells
 * which edges the pointer is over, pick settles the overlaps that come up in narrow widgets, and
 * cursor turns the result into a shape. On a drag, drag turns each pointer position into a new
 * geometry, and band gives the rectangle that grabs a given set of edges. Edges is a bit set of
 * Edge values, so a corner is two bits.
 */
#include "widgets/vframeedges.h"

namespace vframeedges {

Edges edgesAt(const QSize& size, int margin, const QPoint& pos)
{
    const int x = pos.x();
    const int y = pos.y();
    // The bounds are half-open: a point at x = width lies outside and grabs nothing.
    if (x < 0 || y < 0 || x >= size.width() || y >= size.height())
        return NoEdge;
    Edges edges = NoEdge;
    if (x < margin)
        edges |= Left;
    if (x >= size.width() - margin)
        edges |= Right;
    if (y < margin)
        edges |= Top;
    // In a 6-pixel-wide widget with a margin of 4, x = 3 is both below 4 and at least 2, so it
    // gets Left and Right at once; pick settles that.
    if (y >= size.height() - margin)
        edges |= Bottom;
    return edges;
}

Edges pick(Edges edges, std::initializer_list<Edges> order)
{
    for (const Edges candidate : order) {
        // This is a subset test: for edges Left|Right|Top and the order {TopRight, TopLeft},
        // TopRight is taken.
        if (candidate != NoEdge && (edges & candidate) == candidate)
            return candidate;
    }
    return NoEdge;
}

Qt::CursorShape cursor(Edges edges)
{
    // Combinations with no case, such as Left|Right, fall through to the arrow.
    switch (edges) {
    case TopLeft:
    case BottomRight:
        return Qt::SizeFDiagCursor;
    case TopRight:
    case BottomLeft:
        return Qt::SizeBDiagCursor;
    case Top:
    case Bottom:
        return Qt::SizeVerCursor;
    case Left:
    case Right:
        return Qt::SizeHorCursor;
    default:
        return Qt::ArrowCursor;
    }
}

QRect band(Edges edges, const QSize& size, int margin)
{
    if (edges == NoEdge)
        return QRect();
    const int w = size.width();
    const int h = size.height();
    const int m = margin;
    // For size 100×80, margin 4 and Top this gives x = 4, width 92, y = 0 and height 4: the top
    // side without its corners.
    const int x = (edges & Left) ? 0 : (edges & Right) ? w - m : m;
    const int width = (edges & (Left | Right)) ? m : w - 2 * m;
    const int y = (edges & Top) ? 0 : (edges & Bottom) ? h - m : m;
    const int height = (edges & (Top | Bottom)) ? m : h - 2 * m;
    return QRect(x, y, width, height);
}

QRect drag(const QRect& geometry, Edges edges, const QPoint& pointer, const QPoint& pressToTopLeft,
           const QPoint& pressToBottomRight, const QSize& minSize, const QSize& maxSize)
{
    QRect g = geometry;
    // Only one edge per axis moves; with both Left and Right set, Left wins. For geometry 0..99
    // with a minimum width of 50 and a maximum of 300, the left edge is held within -200..50; a
    // pointer at 70 pressed 2 pixels right of the edge asks for 68 and gets 50.
    if (edges & Left)
        g.setLeft(qBound(g.right() + 1 - maxSize.width(), pointer.x() - pressToTopLeft.x(),
                         g.right() + 1 - minSize.width()));
    else if (edges & Right)
        g.setRight(qBound(g.left() + minSize.width() - 1, pointer.x() + pressToBottomRight.x(),
                          g.left() + maxSize.width() - 1));
    // The vertical axis follows the same rules, and Top wins over Bottom.
    if (edges & Top)
        g.setTop(qBound(g.bottom() + 1 - maxSize.height(), pointer.y() - pressToTopLeft.y(),
                        g.bottom() + 1 - minSize.height()));
    else if (edges & Bottom)
        g.setBottom(qBound(g.top() + minSize.height() - 1, pointer.y() + pressToBottomRight.y(),
                           g.top() + maxSize.height() - 1));
    return g;
}

} // namespace vframeedges
