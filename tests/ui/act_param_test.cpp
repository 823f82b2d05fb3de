// Parameter tuning without a display: the knob, wheel, quantise, range and initialisation
// arithmetic as tables, the knob bindings, every literal form rewritten by a tuning command and
// read back through the parser, and the hot keys and knob turns queued for after the views.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <cereal/archives/binary.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>

#include "compiler/compiled_sheet.h"
#include "link/link_proto.h"
#include "link/sim_robot_client.h"
#include "sheet/sheet.h"
#include "support/ui_frame.h"
#include "ui/act_commands.h"
#include "ui/act_param.h"
#include "ui/act_queue.h"
#include "ui/model_data.h"

namespace {

Eigen::MatrixXf mat(int r, int c, std::vector<float> const &v)
{
  Eigen::MatrixXf m(r, c);
  for (int i = 0; i < r * c; i++) m.data()[i] = v[size_t(i)];
  return m;
}

TEST(ParamKnob, TurnsMoveByTwoPercentOfTheRangeAndStopAtZero)
{
  struct Case {
    float value, range;
    int32_t detents;
    float want;
  } const cases[] = {
    {0.5f, 1, -30, 0},       // would cross zero: 0, not -0.1
    {0.5f, 1, -25, 0},       // reaches zero exactly
    {0.5f, 1, 10, 0.7f},
    {-0.5f, 2, 30, 0},       // crossing from below
    {0, 1, 5, 0.1f},         // from zero either way
    {0, 1, -5, -0.1f},
    {3, 10, -1, 2.8f},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " range " << c.range << " turned " << c.detents);
    EXPECT_NEAR(paramKnobValue(c.value, c.range, c.detents), c.want, 1e-6f);
  }
  EXPECT_EQ(paramKnobValue(0.5f, 1, -30), 0.0f);
}

TEST(ParamWheel, EveryKindOfParameterMovesAsItsRowSays)
{
  TypeTag const mat22 = typeMat(2, 2), vec3t = typeVec(3);
  struct Case {
    char const *what;
    Eigen::MatrixXf value;
    TypeTag type;
    ParamInterp interp;
    DistType dist;
    float range, H, V;
    Eigen::MatrixXf want;
  } const cases[] = {
    {"F linear", mat(1, 1, {0.5f}), typeF, direct, linear, 1, 1, 0, mat(1, 1, {0.48f})},
    {"F linear quantised to r/100", mat(1, 1, {0.503f}), typeF, direct, linear, 1, 0.1f, 0, mat(1, 1, {0.5f})},
    {"F exponential", mat(1, 1, {2}), typeF, direct, exponential, 1, 2, 0, mat(1, 1, {1.8f})},
    {"F exponential factor at most 1.5", mat(1, 1, {2}), typeF, direct, exponential, 1, -40, 0, mat(1, 1, {3})},
    {"F nonnegative stops at 0", mat(1, 1, {0.05f}), typeF, direct, nonnegative, 1, 5, 0, mat(1, 1, {0})},
    {"F xavier unchanged", mat(1, 1, {0.5f}), typeF, direct, xavier, 1, 1, 0, mat(1, 1, {0.5f})},
    {"CF both parts", mat(1, 2, {1, 1}), typeCF, direct, linear, 1, 1, 2, mat(1, 2, {0.98f, 1.04f})},
    {"matrix diagonal", mat(2, 2, {1, 2, 3, 4}), mat22, direct, linear, 1, 5, 0, mat(2, 2, {0.9f, 2, 3, 3.9f})},
    {"column vector first element", mat(3, 1, {1, 2, 3}), vec3t, direct, linear, 1, 5, 0, mat(3, 1, {0.9f, 2, 3})},
    {"matrix xavier scaled", mat(2, 2, {1, 2, 3, 4}), mat22, direct, xavier, 1, 2, 0, mat(2, 2, {0.9f, 1.8f, 2.7f, 3.6f})},
    {"bump start and duration", mat(2, 1, {1, 0.5f}), typeVec2, bumpPair, linear, 1, 1, 1, mat(2, 1, {0.98f, 0.52f})},
    {"bump duration never negative", mat(2, 1, {1, 0.05f}), typeVec2, bumpPair, linear, 1, 0, -10, mat(2, 1, {1, 0})},
    {"near zero snaps to zero", mat(2, 1, {0.01f, 0.0005f}), typeVec2, direct, linear, 1, 0.5f, 0, mat(2, 1, {0, 0})},
    {"a string parameter is unchanged", mat(1, 1, {7}), typeString, direct, linear, 1, 1, 1, mat(1, 1, {7})},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    Eigen::MatrixXf got = paramWheelValue(c.value, c.type, c.interp, c.dist, c.range, vec2(c.H, c.V));
    ASSERT_EQ(got.rows(), c.want.rows());
    ASSERT_EQ(got.cols(), c.want.cols());
    for (Eigen::Index i = 0; i < got.size(); i++) EXPECT_NEAR(got.data()[i], c.want.data()[i], 1e-5f) << "element " << i;
  }
  // The snap gives exact zeros.
  Eigen::MatrixXf z = paramWheelValue(mat(2, 1, {0.01f, 0.0005f}), typeVec2, direct, linear, 1, vec2(0.5f, 0));
  EXPECT_EQ(z(0, 0), 0.0f);
  EXPECT_EQ(z(1, 0), 0.0f);
}

