// Draws the images of one skin at build time: drawskin <default|dark> <output folder>.
// Everything is painted here; the two skins differ only in their palette.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <functional>

namespace {

// Each bar has a top and bottom gradient pair, in a normal and an active variant. titleAccent
// serves both bar kinds.
struct Palette
{
    QColor titleTop, titleBottom, titleTopActive, titleBottomActive, titleAccent;
    QColor dockTop, dockBottom, dockTopActive, dockBottomActive;
    QColor glyph;      // system buttons on the title bars
    QColor smallGlyph; // close button of tooltips, drop arrow of tables
    QColor info, finish, warning, error;
    QColor spinner, spinnerFaded; // GIF has no partial alpha: the tail fades towards the backdrop
};

// Any kind other than "dark", a typo included, gets the default palette.
Palette palette(const QString& kind)
{
    Palette p;
    if (kind == QLatin1String("dark")) {
        p.titleTopActive = QColor(56, 62, 74);
        p.titleBottomActive = QColor(40, 45, 55);
        p.titleTop = QColor(44, 46, 52);
        p.titleBottom = QColor(34, 36, 41);
        p.titleAccent = QColor(0, 150, 136);
        p.dockTopActive = QColor(52, 58, 70);
        p.dockBottomActive = QColor(40, 45, 55);
        p.dockTop = QColor(40, 42, 48);
        p.dockBottom = QColor(33, 35, 40);
        p.glyph = QColor(222, 226, 232);
        p.smallGlyph = QColor(190, 196, 204);
        p.info = QColor(66, 150, 230);
        p.finish = QColor(60, 175, 90);
        p.warning = QColor(240, 180, 40);
        p.error = QColor(225, 70, 70);
        p.spinner = QColor(38, 198, 180);
        p.spinnerFaded = QColor(56, 62, 72);
    } else {
        p.titleTopActive = QColor(22, 120, 205);
        p.titleBottomActive = QColor(12, 92, 170);
        p.titleTop = QColor(112, 138, 168);
        p.titleBottom = QColor(92, 116, 146);
        p.dockTopActive = QColor(36, 150, 228);
        p.dockBottomActive = QColor(16, 116, 196);
        p.dockTop = QColor(84, 120, 168);
        p.dockBottom = QColor(58, 94, 145);
        p.glyph = QColor(255, 255, 255);
        p.smallGlyph = QColor(110, 110, 110);
        p.info = QColor(30, 120, 210);
        p.finish = QColor(46, 160, 67);
        p.warning = QColor(245, 178, 30);
        p.error = QColor(210, 48, 48);
        p.spinner = QColor(20, 110, 200);
        p.spinnerFaded = QColor(205, 218, 235);
    }
    return p;
}

// Set by main before any drawing starts. Every image name is joined to it, and a name may carry
// subfolders.
QString g_out;

// The canvas starts fully transparent, so unpainted pixels stay clear in the PNGs and become index
// 0 in the GIFs.
QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

bool save(const QImage& img, const QString& name)
{
    const QString path = g_out + QLatin1Char('/') + name + QStringLiteral(".png");
    // Names such as "win/win_close" carry a subfolder, so that folder is created first.
    QDir().mkpath(QFileInfo(path).path());
    return img.save(path, "PNG");
}

// GIF89a writer: palette of the colours used (index 0 clear), pixel data as uncompressed LZW
// (a clear code every 254 codes keeps the code width at 9 bits). Enough for small animations.
class GifWriter
{
public:
    bool write(const QList<QImage>& frames, int delayCs, const QString& name)
    {
        // Every frame is scanned at the current precision. While more than 255 distinct opaque
        // colours appear, the shift grows by one and the scan restarts. At shift 8 the mask is 0
        // and every colour reduces to black, so the loop always ends.
        if (frames.isEmpty())
            return false;
        QHash<QRgb, int> index;
        int shift = 0;
        for (;; shift += 1) {
            index.clear();
            bool fits = true;
            for (const QImage& f : frames) {
                for (int y = 0; y < f.height() && fits; ++y)
                    for (int x = 0; x < f.width() && fits; ++x) {
                        const QRgb c = f.pixel(x, y);
                        // Pixels under half alpha count as transparent and take no palette slot.
                        if (qAlpha(c) < 128)
                            continue;
                        const QRgb key = reduce(c, shift);
                        if (!index.contains(key)) {
                            if (index.size() == 255)
                                fits = false;
                            else
                                index.insert(key, index.size() + 1);
                        }
                    }
            }
            if (fits)
                break;
        }
        QByteArray out("GIF89a");
        const int w = frames.first().width(), h = frames.first().height();
        word(out, w);
        word(out, h);
        // The packed byte 0xF7 announces a global table of 256 colours with 8-bit resolution,
        // which matches the 256*3-byte table written next. The background index and aspect ratio
        // follow as 0.
        out.append(char(0xF7)).append(char(0)).append(char(0));
        QByteArray table(256 * 3, 0);
        for (auto it = index.constBegin(); it != index.constEnd(); ++it) {
            table[it.value() * 3] = char(qRed(it.key()));
            table[it.value() * 3 + 1] = char(qGreen(it.key()));
            table[it.value() * 3 + 2] = char(qBlue(it.key()));
        }
        out.append(table);
        // The standard GIF89a application extension that readers take as a loop count. Here it is
        // 0, so the animation repeats without end.
        out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
        for (const QImage& f : frames) {
            // A graphic control block, whose packed byte 0x09 sets disposal to background and
            // turns on transparency. The delay in hundredths of a second and transparent index 0
            // follow.
            out.append("\x21\xF9\x04\x09", 4);
            word(out, delayCs);
            out.append(char(0)).append(char(0));
            out.append(char(0x2C));
            word(out, 0);
            word(out, 0);
            word(out, w);
            word(out, h);
            out.append(char(0));
            // A minimum code size of 8 makes the clear code 256 and the end code 257. The first
            // code width is then 9 bits, the width code() always writes.
            out.append(char(8));
            QByteArray data;
            m_bits = 0;
            m_count = 0;
            int run = 0;
            // m_bits and m_count are reset for each frame, because each frame's data ends on its
            // own flushed byte.
            code(data, 256);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const QRgb c = f.pixel(x, y);
                    code(data, qAlpha(c) < 128 ? 0 : index.value(reduce(c, shift)));
                    if (++run == 254) {
                        code(data, 256);
                        run = 0;
                    }
                }
            code(data, 257);
            // The last partial byte is padded with zero bits.
            if (m_count > 0)
                data.append(char(m_bits & 0xFF));
            // GIF data goes out in sub-blocks of at most 255 bytes, each preceded by its length,
            // and a zero length ends the image.
            for (int i = 0; i < data.size(); i += 255) {
                const QByteArray block = data.mid(i, 255);
                out.append(char(block.size())).append(block);
            }
            out.append(char(0));
        }
        out.append(char(0x3B));
        const QString path = g_out + QLatin1Char('/') + name + QStringLiteral(".gif");
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
    }

private:
    static QRgb reduce(QRgb c, int shift)
    {
        // The mask drops the low bits of each channel. Shift 2 gives 0xFC, so (201, 37, 130)
        // becomes (200, 36, 128). Alpha is dropped, because transparency is decided before this
        // call.
        const int mask = 0xFF & ~((1 << shift) - 1);
        return qRgb(qRed(c) & mask, qGreen(c) & mask, qBlue(c) & mask);
    }
    static void word(QByteArray& out, int v) { out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); }
    void code(QByteArray& data, int value)
    {
        // Codes are packed least significant bit first, 9 bits each. Whole bytes are flushed, and
        // fewer than 8 bits stay waiting.
        m_bits |= quint32(value) << m_count;
        m_count += 9;
        while (m_count >= 8) {
            data.append(char(m_bits & 0xFF));
            m_bits >>= 8;
            m_count -= 8;
        }
    }
    quint32 m_bits = 0;
    int m_count = 0;
};

