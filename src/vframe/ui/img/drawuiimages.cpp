// Draws the option page icons of the ui folder's resource file (the skins carry every other image).
// Not part of the build; run by hand after changing a drawing:
//   g++ -std=c++17 -fPIC drawuiimages.cpp $(pkg-config --cflags --libs Qt5Gui) -o /tmp/drawuiimages
//   QT_QPA_PLATFORM=offscreen /tmp/drawuiimages .
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace {

QImage canvas(int w, int h)
{
    // Premultiplied ARGB filled with transparency, so anything left unpainted stays see-through in
    // the saved PNG.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

void save(const QImage& img, const QString& path)
{
    // The target's folder is created before writing; e.g. "./option/skin.png" creates "./option".
    QDir().mkpath(QFileInfo(path).path());
    img.save(path, "PNG");
}

const QColor kInk(0x3a, 0x6e, 0xa5);

QImage skinIcon()
{
    QImage img = canvas(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd9, 0x53, 0x4f));
    // drawPie takes angles in sixteenths of a degree; sectors starting at 90°, 210° and 330°, each
    // 120° wide, cover the full circle under the white centre dot.
    p.drawPie(QRectF(1, 1, 14, 14), 90 * 16, 120 * 16);
    p.setBrush(QColor(0x5c, 0xb8, 0x5c));
    p.drawPie(QRectF(1, 1, 14, 14), 210 * 16, 120 * 16);
    p.setBrush(kInk);
    p.drawPie(QRectF(1, 1, 14, 14), 330 * 16, 120 * 16);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 8), 2.5, 2.5);
    return img;
}

QImage fontIcon()
{
    QImage img = canvas(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kInk, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Two strokes meeting at the top and a crossbar at y 9.5 form a letter A.
    p.drawLine(QPointF(2, 14), QPointF(8, 2));
    p.drawLine(QPointF(8, 2), QPointF(14, 14));
    p.drawLine(QPointF(4.5, 9.5), QPointF(11.5, 9.5));
    return img;
}

QImage keysIcon()
{
    QImage img = canvas(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kInk, 1.4));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(1, 3, 14, 10), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    for (int x = 0; x < 4; ++x)
        p.drawRect(QRectF(3 + x * 2.8, 5.5, 1.6, 1.6));
    p.drawRect(QRectF(4, 9.5, 8, 1.6));
    return img;
}

QImage serverIcon()
{
    QImage img = canvas(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 2; ++i) {
        // Two boxes 5 high at y 2 and 8.5, so the lower one ends at 13.5 and leaves room for the
        // short stub drawn at 14.5 to 15.5.
        const QRectF box(2, 2 + i * 6.5, 12, 5);
        p.setPen(QPen(kInk, 1.2));
        p.setBrush(QColor(0xe8, 0xf0, 0xf8));
        p.drawRoundedRect(box, 1.2, 1.2);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x5c, 0xb8, 0x5c));
        p.drawEllipse(QPointF(11.5, box.center().y()), 1.1, 1.1);
    }
    p.setPen(QPen(kInk, 1.2));
    p.drawLine(QPointF(8, 14.5), QPointF(8, 15.5));
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // The output root is the first argument, or the current folder without one; all four icons go
    // into its option subfolder.
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    save(skinIcon(), root + "/option/skin.png");
    save(fontIcon(), root + "/option/font.png");
    save(keysIcon(), root + "/option/keys.png");
    save(serverIcon(), root + "/option/server.png");
    return 0;
}
