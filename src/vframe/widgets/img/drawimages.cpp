// Draws the frame and box images of the framework's resource file. Not part of the build; run by hand
// after changing a drawing:
//   g++ -std=c++17 -fPIC drawimages.cpp $(pkg-config --cflags --libs Qt5Gui) -o /tmp/drawimages
//   QT_QPA_PLATFORM=offscreen /tmp/drawimages . && convert -delay 8 -loop 0 -dispose background \
//       /tmp/waiting_*.png ani/waiting.gif
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>
#include <functional>

namespace {

// Every image except the spinner frames starts from this fully transparent canvas, so pixels a
// drawing leaves untouched stay clear in the saved PNG.
QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// The target's subfolder (win, info or icon under the output directory) is created first; the
// result of the save is not checked.
void save(const QImage& img, const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    img.save(path, "PNG");
}

// System button glyphs: white strokes centred in a 35 x 29 cell.
void drawButtons(const QString& dir)
{
    const QColor ink(255, 255, 255);
    // Every glyph shares one pen and has its origin moved to the cell centre, so the lambdas draw
    // around (0, 0). For example, win_close's strokes from (-5, -5) to (5, 5) span 10 px around
    // (17.5, 14.5).
    auto glyph = [&](const QString& name, const std::function<void(QPainter&)>& draw) {
        QImage img = canvas(35, 29);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.translate(35 / 2.0, 29 / 2.0);
        draw(p);
        p.end();
        save(img, dir + "/win/" + name + ".png");
    };
    glyph("win_close", [](QPainter& p) {
        p.drawLine(QPointF(-5, -5), QPointF(5, 5));
        p.drawLine(QPointF(-5, 5), QPointF(5, -5));
    });
    glyph("win_max", [](QPainter& p) { p.drawRect(QRectF(-5, -5, 10, 10)); });
    glyph("win_min", [](QPainter& p) { p.drawLine(QPointF(-5, 3), QPointF(5, 3)); });
    // The front window sits at (-5, -2), 8 x 8. The window behind it is an open polyline, so its
    // outline stops where it meets the front window instead of crossing it.
    glyph("win_restore", [](QPainter& p) {
        p.drawRect(QRectF(-5, -2, 8, 8));
        p.drawPolyline(
            QPolygonF({QPointF(-2, -2), QPointF(-2, -5), QPointF(6, -5), QPointF(6, 3), QPointF(3, 3)}));
    });
}

void drawTitleBars(const QString& dir)
{
    // The gradient runs top to bottom over the full 32-pixel height, so all 8 columns of the image
    // are identical.
    auto bar = [&](const QString& name, const QColor& top, const QColor& bottom) {
        QImage img = canvas(8, 32);
        QPainter p(&img);
        QLinearGradient g(0, 0, 0, 32);
        g.setColorAt(0, top);
        g.setColorAt(1, bottom);
        p.fillRect(img.rect(), g);
        p.end();
        save(img, dir + "/win/" + name + ".png");
    };
    bar("win_title_bg_active", QColor(22, 120, 205), QColor(12, 92, 170));
    bar("win_title_bg", QColor(112, 138, 168), QColor(92, 116, 146));
}

// Message box icons, 32 x 32.
void drawInfoIcons(const QString& dir)
{
    // Fills a disc inset one pixel in the 32 x 32 canvas, then passes the painter to the mark with
    // a white 3-px round pen and a white brush already set. Marks that must not be filled (finish,
    // confirm) turn the brush off themselves.
    auto disc = [&](const QString& name, const QColor& fill, const std::function<void(QPainter&)>& mark) {
        QImage img = canvas(32, 32);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(QRectF(1, 1, 30, 30));
        p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::white);
        mark(p);
        p.end();
        save(img, dir + "/info/" + name + ".png");
    };
    disc("info", QColor(30, 120, 210), [](QPainter& p) {
        p.drawEllipse(QPointF(16, 9), 1.2, 1.2);
        p.drawLine(QPointF(16, 14), QPointF(16, 24));
    });
    disc("finish", QColor(46, 160, 67), [](QPainter& p) {
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(9, 16.5), QPointF(14, 21.5), QPointF(23, 11)}));
    });
    disc("error", QColor(210, 48, 48), [](QPainter& p) {
        p.drawLine(QPointF(11, 11), QPointF(21, 21));
        p.drawLine(QPointF(11, 21), QPointF(21, 11));
    });
    // The question mark is two cubic curves: an arc over (11.5, 12) to (20.5, 12), then a hook
    // down to (16, 19). The brush is turned back on only for the dot at y 24.5.
    disc("confirm", QColor(30, 120, 210), [](QPainter& p) {
        p.setBrush(Qt::NoBrush);
        QPainterPath q;
        q.moveTo(11.5, 12);
        q.cubicTo(11.5, 6.5, 20.5, 6.5, 20.5, 12);
        q.cubicTo(20.5, 15.5, 16, 15.5, 16, 19);
        p.drawPath(q);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(16, 24.5), 1.2, 1.2);
    });
    // Warning: an amber triangle.
    QImage img = canvas(32, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(232, 160, 20), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(245, 178, 30));
    // The vertices keep a margin from the canvas edges, so the 2-px outline, half of which falls
    // outside the path, is not clipped.
    p.drawPolygon(QPolygonF({QPointF(16, 2.5), QPointF(30, 28.5), QPointF(2, 28.5)}));
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 11), QPointF(16, 19));
    // With the 3-px round-cap pen, this point becomes a round dot.
    p.drawPoint(QPointF(16, 24));
    p.end();
    save(img, dir + "/info/warning.png");
}

