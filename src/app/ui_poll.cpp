/*
 * Drives the registered pollables from two timers on the event loop. The first registration arms
 * both; each poll tick asks the pollables for their state, redraws them if needed and decides
 * whether the timer is armed again. When it is not, the closing callbacks run. Pollables that
 * leave are emptied in place, and their slots are erased at the next registration.
 */
#include "app/ui_poll.h"

#include <chrono>
#include <optional>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "base/ui_log.h"
#include "remote/event_loop.h"

std::vector<std::shared_ptr<UiPollable>> pollable;
std::vector<std::function<void()>> onAllWindowsClosed;
int32_t uiActiveReservoir = 1;

namespace {

// Made on first use and never destroyed: the event loop they belong to lives until exit, and
// destroying them after it would touch its freed services.
boost::asio::steady_timer *uiPollTimer = nullptr, *autosavePollTimer = nullptr;
// Until a thread is recorded this equals no running thread's id, so isUiPollThread answers false.
std::thread::id uiPollThreadId;

boost::asio::steady_timer &pollTimer()
{
  if (!uiPollTimer) uiPollTimer = new boost::asio::steady_timer(ioContext());
  return *uiPollTimer;
}

boost::asio::steady_timer &autosaveTimer()
{
  if (!autosavePollTimer) autosavePollTimer = new boost::asio::steady_timer(ioContext());
  return *autosavePollTimer;
}

} // namespace

void startUiPoll(std::shared_ptr<UiPollable> p)
{
  std::erase(pollable, nullptr);
  pollable.push_back(std::move(p));
  // Counted after the empty slots are gone, so a registration after all others have left starts
  // the timers again.
  if (pollable.size() == 1) {
    asyncUiPoll();
    asyncUiAutosave();
  }
}

void asyncUiPoll()
{
  auto &t = pollTimer();
  // Drops a wait still pending, whose handler then sees operation_aborted and returns, so two
  // chains of ticks never run side by side.
  t.cancel();
  auto now = std::chrono::steady_clock::now();
  // Counting from the last expiry keeps the pace even. With an expiry at 100 ms, a tick done at
  // 104 gives 116; one done at 130 gives 135, which leaves the loop time for other handlers.
  t.expires_at(std::max(t.expiry() + std::chrono::milliseconds(16), now + std::chrono::milliseconds(5)));
  t.async_wait([](boost::system::error_code const &ec) {
    if (ec == boost::asio::error::operation_aborted) return;
    if (ec) {
      W() << "asyncUiPoll: " << ec.message();
      return;
    }
    if (uiPollTick()) asyncUiPoll();
  });
}

void asyncUiAutosave()
{
  auto &t = autosaveTimer();
  auto now = std::chrono::steady_clock::now();
  // Compares before adding, so that now + 15 s cannot overflow the clock's range.
  auto later = now.time_since_epoch() > std::chrono::steady_clock::time_point::max().time_since_epoch() - std::chrono::seconds(15)
    ? std::chrono::steady_clock::time_point::max()
    : now + std::chrono::seconds(15);
  t.expires_at(later);
  t.async_wait([](boost::system::error_code const &ec) {
    if (ec == boost::asio::error::operation_aborted) return;
    if (ec) {
      W() << "asyncUiAutosave: " << ec.message();
      return;
    }
    bool any = false;
    for (auto &p : pollable) {
      if (!p) continue;
      any = true;
      p->uiAutosave();
    }
    if (any) asyncUiAutosave();
  });
}

bool uiPollTick()
{
  setUiPollThread();
  int sum = 0;
  // A device answering 2 does not keep the loop alive on its own: only an open window (1), or
  // the tick in which something left (0), re-arms the timer.
  bool keep = false;
  for (auto &p : pollable) {
    if (!p) continue;
    int a = p->uiPoll();
    if (a == 1) {
      sum += 2;
      keep = true;
    } else {
      sum += 1;
      if (a == 0) {
        p.reset();
        keep = true;
        if (autosavePollTimer) autosavePollTimer->cancel();
      }
    }
  }
  // Reads and clears the request in one step, so one arriving just afterwards is kept for the next
  // tick. The value 3 redraws in this tick and the two after it.
  if (uiPollLive.exchange(false)) {
    uiActiveReservoir = 3;
  }
  if (uiActiveReservoir >= 1) {
    uiActiveReservoir -= 1;
    for (auto &p : pollable)
      if (p) p->uiRedraw();
  }
  // A window (1) beside a device (2) gives sum 3 and keep, so polling goes on. A device alone
  // gives sum 1 without keep, and the loop ends.
  if (sum >= 1 && keep) return true;
  for (auto &cb : onAllWindowsClosed) cb();
  return false;
}

bool isUiPollThread() { return std::this_thread::get_id() == uiPollThreadId; }

void setUiPollThread() { uiPollThreadId = std::this_thread::get_id(); }

void resetUiPoll()
{
  if (uiPollTimer) uiPollTimer->cancel();
  if (autosavePollTimer) autosavePollTimer->cancel();
  pollable.clear();
  onAllWindowsClosed.clear();
  uiActiveReservoir = 1;
}
