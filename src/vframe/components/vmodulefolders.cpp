/*
 * Locates module folders and reads the manifest each one carries. searchPath builds the ordered
 * list of roots, and findModules scans those roots, keeping the first folder of each
 * case-insensitive name that holds a manifest. readManifest then checks one manifest strictly
 * against fixed column tables. Checking stops at the first problem, with a message naming where in
 * the file it lies, so a manifest is taken whole or not at all.
 */
#include "components/vmodulefolders.h"

#include "framework/vlogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <climits>
#include <cmath>

namespace vmodules {

QStringList searchPath(const QString& appRoot)
{
    QStringList dirs;
    // Qt::SkipEmptyParts drops the empty entries of "a::b" or of a trailing colon. Each remaining
    // entry, relative ones included, is made absolute against the working directory, so
    // "/opt/m:rel" gives "/opt/m" and "<cwd>/rel".
    const QStringList extra =
        qEnvironmentVariable("VFRAME_MODULE_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& dir : extra)
        dirs << QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored rather than resolved, as the XDG base-directory
    // specification requires.
    if (data.isEmpty() || QDir::isRelativePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    dirs << QDir::cleanPath(data + QStringLiteral("/vframe/modules"));
    dirs << QDir::cleanPath(appRoot + QStringLiteral("/modules"));
    // removeDuplicates keeps the first occurrence, so a folder named both in VFRAME_MODULE_PATH
    // and as a default keeps its earlier, higher-priority place.
    dirs.removeDuplicates();
    return dirs;
}

QList<Folder> findModules(const QStringList& path)
{
    QList<Folder> found;
    QHash<QString, QString> seen; // name in lower case -> folder that has it
    for (const QString& root : path) {
        // Subfolders are listed sorted by name, so within one root the scan order, and with it
        // which of two names differing only in case wins, does not vary between runs.
        const QFileInfoList entries = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            Folder folder{entry.fileName(), QDir::cleanPath(entry.absoluteFilePath())};
            // A folder without module.json claims no name, so a later root may still supply a
            // module of that name.
            if (!QFileInfo::exists(folder.manifest()))
                continue; // not a module folder
            // Names compare in lower case, so "Quote" in the first root shadows "quote" in a later
            // one. The shadowed folder is logged with both paths and skipped.
            const QString key = folder.name.toLower();
            if (seen.contains(key)) {
                qCWarning(lcComponents).noquote() << QStringLiteral("模块<%1>已在<%2>找到,忽略<%3>")
                                                         .arg(folder.name, seen.value(key), folder.dir);
                continue;
            }
            seen.insert(key, folder.dir);
            found << folder;
        }
    }
    return found;
}

namespace {

// How a column's JSON value is checked: Text needs a string, Number needs a whole number within
// int range, and Flag needs a bool or such a number.
enum class Kind { Text, Number, Flag };

// The columns a manifest row may carry, and what each holds.
const QHash<QString, Kind>& componentColumns()
{
    // Any key outside this set makes readRow reject the whole row. Presence is not required here;
    // readManifest checks comid itself.
    static const QHash<QString, Kind> columns{
        {QStringLiteral("sysid"), Kind::Number},       {QStringLiteral("comid"), Kind::Text},
        {QStringLiteral("comtype"), Kind::Text},       {QStringLiteral("comgroup"), Kind::Text},
        {QStringLiteral("title"), Kind::Text},         {QStringLiteral("authid"), Kind::Number},
        {QStringLiteral("supportjstp"), Kind::Number}, {QStringLiteral("libname"), Kind::Text},
        {QStringLiteral("iconres"), Kind::Text},       {QStringLiteral("fixedsize"), Kind::Flag},
        {QStringLiteral("showsno"), Kind::Number},     {QStringLiteral("initparams"), Kind::Text}};
    return columns;
}

const QHash<QString, Kind>& linkColumns()
{
    // The four ends are required later by readManifest; status may be left out.
    static const QHash<QString, Kind> columns{{QStringLiteral("slotcomid"), Kind::Text},
                                              {QStringLiteral("slotname"), Kind::Text},
                                              {QStringLiteral("signalcomid"), Kind::Text},
                                              {QStringLiteral("signalname"), Kind::Text},
                                              {QStringLiteral("status"), Kind::Number}};
    return columns;
}

// Accepts only JSON numbers with no fractional part that fit an int, so the v.toInt() in readRow
// cannot lose digits: 3.0 passes, while 3.5, 1e12 and infinity fail.
bool isWholeNumber(const QJsonValue& v)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    return std::isfinite(d) && d == std::floor(d) && d >= INT_MIN && d <= INT_MAX;
}

// Checks one row against its columns and turns it into a map; the reason when it does not fit.
bool readRow(const QJsonValue& value, const QString& where, const QHash<QString, Kind>& columns,
             QVariantMap* row, QString* error)
{
    if (!value.isObject()) {
        *error = QStringLiteral("%1 不是对象").arg(where);
        return false;
    }
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto column = columns.constFind(it.key());
        if (column == columns.cend()) {
            *error = QStringLiteral("%1 含未知字段<%2>").arg(where, it.key());
            return false;
        }
        const QJsonValue v = it.value();
        const bool fits = (*column == Kind::Text && v.isString()) ||
                          (*column == Kind::Number && isWholeNumber(v)) ||
                          (*column == Kind::Flag && (v.isBool() || isWholeNumber(v)));
        if (!fits) {
            *error = QStringLiteral("%1.%2 类型不对").arg(where, it.key());
            return false;
        }
        // Numbers are stored as int, so 3.0 becomes 3. Strings and booleans keep their JSON type,
        // so a Flag given as true stays a bool while one given as 1 becomes an int.
        row->insert(it.key(), v.isDouble() ? QVariant(v.toInt()) : v.toVariant());
    }
    return true;
}

} // namespace

