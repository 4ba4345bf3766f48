#pragma once
#include "data/vsqlconfig.h"

#include <QHash>
#include <QList>

struct VDATA_EXPORT SysParamItem
{
    bool found = false;
    QString value;
    QString remark;
};

struct VDATA_EXPORT SysStyleItem
{
    QString styleName;
    QString styleFile;
    bool isDefault = false;
    QString caption;
};

// One back-end server address of a connection group (table sysconnect).
struct VDATA_EXPORT SysConnectParam
{
    int classify = 0;
    int code = 0;
    QString group;
    QString name;
    char protocol = 0;
    QString address;
    int port = 0;
    int connectTimeout = 5;
    int callTimeout = 120;
    QString user;
    QString password;
    QString sendQueue;
    QString recvQueue;
    QString ssl;
    char compressMode = 0;
    char encryptMode = 0;
    int order = 0;
    bool enabled = true;
};

// The database delivered with the installation: system parameters (table sysparam),
// connection groups (sysconnect), styles, components, the data dictionary and dynamic caches.
class VDATA_EXPORT VSystemDb : public VSQLConfig
{
    Q_OBJECT
public:
    explicit VSystemDb(const QString& path, QObject* parent = nullptr);
    ~VSystemDb() override;

    static QString defaultFileName(); // "Systemdb.db"

    // Copies the delivered database (<application dir>/data/Systemdb.db) into the home folder
    // when VFRAME_HOME is set and holds none yet. Without VFRAME_HOME the delivered file is read
    // in place, read-only.
    bool openDatabase() override;

    SysParamItem getGroupValue(const QString& group, const QString& param);
    bool getGroupParams(const QString& group, QHash<QString, SysParamItem>& params);
    // Enabled servers of a group in the order of sno; false when there is none.
    bool getConnectParams(const QString& group, int classify, QList<SysConnectParam>& params);
    QStringList getConnectGroups();
    // Styles in table order; false only when the table cannot be read (an empty list is true).
    bool getStyles(QList<SysStyleItem>& styles);

protected:
    // $VFRAME_HOME when set, else the application directory (the delivered copy).
    QString baseDir() const override;
};
