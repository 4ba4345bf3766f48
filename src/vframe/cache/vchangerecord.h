// Change records as the listeners of a cache's onCacheDataUpdated receive them: a header that
// says which row changed, how and why, and the changed fields by column name.
#pragma once

#include "framework/vframeglobal.h"

#include <QMap>
#include <QString>
#include <QVariant>

using VChangeRecord = QMap<QString, QVariant>;

namespace vchange {

// Header keys; they name no column.
const QString& actionKey();    // "Action": 'A', 'U' or 'D' as an int
const QString& dataClassKey(); // "DataClass": the cache's name
const QString& dataKeyKey();   // "DataKey": the row's key
const QString& sourceKey();    // "Source": what caused the change

bool isHeaderKey(const QString& key);

// A record holding only the header.
VChangeRecord make(int action, const QString& dataClass, const QVariant& dataKey, int source);

// Sets the header of a record that already holds fields.
void setHeader(VChangeRecord* record, int action, const QString& dataClass, const QVariant& dataKey,
               int source);

// A row's fields passed on as the change they caused, under the given header (any header the
// row carried is replaced).
VChangeRecord fromRow(const QMap<QString, QVariant>& row, int action, const QString& dataClass,
                      const QVariant& dataKey, int source);

} // namespace vchange