void glyph(const QString& name, int w, int h, const QColor& ink, qreal pen,
           const std::function<void(QPainter&)>& draw)
{
    QImage img = canvas(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, pen, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    // Drawing lambdas work around the origin, which now lies at the centre of the image. For a 35
    // px width that is x 17.5.
    p.translate(w / 2.0, h / 2.0);
    draw(p);
    p.end();
    save(img, name);
}

// The bar is an 8 px wide vertical gradient strip. The accent is a one-pixel line on the bottom
// row. A default QColor is invalid, which is how the inactive bars leave the accent out.
void bar(const QString& name, int h, const QColor& top, const QColor& bottom, const QColor& accent)
{
    QImage img = canvas(8, h);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(img.rect(), g);
    if (accent.isValid())
        p.fillRect(QRect(0, h - 1, 8, 1), accent);
    p.end();
    save(img, name);
}

void drawFrames(const Palette& c)
{
    const QColor ink = c.glyph;
    // The title-bar buttons are 35x29 px with a 1.6 px stroke. The dock-bar buttons below are
    // 28x20 px with 1.4 px.
    glyph("win/win_close", 35, 29, ink, 1.6, [](QPainter& p) {
        p.drawLine(QPointF(-5, -5), QPointF(5, 5));
        p.drawLine(QPointF(-5, 5), QPointF(5, -5));
    });
    glyph("win/win_max", 35, 29, ink, 1.6, [](QPainter& p) { p.drawRect(QRectF(-5, -5, 10, 10)); });
    glyph("win/win_min", 35, 29, ink, 1.6, [](QPainter& p) { p.drawLine(QPointF(-5, 3), QPointF(5, 3)); });
    glyph("win/win_restore", 35, 29, ink, 1.6, [](QPainter& p) {
        p.drawRect(QRectF(-5, -2, 8, 8));
        p.drawPolyline(
            QPolygonF({QPointF(-2, -2), QPointF(-2, -5), QPointF(6, -5), QPointF(6, 3), QPointF(3, 3)}));
    });
    bar("win/win_title_bg_active", 32, c.titleTopActive, c.titleBottomActive, c.titleAccent);
    bar("win/win_title_bg", 32, c.titleTop, c.titleBottom, QColor());

    glyph("dock/dock_close", 28, 20, ink, 1.4, [](QPainter& p) {
        p.drawLine(QPointF(-4, -4), QPointF(4, 4));
        p.drawLine(QPointF(-4, 4), QPointF(4, -4));
    });
    // Float: a small window lifted off a larger one. The path name is the one the title bar asks for.
    glyph("dock/dpock_float", 28, 20, ink, 1.4, [](QPainter& p) {
        p.drawRect(QRectF(-5, -2, 7, 7));
        p.drawPolyline(
            QPolygonF({QPointF(-2, -2), QPointF(-2, -5), QPointF(5, -5), QPointF(5, 2), QPointF(2, 2)}));
    });
    // Dock: an arrow into the corner of a frame.
    glyph("dock/dock_docked", 28, 20, ink, 1.4, [](QPainter& p) {
        p.drawRect(QRectF(-5, -5, 10, 10));
        p.drawLine(QPointF(3, -3), QPointF(-2, 2));
        p.drawPolyline(QPolygonF({QPointF(-2, -1), QPointF(-2, 2), QPointF(1, 2)}));
    });
    bar("dock/dock_title_bg_active", 20, c.dockTopActive, c.dockBottomActive, c.titleAccent);
    bar("dock/dock_title_bg", 20, c.dockTop, c.dockBottom, QColor());
}

// The outline is 16 arcs' chords of 22.5 degrees each, starting at the top and alternating between
// the outer and inner radius. The lineTo between segments forms each tooth's radial edge. Example:
// i 0 runs from -90 to -67.5 degrees at outer, and i 1 from -67.5 to -45 at inner.
void gear(QPainter& p, const QPointF& centre, qreal outer, qreal inner, qreal hole, const QColor& fill)
{
    QPainterPath path;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal a0 = qDegreesToRadians(i * 180.0 / teeth - 90);
        const qreal a1 = qDegreesToRadians((i + 1) * 180.0 / teeth - 90);
        const qreal r = (i % 2 == 0) ? outer : inner;
        const QPointF p0 = centre + QPointF(qCos(a0) * r, qSin(a0) * r);
        const QPointF p1 = centre + QPointF(qCos(a1) * r, qSin(a1) * r);
        if (i == 0)
            path.moveTo(p0);
        else
            path.lineTo(p0);
        path.lineTo(p1);
    }
    path.closeSubpath();
    path.addEllipse(centre, hole, hole);
    // With odd-even filling, the circle inside the outline is left unfilled, which makes the hole.
    path.setFillRule(Qt::OddEvenFill);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(path);
}

