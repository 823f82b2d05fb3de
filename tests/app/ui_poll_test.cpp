// The poll tick: redraw requests and the reservoir, answers that keep or end the loop, and the
// timer's cadence on the event loop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/ui_poll.h"
#include "base/ui_log.h"
#include <boost/asio/io_context.hpp>

#include "remote/event_loop.h"

namespace {

// Gives a fixed answer to every poll until closeAfter is passed, and counts the calls it receives.
struct Fake : UiPollable {
  int answer;
  int polls = 0, redraws = 0, autosaves = 0;
  std::vector<std::chrono::steady_clock::time_point> at;
  int closeAfter = -1; // answer 0 from this poll on
  explicit Fake(int a) : answer(a) {}
  int uiPoll() override
  {
    at.push_back(std::chrono::steady_clock::now());
    polls++;
    // polls already includes this call: with closeAfter = 2, polls 1 and 2 give the normal answer
    // and the third gives 0.
    if (closeAfter >= 0 && polls > closeAfter) return 0;
    return answer;
  }
  void uiRedraw() override { redraws++; }
  void uiAutosave() override { autosaves++; }
};

// The list of pollables and the callbacks are global, so each test starts and ends with a reset; a
// fake left over from another test would shift pollable[0] and the poll counts.
struct UiPoll : testing::Test {
  void SetUp() override
  {
    resetUiPoll();
    uiPollLive = false;
  }
  void TearDown() override { resetUiPoll(); }
};

TEST_F(UiPoll, ARequestFromAnotherThreadRedrawsThreeTicks)
{
  auto win = std::make_shared<Fake>(1);
  pollable.push_back(win);
  EXPECT_TRUE(uiPollTick());
  EXPECT_EQ(win->redraws, 1) << "the first tick redraws once";
  EXPECT_TRUE(uiPollTick());
  EXPECT_EQ(win->redraws, 1);
  // Joined before the next tick, so the request is certain to be waiting when the five ticks
  // begin; three of them redraw, taking the count from 1 to 4.
  std::thread([] { W() << "from a worker"; }).join();
  for (int i = 0; i < 5; i++) EXPECT_TRUE(uiPollTick());
  EXPECT_EQ(win->redraws, 4) << "the request's tick and the two after it";
}

TEST_F(UiPoll, AnswersThatKeepOrEndTheLoop)
{
  // Answer 1 plays a window, which keeps the loop running; answer 2 plays a device, which is
  // polled but does not.
  auto win = std::make_shared<Fake>(1), box = std::make_shared<Fake>(2);
  win->closeAfter = 2;
  pollable.push_back(win);
  pollable.push_back(box);
  int closed = 0;
  onAllWindowsClosed.push_back([&] { closed++; });
  EXPECT_TRUE(uiPollTick());
  EXPECT_TRUE(uiPollTick());
  EXPECT_TRUE(uiPollTick()) << "the tick in which the window leaves still re-arms";
  // The slot is set to null, not erased, so the entries after it keep their index.
  EXPECT_EQ(pollable[0], nullptr);
  EXPECT_FALSE(uiPollTick()) << "a device alone does not keep the loop alive";
  EXPECT_EQ(closed, 1);
}

TEST_F(UiPoll, TimerCadenceOnTheEventLoop)
{
  auto win = std::make_shared<Fake>(1);
  win->closeAfter = 12;
  startUiPoll(win);
  auto second = std::make_shared<Fake>(2);
  startUiPoll(second); // no second pair of timers
  auto t0 = std::chrono::steady_clock::now();
  // Returns once no timer is armed, which is after the tick that finds no window left.
  ioContext().run();
  // A context that ran out of work stays stopped, and a later run() on it would return at once
  // without this.
  ioContext().restart();
  double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(win->polls, 13);
  EXPECT_EQ(second->polls, 14) << "polled once more, in the tick that ends the loop";
  // 13 ticks 16 ms apart, the first after 5 ms: about 0.2 s (not 13 x 2 timers).
  EXPECT_GT(total, 0.15);
  EXPECT_LT(total, 1.5);
  for (size_t i = 1; i < win->at.size(); i++) {
    double gap = std::chrono::duration<double>(win->at[i] - win->at[i - 1]).count();
    // A quarter of the 16 ms period: room for jitter, while ticks fired back to back still fail.
    EXPECT_GT(gap, 0.004) << i;
  }
  EXPECT_EQ(win->autosaves, 0);
}

} // namespace
