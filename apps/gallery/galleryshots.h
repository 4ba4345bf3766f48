#pragma once
// What every gallery program does with a picture: let the widget settle, draw it over a light desk
// (so that shadows and rounded parts show) and write it as <dir>/<name>_<skin>.png.
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>
#include <cstdio>

namespace gallery {

inline QString g_dir;
inline QString g_skin;
inline int g_count = 0;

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
    if (!img.save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    ++g_count;
}

inline void save(QWidget* w, const QString& name)
{
    save(snapshot(w), name);
}

} // namespace gallery