TEST(ParamQuantize, StepsOfTheRangeHalvesAwayFromZero)
{
  EXPECT_FLOAT_EQ(quantizeParamValue(mat(1, 1, {0.123f}), 1, 10)(0, 0), 0.1f);
  EXPECT_FLOAT_EQ(quantizeParamValue(mat(1, 1, {0.123f}), 1, 8)(0, 0), 0.125f);
  EXPECT_FLOAT_EQ(quantizeParamValue(mat(1, 1, {-0.25f}), 1, 2)(0, 0), -0.5f);
  Eigen::MatrixXf m = quantizeParamValue(mat(1, 3, {0.31f, -0.26f, 0.04f}), 2, 10);
  EXPECT_FLOAT_EQ(m(0, 0), 0.4f);
  EXPECT_FLOAT_EQ(m(0, 1), -0.2f);
  EXPECT_FLOAT_EQ(m(0, 2), 0.0f);
  // A zero range leaves the value as it was rather than dividing by zero.
  EXPECT_FLOAT_EQ(quantizeParamValue(mat(1, 1, {0.123f}), 0, 10)(0, 0), 0.123f);
}

TEST(ParamRange, StepsUpAndDownStayFiniteAndWithinTheLimits)
{
  EXPECT_FLOAT_EQ(paramRangeUp(1), 2);
  EXPECT_FLOAT_EQ(paramRangeDown(1), 0.5f);
  EXPECT_FLOAT_EQ(paramRangeUp(0.3f), 1);
  EXPECT_FLOAT_EQ(paramRangeUp(std::numeric_limits<float>::infinity()), 1);
  EXPECT_FLOAT_EQ(paramRangeDown(std::nanf("")), 1);
  EXPECT_FLOAT_EQ(paramRangeUp(-3), 1);
  // Held keys: a hundred steps each way end at the limits, every step finite.
  float r = 1;
  for (int i = 0; i < 100; i++) {
    r = paramRangeUp(r);
    ASSERT_TRUE(std::isfinite(r)) << "step " << i;
  }
  EXPECT_EQ(r, maxParamRange);
  for (int i = 0; i < 100; i++) {
    r = paramRangeDown(r);
    ASSERT_TRUE(std::isfinite(r) && r > 0) << "step " << i;
  }
  EXPECT_EQ(r, minParamRange);
}

TEST(ParamInit, GlorotUniformFromTheLowBitsOfRand)
{
  // All-zero bits give u = -1; all-one mantissa bits give just under 1.
  Eigen::MatrixXf lo = initParamValue(2, 4, 1, [] { return 0; });
  float k = std::sqrt(6.0f / 6.0f);
  for (Eigen::Index i = 0; i < lo.size(); i++) EXPECT_FLOAT_EQ(lo.data()[i], -k);
  Eigen::MatrixXf hi = initParamValue(3, 3, 2, [] { return 0x7FFFFF | 0x12000000; });
  float k2 = std::sqrt(12.0f / 6.0f);
  for (Eigen::Index i = 0; i < hi.size(); i++) {
    EXPECT_LT(hi.data()[i], k2);
    EXPECT_GT(hi.data()[i], 0.9999f * k2);
  }
  EXPECT_EQ(hi.rows(), 3);
}

TEST(ParamKnobs, BindingTakesTheFirstFreeKnobAndAClickFreesIt)
{
  std::vector<PickItem> knobs(4);
  for (uint32_t p = 0; p < 4; p++) toggleParamAttachment(knobs, p);
  EXPECT_EQ(knobs[3], (PickItem{PICK_DIAL, 3}));
  toggleParamAttachment(knobs, 7); // all taken: nothing
  for (auto const &k : knobs) EXPECT_NE(k.index, 7u);
  toggleParamAttachment(knobs, 1); // bound: freed
  EXPECT_EQ(knobs[1], PickItem::none());
  toggleParamAttachment(knobs, 7); // now it gets knob 1
  EXPECT_EQ(knobs[1], (PickItem{PICK_DIAL, 7}));
}

