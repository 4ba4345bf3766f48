/*
 * Implements the holding arithmetic declared beside it as free functions without state: price
 * fallbacks, a profit rate and a cost price guarded against zero divisors, and the two ways a
 * pushed change becomes a new Holding.
 */
#include "caches/stkholdvaluation.h"

#include "quot/vquotmgr.h"

#include <QtGlobal>

#include <cmath>

namespace stkvalue {

double quotePrice(double price)
{
    // NaN and infinities fail isfinite, and any price at or above kNoPrice is taken as missing.
    return (std::isfinite(price) && price < kNoPrice) ? price : 0.0;
}

double valuationPrice(double lastPrice, double preClose, double costPrice)
{
    // Example: last 0, previous close 10.5, cost 9.8 gives 10.5; all three below the tolerance
    // gives 0.
    double price = lastPrice;
    if (std::fabs(price) < kPriceTolerance)
        price = preClose;
    if (std::fabs(price) < kPriceTolerance)
        price = costPrice;
    return std::fabs(price) < kPriceTolerance ? 0.0 : price;
}

double profitRate(double surplus, double profitCost)
{
    return std::fabs(profitCost) >= kPriceTolerance ? surplus / profitCost : 0.0;
}

double costPrice(double cost, double qty, double rate)
{
    // Example: a cost of 10000 RMB over 1000 shares at rate 1 gives 10; a quantity at or below
    // 0.001 gives 0 instead of dividing.
    return qty > kQtyTolerance ? cost / rate / qty : 0.0;
}

Holding applyChange(const Holding& old, double oldCostPrice, const HoldingChange& change, double rate)
{
    Holding next;
    next.realised = old.realised;
    if (change.updateflag == 0) {
        // The quantity is clamped at zero, so selling more than the known hold leaves 0 held.
        next.hold = qMax(0.0, old.hold + change.qty);
        next.avl = old.avl + change.avl;
        next.buyCost = old.buyCost + change.cost;
        next.profitCost = old.profitCost + change.cost;
        // After a full sale the new cost price is 0 and would book the whole proceeds as profit.
        const double soldCostPrice = old.hold > kQtyTolerance ? old.buyCost / rate / old.hold : oldCostPrice;
        // Example: 1000 held at buyCost 10000, rate 1, gives a sold cost price of 10; selling 1000
        // for matchAmt 12000 adds 2000 to realised.
        next.realised = old.realised + change.matchAmt - soldCostPrice * change.matchQty;
    } else {
        next.hold = qMax(0.0, change.qty);
        next.avl = change.avl;
        next.buyCost = change.cost;
        // A replacing row moves profitCost by the amount buyCost moved: buyCost 10000 to 9000
        // takes profitCost 11000 to 10000.
        next.profitCost = old.profitCost + (change.cost - old.buyCost);
    }
    next.avl = qBound(0.0, next.avl, next.hold);
    return next;
}

double changePrice(const HoldingChange& change, bool hasMatchPrice, double matchPrice, double rate)
{
    // cost is in RMB, so cost over qty is already an RMB price; a zero quantity falls back to the
    // match price converted by rate.
    if (std::fabs(change.qty) >= kQtyTolerance)
        return change.cost / change.qty;
    return hasMatchPrice ? matchPrice * rate : 0.0;
}

Holding newHolding(const HoldingChange& change, double price, double rate)
{
    Holding next;
    next.hold = qMax(0.0, change.qty);
    next.avl = qBound(0.0, change.avl, next.hold);
    // No shares held means no buy cost, whatever the change's cost says.
    next.buyCost = next.hold > kQtyTolerance ? change.cost : 0.0;
    next.profitCost = next.buyCost;
    // What a sale of shares the cache never saw realised, at the cost it carried.
    next.realised = change.updateflag == 0 ? change.matchAmt - (price / rate) * change.matchQty : 0.0;
    return next;
}

} // namespace stkvalue
