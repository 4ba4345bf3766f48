#pragma once
// The one clock of every time-dependent rule (heartbeat, retention, retries, delayed refresh,
// profit/loss interval). Tests drive it; production reads the system clock.
#include "data/vdglobal.h"

namespace vclock {

// Milliseconds since the epoch: the system clock plus the driven offset.
VDATA_EXPORT qint64 nowMs();
// Moves the clock forward (tests); sleeping VThreads wake to re-check their deadlines.
VDATA_EXPORT void advance(qint64 ms);
// Resets the offset to 0.
VDATA_EXPORT void reset();
VDATA_EXPORT qint64 offset();

} // namespace vclock