void drawSmallIcons(const QString& dir)
{
    QImage close = canvas(16, 16);
    {
        QPainter p(&close);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(110, 110, 110), 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4.5, 4.5), QPointF(11.5, 11.5));
        p.drawLine(QPointF(4.5, 11.5), QPointF(11.5, 4.5));
    }
    save(close, dir + "/icon/close.png");

    QImage edit = canvas(16, 16);
    {
        QPainter p(&edit);
        p.setRenderHint(QPainter::Antialiasing);
        // The pencil is drawn upright around the centre and then rotated 45 degrees as a whole: a
        // body, a band at its top end, and a tip triangle reaching y 7.5.
        p.translate(8, 8);
        p.rotate(45);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 204, 64));
        p.drawRect(QRectF(-2.2, -7, 4.4, 10));
        p.setBrush(QColor(240, 150, 150));
        p.drawRect(QRectF(-2.2, -8, 4.4, 2));
        p.setBrush(QColor(230, 200, 160));
        p.drawPolygon(QPolygonF({QPointF(-2.2, 3), QPointF(2.2, 3), QPointF(0, 7.5)}));
    }
    save(edit, dir + "/icon/edit.png");
}

// Twelve frames of a spinner, assembled into a GIF by ImageMagick.
void drawWaitingFrames()
{
    const int n = 12;
    for (int f = 0; f < n; ++f) {
        // The frames use plain ARGB32 and are saved to /tmp for ImageMagick to assemble, not into
        // the output directory.
        QImage img(56, 56, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(28, 28);
        for (int i = 0; i < n; ++i) {
            // The age counts how many frames ago spoke i was the head. In frame f, spoke f has age
            // 0 and the strongest colour; for example, f = 2 and i = 5 give (2 - 5 + 12) % 12 = 9.
            const int age = (f - i + n) % n;
            // Fading by colour, not alpha: GIF keeps only fully clear or fully opaque pixels.
            const qreal t = qMin(1.0, age / 8.0);
            // t grows by 1/8 per frame of age and stops at 1, so ages 8 to 11 share the palest
            // colour (0.80, 0.85, 0.92), while age 0 is (0.08, 0.43, 0.78).
            const QColor c = QColor::fromRgbF(0.08 + t * 0.72, 0.43 + t * 0.42, 0.78 + t * 0.14);
            p.setPen(QPen(c, 5, Qt::SolidLine, Qt::RoundCap));
            // Spoke 0 points straight up at -90 degrees, and each following spoke turns 30 degrees
            // clockwise on screen. Each spoke runs from radius 13 to radius 23 around (28, 28).
            const qreal a = qDegreesToRadians(i * 360.0 / n - 90);
            p.drawLine(QPointF(qCos(a) * 13, qSin(a) * 13), QPointF(qCos(a) * 23, qSin(a) * 23));
        }
        p.end();
        // The zero-padded names waiting_00 to waiting_11 make the shell glob in the convert
        // command list the frames in order.
        img.save(QStringLiteral("/tmp/waiting_%1.png").arg(f, 2, 10, QLatin1Char('0')), "PNG");
    }
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // The output directory is the first argument, or the current directory by default; subfolders
    // are created as files are saved.
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    drawButtons(dir);
    drawTitleBars(dir);
    drawInfoIcons(dir);
    drawSmallIcons(dir);
    drawWaitingFrames();
    return 0;
}
