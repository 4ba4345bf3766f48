#pragma once
#include "data/vdglobal.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <memory>

class VSQLConfig;

// Code dictionaries: item -> ordered (code, text) pairs, loaded from the table cfgdict
// (columns dictitem, code, caption, sno).
class VDATA_EXPORT VDataDict
{
public:
    VDataDict();
    ~VDataDict();
    Q_DISABLE_COPY(VDataDict)

    // Reads the held query of the database (openQuery("cfgdict", ...)); false when none.
    bool loadDataDict(VSQLConfig* db);
    void clear();
    void addItem(const QString& item, const QString& code, const QString& text);

    bool hasItem(const QString& item) const;
    QStringList items() const;
    QList<QPair<QString, QString>> entries(const QString& item) const;
    // Text of a code, or an empty string.
    QString text(const QString& item, const QString& code) const;
    QString code(const QString& item, const QString& text) const;
    int count() const; // number of items

private:
    class Private;
    std::unique_ptr<Private> const d;
};