void drawInfoIcons(const Palette& c)
{
    // Each disc is a 30 px circle inset 1 px on a 32 px canvas. Marks get a white 3 px
    // round-capped pen and a white brush. Marks made only of lines switch the brush off.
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
        save(img, "info/" + name);
    };
    disc("info", c.info, [](QPainter& p) {
        p.drawEllipse(QPointF(16, 9), 1.2, 1.2);
        p.drawLine(QPointF(16, 14), QPointF(16, 24));
    });
    disc("finish", c.finish, [](QPainter& p) {
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(9, 16.5), QPointF(14, 21.5), QPointF(23, 11)}));
    });
    disc("error", c.error, [](QPainter& p) {
        p.drawLine(QPointF(11, 11), QPointF(21, 21));
        p.drawLine(QPointF(11, 21), QPointF(21, 11));
    });
    disc("confirm", c.info, [](QPainter& p) {
        p.setBrush(Qt::NoBrush);
        QPainterPath q;
        q.moveTo(11.5, 12);
        q.cubicTo(11.5, 6.5, 20.5, 6.5, 20.5, 12);
        q.cubicTo(20.5, 15.5, 16, 15.5, 16, 19);
        p.drawPath(q);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(16, 24.5), 1.2, 1.2);
    });
    disc("setting", c.info, [](QPainter& p) { gear(p, QPointF(16, 16), 10, 7.5, 3.2, Qt::white); });

    // The warning icon is a triangle rather than a disc, so it is painted on its own. Its outline
    // is a slightly darker shade of its fill.
    QImage img = canvas(32, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c.warning.darker(110), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(c.warning);
    p.drawPolygon(QPolygonF({QPointF(16, 2.5), QPointF(30, 28.5), QPointF(2, 28.5)}));
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 11), QPointF(16, 19));
    // A point drawn with a 3 px round-capped pen comes out as a dot.
    p.drawPoint(QPointF(16, 24));
    p.end();
    save(img, "info/warning");
}

