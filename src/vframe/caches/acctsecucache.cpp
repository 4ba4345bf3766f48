/*
 * Builds the shareholder cache "@acctsecu", whose rows are keyed by a hidden string column, key.
 * makeKey composes that key from account, market, hedge flag and fund account type. getKey
 * rebuilds it from those four columns of a refresh-dataset row rather than reading the row's key
 * column. Both datasets are laid out in initCacheItem, which the constructor calls.
 */
#include "caches/acctsecucache.h"

#include "data/vdataset.h"

AcctSecuCache::AcctSecuCache(QObject* parent) : VCacheItem(QStringLiteral("@acctsecu"), parent)
{
    initCacheItem();
}

AcctSecuCache::~AcctSecuCache()
{
    stopUpdateThread();
}

void AcctSecuCache::initCacheItem()
{
    setCaption(QStringLiteral("股东信息"));
    setKeyFields(QStringLiteral("key"));

    VDataset* ds = dataset();
    // The cached dataset is marked non-business while the request dataset below is marked
    // business.
    ds->setBusiness(false);
    ds->setDescribe(QStringLiteral("股东信息"));
    ds->field(ds->addField(QStringLiteral("key"), QStringLiteral("主键"), vd::dtString, 32, 24))
        .setVisible(false);
    ds->addField(QStringLiteral("fundid"), QStringLiteral("产品代码"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("acctid"), QStringLiteral("账户代码"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("market"), QStringLiteral("市场"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("secuid"), QStringLiteral("股东"), vd::dtString, 32, 12);
    ds->addField(QStringLiteral("seat"), QStringLiteral("席位"), vd::dtString, 32, 12);
    ds->addField(QStringLiteral("fundacct"), QStringLiteral("资金账户"), vd::dtString, 32, 12);
    ds->addField(QStringLiteral("ft_hedgeflag"), QStringLiteral("投保标志"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("fundaccttype"), QStringLiteral("资金账户类型"), vd::dtString, 1, 12);

    VDataset* rq = refreshDataset();
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(QStringLiteral("600830"));
    rq->setTimeout(30);
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(QStringLiteral("查询股东信息"));
    rq->addField(QStringLiteral("action"), QStringLiteral("更新动作"), vd::dtString, 1, 9);
    rq->addField(QStringLiteral("timestamp"), QStringLiteral("版本号"), vd::dtInt64, 18, 9);
}

QString AcctSecuCache::makeKey(int acctid, const QString& market, const QString& hedgeFlag,
                               const QString& fundAcctType)
{
    // The account is zero-padded to 9 decimal digits and the parts are joined with underscores;
    // for example makeKey(1234, "1", "0", "2") gives "000001234_1_0_2".
    return QStringLiteral("%1_%2_%3_%4")
        .arg(acctid, 9, 10, QLatin1Char('0'))
        .arg(market, hedgeFlag, fundAcctType);
}

QVariant AcctSecuCache::getKey(int row)
{
    // The row indexes the refresh dataset, not the cached one, so this applies to rows that have
    // just arrived.
    const VDataset* rq = refreshDataset();
    // A null acctid converts to 0, giving a key that starts "000000000".
    return makeKey(rq->fieldValue(row, QStringLiteral("acctid")).toInt(),
                   rq->fieldValue(row, QStringLiteral("market")).toString(),
                   rq->fieldValue(row, QStringLiteral("ft_hedgeflag")).toString(),
                   rq->fieldValue(row, QStringLiteral("fundaccttype")).toString());
}
