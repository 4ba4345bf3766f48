#pragma once
class ServerCore;

// Session functions: login, logout, server time, password change, heartbeat, memory-trade entry.
void registerSessionFunctions(ServerCore* core);
// Market functions: quote query, rates, trading-time segments.
void registerMarketFunctions(ServerCore* core);
