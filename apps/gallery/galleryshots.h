#pragma once
// What every gallery program does with a picture: let the widget settle, draw it over a light desk
// (so that shadows and rounded parts show) and write it as <dir>/<name>_<skin>.png.
#include "style/vstylemgr.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QKeyEvent>
#include <QList>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdio>

namespace gallery {

inline QString g_dir;
inline QString g_skin;
inline int g_count = 0;

// Where the pictures go: the first argument, else fallback; made if missing.
inline void setOutputDir(int argc, char** argv, const QString& fallback)
{
    g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : fallback;
    QDir().mkpath(g_dir);
}

// The same widget style and a CJK font on every machine, so that pictures compare.
inline void useGalleryLook(int pointSize)
{
    QApplication::setStyle(QStringLiteral("Fusion"));
    for (const QString& family : {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei")}) {
        if (QFontDatabase().families().contains(family)) {
            QApplication::setFont(QFont(family, pointSize));
            return;
        }
    }
}

inline void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

inline QImage snapshot(QWidget* w, const QColor& desk = QColor(226, 230, 236))
{
    settle();
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(desk);
    QPainter p(&img);
    w->render(&p, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    return img;
}

inline void save(const QImage& img, const QString& name)
{
    const QString path = g_dir + QLatin1Char('/') + name + QLatin1Char('_') + g_skin + QStringLiteral(".png");
    if (!img.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return;
    }
    ++g_count;
}

inline void save(QWidget* w, const QString& name)
{
    save(snapshot(w), name);
}

inline void save(const QPixmap& pixmap, const QString& name)
{
    save(pixmap.toImage(), name);
}

// A sheet named "sheet" behind loose widgets takes the skin's own background.
inline QString sheetBackground()
{
    const VStyleMgr* styles = VStyleMgr::instance();
    const QColor colour = styles ? styles->colorRes(QStringLiteral("background")) : QColor();
    return QStringLiteral("#sheet{background:%1;}")
        .arg(colour.isValid() ? colour.name() : QStringLiteral("#ffffff"));
}

// A window with its open popups (top-level windows of their own) drawn over it where they stand.
inline QPixmap withPopups(QWidget* window, const QList<QWidget*>& popups)
{
    QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    for (QWidget* p : popups)
        area |= QRect(p->mapToGlobal(QPoint(0, 0)), p->size());
    area.adjust(0, 0, 8, 8);
    QPixmap out(area.size() * window->devicePixelRatioF());
    out.setDevicePixelRatio(window->devicePixelRatioF());
    out.fill(QColor(0xe9, 0xec, 0xf0));
    QPainter painter(&out);
    painter.drawPixmap(window->mapToGlobal(QPoint(0, 0)) - area.topLeft(), window->grab());
    for (QWidget* p : popups) {
        const QPoint at = p->mapToGlobal(QPoint(0, 0)) - area.topLeft();
        // A soft edge so that the list stands out from the window below.
        painter.fillRect(QRect(at + QPoint(3, 3), p->size()), QColor(0, 0, 0, 40));
        painter.drawPixmap(at, p->grab());
    }
    return out;
}

inline void typeText(QWidget* w, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &press);
    }
}

inline void key(QWidget* w, int k)
{
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}

} // namespace gallery
