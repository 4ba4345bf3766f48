// Draws the dock pane images of the framework's resource file. Not part of the build; run by hand
// after changing a drawing:
//   g++ -std=c++17 -fPIC drawdockimages.cpp $(pkg-config --cflags --libs Qt5Gui) -o /tmp/drawdockimages
//   QT_QPA_PLATFORM=offscreen /tmp/drawdockimages .
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <functional>

namespace {

void save(const QImage& img, const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    img.save(path, "PNG");
}

// Button glyphs: white strokes centred in a 28 x 20 cell, the size of a dock title button.
void glyph(const QString& path, const std::function<void(QPainter&)>& draw)
{
    QImage img(28, 20, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.translate(14, 10);
    draw(p);
    p.end();
    save(img, path);
}

void bar(const QString& path, const QColor& top, const QColor& bottom)
{
    QImage img(8, 20, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 20);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(img.rect(), g);
    p.end();
    save(img, path);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString dir = (argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".")) + "/dock/";
    glyph(dir + "dock_close.png", [](QPainter& p) {
        p.drawLine(QPointF(-4, -4), QPointF(4, 4));
        p.drawLine(QPointF(-4, 4), QPointF(4, -4));
    });
    // Float: a small window lifted off a larger one.
    glyph(dir + "dpock_float.png", [](QPainter& p) {
        p.drawRect(QRectF(-5, -2, 7, 7));
        p.drawPolyline(
            QPolygonF({QPointF(-2, -2), QPointF(-2, -5), QPointF(5, -5), QPointF(5, 2), QPointF(2, 2)}));
    });
    // Dock: an arrow into the corner of a frame.
    glyph(dir + "dock_docked.png", [](QPainter& p) {
        p.drawRect(QRectF(-5, -5, 10, 10));
        p.drawLine(QPointF(3, -3), QPointF(-2, 2));
        p.drawPolyline(QPolygonF({QPointF(-2, -1), QPointF(-2, 2), QPointF(1, 2)}));
    });
    bar(dir + "dock_title_bg.png", QColor(84, 120, 168), QColor(58, 94, 145));
    bar(dir + "dock_title_bg_active.png", QColor(36, 150, 228), QColor(16, 116, 196));
    return 0;
}
