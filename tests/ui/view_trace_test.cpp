// The sample buffers of sparklines read back from the GPU: records and samples as the layout fixes
// them for every kind of value, the ranges that scale them, the cache keyed by what the data is, and
// runs too large for one storage block subsampled.
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>

#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "ui/trace_samples.h"
#include "ui/value_look.h"
#include "value_fixture.h"

namespace {

struct Expect {
  char const *cell;
  std::vector<TraceVisInfo> records; // stride filled in from the row total
  // Samples of step t, row by row, from the value of tt (the time) at that step.
  std::function<std::vector<float>(float tt)> samples;
  float range; // the target range; -1: the largest magnitude of the samples
};

using TraceBuffers = ValueSheet;

TEST_F(TraceBuffers, RecordsAndSamplesFollowTheLayoutForEveryKind)
{
  open("#pos 0 0\ntt = time\n#pos 0 -2\nf = 2 * time\n#pos 0 -4\nz = time + 3 * time * im\n#pos 0 -6\nb = time > 0.5\n"
       "#pos 0 -8\nv = [time, -time, 1]\n#pos 0 -10\nm = [[1, 2, 3], [4, 5, 6]] * time\n#pos 0 -12\nc = check(0 < f < 5)\n"
       "#pos 0 -14\nh = time < 0.5 ? run('walk) : run('stand)\n"
       "#pos 40 0\ndt = 0.01\n#pos 40 -1\ntick_count = 100\n",
    vec3(2, -1, 0), [](SheetUi &s) {
      s.data.view.matRowsDisplayLimit = 2;
      s.data.view.matColsDisplayLimit = 2;
    });
  Trace const &trace = *ui->model.activeTrace;
  ASSERT_EQ(ui->model.sheet->getCellType(cell("m")), TypeTag(TK_mat, 3, 2));
  uint32_t walk = ui->model.sheet->symbolByName.at("walk"), stand = ui->model.sheet->symbolByName.at("stand");
  auto rec = [](uint32_t type, uint32_t color, uint32_t index, uint32_t count) { return TraceVisInfo{type, color, index, count, 0, 1.0f, 1.0f, 0}; };
  float const pass = 1.0f, fail = -1.0f;
  Expect cases[] = {
    {"f", {rec(TraceVisSeries, 0, 0, 1)}, [](float t) { return std::vector<float>{2 * t}; }, -1},
    {"z", {rec(TraceVisSeries, 0, 0, 1), rec(TraceVisSeries, 1, 1, 1)}, [](float t) { return std::vector<float>{t, 3 * t}; }, -1},
    {"b", {rec(TraceVisSeries, 0, 0, 1)}, [](float t) { return std::vector<float>{t > 0.5f ? 1.0f : 0.0f}; }, 1},
    {"v", {rec(TraceVisSeries, 0, 0, 1), rec(TraceVisSeries, 1, 1, 1), rec(TraceVisSeries, 2, 2, 1)},
      [](float t) { return std::vector<float>{t, -t, 1}; }, 1},
    // Two rows and two columns shown: (0,0), (1,0), (0,1), (1,1), column-major.
    {"m", {rec(0, 0, 0, 1), rec(0, 1, 1, 1), rec(0, 2, 2, 1), rec(0, 3, 3, 1)},
      [](float t) { return std::vector<float>{1 * t, 2 * t, 4 * t, 5 * t}; }, -1},
    {"c", {rec(TraceVisCheck, 0, 0, 4)},
      [&](float t) { return std::vector<float>{2 * t, 0, 5, 0 < 2 * t && 2 * t < 5 ? pass : fail}; }, 5.5f},
    // Symbols in order of first appearance, then the status row (running is 0).
    {"h", {rec(TraceVisBeh, 0, 0, 3)}, [](float t) { return std::vector<float>{t < 0.5f ? 1.0f : 0.0f, t < 0.5f ? 0.0f : 1.0f, 0}; }, 1},
  };
  BoxedRef ttRef = refs("tt").at(0);
  for (auto const &c : cases) {
    SCOPED_TRACE(c.cell);
    SheetLayoutGlobal global = getLayoutGlobal(ui->data.view);
    SheetLayoutCell layout = layoutOf(c.cell, global);
    std::vector<BoxedRef> values = refs(c.cell);
    ASSERT_FALSE(values.empty());
    traceAutoRange(ui->data.cache.traceCache, {&trace}, values, ui->model.sheet->nSymbols, info(c.cell));
    if (std::string(c.cell) == "h") EXPECT_EQ(info(c.cell).behSymbols, (std::vector<uint32_t>{walk, stand}));
    float range = c.range;
    // The matrix's element (2, 1) = 6 x time is not shown, but it sets the range.
    if (std::string(c.cell) == "m") range = 6 * trace.getVal_F(trace.size() - 1, ttRef);
    else if (range < 0) {
      range = 0;
      for (int t = 0; t < trace.size(); t++)
        for (float x : c.samples(trace.getVal_F(t, ttRef))) range = std::max(range, std::abs(x));
    }
    EXPECT_FLOAT_EQ(info(c.cell).targetRange, range);
    mkTraceBuf(rig.win, ui->data.cache.traceCache, valueLook(ui->data.view), {cell(c.cell), {&trace}, values, info(c.cell)}, layout, &ui->data.cache.traceBufBuilds);
    uint64_t builds = ui->data.cache.traceBufBuilds;
    GpuBufferResources &res = mkTraceBuf(rig.win, ui->data.cache.traceCache, valueLook(ui->data.view), {cell(c.cell), {&trace}, values, info(c.cell)}, layout, &ui->data.cache.traceBufBuilds);
    EXPECT_EQ(ui->data.cache.traceBufBuilds, builds) << "the second lookup finds the entry built";
    ASSERT_TRUE(res.built && !res.empty);

    uint32_t R = 0;
    for (auto const &r : c.records) R += r.dataCount;
    auto records = readBuffer<TraceVisInfo>(res.buffers[0], c.records.size());
    ASSERT_GE(res.buffers[0].size, c.records.size() * 32);
    for (size_t i = 0; i < c.records.size(); i++) {
      SCOPED_TRACE(i);
      TraceVisInfo want = c.records[i];
      want.stride = R;
      EXPECT_EQ(records[i].type, want.type);
      EXPECT_EQ(records[i].color, want.color);
      EXPECT_EQ(records[i].dataIndex, want.dataIndex);
      EXPECT_EQ(records[i].dataCount, want.dataCount);
      EXPECT_EQ(records[i].stride, want.stride);
      EXPECT_EQ(records[i].alpha, 1.0f);
      EXPECT_EQ(records[i].thick, 1.0f);
    }
    size_t S = size_t(trace.size());
    ASSERT_GT(S, 90u);
    auto samples = readBuffer<float>(res.buffers[1], S * R);
    EXPECT_GE(res.buffers[1].size, S * R * 4);
    int bad = 0;
    for (size_t t = 0; t < S; t++) {
      std::vector<float> want = c.samples(trace.getVal_F(int(t), ttRef));
      for (uint32_t r = 0; r < R; r++)
        if (samples[t * R + r] != want[r] && bad++ < 5) ADD_FAILURE() << "step " << t << " row " << r << ": " << samples[t * R + r] << " != " << want[r];
    }
  }
}

TEST_F(TraceBuffers, FurtherValuesAndTracesGetTheirOwnRecordsAndWeights)
{
  open("#pos 0 0\nf = 2 * time\n#pos 40 0\ndt = 0.01\n#pos 40 -1\ntick_count = 50\n", vec3(2, -1, 0));
  Trace const &trace = *ui->model.activeTrace;
  SheetLayoutGlobal global = getLayoutGlobal(ui->data.view);
  SheetLayoutCell layout = layoutOf("f", global);
  BoxedRef f = refs("f").at(0);
  DrawInfo di;
  // The same trace twice stands for two traces; two values per trace with showMultipleValues.
  std::vector<BoxedRef> two{f, f};
  struct Case {
    bool multiple;
    std::vector<float> thick;
  } cases[] = {{false, {1, 1}}, {true, {1, 0.5f, 1, 0.5f}}};
  for (auto const &c : cases) {
    ui->data.view.showMultipleValues = c.multiple;
    uint64_t builds = 0;
    GpuBufferResources &res = ::mkTraceBuf(rig.win, ui->data.cache.traceCache, valueLook(ui->data.view), {cell("f"), {&trace, &trace}, two, di}, layout, &builds);
    EXPECT_EQ(builds, 1u);
    auto records = readBuffer<TraceVisInfo>(res.buffers[0], c.thick.size());
    for (size_t i = 0; i < c.thick.size(); i++) {
      EXPECT_EQ(records[i].color, i);
      EXPECT_EQ(records[i].dataIndex, i);
      EXPECT_EQ(records[i].stride, c.thick.size());
      EXPECT_EQ(records[i].thick, c.thick[i]);
    }
  }
  // Nothing with a trace form: an empty entry with no buffers. No steps: an entry never built.
  ui->data.view.showMultipleValues = false;
  ui->data.view.vecDisplayLimit = 0;
  std::vector<BoxedRef> vec{BoxedRef(typeVec3, cell("f"), f.ofs)};
  GpuBufferResources &none = ::mkTraceBuf(rig.win, ui->data.cache.traceCache, valueLook(ui->data.view), {cell("f"), {&trace}, vec, di}, layout);
  EXPECT_TRUE(none.built && none.empty);
  EXPECT_FALSE(none.buffers[0]);
  Trace emptyTrace(trace.compiled, false, false);
  GpuBufferResources &never = ::mkTraceBuf(rig.win, ui->data.cache.traceCache, valueLook(ui->data.view), {cell("f"), {&emptyTrace}, {f}, di}, layout);
  EXPECT_FALSE(never.built);
}

// A trace made anew where a freed one lay must never be shown with the old samples.
TEST_F(TraceBuffers, ATraceMadeAtAFreedTracesAddressIsBuiltAnew)
{
  open("#pos 0 0\nf = 2 * time\n#pos 40 0\ndt = 0.01\n#pos 40 -1\ntick_count = 10\n", vec3(2, -1, 0));
  auto compiled = ui->model.activeTrace->compiled;
  BoxedRef f = refs("f").at(0);
  SheetLayoutGlobal global = getLayoutGlobal(ui->data.view);
  SheetLayoutCell layout = layoutOf("f", global);
  DrawInfo di;
  std::optional<Trace> slot;
  auto fill = [&](float value) {
    slot.emplace(compiled, false, false);
    for (int t = 0; t < 10; t++) {
      CellVals *v = CellVals::mk(compiled.get(), *slot->arena);
      float x = value + float(t);
      memcpy(v->data() + f.ofs, &x, 4);
      slot->vals.push_back(v);
    }
    return &*slot;
  };
  uint64_t builds = 0;
  Trace const *first = fill(100);
  // The range folded first, as the window does: the build copies the samples the fold kept.
  traceAutoRange(ui->data.cache.traceCache, {first}, {f}, 0, di);
  EXPECT_EQ(di.targetRange, 109);
  auto a = readBuffer<float>(::mkTraceBuf(rig.win, ui->data.cache.traceCache, valueLook(ui->data.view), {cell("f"), {first}, {f}, di}, layout, &builds).buffers[1], 10);
  EXPECT_EQ(a[3], 103);
  slot.reset();
  Trace const *second = fill(200);
  ASSERT_EQ(first, second) << "the new trace lies where the old one did";
  // Built without a fold of its own: the samples kept for the old trace are not this one's.
  auto b = readBuffer<float>(::mkTraceBuf(rig.win, ui->data.cache.traceCache, valueLook(ui->data.view), {cell("f"), {second}, {f}, di}, layout, &builds).buffers[1], 10);
  EXPECT_EQ(builds, 2u);
  EXPECT_EQ(b[3], 203);
  // The same trace grown by steps (as a live run grows) is ranged over every step it holds now.
  traceAutoRange(ui->data.cache.traceCache, {second}, {f}, 0, di);
  EXPECT_EQ(di.targetRange, 209);
  for (int t = 0; t < 3; t++) {
    CellVals *v = CellVals::mk(compiled.get(), *slot->arena);
    float x = 1000.0f + float(t);
    memcpy(v->data() + f.ofs, &x, 4);
    slot->vals.push_back(v);
  }
  di.rangeHash = 0;
  traceAutoRange(ui->data.cache.traceCache, {second}, {f}, 0, di);
  EXPECT_EQ(di.targetRange, 1002);
}

// A cell over several traces (the run shown, seeds, forks): each trace's samples in its own row, the
// range over all of them with NaN left out, for traces of one step count and for a shorter one.
TEST_F(TraceBuffers, EachTraceInItsRowAndTheRangeOverAll)
{
  open("#pos 0 0\nf = 2 * time\n#pos 0 -2\ng = 3 * time\n#pos 40 0\ndt = 0.01\n#pos 40 -1\ntick_count = 10\n", vec3(2, -1, 0));
  auto compiled = ui->model.activeTrace->compiled;
  BoxedRef f = refs("f").at(0), g = refs("g").at(0);
  ASSERT_NE(f.ofs, g.ofs);
  SheetLayoutGlobal global = getLayoutGlobal(ui->data.view);
  float const nan = std::numeric_limits<float>::quiet_NaN();
  // f of trace r at step t; g is -f. Trace 1 has a NaN, trace 2 the largest magnitude, negative.
  auto value = [&](size_t r, int t) { return r == 1 && t == 4 ? nan : r == 2 && t == 5 ? -1e6f : float(100 * (r + 1) + t); };
  // Three traces, or four (their samples moved four slots of four rows at a time); trace 2 as long
  // as the others or shorter.
  for (auto [R, shortSteps] : {std::pair<uint32_t, int>{3, 10}, {3, 6}, {4, 10}, {4, 6}}) {
    SCOPED_TRACE(testing::Message() << R << " traces, " << shortSteps);
    std::vector<std::unique_ptr<Trace>> owned;
    std::vector<Trace const *> traces;
    for (size_t r = 0; r < R; r++) {
      owned.push_back(std::make_unique<Trace>(compiled, false, false));
      for (int t = 0; t < (r == 2 ? shortSteps : 10); t++) {
        CellVals *v = CellVals::mk(compiled.get(), *owned.back()->arena);
        float x = value(r, t), y = -x;
        memcpy(v->data() + f.ofs, &x, 4);
        memcpy(v->data() + g.ofs, &y, 4);
        owned.back()->vals.push_back(v);
      }
      traces.push_back(owned.back().get());
    }
    for (auto const &[name, ref, sign] : {std::tuple{"f", f, 1.0f}, std::tuple{"g", g, -1.0f}}) {
      SCOPED_TRACE(name);
      DrawInfo di;
      SheetLayoutCell layout = layoutOf(name, global);
      traceAutoRange(ui->data.cache.traceCache, traces, {ref}, 0, di);
      EXPECT_EQ(di.targetRange, 1e6f);
      uint64_t builds = 0;
      GpuBufferResources &res = ::mkTraceBuf(rig.win, ui->data.cache.traceCache, valueLook(ui->data.view), {cell(name), traces, {ref}, di}, layout, &builds);
      ASSERT_EQ(builds, 1u);
      auto records = readBuffer<TraceVisInfo>(res.buffers[0], R);
      auto samples = readBuffer<float>(res.buffers[1], 10 * R);
      for (uint32_t r = 0; r < R; r++) {
        EXPECT_EQ(records[r].dataIndex, r);
        EXPECT_EQ(records[r].stride, R);
        for (int t = 0; t < 10; t++) {
          float want = r == 2 && t >= shortSteps ? 0.0f : sign * value(r, t);
          float got = samples[size_t(t) * R + r];
          if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << "row " << r << " step " << t;
          else EXPECT_EQ(got, want) << "row " << r << " step " << t;
        }
      }
    }
  }
}

TEST(TraceSampling, RunsBeyondTheStorageLimitKeepEveryKthStep)
{
  uint64_t const MiB = 1 << 20;
  struct Case {
    uint64_t rows;
    int64_t steps;
    uint64_t limit;
    int64_t columns, stride;
  } cases[] = {
    {1, 10000, 128 * MiB, 10000, 1},
    {100, 400000, 128 * MiB, 200000, 2}, // 160 MB of a 10x10 matrix
    {1600, 400000, 128 * MiB, 20000, 20},
    {0, 5, 128 * MiB, 5, 1},
    {1, 0, 128 * MiB, 0, 1},
    {8 * MiB, 3, 16 * MiB, 1, 3}, // not even one step fits: one column
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.rows);
    TraceSampling s = traceSampling(c.rows, c.steps, c.limit);
    EXPECT_EQ(s.columns, c.columns);
    EXPECT_EQ(s.stepStride, c.stride);
    if (c.columns > 1) EXPECT_LE(c.rows * uint64_t(s.columns) * 4, c.limit);
  }
}

