/*
 * Checks that a log line is queued with its colour, echoed to standard error and followed by a
 * redraw request, and that lines from several threads stay whole.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/ui_log.h"

namespace {

TEST(UiLog, StartersQueueColouredLinesAndRequestRedraw)
{
  struct Case {
    SyncLogger (*start)();
    uint32_t color;
  } cases[] = {{W, 0xffffffff}, {Wred, 0xff8888ff}, {Wgreen, 0xff88ff88}, {Wyellow, 0xff00ffff}, {Wblue, 0xffff8888}};
  testing::internal::CaptureStderr();
  for (auto &c : cases) {
    windowLineq.clear();
    uiPollLive = false;
    // The logger is a temporary that ends with this statement, so its line is already queued when
    // the next one runs. The trailing space is dropped.
    c.start() << "line ";
    ASSERT_EQ(windowLineq.size(), 1u);
    EXPECT_EQ(windowLineq.back().text, "line");
    EXPECT_EQ(windowLineq.back().color, c.color);
    EXPECT_TRUE(uiPollLive.load());
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "line\nline\nline\nline\nline\n");
}

TEST(UiLog, LinesFromWorkerThreadsStayWhole)
{
  windowLineq.clear();
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; i++) W(0xff000000u | unsigned(t)) << "worker " << t << " line " << i;
    });
  }
  for (auto &th : threads) th.join();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(windowLineq.size(), 400u);
  for (auto &rec : windowLineq) {
    // The worker's number travels in the low byte of the colour, which ties each record to its
    // thread.
    int t = int(rec.color & 0xff);
    EXPECT_EQ(rec.text.rfind("worker " + std::to_string(t) + " line ", 0), 0u) << rec.text;
  }
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 400);
}

}  // namespace
