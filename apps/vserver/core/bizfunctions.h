#pragma once
class ServerCore;

// Session functions: login, logout, server time, password change, heartbeat, memory-trade entry.
void registerSessionFunctions(ServerCore* core);
// Market functions: quote query, rates, trading-time segments.
void registerMarketFunctions(ServerCore* core);
// Cache functions: securities "600811", funds "600809", portfolios "600810", accounts "600812",
// shareholder codes "600830" and the traders of the dynamic cache "103202".
void registerCacheFunctions(ServerCore* core);
// Trading functions: assets "600813"/"600815", holdings "600814"/"600819", orders "600817",
// matches "600818", placing "600831" and cancelling "600832" an order, a futures order "600833"
// and a futures contract's margin figures "600834".
void registerTradeFunctions(ServerCore* core);
