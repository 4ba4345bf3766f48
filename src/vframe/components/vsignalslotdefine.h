#pragma once
#include "framework/vframeglobal.h"

#include <QString>

// A signal or slot a component publishes under a name the configuration uses. The signature is
// the member's normalised Qt signature ("onStockSelected(QVariantMap)"); empty means the name is
// the signature. The caption is what an editor of the links shows.
class VFRAME_EXPORT VSignalSlotDefine
{
public:
    VSignalSlotDefine(const QString& name, const QString& signature, const QString& caption)
        : m_name(name), m_caption(caption), m_signature(signature)
    {
    }

    QString name() const { return m_name; }
    QString caption() const { return m_caption; }
    QString signature() const { return m_signature.isEmpty() ? m_name : m_signature; }

private:
    QString m_name;
    QString m_caption;
    QString m_signature;
};
