/*
 * Holds a style root and two lookup tables, colours and strings by key, for a single VStyleMgr
 * made through VSingleton. Getters take the shared read lock and setters the exclusive write lock,
 * so readers on several threads can run together while a setter waits for them.
 */
#include "ui/vstylemgr.h"

#include "framework/vsingleton.h"
#include <QHash>
#include <QReadWriteLock>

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
    return VSingleton<VStyleMgr>::create(dir);
}

VStyleMgr* VStyleMgr::instance()
{
    return VSingleton<VStyleMgr>::instance();
}

void VStyleMgr::freeStyleMgr()
{
    VSingleton<VStyleMgr>::destroy();
}

// The root is set only here and never changed, which is why styleRoot reads it without the lock.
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
    // An unknown key gives a default-constructed QColor, and for strRes an empty QString.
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
