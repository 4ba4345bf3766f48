#pragma once
// The edges of a frame the system draws itself, shared by windows, dialogs and the edge-drag
// helper: which edge a point grabs, the cursor it shows, and where a drag takes the geometry.
// Internal, not installed.
#include <QRect>
#include <initializer_list>

namespace vframeedges {

enum Edge : int { NoEdge = 0, Left = 1, Top = 2, Right = 4, Bottom = 8 };
using Edges = int;

constexpr Edges TopLeft = Top | Left;
constexpr Edges TopRight = Top | Right;
constexpr Edges BottomLeft = Bottom | Left;
constexpr Edges BottomRight = Bottom | Right;

// The edges within margin of pos, for a point inside a widget of that size; none outside it.
Edges edgesAt(const QSize& size, int margin, const QPoint& pos);
// The first entry of order whose edges are all among edges: the frames break ties between overlapping
// margins (a widget narrower than two margins) each in their own order. NoEdge when none.
Edges pick(Edges edges, std::initializer_list<Edges> order);
// Diagonal cursors for corners, horizontal or vertical for sides, the arrow otherwise.
Qt::CursorShape cursor(Edges edges);
// The part of the margin that grabs exactly these edges: a corner square, or a side without its
// corners.
QRect band(Edges edges, const QSize& size, int margin);
// geometry with the grabbed edges following pointer while the others stay. The pointer keeps the
// offsets it had when pressed: pressToTopLeft from the left/top edges, pressToBottomRight to the
// right/bottom ones. The size stays within minSize..maxSize by holding the dragged edge back.
QRect drag(const QRect& geometry, Edges edges, const QPoint& pointer, const QPoint& pressToTopLeft,
           const QPoint& pressToBottomRight, const QSize& minSize, const QSize& maxSize);

} // namespace vframeedges
