#pragma once
// The main-loop timers on the global event loop: the poll tick that polls every registered
// pollable and redraws after a request, and the autosave tick.
#include <functional>
#include <memory>
#include <vector>

#include "base/ui_pollable.h"

// The registry of pollables, in registration order; removed entries are empty.
extern std::vector<std::shared_ptr<UiPollable>> pollable;
// Callbacks run once when the poll loop ends.
extern std::vector<std::function<void()>> onAllWindowsClosed;
// Ticks left that redraw without a new request.
extern int32_t uiActiveReservoir;

// Registers a pollable; the first registration starts both timers.
void startUiPoll(std::shared_ptr<UiPollable> p);
// Arms the poll timer: 16 ms after its last expiry, and at least 5 ms from now.
void asyncUiPoll();
// Arms the autosave timer for 15 s from now.
void asyncUiAutosave();
// One poll tick (the timer's handler without the timer): true when the timer is re-armed.
bool uiPollTick();
// The calling thread ran the last poll tick.
bool isUiPollThread();
// Records the calling thread as the poll thread.
void setUiPollThread();
// Drops every pollable and callback and cancels the timers (for tests and teardown).
void resetUiPoll();