// A command's new value and range written into the literal, read back by parsing the new text.
TEST(ParamLiterals, EveryFormReadsBackAfterATuningCommand)
{
  struct Case {
    char const *formula;
    DistType dist;
    float H, V;
  } const cases[] = {
    {"k = 0.5~1", linear, 3, 0},
    {"k = 2~*1", exponential, 4, 0},
    {"k = 0.5~+1", nonnegative, 2, 0},
    {"k = 0.5~xavier(1)", xavier, 1, 0},
    {"k = (1 + 2im)~1", linear, 3, -4},
    {"k = bump(0.2, 0.5)", linear, 4, 5},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.formula);
    Sheet s;
    ASSERT_TRUE(s.loadTest(std::string(c.formula) + "\n", "p.pk"));
    unsigned k = s.getCell("k");
    ASSERT_EQ(s.cellParams.at(k).size(), 1u);
    unsigned p = s.cellParams[k][0];
    EXPECT_EQ(s.paramDist[p], c.dist);
    Eigen::MatrixXf before = s.params.valueByParam(p);
    Eigen::MatrixXf next = paramWheelValue(before, s.paramType[p], s.paramInterp[p], s.paramDist[p], s.paramRange[p], vec2(c.H, c.V));
    // xavier scalars do not move by the wheel: quantise instead, so every form is rewritten.
    if (next == before) next = quantizeParamValue(before, s.paramRange[p], 8) + Eigen::MatrixXf::Constant(before.rows(), before.cols(), 0.125f);
    ASSERT_FALSE(next == before);
    s.setParamValueUndoable(p, next);
    s.setParamRange(p, paramRangeUp(paramRangeUp(s.paramRange[p])));
    std::string text = s.cellFormula[k];
    Sheet back;
    ASSERT_TRUE(back.loadTest("k = " + text + "\n", "q.pk")) << text;
    unsigned k2 = back.getCell("k");
    ASSERT_EQ(back.cellParams.at(k2).size(), 1u) << text;
    unsigned p2 = back.cellParams[k2][0];
    EXPECT_EQ(back.paramDist[p2], c.dist) << text;
    EXPECT_EQ(back.paramInterp[p2], s.paramInterp[p]) << text;
    // A bump has no range literal.
    if (s.paramRangeSubstr[p].end > s.paramRangeSubstr[p].begin) EXPECT_FLOAT_EQ(back.paramRange[p2], s.paramRange[p]) << text;
    Eigen::MatrixXf got = back.params.valueByParam(p2);
    ASSERT_EQ(got.size(), next.size()) << text;
    for (Eigen::Index i = 0; i < got.size(); i++) EXPECT_NEAR(got.data()[i], next.data()[i], 1e-3f * (1 + std::abs(next.data()[i]))) << text;
    // One undo takes the value back.
    s.undo();
    EXPECT_TRUE(s.params.valueByParam(p) == before);
  }
}

// A sheet that counts the rewrites of its parameter literals.
struct CountingSheet : Sheet {
  int rewrites = 0;
  void formulaSpansMoved(unsigned cell, std::vector<unsigned> const &map) override
  {
    rewrites++;
    Sheet::formulaSpansMoved(cell, map);
  }
};

