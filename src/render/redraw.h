#pragma once
// The process-wide redraw request: set from any thread, read and cleared by the main-loop tick.
#include <atomic>

extern std::atomic<bool> uiPollLive;
