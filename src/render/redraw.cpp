/*
 * Defines the process-wide redraw flag, which starts out clear.
 */
#include "render/redraw.h"

std::atomic<bool> uiPollLive{false};
