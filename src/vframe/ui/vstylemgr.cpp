#include "ui/vstylemgr.h"

#include <QHash>
#include <QReadWriteLock>

namespace {
VStyleMgr* g_styleMgr = nullptr;
}

class VStyleMgrPrivate
{
public:
    QString root;
    mutable QReadWriteLock lock;
    QHash<QString, QColor> colors;
    QHash<QString, QString> strings;
};

VStyleMgr* VStyleMgr::createStyleMgr(const QString& dir)
{
    if (!g_styleMgr)
        g_styleMgr = new VStyleMgr(dir);
    return g_styleMgr;
}

VStyleMgr* VStyleMgr::instance()
{
    return g_styleMgr;
}

void VStyleMgr::freeStyleMgr()
{
    delete g_styleMgr;
    g_styleMgr = nullptr;
}

VStyleMgr::VStyleMgr(const QString& dir) : d(new VStyleMgrPrivate)
{
    d->root = dir;
}

VStyleMgr::~VStyleMgr()
{
    delete d;
}

QString VStyleMgr::styleRoot() const
{
    return d->root;
}

QColor VStyleMgr::colorRes(const QString& key) const
{
    QReadLocker lock(&d->lock);
    return d->colors.value(key);
}

QString VStyleMgr::strRes(const QString& key) const
{
    QReadLocker lock(&d->lock);
    return d->strings.value(key);
}

void VStyleMgr::setStrRes(const QString& key, const QString& value)
{
    QWriteLocker lock(&d->lock);
    d->strings.insert(key, value);
}

void VStyleMgr::setColorRes(const QString& key, const QColor& value)
{
    QWriteLocker lock(&d->lock);
    d->colors.insert(key, value);
}
