#pragma once
// Module folders: where user-installed and delivered modules are found, and the manifest each one
// carries beside its library. Internal to the component manager.
#include "components/vsignalslotconnectcfg.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace vmodules {

// The manifest's file name inside a module folder.
inline QString manifestName()
{
    return QStringLiteral("module.json");
}

// Searched in this order, the first folder of a name winning: every folder of VFRAME_MODULE_PATH
// (colon-separated, in its order), $XDG_DATA_HOME/vframe/modules (~/.local/share/vframe/modules
// when the variable is unset or not absolute), then <appRoot>/modules, the package's own.
QStringList searchPath(const QString& appRoot);

// One module: a folder named after it holding the library lib<name>.so and module.json.
struct Folder
{
    QString name; // the folder's name, as written
    QString dir;  // absolute folder path
    QString library() const { return dir + QLatin1Char('/') + name; }
    QString manifest() const { return dir + QLatin1Char('/') + manifestName(); }
};

// The module folders below the given folders, the first of each name (compared in lower case);
// a folder shadowed by an earlier one of the same name is logged and left out.
QList<Folder> findModules(const QStringList& path);

// A manifest read and checked: syscom rows keyed by column name, with libname set to the module's
// name, and the active ssconnect rows.
struct Manifest
{
    QList<QVariantMap> components;
    QList<VSignalSlotConnectCfg> links;
};

// Reads the manifest of folder; false with the reason in *error when the file cannot be read or
// anything in it is not what the format allows. Nothing in a manifest names a file: the library
// is always the folder's own.
bool readManifest(const Folder& folder, Manifest* out, QString* error);

} // namespace vmodules
