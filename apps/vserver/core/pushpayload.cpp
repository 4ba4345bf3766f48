/*
 * Builds the two kinds of "msg" payload as maps whose "kind" tells them apart.
 */
#include "pushpayload.h"

namespace vpush {

QVariantMap message(const QString& text)
{
    return {{QStringLiteral("kind"), QStringLiteral("message")}, {QStringLiteral("text"), text}};
}

QVariantMap row(const QString& cache, const QVariantMap& row)
{
    return {{QStringLiteral("kind"), QStringLiteral("row")},
            {QStringLiteral("cache"), cache},
            {QStringLiteral("row"), row}};
}

} // namespace vpush
