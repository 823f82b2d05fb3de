// The prediction view drawn offscreen: one sparkline per row inside its band, each row labelled at
// the height of its newest value, the uniforms and label texts of the options, and the matrix kept
// on the GPU by its contents: the same matrix uploaded once, a changed one at the same address anew.
#include <cmath>
#include <string_view>
#include <vector>

#include "base/graph_colors.h"
#include "runtime/arena.h"
#include "runtime/assoc.h"
#include "ui/frame_cache.h"
#include "ui/view_draw_trace.h"
#include "ui/view_predvis.h"
#include "value_fixture.h"

namespace {

// An option list of floats and string matrices, in an arena.
struct PredvisOpts {
  Arena arena;
  Assoc *list = nullptr;
  PredvisOpts &f(char const *key, float v)
  {
    auto *p = static_cast<float *>(arena.alloc(16, 4));
    *p = v;
    return add(key, BoxedPtr{typeF, p});
  }
  PredvisOpts &strings(char const *key, std::vector<std::string_view> const &column)
  {
    auto *p = static_cast<std::string_view *>(arena.alloc(16, column.size() * sizeof(std::string_view)));
    for (size_t i = 0; i < column.size(); i++) new (p + i) std::string_view(column[i]);
    return add(key, BoxedPtr{typeSMat(uint32_t(column.size()), 1), p});
  }
  PredvisOpts &add(char const *key, BoxedPtr v)
  {
    auto *e = static_cast<Assoc *>(arena.alloc(16, sizeof(Assoc)));
    new (e) Assoc{list, key, v};
    list = e;
    return *this;
  }
};

struct Predvis : ValueSheet {
  std::unique_ptr<G8DrawList> list;
  mat4 id = mat4::Identity();
  std::vector<DrawTraceLabel> labels;

