// Draws the images of the ui folder's resource file. Not part of the build; run by hand after
// changing a drawing:
//   g++ -std=c++17 -fPIC drawuiimages.cpp $(pkg-config --cflags --libs Qt5Gui) -o /tmp/drawuiimages
//   QT_QPA_PLATFORM=offscreen /tmp/drawuiimages . && convert -delay 10 -loop 0 -dispose background \
//       /tmp/search_*.png ani/search.gif
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

void save(const QImage& img, const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    img.save(path, "PNG");
}

const QColor kInk(0x3a, 0x6e, 0xa5);

// A small downward triangle for the table corner button.
QImage dropArrow()
{
    QImage img = canvas(12, 12);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.moveTo(2, 4);
    path.lineTo(10, 4);
    path.lineTo(6, 9);
    path.closeSubpath();
    p.fillPath(path, QColor(0x55, 0x5f, 0x6b));
    return img;
}

// A gear: eight teeth around a ring.
QImage gear(int size, const QColor& color)
{
    QImage img = canvas(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(size / 2.0, size / 2.0);
    const double r = size * 0.30;
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.rotate(i * 45.0);
        p.drawRoundedRect(QRectF(-size * 0.07, -size * 0.46, size * 0.14, size * 0.2), 1, 1);
        p.restore();
    }
    p.drawEllipse(QPointF(0, 0), r, r);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.drawEllipse(QPointF(0, 0), r * 0.45, r * 0.45);
    return img;
}

// A magnifier whose glass sweeps: frame i of n.
QImage searchFrame(int i, int n)
{
    const int size = 16;
    QImage img = canvas(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double a = 2 * M_PI * i / n;
    const QPointF c(6.5 + 1.2 * std::cos(a), 6.5 + 1.2 * std::sin(a));
    p.setPen(QPen(kInk, 1.8));
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(c, 4.2, 4.2);
    p.setPen(QPen(kInk, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(3.2, 3.2), c + QPointF(7.0, 7.0));
    return img;
}

QImage skinIcon()
{
    QImage img = canvas(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd9, 0x53, 0x4f));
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
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    save(dropArrow(), root + "/widget/drop_arrow_down.png");
    save(gear(16, kInk), root + "/icon/setting.png");
    save(gear(24, kInk), root + "/info/setting.png");
    save(skinIcon(), root + "/option/skin.png");
    save(fontIcon(), root + "/option/font.png");
    save(keysIcon(), root + "/option/keys.png");
    save(serverIcon(), root + "/option/server.png");
    const int frames = 12;
    for (int i = 0; i < frames; ++i)
        save(searchFrame(i, frames), QStringLiteral("/tmp/search_%1.png").arg(i, 2, 10, QLatin1Char('0')));
    return 0;
}
