/*
 * Runs the stock holdings cache's revaluation loop on its own thread and takes every setting from
 * the StkHoldCache it was built for. Each pass does the following in order: it returns the
 * previous quotes, waits while the cache is updating, copies the held codes, fetches their quotes
 * from the context, lets the cache revalue them and sleeps the cache's interval. A stop request or
 * the cache's break flag ends the loop.
 */
#include "caches/tstkcalcprofitlossthrd.h"

#include "caches/stkholdcache.h"
#include "framework/vcontext.h"
#include "voutput.h"

#include <QList>
#include <QMultiMap>

#define PLOG(level, text) VLOG(level, "tstkcalcprofitlossthrd", text)

namespace {

// The owner name under which fetched quotes are handed back to the context.
const char kQuotOwner[] = "股票持仓浮动盈亏计算";

} // namespace

TStkCalcProfitLossThrd::TStkCalcProfitLossThrd(StkHoldCache* owner) : VThread(owner), m_owner(owner) {}

TStkCalcProfitLossThrd::~TStkCalcProfitLossThrd() = default;

void TStkCalcProfitLossThrd::setStartDelay(qint64 ms)
{
    m_startDelay = ms;
}

void TStkCalcProfitLossThrd::run()
{
    if (m_startDelay > 0)
        vsleep(m_startDelay);
    const QString caption = m_owner->caption();
    const QString id = QString::number(threadId(), 16);
    PLOG(1, QStringLiteral("缓存<%1>计算浮动盈亏线程启动[0x%2]...").arg(caption, id));
    const QString owner = QString::fromUtf8(kQuotOwner);
    VContext* context = vContext();
    QList<VQuotData*> quotes;
    try {
        // Both conditions are checked only between passes, so a round or sleep that is under way
        // finishes first.
        while (!isStoped() && !m_owner->isBreakRunFlag()) {
            if (!quotes.isEmpty() && context)
                context->freeQuots(owner, &quotes);
            if (m_owner->isUpdating()) {
                vsleep(m_owner->calcProfitLossInterval());
                continue;
            }
            // The codes are copied under the holding lock; the quotes are fetched without it.
            const QMultiMap<QString, char> codes = m_owner->quoteCodes();
            if (codes.isEmpty() || !context || !context->getQuots(codes, &quotes)) {
                vsleep(m_owner->calcProfitLossInterval());
                continue;
            }
            PLOG(0, QStringLiteral("缓存<%1>计算浮动盈亏线程[0x%2]开始计算...").arg(caption, id));
            // The cache gets this thread so that it can check for a stop inside the round.
            m_owner->calcProfitLossRound(quotes, this);
            PLOG(0, QStringLiteral("缓存<%1>计算浮动盈亏线程[0x%2]计算完成").arg(caption, id));
            vsleep(m_owner->calcProfitLossInterval());
        }
    } catch (...) {
        // The thread ends; its owner starts a new one unless it was told to stop.
        PLOG(3, QStringLiteral("缓存<%1>计算浮动盈亏线程[0x%2]异常").arg(caption, id));
    }
    // Returns the quotes of the final pass, after a normal exit or an exception.
    if (!quotes.isEmpty() && context)
        context->freeQuots(owner, &quotes);
    PLOG(1, QStringLiteral("缓存<%1>计算浮动盈亏线程停止[0x%2]").arg(caption, id));
}
