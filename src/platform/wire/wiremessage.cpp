/*
 * Name lookups on decoded messages: field and parameter names match without regard to case, and
 * the first match in declaration order wins.
 */
#include "wire/wiremessage.h"

int WireTable::fieldIndex(const QString& name) const
{
    for (int i = 0; i < fields.size(); ++i) {
        if (fields.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

namespace {

const WireParam* findParam(const QVector<WireParam>& params, const QString& name)
{
    for (const WireParam& p : params) {
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    }
    return nullptr;
}

} // namespace

QVariant WireRequest::param(const QString& name) const
{
    const WireParam* p = findParam(params, name);
    // A parameter stored with an invalid value looks the same as a missing one here; hasParam()
    // tells the two apart.
    return p ? p->value : QVariant();
}

bool WireRequest::hasParam(const QString& name) const
{
    return findParam(params, name) != nullptr;
}
