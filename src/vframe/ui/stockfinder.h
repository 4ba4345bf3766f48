#pragma once
#include "datawidgets/vstockedit.h"
#include "framework/vframeglobal.h"
#include "widgets/vdialog.h"

#include <QModelIndex>
#include <memory>

class StockFinderPrivate;

// The full security search ("证券查找器"): code, name, market and type conditions over the whole
// security master, searched in slices so the window stays responsive; the chosen row is the
// result. A name condition of letters and digits also matches the securities' spellings.
class VFRAME_EXPORT StockFinder : public VDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(StockFinder)
public:
    explicit StockFinder(QWidget* parent = nullptr);
    ~StockFinder() override;

    // Puts what the user typed into the search form (a code, or initials when it begins with a
    // letter) and searches at once.
    void setInput(const QString& input);
    // The accepted security (invalid before one is accepted).
    QString stkId() const;
    VStockInfo selectedStock() const;
    // Rows found by the last search, and whether a search is running.
    int resultCount() const;
    VStockInfo resultAt(int row) const;
    bool isSearching() const;

signals:
    void onSearchFinished(int count);

protected slots:
    void doBtnFindClicked();
    void doTableDoubleClicked(const QModelIndex& index);
    void doBtnOkClicked();
    void doBtnCancelClicked();

private:
    void searchStep();
    void finishSearch();
    void setFormEnabled(bool on);
    std::unique_ptr<StockFinderPrivate> const d;
};
