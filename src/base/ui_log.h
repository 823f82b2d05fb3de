#pragma once
// On-screen log lines and the process-wide redraw request.
#include <atomic>
#include <cstdint>
#include <deque>

#include "base/log.h"

// The window's queue of log lines; appended under SyncLogger::osMutex().
extern std::deque<SyncLogger::LineRec> windowLineq;
// Redraw request, set from any thread, cleared by the poll tick.
extern std::atomic<bool> uiPollLive;

// A log line to standard error and the window's queue in `color`; requests a redraw.
SyncLogger W(uint32_t color);
// The same in white.
SyncLogger W();
// The same in red (failures).
SyncLogger Wred();
// The same in green.
SyncLogger Wgreen();
// The same in yellow.
SyncLogger Wyellow();
// The same in blue.
SyncLogger Wblue();