// Each committed value rewrites the literal once, by every route: a command, a detent of a knob
// (folding into the open step) and the Shift+wheel.
TEST(ParamCommit, EachValueRewritesTheLiteralOnce)
{
  auto s = std::make_shared<CountingSheet>();
  ASSERT_TRUE(s->loadTest("k = 0.5~1\n", "p.pk"));
  TestUiWindow win(64, 64);
  SheetModel doc;
  SheetData data(win);
  doc.sheet = s;
  unsigned const k = s->getCell("k");
  uint32_t const p = s->cellParams.at(k).at(0);
  struct Case {
    char const *what;
    std::function<void()> commit;
    char const *formula;
  } const cases[] = {
    {"a command", [&] { cmdSetParam(doc, data, p, Eigen::MatrixXf::Constant(1, 1, 0.25f)); }, "0.25~1"},
    {"a knob detent", [&] {
       data.input.knobBindings = {PickItem{PICK_DIAL, p}};
       data.input.knobDeltas = {1};
       ctlKnobTurns(doc, data);
       applyActions(doc, data, ActPhase::AfterFrame);
     },
      "0.27~1"},
    {"the Shift+wheel", [&] {
       auto v = wheelParamValue(*s, p, -1, 0);
       ASSERT_TRUE(v);
       data.acts.push(SetParam{s.get(), p, *v}, ActPhase::Handler);
       applyActions(doc, data, ActPhase::Handler);
     },
      "0.29~1"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    s->rewrites = 0;
    c.commit();
    EXPECT_EQ(s->rewrites, 1);
    EXPECT_EQ(s->cellFormula[k], c.formula);
    EXPECT_FALSE(s->needsParse.has(k)) << "the parse tree still fits";
  }
  s->undo();
  EXPECT_EQ(s->params.valueByParam(p)(0, 0), 0.5f) << "one step, back to the loaded value";
  EXPECT_EQ(s->cellFormula[k], "0.50~1") << "in the literal's width";
}

// A hot key over a dial and a knob turn change nothing where they are read: each is queued, applied
// after the views, and only to the sheet it was asked in.
TEST(ParamActions, QueuedForAfterTheViewsAndOnlyForTheirOwnSheet)
{
  auto load = [] {
    auto s = std::make_shared<Sheet>();
    EXPECT_TRUE(s->loadTest("k = 0.5~1\n", "p.pk"));
    return s;
  };
  using Ask = std::function<void(SheetModel const &, SheetData &, uint32_t)>;
  struct Case {
    char const *what;
    Ask ask;
    float value, range;
  } const cases[] = {
    {"0", [](SheetModel const &m, SheetData &d, uint32_t) { runAction(m, d, ActionId::ParamZero); }, 0.0f, 1.0f},
    {"Shift+.", [](SheetModel const &m, SheetData &d, uint32_t) { runAction(m, d, ActionId::ParamRangeUp); }, 0.5f, 2.0f},
    {"a knob turned by -10", [](SheetModel const &m, SheetData &d, uint32_t p) {
       d.input.knobBindings = {PickItem::none(), PickItem{PICK_DIAL, p}};
       d.input.knobDeltas = {5, -10};
       ctlKnobTurns(m, d);
     },
      0.3f, 1.0f},
  };
  for (auto const &c : cases)
    for (bool replaced : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (replaced ? ", the sheet replaced before the queue runs" : ""));
      TestUiWindow win(64, 64);
      SheetModel doc;
      SheetData data(win);
      doc.sheet = load();
      uint32_t const p = doc.sheet->cellParams.at(doc.sheet->getCell("k")).at(0);
      data.view.pickItem = PickItem{PICK_DIAL, p};
      c.ask(doc, data, p);
      std::shared_ptr<Sheet> const asked = doc.sheet.shared();
      EXPECT_EQ(asked->params.valueByParam(p)(0, 0), 0.5f) << "nothing changes where it is asked";
      EXPECT_EQ(asked->paramRange[p], 1.0f);
      if (replaced) doc.sheet = load();
      applyActions(doc, data, ActPhase::AfterFrame);
      EXPECT_TRUE(data.acts.empty());
      EXPECT_FLOAT_EQ(asked->params.valueByParam(p)(0, 0), replaced ? 0.5f : c.value);
      EXPECT_EQ(asked->paramRange[p], replaced ? 1.0f : c.range);
      EXPECT_EQ(doc.sheet->params.valueByParam(p)(0, 0), replaced ? 0.5f : c.value) << "the sheet open now";
    }
}

// The messages a robot client has queued: one (cell, values) per updateCellParams.
std::vector<std::pair<std::string, std::vector<float>>> sentParams(SimRobotClient &client)
{
  std::vector<std::pair<std::string, std::vector<float>>> out;
  for (auto const &msg : client.txQueue) {
    std::istringstream in(msg);
    cereal::BinaryInputArchive ar(in);
    int32_t cmd = 0;
    ar(cmd);
    if (cmd != code(RemoteProtoCmd::updateCellParams)) continue;
    std::string name;
    std::vector<float> values;
    ar(name, values);
    out.emplace_back(name, values);
  }
  client.txQueue.clear();
  return out;
}