void drawSmallIcons(const Palette& c)
{
    glyph("icon/close", 16, 16, c.smallGlyph, 1.6, [](QPainter& p) {
        p.drawLine(QPointF(-3.5, -3.5), QPointF(3.5, 3.5));
        p.drawLine(QPointF(-3.5, 3.5), QPointF(3.5, -3.5));
    });

    QImage edit = canvas(16, 16);
    {
        QPainter p(&edit);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(8, 8);
        p.rotate(45);
        p.setPen(Qt::NoPen);
        // The pencil's colours are fixed, so both skins share the same edit icon.
        p.setBrush(QColor(255, 204, 64));
        p.drawRect(QRectF(-2.2, -7, 4.4, 10));
        p.setBrush(QColor(240, 150, 150));
        p.drawRect(QRectF(-2.2, -8, 4.4, 2));
        p.setBrush(QColor(230, 200, 160));
        p.drawPolygon(QPolygonF({QPointF(-2.2, 3), QPointF(2.2, 3), QPointF(0, 7.5)}));
    }
    save(edit, "icon/edit");

    QImage setting = canvas(16, 16);
    {
        QPainter p(&setting);
        p.setRenderHint(QPainter::Antialiasing);
        gear(p, QPointF(8, 8), 7.2, 5.2, 2.2, c.smallGlyph);
    }
    save(setting, "icon/setting");

    // Check mark for check boxes a sheet draws itself: white, on the sheet's accent colour.
    glyph("widget/checked", 12, 12, Qt::white, 1.8, [](QPainter& p) {
        p.drawPolyline(QPolygonF({QPointF(-3.5, 0), QPointF(-1, 2.5), QPointF(3.5, -2.5)}));
    });
    glyph("widget/drop_arrow_down", 12, 12, c.smallGlyph, 1, [&](QPainter& p) {
        p.setBrush(c.smallGlyph);
        p.drawPolygon(QPolygonF({QPointF(-4, -2), QPointF(4, -2), QPointF(0, 3)}));
    });
    // The step buttons of spin boxes a sheet draws itself.
    glyph("widget/spin_up", 8, 8, c.smallGlyph, 1, [&](QPainter& p) {
        p.setBrush(c.smallGlyph);
        p.drawPolygon(QPolygonF({QPointF(-3, 1.5), QPointF(3, 1.5), QPointF(0, -2)}));
    });
    glyph("widget/spin_down", 8, 8, c.smallGlyph, 1, [&](QPainter& p) {
        p.setBrush(c.smallGlyph);
        p.drawPolygon(QPolygonF({QPointF(-3, -1.5), QPointF(3, -1.5), QPointF(0, 2)}));
    });
}

