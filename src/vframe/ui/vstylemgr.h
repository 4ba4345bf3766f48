#pragma once
#include "framework/vframeglobal.h"

#include <QColor>
#include <QObject>

template <typename T> class VSingleton;
class VStyleMgrPrivate;

// Styles: colour and string tables and style sheets of the style libraries under the style root.
class VFRAME_EXPORT VStyleMgr : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VStyleMgr)
    friend class VSingleton<VStyleMgr>;

public:
    // Creates the one instance on the first call; the first caller fixes the style root.
    static VStyleMgr* createStyleMgr(const QString& dir);
    static VStyleMgr* instance();
    static void freeStyleMgr();

    QString styleRoot() const;
    QColor colorRes(const QString& key) const;
    QString strRes(const QString& key) const;
    void setStrRes(const QString& key, const QString& value);
    void setColorRes(const QString& key, const QColor& value);

private:
    explicit VStyleMgr(const QString& dir);
    ~VStyleMgr() override;
    VStyleMgrPrivate* d;
};