// Reads the whole file, checks the top level, then every component row before every link row. *out
// is assigned only after all rows pass, so on failure it keeps its previous contents.
bool readManifest(const Folder& folder, Manifest* out, QString* error)
{
    QFile file(folder.manifest());
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法读取: %1").arg(file.errorString());
        return false;
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
    // The offset is where in the file parsing stopped, reported so the manifest's author can find
    // the error.
    if (parse.error != QJsonParseError::NoError) {
        *error = QStringLiteral("JSON 格式错误(位置 %1): %2").arg(parse.offset).arg(parse.errorString());
        return false;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("顶层不是对象");
        return false;
    }
    const QJsonObject root = doc.object();
    // Only "components" and "links" may appear, each an array. Either may be absent; an absent one
    // reads as an empty array below, so no rows come from it.
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (it.key() != QLatin1String("components") && it.key() != QLatin1String("links")) {
            *error = QStringLiteral("含未知字段<%1>").arg(it.key());
            return false;
        }
        if (!it.value().isArray()) {
            *error = QStringLiteral("%1 不是数组").arg(it.key());
            return false;
        }
    }

    Manifest manifest;
    // Comids seen so far in this manifest, used both to reject duplicates and to require that
    // every link touches one of them.
    QSet<QString> ids;
    const QJsonArray components = root.value(QLatin1String("components")).toArray();
    for (int i = 0; i < components.size(); ++i) {
        const QString where = QStringLiteral("components[%1]").arg(i);
        QVariantMap row;
        if (!readRow(components.at(i), where, componentColumns(), &row, error))
            return false;
        const QString comId = row.value(QStringLiteral("comid")).toString();
        // A missing comid reads as an empty string and is rejected here too.
        if (comId.isEmpty()) {
            *error = QStringLiteral("%1 缺少 comid").arg(where);
            return false;
        }
        if (ids.contains(comId)) {
            *error = QStringLiteral("%1 的 comid<%2> 重复").arg(where, comId);
            return false;
        }
        // A manifest describes its own library only.
        const QString libName = row.value(QStringLiteral("libname")).toString();
        // libname may be omitted; when given it must equal the folder name ignoring case, so
        // "QUOTE" in folder "quote" passes.
        if (!libName.isEmpty() && libName.compare(folder.name, Qt::CaseInsensitive) != 0) {
            *error = QStringLiteral("%1.libname<%2> 不是本模块").arg(where, libName);
            return false;
        }
        // Overwritten with the folder's own spelling in every row, so consumers see one name per
        // module whatever case the manifest used.
        row.insert(QStringLiteral("libname"), folder.name);
        ids.insert(comId);
        manifest.components << row;
    }

    const QJsonArray links = root.value(QLatin1String("links")).toArray();
    for (int i = 0; i < links.size(); ++i) {
        const QString where = QStringLiteral("links[%1]").arg(i);
        QVariantMap row;
        if (!readRow(links.at(i), where, linkColumns(), &row, error))
            return false;
        QStringList ends;
        // The first missing or empty end, in this order, is the one reported.
        for (const char* column : {"slotcomid", "slotname", "signalcomid", "signalname"}) {
            ends << row.value(QLatin1String(column)).toString();
            if (ends.last().isEmpty()) {
                *error = QStringLiteral("%1 缺少 %2").arg(where, QLatin1String(column));
                return false;
            }
        }
        // A module wires its own components, to each other or to others; it does not rewire others.
        if (!ids.contains(ends.at(0)) && !ids.contains(ends.at(2))) {
            *error = QStringLiteral("%1 没有连接本模块的元件").arg(where);
            return false;
        }
        // A missing status counts as 1. Any other value leaves the link validated but out of
        // manifest.links; status 0, for example, passes the checks and is dropped.
        if (row.value(QStringLiteral("status"), 1).toInt() != 1)
            continue;
        // The index order matches the constructor: slot component, slot name, signal component,
        // signal name.
        manifest.links << VSignalSlotConnectCfg(ends.at(0), ends.at(1), ends.at(2), ends.at(3));
    }
    *out = manifest;
    return true;
}

} // namespace vmodules