// Linear blend in RGB: t 0 gives a and t 1 gives b. The result is always opaque.
QColor mix(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

bool drawAnimations(const Palette& c)
{
    // Waiting: twelve spokes, the bright one going round.
    QList<QImage> frames;
    const int n = 12;
    for (int f = 0; f < n; ++f) {
        QImage img = canvas(56, 56);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(28, 28);
        for (int i = 0; i < n; ++i) {
            // The fade is the number of frames since the spoke was bright, over 8, capped at 1. At
            // frame 3, spoke 3 gets 0 (full colour), spoke 2 gets 1/8, and spoke 4 gets 11/8, so
            // it is fully faded. The bright spoke therefore moves one step clockwise per frame.
            const qreal t = qMin(1.0, ((f - i + n) % n) / 8.0);
            p.setPen(QPen(mix(c.spinner, c.spinnerFaded, t), 5, Qt::SolidLine, Qt::RoundCap));
            const qreal a = qDegreesToRadians(i * 360.0 / n - 90);
            // The spokes run from radius 13 to 23. With the 2.5 px round cap they stay inside the
            // 28 px half width.
            p.drawLine(QPointF(qCos(a) * 13, qSin(a) * 13), QPointF(qCos(a) * 23, qSin(a) * 23));
        }
        p.end();
        frames << img;
    }
    GifWriter gif;
    // The delay is 8 hundredths of a second per frame, so a turn takes about one second. If this
    // write fails, the search animation is not drawn.
    if (!gif.write(frames, 8, QStringLiteral("ani/waiting")))
        return false;

    // Search: a magnifier whose lens sweeps a highlight round.
    frames.clear();
    for (int f = 0; f < 8; ++f) {
        QImage img = canvas(20, 20);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.spinner, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawEllipse(QPointF(8, 8), 5.5, 5.5);
        p.drawLine(QPointF(12.2, 12.2), QPointF(17.5, 17.5));
        p.setPen(QPen(c.spinnerFaded, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt angles are in sixteenths of a degree, and a negative start turns clockwise. Eight
        // steps of 45 degrees make one full turn of the 90-degree highlight.
        p.drawArc(QRectF(4.5, 4.5, 7, 7), -f * 45 * 16, 90 * 16);
        p.end();
        frames << img;
    }
    return gif.write(frames, 10, QStringLiteral("ani/search"));
}

// A small picture of a framed window for the style chooser.
void drawPreview(const Palette& c, bool dark)
{
    QImage img = canvas(120, 80);
    QPainter p(&img);
    const QColor body = dark ? QColor(35, 38, 45) : QColor(255, 255, 255);
    const QColor line = dark ? QColor(58, 63, 72) : QColor(221, 227, 234);
    p.fillRect(img.rect(), body);
    QLinearGradient g(0, 0, 0, 16);
    g.setColorAt(0, c.titleTopActive);
    g.setColorAt(1, c.titleBottomActive);
    p.fillRect(QRect(0, 0, 120, 16), g);
    p.setPen(QPen(c.glyph, 1.2));
    p.drawLine(QPointF(108, 5), QPointF(114, 11));
    p.drawLine(QPointF(108, 11), QPointF(114, 5));
    // Rows sit at y 24, 35, 46, 57 and 68 and end by 73, inside the 80 px image. Red and green
    // fill the middle column in both skins.
    for (int row = 0; row < 5; ++row) {
        const int y = 24 + row * 11;
        p.fillRect(QRect(6, y, 40, 5), row % 2 ? c.info : line);
        p.fillRect(QRect(54, y, 28, 5), row % 2 ? QColor(224, 32, 32) : QColor(16, 144, 16));
        p.fillRect(QRect(88, y, 26, 5), line);
    }
    p.setPen(c.titleBottomActive);
    // Shrinking the rectangle by one keeps the 1 px border inside the image.
    p.drawRect(img.rect().adjusted(0, 0, -1, -1));
    p.end();
    save(img, "preview");
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // Too few arguments exits with 2, while a failed animation write exits with 1.
    if (argc < 3) {
        qWarning("usage: drawskin <default|dark> <output folder>");
        return 2;
    }
    const QString kind = QString::fromLocal8Bit(argv[1]);
    const Palette c = palette(kind);
    g_out = QString::fromLocal8Bit(argv[2]);
    drawPreview(c, kind == QLatin1String("dark"));
    drawFrames(c);
    drawInfoIcons(c);
    drawSmallIcons(c);
    return drawAnimations(c) ? 0 : 1;
}
