/*
 * Every W variant funnels into W(color), which raises the redraw flag and returns a logger bound
 * to standard error and the window's queue.
 */
#include "base/ui_log.h"

#include <iostream>

std::deque<SyncLogger::LineRec> windowLineq;
std::atomic<bool> uiPollLive{false};

SyncLogger W(uint32_t color)
{
  uiPollLive = true;
  return SyncLogger(&std::cerr, &windowLineq, color, nullptr);
}

SyncLogger W() { return W(0xffffffff); }
SyncLogger Wred() { return W(0xff8888ff); }
SyncLogger Wgreen() { return W(0xff88ff88); }
SyncLogger Wyellow() { return W(0xff00ffff); }
SyncLogger Wblue() { return W(0xffff8888); }
