#pragma once
#include "datawidgets/vstockedit.h"
#include "framework/vframeglobal.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>

class StockCache;
template <typename T> class VSingleton;

// Security search helper: feeds VStockEdit with suggestions while the user types. A code prefix
// (input not starting with a letter) is looked up in the security master's code view, a letter
// prefix in its spelling list, both by halving and then a walk over the matching run only. At
// most one page is offered, followed by the "更多证券" entry that opens StockFinder.
//
// A widget gets suggestions by one call: vContext()->stkHelper()->connectStockEdit(edit).
class VFRAME_EXPORT VStockHelper : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VStockHelper)
    friend class VSingleton<VStockHelper>;

public:
    // Which securities an edit wants offered (read from the edit on every keystroke).
    struct Filter
    {
        QString enableMarkets;             // market codes; empty: every market
        QString enableTypes;               // security types; empty: every type
        QString disableTypes;              // security types never offered
        QMap<QString, QString> conditions; // field -> text the field's value must occur in
    };
    enum SearchStatus {
        SearchDone = 0,
        SearchNoCache = 1,   // no security master
        SearchCacheBusy = 2, // the master is loading or merging
    };

    static VStockHelper* createStockHelper();
    static VStockHelper* instance();
    static void freeStockHelper();

    // Sets the edit's visible count to 12 and answers its requests; false for a null edit.
    bool connectStockEdit(VStockEdit* edit);

    static Filter filterOf(const VStockEdit* edit);
    // One keystroke's page: the securities whose code (input without a letter first) or spelling
    // (input with a letter first) begins with the input, case-insensitively and literally, that
    // pass the filter; at most pageSize of them, then the "more" entry when the page is full.
    // Takes the cache's read lock; a busy cache gives SearchCacheBusy and an empty page.
    static SearchStatus search(StockCache* cache, const QString& input, const Filter& filter, int pageSize,
                               QVector<VStockInfo>* page);

protected slots:
    void doGetStockData(const QString input);
    void doGetMoreStock(const QString input);

private:
    VStockHelper();
    ~VStockHelper() override;
};
