// The HID button box through a report source of our own, fed in-process: hold times, per-tick knob
// turns, bad reports and a lost device; the sheet window's knob and cursor arithmetic; a knob bound
// to a cell turning the sheet window's values.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "app/joybox.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "runtime/cell_vals.h"
#include "ui/input_knobs.h"
#include "ui/window_fixture.h"

namespace {

// Reports queued by the test; an empty report stands for "nothing waiting", -1 for a read error.
struct FakeHid : HidReportSource {
  std::deque<std::vector<uint8_t>> *reports;
  std::deque<int> *errors;
  FakeHid(std::deque<std::vector<uint8_t>> *r, std::deque<int> *e) : reports(r), errors(e) {}
  int read(uint8_t *buf, size_t size) override
  {
    if (!errors->empty()) {
      int e = errors->front();
      errors->pop_front();
      return e;
    }
    if (reports->empty()) return 0;
    auto r = reports->front();
    reports->pop_front();
    size_t n = std::min(size, r.size());
    std::copy(r.begin(), r.begin() + long(n), buf);
    return int(n);
  }
};

struct Box : testing::Test {
  std::deque<std::vector<uint8_t>> reports;
  std::deque<int> errors;
  Joybox box{std::make_unique<FakeHid>(&reports, &errors), 1};