TEST_F(TraceBuffers, ATenByTenMatrixOverFourHundredThousandStepsDrawsWithoutAGlError)
{
  open("#pos 0 0\nm = mat10.colwise(vec10.linspaced(1, 10)) * time\n"
       "#pos 40 0\ndt = 0.01\n#pos 40 -1\ntick_count = 400000\n",
    vec3(2, -1, 0), nullptr, 1000);
  ASSERT_EQ(ui->model.sheet->getCellType(cell("m")), TypeTag(TK_mat, 10, 10));
  EXPECT_EQ(drainGlErrors(), GLenum(GL_NO_ERROR));
  EXPECT_TRUE(ui->data.cache.drawFailuresLogged.empty());
  Trace const &trace = *ui->model.activeTrace;
  ASSERT_GE(trace.size(), 400000);
  SheetLayoutGlobal global = getLayoutGlobal(ui->data.view);
  SheetLayoutCell layout = layoutOf("m", global);
  GpuBufferResources &res = mkTraceBuf(rig.win, ui->data.cache.traceCache, valueLook(ui->data.view), {cell("m"), {&trace}, refs("m"), info("m")}, layout, &ui->data.cache.traceBufBuilds);
  ASSERT_TRUE(res.built && !res.empty);
  uint64_t limit = traceStorageLimit(rig.win);
  EXPECT_LE(res.buffers[1].size, limit);
  // Every second step: column 500 holds step 1000, row 13 element (3, 1) = 4 x time.
  auto samples = readBuffer<float>(res.buffers[1], 501 * 100);
  BoxedRef m = refs("m").at(0);
  CellVals const *at1000 = trace.getVal(1000);
  float want;
  memcpy(&want, at1000->data() + m.ofs + 4 * (1 * 10 + 3), 4);
  EXPECT_EQ(samples[500 * 100 + 13], want);
  EXPECT_NE(want, 0.0f);
}

} // namespace
