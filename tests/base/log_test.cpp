/*
 * Tests the logging and failure helpers: line formatting by SyncLogger, rate limiting of warnings,
 * printf-style strings, the die family, fatal checks and the profiling marks. Several of these
 * keep global switches or tables, so the tests set a switch, capture the output and then put the
 * switch back for the tests that follow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "base/clock.h"
#include "base/log.h"

namespace {

struct Emitted {
  std::string stream;
  std::deque<SyncLogger::LineRec> queue;
};

// Writes `text` into a logger over a string stream and a queue, with an optional prefix.
Emitted emit(std::string const &text, std::string const *prefix = nullptr, bool withStream = true)
{
  Emitted e;
  std::ostringstream os;
  {
    // The logger is a temporary that is gone at the semicolon, so its finished line can be read
    // from os afterwards. os must outlive it.
    SyncLogger(withStream ? &os : nullptr, &e.queue, 0xff8888ff, prefix) << text;
  }
  e.stream = os.str();
  return e;
}

TEST(SyncLogger, TrailingBlankAndNewlineRules)
{
  // Exactly one trailing blank is dropped, and a tab is not a blank. The stream gets a newline
  // unless the text has one, the queue gets the text without an added newline, and text that ends
  // up empty yields no line at all.
  struct Case {
    std::string in, stream;
    std::vector<std::string> queued;
  } cases[] = {
      {"hello ", "hello\n", {"hello"}},
      {"two  ", "two \n", {"two "}},
      {"", "", {}},
      {" ", "", {}},
      {"nl\n", "nl\n", {"nl\n"}},
      {"tab\t", "tab\t\n", {"tab\t"}},
  };
  for (auto &c : cases) {
    auto e = emit(c.in);
    EXPECT_EQ(e.stream, c.stream) << "input [" << c.in << "]";
    ASSERT_EQ(e.queue.size(), c.queued.size()) << "input [" << c.in << "]";
    for (size_t i = 0; i < c.queued.size(); i++) {
      EXPECT_EQ(e.queue[i].text, c.queued[i]);
      EXPECT_EQ(e.queue[i].color, 0xff8888ffu);
      EXPECT_GT(e.queue[i].time, 1.0e9);
    }
  }
}

TEST(SyncLogger, PrefixQueueOnlyAndPrecision)
{
  std::string prefix = "ur5";
  auto e = emit("connected", &prefix);
  EXPECT_EQ(e.stream, "ur5: connected\n");
  ASSERT_EQ(e.queue.size(), 1u);
  EXPECT_EQ(e.queue[0].text, "ur5: connected");

  // With a prefix, empty text still makes a line: "ur5: " loses its trailing blank and becomes
  // "ur5:".
  auto bare = emit("", &prefix);
  EXPECT_EQ(bare.stream, "ur5:\n");

  auto qonly = emit("queued", nullptr, false);
  EXPECT_EQ(qonly.stream, "");
  ASSERT_EQ(qonly.queue.size(), 1u);

  std::ostringstream os;
  {
    SyncLogger(&os, nullptr, 0xffffffff, nullptr) << M_PI;
  }
  EXPECT_EQ(os.str(), "3.14\n");
  { SyncLogger(nullptr, nullptr, 0xffffffff, nullptr) << "nowhere"; }
}

TEST(WarningFilter, PassesPowersOfTwoPerKey)
{
  WarningFilter f;
  std::vector<int> passed;
  for (int i = 1; i <= 10; i++) {
    if (f("a")) passed.push_back(i);
  }
  // A call passes when the number of earlier calls with that key is 0, 1, 2, 4 or 8, hence calls
  // 1, 2, 3, 5 and 9.
  EXPECT_EQ(passed, (std::vector<int>{1, 2, 3, 5, 9}));
  EXPECT_TRUE(f("b"));
}

TEST(Printf, HelpersFormat)
{
  EXPECT_EQ(stringprintf("%d-%s", 42, "x"), "42-x");
  // The result is allocated for the caller, who releases it with free. Width 5 with zero padding
  // turns 3.1 into 003.1.
  char *s = saprintf("%05.1f", 3.14159);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "003.1");
  free(s);
  EXPECT_STREQ(fmt_runtime_error("zip_open %s failed", "a.zip").what(), "zip_open a.zip failed");
}

TEST(DieFunctions, ThrowWhenSwitchedOn)
{
  die_throw_exception = 1;
  testing::internal::CaptureStderr();
  try {
    die("bad %d", 7);
    FAIL() << "die returned";
  } catch (die_exception const &ex) {
    EXPECT_EQ(ex.str(), "bad 7");
    free(const_cast<char *>(ex.msg));  // the thrower allocates; a catcher may free
  }
  // diee appends the text for errno, so it is set directly before the call.
  errno = ENOENT;
  try {
    diee("open %s", "f");
    FAIL() << "diee returned";
  } catch (die_exception const &ex) {
    EXPECT_EQ(ex.str(), "open f: No such file or directory\n");
    free(const_cast<char *>(ex.msg));
  }
  // With this flag set diek reports and returns instead of throwing.
  diek_keepgoing_flag = 1;
  diek("soft %s", "fail");
  diek_keepgoing_flag = 0;
  std::string err = testing::internal::GetCapturedStderr();
  die_throw_exception = 0;
  // The message of diee already ends in a newline and printing adds another, which gives the empty
  // line.
  EXPECT_EQ(err, "bad 7\nopen f: No such file or directory\n\nsoft fail [-k flag given, proceeding]\n");
}

int checkedFunction(int cellRank, int nRank)
{
  PK_CHECK(cellRank < nRank) << PKV(cellRank) << PKV(nRank);
  return cellRank;
}

TEST(FatalCheckDeathTest, LineShape)
{
  EXPECT_EQ(checkedFunction(1, 2), 1);
  // The death test runs the call in a child process and matches its stderr, so the function name,
  // the condition's text and the argument names are all part of the expected line.
  EXPECT_DEATH(checkedFunction(5, 3),
               "log_test.cpp:[0-9]+ in checkedFunction checking cellRank < nRank:  cellRank=5 nRank=3");
}

TEST(Profts, MarksLimitAndIndentation)
{
  profts_start();
  // More marks than the table holds: recording switches itself off when full, and the last slot
  // keeps mark PROFTS_MAX - 1.
  for (int i = 0; i < 5000; i++) profts_real("x", i);
  EXPECT_EQ(profts_active, 0);
  EXPECT_EQ(profts_entries[PROFTS_MAX - 1].value, PROFTS_MAX - 1);
  char *s = profts_dump_str();
  free(s);

  // The dump before this one emptied the table, so nothing is left to print.
  char *empty = profts_dump_str();
  EXPECT_STREQ(empty, "");
  free(empty);

  profts_start();
  profts_real("+open", 1);
  profts_real("a", 2);
  profts_real("-close", 3);
  profts_real("b", 4);
  testing::internal::CaptureStdout();
  // This call prints nothing and must leave the four marks in place for profts_dump_str.
  profts_dump(10);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(n_profts, 4);
  char *t = profts_dump_str();
  std::string text(t);
  free(t);
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "        Last      Total   Label");
  std::vector<std::string> labels;
  while (std::getline(in, line)) labels.push_back(line.substr(26));
  // Times vary between runs, so only the labels are compared. A "+" label indents the marks after
  // it by one space until its "-" label, and values are printed in hexadecimal.
  EXPECT_EQ(labels, (std::vector<std::string>{"+open.0x1", " a.0x2", "-close.0x3", "b.0x4"}));
}

}  // namespace
