#pragma once
#include <QMap>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#if defined(VDATA_LIBRARY)
#define VDATA_EXPORT Q_DECL_EXPORT
#else
#define VDATA_EXPORT Q_DECL_IMPORT
#endif

namespace vd {

enum DataType {
    dtString = 0,
    dtInteger = 1,
    dtChar = 2,
    dtFloat = 3,
    dtInt64 = 4,
    dtDate = 5,
    dtTime = 6,
    dtBlob = 7,
};

// Which kind of server a request wants; the pool does not select by it.
enum ConnectionType {
    ctDefault = 0,
    ctTrade = 1,
};

enum ConnectStatus {
    csClosed = 0,
    csConnecting = 1,
    csConnected = 2,
    csError = 3,
};

enum ExecMode {
    emSync = 0,
    emAsync = 1,
};

enum FieldKind {
    fkData = 0,
    fkLookup = 1,
};

// Proxy protocol codes of the connection's proxy setting.
enum ProxyProtocol {
    ppNone = 0,
    ppHttp = 1,
    ppSocks5 = 2,
};

// Typed comparison used by searches: <0, 0, >0. Floating point is equal within 1e-5.
VDATA_EXPORT int compareValues(const QVariant& a, const QVariant& b, int dataType,
                               Qt::CaseSensitivity cs = Qt::CaseSensitive);
// The value converted to the QVariant type that matches a data type.
VDATA_EXPORT QVariant convertValue(const QVariant& value, int dataType);

} // namespace vd

// Global request parameters filled by the pool just before a request is sent.
typedef QMap<QString, QVariant> VGlobalParams;
