/*
 * Runs small functions through runInChild() and checks the ChildOutcome that comes back. One table
 * covers children that end by returning, throwing or raising a signal. A second test covers a
 * child that sleeps for ever, so that only the time limit can end it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "base/child_run.h"

namespace {

using namespace std::chrono_literals;

TEST(ChildRun, OutcomesOfTheChildsEnd)
{
  struct Case {
    char const *what;
    std::function<int()> body;
    ChildOutcome::Kind kind;
    // Read according to kind: the exit status for Exited, the signal number for Signalled. An
    // escaped exception counts as Exited with 125.
    int code;
    char const *text;
  } cases[] = {
      {"returns 0", [] { return 0; }, ChildOutcome::Exited, 0, "exit code 0"},
      {"returns 3", [] { return 3; }, ChildOutcome::Exited, 3, "exit code 3"},
      {"throws", []() -> int { throw std::runtime_error("x"); }, ChildOutcome::Exited, 125, "exit code 125"},
      // A crash ends the child by the signal even where a sanitizer would catch it.
      {"segfault",
       [] {
         raise(SIGSEGV);
         return 0;
       },
       ChildOutcome::Signalled, SIGSEGV, "signal 11 (Segmentation fault)"},
      {"abort",
       []() -> int {
         std::abort();
       },
       ChildOutcome::Signalled, SIGABRT, "signal 6 (Aborted)"},
  };
  for (auto const &c : cases) {
    ChildOutcome r = runInChild(c.body, 10s);
    EXPECT_EQ(r.kind, c.kind) << c.what;
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.describe(), c.text) << c.what;
    EXPECT_EQ(r.ok(), c.kind == ChildOutcome::Exited && c.code == 0) << c.what;
  }
}

TEST(ChildRun, AChildThatDoesNotEndIsKilledAtTheLimit)
{
  auto t0 = std::chrono::steady_clock::now();
  ChildOutcome r = runInChild(
      [] {
        for (;;) std::this_thread::sleep_for(1s);
        return 0;
      },
      1500ms);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.kind, ChildOutcome::TimedOut);
  // The text drops the fraction, so 1500 ms reads as 1 s, but the wait itself keeps it: took must
  // reach 1.5.
  EXPECT_EQ(r.describe(), "no end within 1 s");
  EXPECT_GE(took, 1.5);
  EXPECT_LT(took, 30.0);
}

} // namespace
