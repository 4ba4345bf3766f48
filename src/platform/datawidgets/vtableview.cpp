#include "vtableview.h"

#include "vtablemodel.h"

#include <QAbstractButton>
#include <QHeaderView>

class VTableView::Private
{
public:
    QAbstractButton* corner = nullptr;
    QList<QMetaObject::Connection> modelConnections;
};

VTableView::VTableView(QWidget* parent) : QTableView(parent), d(new Private)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAlternatingRowColors(true);
    setWordWrap(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // Fixed row heights: a view over tens of thousands of rows must not measure them.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    verticalHeader()->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 8);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setSectionsMovable(true);
    setCornerButtonEnabled(true);
    d->corner = findChild<QAbstractButton*>();
    if (d->corner) {
        d->corner->setObjectName(QStringLiteral("tableCornerButton"));
        connect(d->corner, &QAbstractButton::clicked, this, &VTableView::onCornerButtonClicked);
    }
}

VTableView::~VTableView()
{
    delete d;
}

void VTableView::setModel(QAbstractItemModel* model)
{
    for (const QMetaObject::Connection& c : qAsConst(d->modelConnections))
        disconnect(c);
    d->modelConnections.clear();
    QTableView::setModel(model);
    if (!model)
        return;
    d->modelConnections << connect(model, &QAbstractItemModel::modelReset, this,
                                   &VTableView::applyColumnWidths);
    d->modelConnections << connect(model, &QAbstractItemModel::columnsInserted, this,
                                   [this](const QModelIndex&, int first, int last) {
                                       for (int c = first; c <= last; ++c)
                                           applyColumnWidth(c);
                                   });
    d->modelConnections << connect(model, &QAbstractItemModel::headerDataChanged, this,
                                   [this](Qt::Orientation o, int first, int last) {
                                       if (o != Qt::Horizontal)
                                           return;
                                       for (int c = first; c <= last; ++c)
                                           applyColumnWidth(c);
                                   });
    applyColumnWidths();
}

VTableModel* VTableView::tableModel() const
{
    return qobject_cast<VTableModel*>(model());
}

QAbstractButton* VTableView::cornerButton() const
{
    return d->corner;
}

int VTableView::widthForChars(int chars) const
{
    // A digit's width: the average width of a CJK font is that of its wide glyphs.
    return chars * fontMetrics().horizontalAdvance(QLatin1Char('0')) + 12;
}

void VTableView::applyColumnWidths()
{
    if (!model())
        return;
    for (int c = 0; c < model()->columnCount(); ++c)
        applyColumnWidth(c);
}

void VTableView::applyColumnWidth(int column)
{
    QAbstractItemModel* m = model();
    if (!m || column < 0 || column >= m->columnCount())
        return;
    bool ok = false;
    int width = m->headerData(column, Qt::Horizontal, VTableModel::WidthRole).toInt(&ok);
    if (!ok || width <= 0) {
        const int chars = m->headerData(column, Qt::Horizontal, VTableModel::DisplayWidthRole).toInt();
        const QString caption = m->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        const QFontMetrics header(horizontalHeader()->font());
        width = std::max(widthForChars(chars), header.horizontalAdvance(caption) + 16);
    }
    setColumnWidth(column, width);
}
