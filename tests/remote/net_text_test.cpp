#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

#include "remote/net_text.h"

// What a peer sends reaches a log line as one line of visible text: no line breaks, no escape
// sequences, no bytes a terminal would take as control; text as it is otherwise.
TEST(NetText, EscapeForLogLeavesOneLineOfVisibleText)
{
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text, 1.5 m/s", "plain text, 1.5 m/s"},
      {"", ""},
      {"a\nFAKE LOG LINE", "a\\nFAKE LOG LINE"},
      {"a\r\n\tb", "a\\r\\n\\tb"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      // A backslash is doubled, so that an escape in the text cannot pass for one made here.
      {"back\\nslash", "back\\\\nslash"},
      // UTF-8 text stays; C1 controls, separators and direction overrides do not.
      {"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x99\x82", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x99\x82"},
      {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},
      {"x\xe2\x80\xa8y\xe2\x80\xaez", "x\\xe2\\x80\\xa8y\\xe2\\x80\\xaez"},
      // Bytes that are not UTF-8: a lone 8-bit CSI, a truncated sequence, an overlong slash, a
      // surrogate, beyond U+10FFFF.
      {"\x9b" "31m", "\\x9b31m"},
      {"end\xe2\x82", "end\\xe2\\x82"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"\xf8\x88\x80\x80\x80", "\\xf8\\x88\\x80\\x80\\x80"},
  };
  for (auto const &c : cases) EXPECT_EQ(escapeForLog(c.in), c.want) << c.want;
}

// The log stream of the robot host: lines stay lines, nothing else that is not text gets through;
// the text of escapeForLog passes unchanged.
TEST(NetText, ControlEscapingBufKeepsLinesAndText)
{
  std::stringbuf sink;
  ControlEscapingBuf buf(&sink);
  std::ostream os(&buf);
  os << "?: 1: unknown directive #x \x1b[2J\rFAKE\x07\x7f\n\tnext \xc3\xbc";
  os << std::string(1, '\0') << 'a' << '\x1b' << escapeForLog("q\x1b\n") << std::flush;
  EXPECT_EQ(sink.str(), "?: 1: unknown directive #x \\x1b[2J\\x0dFAKE\\x07\\x7f\n\tnext \xc3\xbc\\x00a\\x1bq\\x1b\\n");
}

// A burst passes, then lines at the refill rate; the held-back count is written before the next
// line that passes, and during a long flood every reportEvery seconds.
TEST(NetText, LogRateLimitPassesABurstThenTheRateAndCountsWhatItHolds)
{
  LogRateLimit lim;
  lim.burst = 3;
  lim.perSecond = 2;
  lim.reportEvery = 10;
  lim.label = "test host";
  testing::internal::CaptureStderr();
  struct Step {
    double now;
    bool pass;
    uint64_t heldAfter;
  } steps[] = {
      {100.0, true, 0}, {100.0, true, 0}, {100.0, true, 0},  // the burst
      {100.0, false, 1}, {100.125, false, 2}, {100.25, false, 3},
      {100.5, true, 0},  // 0.5 s at 2 a second: one line, after the count of the three held
      {100.5, false, 1}, {101.0, true, 0},
      {200.0, true, 0}, {200.0, true, 0}, {200.0, true, 0}, {200.0, false, 1},  // refilled to the burst, no more
  };
  for (auto const &s : steps) {
    EXPECT_EQ(lim.pass(s.now), s.pass) << s.now;
    EXPECT_EQ(lim.heldBack, s.heldAfter) << s.now;
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "test host: 3 log lines of connections without a valid token not shown\n"
                 "test host: 1 log lines of connections without a valid token not shown\n");

  // A flood that never lets a line pass is still reported, once per reportEvery seconds.
  LogRateLimit flood;
  flood.burst = 1;
  flood.perSecond = 0;
  flood.reportEvery = 10;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(flood.pass(0));
  int passed = 0;
  for (int i = 1; i <= 1600; i++) passed += flood.pass(i / 64.0);  // 25 s
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(passed, 0);
  // Held from 1/64 s on: reported at 10 + 1/64 s with the line of that moment, and 10 s later.
  EXPECT_EQ(err, "log: 641 log lines of connections without a valid token not shown\n"
                 "log: 641 log lines of connections without a valid token not shown\n");
  EXPECT_EQ(flood.heldBack, 318u);
}