  void SetUp() override
  {
    open("#pos 0 0\nq = 1\n#pos 40 0\ndt = 0.01\n#pos 40 -1\ntick_count = 20\n", vec3(2, -1, 0));
    list = rig.listLookingDown(vec3(0.5f, 0, 0), 11, 0.6f);
  }
  // Draws the record through a command at the origin, then its labels, and renders the list alone;
  // the draw commands it made.
  size_t draw(DrawOpPredvis const &op, Assoc *opts = nullptr)
  {
    rig.win.cleanupGpuResources();
    list->clear();
    list->setProjView();
    SheetLayoutGlobal global;
    SheetLayoutCell layout;
    layout.global = &global;
    DrawTraceAccum acc(*list, *ui->model.activeTrace, layout, {ui->model.sheet.get(), 0, false, true, vec3(100, 100, 0)});
    acc.cache = &ui->data.cache;
    DrawTraceCmd cmd{&id, &id, drawTraceBaseLayer(op.kind), 1, 0, opts, &op};
    acc.drawOpFinal(cmd, &op);
    labels = acc.labels;
    drawLabels(*list, acc.labels, acc.hoverPoint, acc.labelSize);
    size_t n = list->commands.size();
    rig.render(*list);
    rig.win.frameCount += 1;
    rig.dump(testing::UnitTest::GetInstance()->current_test_info()->name());
    return n;
  }
  // Pixels of series colour i inside the sheet rectangle (x0, y0)-(x1, y1).
  int seriesPixels(uint32_t i, float x0, float y0, float x1, float y1) const
  {
    Rgba c = goodGraphColor(i);
    int r = int(c[0] * 255), g = int(c[1] * 255), b = int(c[2] * 255);
    return count(x0, y0, x1, y1, [&](Px const &p) { return std::abs(p[2] - r) < 30 && std::abs(p[1] - g) < 30 && std::abs(p[0] - b) < 30; });
  }
  int count(float x0, float y0, float x1, float y1, std::function<bool(Px const &)> const &keep) const
  {
    return rig.countIn(UiFrameRig::rectOf(*list, vec3(x0, y0, 0), vec3(x1, y1, 0)), keep);
  }
};

TEST_F(Predvis, EachRowIsASparklineInItsBandLabelledAtItsNewestValue)
{
  // Three rows over 40 columns, each a wave of its own amplitude; the largest element is 1.
  uint32_t const R = 3, C = 40;
  std::vector<float> m(R * C);
  for (uint32_t j = 0; j < C; j++)
    for (uint32_t i = 0; i < R; i++) m[j * R + i] = std::sin(0.3f * float(j) + float(i)) * float(i + 1) / 3;
  DrawOpPredvis op;
  op.m = {m.data(), R, C};
  op.hasM = true;
  EXPECT_GE(draw(op), 2u) << "the panel's quad and the labels";

  float const G = 1.9f / R, range = 1.05f;
  for (uint32_t i = 0; i < R; i++) {
    SCOPED_TRACE(i);
    // Band i spans v from G i - 1 to G (i + 1) - 1; y = 2.2 v.
    float lo = 2.2f * (G * float(i) - 1), hi = 2.2f * (G * float(i + 1) - 1);
    int inBand = seriesPixels(i, -2.5f, lo, 2.5f, hi), all = seriesPixels(i, -2.5f, -2.2f, 2.5f, 2.2f);
    EXPECT_GT(inBand, 150) << "the sparkline";
    EXPECT_EQ(all, inBand) << "nothing of it outside its band";

    // The label: the newest value at the height of the newest point, just right of the panel.
    float w = m[(C - 1) * R + i];
    ASSERT_EQ(labels.size(), size_t(R));
    DrawTraceLabel const &l = labels[i];
    float v = G * (float(i) + 0.5f) - 1 + G * (w / range) * 0.45f;
    EXPECT_NEAR(l.pos.x(), 2.52f, 1e-5f);
    EXPECT_NEAR(l.pos.y(), 2.2f * v, 1e-5f);
    char want[32];
    snprintf(want, sizeof want, "%0.3g", double(w));
    EXPECT_EQ(l.text, want);
    EXPECT_GT(rig.litIn(UiFrameRig::rectOf(*list, vec3(2.52f, l.pos.y() - 0.1f, 0), vec3(3.6f, l.pos.y() + 0.1f, 0))), 20)
      << "the label's text";
    // The curve's last column lies at the label's height.
    float x = -2.5f + 5.0f * (float(C) - 1.2f) / float(C);
    float sum = 0, n = 0;
    for (float y = lo; y < hi; y += 0.01f)
      if (seriesPixels(i, x - 0.02f, y, x + 0.02f, y + 0.01f) > 0) {
        sum += y + 0.005f;
        n += 1;
      }
    ASSERT_GT(n, 0);
    EXPECT_NEAR(sum / n, l.pos.y(), 0.06f);
  }
}

TEST_F(Predvis, UniformsAndLabelsFromTheOptions)
{
  // A 3 x 10 matrix whose largest absolute element is 2.
  std::vector<float> m(30, 0.5f);
  m[29] = -2;
  DrawMatView v{m.data(), 3, 10};
  MatparamUniforms u = predvisUniforms(v, nullptr);
  EXPECT_FLOAT_EQ(u.limitA, 2.1f);
  EXPECT_FLOAT_EQ(u.limitB, -2.1f);
  EXPECT_FLOAT_EQ(u.limitAbs, 2.1f);
  EXPECT_FLOAT_EQ(u.sparkHalf, 0.45f);
  EXPECT_EQ(u.nRows, 3u);
  EXPECT_EQ(u.nCols, 10u);
  PredvisOpts o;
  o.f("range", 4).f("sparkScale", 0.5f);
  u = predvisUniforms(v, o.list);
  EXPECT_FLOAT_EQ(u.limitA, 4);
  EXPECT_FLOAT_EQ(u.sparkHalf, 0.25f);

  // Newest values of 0 sit at their bands' centres.
  EXPECT_FLOAT_EQ(predvisLabelV(0, 2, 0, 1, 0.45f), -0.525f);
  EXPECT_FLOAT_EQ(predvisLabelV(1, 2, 0, 1, 0.45f), 0.425f);
  // A range of 0 leaves the label at the centre rather than nowhere.
  EXPECT_FLOAT_EQ(predvisLabelV(1, 2, 1, 0, 0.45f), 0.425f);

  // Names for two of three rows: the third shows its value only.
  PredvisOpts named;
  named.strings("labels", {"x", "y"});
  DrawOpPredvis op;
  op.m = v;
  op.hasM = true;
  draw(op, named.list);
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0].text, "x=0.5");
  EXPECT_EQ(labels[1].text, "y=0.5");
  EXPECT_EQ(labels[2].text, "-2");
}

TEST_F(Predvis, TheMatrixIsUploadedOncePerContentsNeverByItsAddress)
{
  std::vector<float> m = {1, 2, 3, 4, 5, 6};
  DrawOpPredvis op;
  op.m = {m.data(), 2, 3};
  op.hasM = true;
  uint64_t before = ui->data.cache.predvisUploads;
  draw(op);
  draw(op);
  EXPECT_EQ(ui->data.cache.predvisUploads, before + 1) << "the same matrix in two frames";
  // The same contents elsewhere (a later step's copy) find the same buffer.
  std::vector<float> copy = m;
  DrawOpPredvis other = op;
  other.m.data = copy.data();
  draw(other);
  EXPECT_EQ(ui->data.cache.predvisUploads, before + 1);
  // New contents at the same address never show the old panel.
  m[5] = -6;
  draw(op);
  EXPECT_EQ(ui->data.cache.predvisUploads, before + 2);
  GpuBufferResources &res = mkPredvisBuf(rig.win, op.m);
  EXPECT_EQ(readBuffer<float>(res.buffers[0], 6), m);

  // A record without a matrix draws and uploads nothing.
  DrawOpPredvis empty;
  EXPECT_EQ(draw(empty), 0u);
  EXPECT_EQ(rig.litAll(10), 0);
  EXPECT_EQ(ui->data.cache.predvisUploads, before + 2);
}

} // namespace