  static std::vector<uint8_t> report(std::vector<int> buttonsDown = {}, std::vector<std::pair<int, int8_t>> knobs = {})
  {
    std::vector<uint8_t> r(26, 0);
    for (int b : buttonsDown) r[size_t(b / 8)] |= uint8_t(1 << (b % 8));
    for (auto [k, d] : knobs) r[size_t(6 + k)] = uint8_t(d);
    return r;
  }
};

TEST_F(Box, AHeldButtonCountsReportPeriodsAndReleasesToMinusOne)
{
  EXPECT_EQ(box.buttons.size(), 41u);
  EXPECT_EQ(box.knobs.size(), 13u);
  EXPECT_EQ(box.wheels.size(), 6u);
  std::vector<float> seen;
  for (int i = 0; i < 3; i++) {
    reports.push_back(report({40}));
    EXPECT_EQ(box.uiPoll(), 2);
    seen.push_back(box.buttons[40]);
  }
  EXPECT_EQ(seen, (std::vector<float>{0.0f, 0.016666668f, 0.033333335f}));
  reports.push_back(report());
  box.uiPoll();
  EXPECT_EQ(box.buttons[40], -1.0f);
  EXPECT_EQ(box.buttons[39], -1.0f);
}

TEST_F(Box, KnobTurnsAddUpWithinATickAndStartAgainAtTheNext)
{
  reports.push_back(report({}, {{3, 2}}));
  reports.push_back(report({}, {{3, -1}, {12, int8_t(0xFF)}}));
  box.uiPoll();
  EXPECT_EQ(box.knobs[3], 1);
  EXPECT_EQ(box.knobs[12], -1) << "0xFF is one detent back";
  box.uiPoll();
  EXPECT_EQ(box.knobs[3], 0);
  // A wheel byte after the knobs.
  auto r = report();
  r[19 + 2] = 5;
  reports.push_back(r);
  box.uiPoll();
  EXPECT_EQ(box.wheels[2], 5);
}

TEST_F(Box, AShortReportWaitsAndAReadErrorDropsTheBox)
{
  uiPollLive = false;
  testing::internal::CaptureStderr();
  reports.push_back(std::vector<uint8_t>(25, 0xFF));
  reports.push_back(report({}, {{0, 4}}));
  EXPECT_EQ(box.uiPoll(), 2);
  EXPECT_TRUE(uiPollLive) << "a report of any length redraws";
  EXPECT_EQ(box.knobs[0], 0) << "not decoded, and the rest waits for the next tick";
  EXPECT_EQ(box.buttons[0], -1.0f);
  EXPECT_EQ(box.uiPoll(), 2);
  EXPECT_EQ(box.knobs[0], 4);
  errors.push_back(-1);
  EXPECT_EQ(box.uiPoll(), 0);
  EXPECT_FALSE(box.ready());
  EXPECT_EQ(box.uiPoll(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("hid_read returned 25, expected 26\n"), std::string::npos) << err;
  size_t first = err.find("hid_read error\n");
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("hid_read error\n", first + 1), std::string::npos) << "logged once";
}

TEST_F(Box, Knob12AndTheButtonsMoveTheTimeCursor)
{
  reports.push_back(report({}, {{12, 7}}));
  box.uiPoll();
  EXPECT_EQ(boxCursorStep(box, 100, 1000), 107);
  // Held 38 steps back, 40 forward; pressed, 36 jumps to the start and 37 to the last visible step.
  reports.push_back(report({38}));
  box.uiPoll();
  EXPECT_EQ(boxCursorStep(box, 100, 1000), 99);
  reports.push_back(report({36}));
  box.uiPoll();
  EXPECT_EQ(boxCursorStep(box, 100, 1000), 0);
  reports.push_back(report({36, 37}));
  box.uiPoll();
  EXPECT_EQ(boxCursorStep(box, 100, 1000), 999) << "36 is held, 37 was just pressed";
}

TEST(BoxKnobs, CountsMapToKnobsAndTurnsStopAtZero)
{
  std::vector<int32_t> counts(13, 0);
  counts[0] = 5;
  counts[12] = 9;
  auto d = knobDeltasFromCounts(counts);
  ASSERT_EQ(d.size(), 12u);
  EXPECT_EQ(d[3], 5) << "count 0 moves knob 3";
  for (size_t k = 0; k < 12; k++)
    if (k != 3) EXPECT_EQ(d[k], 0) << k << ": count 12 is not used";
  auto const &labels = knobLabelTexts();
  ASSERT_EQ(labels.size(), 12u);
  EXPECT_STREQ(labels[0], "\xee\x80\x81");
  EXPECT_STREQ(labels[3], "\xee\x80\x8b");
  EXPECT_STREQ(labels[11], "\xee\x80\x93");
}

// The sheet window reading the box, fed through the report source.
struct BoxKnobWindow : WindowFixture {
  std::deque<std::vector<uint8_t>> reports;
  std::deque<int> errors;
  std::shared_ptr<Joybox> box = std::make_shared<Joybox>(std::make_unique<FakeHid>(&reports, &errors), 1);
  void SetUp() override { knobBox = box; }
  // The float value of a cell at a step of the trace on show.
  float valueAt(std::string const &name, int step)
  {
    auto refs = ui->model.activeTrace->compiled->getCellRefs(cell(name));
    EXPECT_FALSE(refs.empty()) << name;
    return refs.empty() ? std::nanf("") : ui->model.activeTrace->getVal_F(step, refs[0]);
  }
};

TEST_F(BoxKnobWindow, AKnobBoundToACellEditsThePureSheetsValuesFromTheCursorOn)
{
  open("#pos 0 0\ndt = 0.01\n#pos 0 -1\ntick_count = 20\n#pos 0 -2\npad = api.videogamepaddle()\n"
       "#pos 0 -3\npad.paddle = 0.5\n#pos 0 -4\ny = pad.paddle * 2\n");
  ASSERT_EQ(ui->model.rerunSet->selected, ui->model.rerunSet->pureSheet);
  ASSERT_NE(ui->model.activeTrace->replayBuffer, nullptr) << "the pure sheet's run has records of its own values";
  EXPECT_FLOAT_EQ(valueAt("y", 15), 1.0f);
  ASSERT_EQ(ui->data.input.knobBindings.size(), 12u);
  ui->data.input.knobBindings[0] = PickItem{PICK_CELL, cell("pad.paddle")};
  ui->data.view.visCursIndex = 10;
  // Box count 9 turns knob 0 by one detent, the paddle's knob: 0.5 becomes 0.52 from the cursor on.
  reports.push_back(Box::report({}, {{9, 1}}));
  box->uiPoll();
  in->frame();
  reports.push_back(Box::report());
  box->uiPoll();
  // The copy's run arrives and is shown (until then, the run it was made from).
  auto shown = [&] {
    auto const &copy = ui->model.rerunSet->selected;
    auto t = copy->getTraceBySeed(0, 1e30);
    return t && ui->model.activeTrace == t && t->replayBuffer == copy->replayBuffer;
  };
  for (int i = 0; i < 100 && !shown(); i++) settle();
  ASSERT_NE(ui->model.activeTrace, nullptr);
  EXPECT_EQ(ui->model.rerunSet->selected->traceName, "#0") << "an edited copy of the pure sheet's records";
  EXPECT_FLOAT_EQ(valueAt("y", 5), 1.0f) << "before the cursor nothing changed";
  EXPECT_FLOAT_EQ(valueAt("y", 15), 1.04f);
  EXPECT_TRUE(ui->model.rerunSet->pureSheet->flags.enabled);
}

} // namespace