// During a live run every edit of a parameter in the window reaches the robot, each cell it changed
// once with all its values: the dial's keys, the wheel, a knob, and the parameter writes of the
// views (a search's "Set Params", the terrain's "Set params"). The range keys change no value.
TEST(ParamLive, EveryValueEditDuringALiveRunIsSentToTheRobot)
{
  using Sent = std::vector<std::pair<std::string, std::vector<float>>>;
  auto const sheet = std::make_shared<Sheet>();
  ASSERT_TRUE(sheet->loadTest("a = 0.5~1\nb = -0.5~1\nc = 0.25~1 + 0.75~1\n", "p.pk"));
  auto compiled = sheet->compile(EmitMode::interactive);
  ASSERT_TRUE(compiled);
  auto param = [&](char const *cell, size_t i) { return sheet->cellParams.at(sheet->getCell(cell)).at(i); };
  uint32_t const a = param("a", 0), b = param("b", 0), c0 = param("c", 0), c1 = param("c", 1);
  // A view's write, as the search and terrain views make it from what they showed.
  auto viewWrite = [&](char const *what, std::vector<unsigned> pis, std::vector<float> vs) {
    ParamWriteRequest w;
    w.params = std::move(pis);
    for (float v : vs) w.values.push_back(Eigen::MatrixXf::Constant(1, 1, v));
    w.sheet = sheet.get();
    w.paramHash = sheet->params.hashOverall();
    w.compiledSheetEpoch = sheet->compiled->epoch;
    w.what = what;
    return w;
  };
  using Edit = std::function<void(SheetModel const &, SheetData &)>;
  struct Case {
    char const *what;
    Edit edit;
    Sent sent;
  } const cases[] = {
    {"the 0 key over a's dial",
      [&](SheetModel const &m, SheetData &d) {
        d.view.pickItem = PickItem{PICK_DIAL, a};
        runAction(m, d, ActionId::ParamZero);
      },
      {{"a", {0.0f}}}},
    {"Shift and the wheel over b's dial",
      [&](SheetModel const &, SheetData &d) {
        auto v = wheelParamValue(*sheet, b, -5, 0);
        ASSERT_TRUE(v);
        d.acts.push(SetParam{sheet.get(), b, *v}, ActPhase::Handler);
      },
      {{"b", {-0.4f}}}},
    {"a knob bound to c's second parameter",
      [&](SheetModel const &m, SheetData &d) {
        d.input.knobBindings = {PickItem{PICK_DIAL, c1}};
        d.input.knobDeltas = {5};
        ctlKnobTurns(m, d);
      },
      {{"c", {0.25f, 0.85f}}}},
    {"a search's Set Params",
      [&](SheetModel const &, SheetData &d) { d.acts.push(viewWrite("Set Params", {a, b}, {0.3f, -0.1f})); },
      {{"a", {0.3f}}, {"b", {-0.1f}}}},
    {"the terrain's Set params",
      [&](SheetModel const &, SheetData &d) { d.acts.push(viewWrite("Set params", {c0, c1}, {0.5f, 0.5f})); },
      {{"c", {0.5f, 0.5f}}}},
    {"Shift+. over a's dial",
      [&](SheetModel const &m, SheetData &d) {
        d.view.pickItem = PickItem{PICK_DIAL, a};
        runAction(m, d, ActionId::ParamRangeUp);
      },
      {}},
  };
  for (bool running : {true, false})
    for (auto const &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (running ? "" : ", the robot not running yet"));
      TestUiWindow win(64, 64);
      SheetModel m;
      SheetData d(win);
      m.sheet = sheet;
      d.live.client = std::make_shared<SimRobotClient>(compiled);
      if (running) d.live.client->state = SimRobotClient::State::running;
      c.edit(m, d);
      // After the frame, as the frame does: the views' writes by the SetParams row, then the rest.
      if (d.acts.count(ActPhase::Params) != 0) runAction(m, d, ActionId::SetParams);
      applyActions(m, d, ActPhase::Handler);
      applyActions(m, d, ActPhase::AfterFrame);
      EXPECT_TRUE(d.acts.empty());
      Sent sent = sentParams(*d.live.client);
      if (!running) {
        EXPECT_TRUE(sent.empty());
        continue;
      }
      EXPECT_EQ(sent.size(), c.sent.size());
      for (size_t i = 0; i < sent.size() && i < c.sent.size(); i++) {
        EXPECT_EQ(sent[i].first, c.sent[i].first);
        EXPECT_EQ(sent[i].second.size(), c.sent[i].second.size()) << sent[i].first;
        for (size_t k = 0; k < sent[i].second.size() && k < c.sent[i].second.size(); k++) EXPECT_NEAR(sent[i].second[k], c.sent[i].second[k], 1e-6) << sent[i].first;
      }
    }
}

} // namespace
