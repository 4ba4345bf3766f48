// The arithmetic of valuing stock holdings, apart from the cache that keeps them: prices, market
// value, profits, cost prices and what a pushed change does to a holding. Costs are kept in RMB;
// prices and cost prices in the security's own currency; rate converts the latter to RMB.
#pragma once
#include "framework/vframeglobal.h"

namespace stkvalue {

constexpr double kPriceTolerance = 0.00001;
constexpr double kQtyTolerance = 0.001;
constexpr double kProfitTolerance = 0.00000001;

// A price a quote does not have comes as 0, as the "no price" mark or not finite: all mean none (0).
double quotePrice(double price);

// The price a holding is valued at: the last price, else the previous close, else the cost
// price; 0 when there is none.
double valuationPrice(double lastPrice, double preClose, double costPrice);

inline double marketValue(double price, double qty, double rate)
{
    return price * qty * rate;
}

// Floating profit against the buy cost, real-time surplus against the profit cost.
inline double profitOver(double qty, double price, double cost)
{
    return qty * price - cost;
}

// Surplus over profit cost; 0 without a profit cost.
double profitRate(double surplus, double profitCost);

// The cost price of a cost in RMB over qty shares, in the security's currency; 0 without shares.
double costPrice(double cost, double qty, double rate);

// The quantities and costs a pushed change touches.
struct Holding
{
    double hold = 0;
    double avl = 0;
    double buyCost = 0;
    double profitCost = 0;
    double realised = 0; // "upfsurplus"
};

// A pushed holdings change: increments (updateflag 0) or the new values (any other flag).
struct HoldingChange
{
    int updateflag = 0;
    double qty = 0;  // "holdqtychg"
    double cost = 0; // "costchg"
    double avl = 0;  // "avlqtychg", or "avlqty" for a replacing row that carries it
    double matchQty = 0;
    double matchAmt = 0;
};

// The change applied to a known holding whose cost price was oldCostPrice. Sold shares leave at
// the cost price they had, so a full sale books only the gain; the available quantity stays
// within the held one; a replacement keeps the profit cost's distance to the buy cost.
Holding applyChange(const Holding& old, double oldCostPrice, const HoldingChange& change, double rate);

// The RMB price per share a change was made at: its cost over its quantity, else the match price
// (in the security's currency) converted, else 0.
double changePrice(const HoldingChange& change, bool hasMatchPrice, double matchPrice, double rate);

// The change applied to a holding the cache did not have. price: the RMB price per share the
// change was made at (cost over quantity, else the match price in RMB).
Holding newHolding(const HoldingChange& change, double price, double rate);

} // namespace stkvalue
