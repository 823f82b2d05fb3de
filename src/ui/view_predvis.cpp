/*
 * Draws a float matrix as one shaded quad plus a text label for each row. The matrix goes into a
 * GPU buffer cached by its contents, and predvisUniforms derives the value range and spark height
 * handed to the shader. The label loop reuses that range and height, so a change to the scaling
 * has to reach both the uniforms and predvisLabelV.
 */
#include "ui/view_predvis.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/graph_colors.h"
#include "base/hash.h"
#include "base/repr.h"
#include "render/g8.h"
#include "runtime/assoc.h"
#include "ui/frame_cache.h"
#include "ui/view_draw_trace.h"
#include "ui/trace_samples.h"

namespace {

// Zero or negative dimensions count as no elements; converted to unsigned directly, a negative one
// would become huge.
uint64_t elementCount(DrawMatView const &m) { return m.rows > 0 && m.cols > 0 ? uint64_t(m.rows) * uint64_t(m.cols) : 0; }

} // namespace

BigKey predvisBufKey(DrawMatView const &m)
{
  uint64_t n = elementCount(m);
  std::string_view bytes = m.data && n ? std::string_view(reinterpret_cast<char const *>(m.data), size_t(4 * n)) : std::string_view();
  // The shape is part of the key because a 2 x 3 and a 3 x 2 matrix can hold identical bytes.
  return BigKey("mkPredvisBuf", int64_t(m.rows), int64_t(m.cols), hashcodeU64(bytes));
}

GpuBufferResources &mkPredvisBuf(G8Window &window, DrawMatView const &m, uint64_t *uploads)
{
  return gpuBufferLookup(window, predvisBufKey(m), [&](GpuBufferResources &res) {
    uint64_t bytes = 4 * elementCount(m);
    // Tested before the buffer is made, so an oversized matrix leaves buffers[0] unassigned.
    if (bytes > traceStorageLimit(window))
      throw std::runtime_error("mkPredvisBuf: a matrix of " + std::to_string(bytes) + " bytes exceeds the storage block limit");
    res.buffers[0] = mkStorageBuffer(m.data, bytes);
    if (uploads) *uploads += 1;
  });
}

MatparamUniforms predvisUniforms(DrawMatView const &m, Assoc const *opts)
{
  MatparamUniforms u;
  float range = 0;
  if (auto r = assoc_F(opts, "range")) range = *r;
  else {
    float largest = 0;
    // NaN elements are passed over, since std::max keeps its first argument when the comparison
    // fails.
    for (uint64_t i = 0, n = elementCount(m); i < n && m.data; i++) largest = std::max(largest, std::abs(m.data[i]));
    // The margin keeps the largest value off the band's edge: a largest value of 2 gives range
    // 2.1.
    range = 1.05f * largest;
  }
  float spark = assoc_F(opts, "sparkScale", 0.9f);
  u.limitA = range;
  u.limitB = -range;
  u.limitAbs = range;
  u.sparkHalf = spark / 2;
  u.nRows = uint32_t(std::clamp<int64_t>(m.rows, 0, UINT32_MAX));
  u.nCols = uint32_t(std::clamp<int64_t>(m.cols, 0, UINT32_MAX));
  return u;
}

float predvisLabelV(uint32_t i, uint32_t rows, float w, float range, float sparkHalf)
{
  // Row 0 is the lowest band, and the bands fill -1 to 0.9. With 2 rows G is 0.95 and row 0 is
  // centred at -0.525; w equal to the range and sparkHalf 0.45 lift its label to -0.0975.
  float G = 1.9f / float(rows);
  float centre = G * (float(i) + 0.5f) - 1;
  float v = centre + G * (w / range) * sparkHalf;
  // A range of 0 or a value that is not a number leaves the label at its band's centre.
  return std::isfinite(v) ? v : centre;
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpPredvis const *op)
{
  DrawMatView const &m = op->m;
  if (!op->hasM || !m.data || elementCount(m) == 0) return;
  MatparamUniforms const u = predvisUniforms(m, cmd.opts);
  GpuBufferResources &buf = mkPredvisBuf(dl.window, m, cache ? &cache->predvisUploads : nullptr);
  if (!buf.buffers[0]) return;
  float const C = float(m.cols);
  {
    // Both bindings must stay in scope while the quad is added.
    auto data = dl.withMatparamData(buf.buffers[0], &predvisShader);
    auto block = dl.withMatparamUniforms(u, &predvisShader);
    dl.addQuad(cmd.X(vec3(-2.5f, 2.2f, 0)), vec2(0, 1), cmd.X(vec3(2.5f, 2.2f, 0)), vec2(C, 1), cmd.X(vec3(-2.5f, -2.2f, 0)),
      vec2(0, -1), cmd.X(vec3(2.5f, -2.2f, 0)), vec2(C, -1), 0, &predvisShader);
  }

  std::optional<SmatView> names = assoc_smat(cmd.opts, "labels");
  // The right edge's middle (v = 0) and top (v = 1); the labels extend this line down to v = -1.
  vec3 const a = cmd.X(vec3(2.5f, 0, 0)), b = cmd.X(vec3(2.5f, 2.2f, 0));
  uint32_t const R = u.nRows;
  for (uint32_t i = 0; i < R; i++) {
    // The last column of column-major storage: row 1 of a 3 x 4 matrix is element 3 * 3 + 1 = 10.
    float w = m.data[size_t(m.cols - 1) * size_t(R) + i];
    std::string text;
    if (names && names->data && i < names->rows && names->cols > 0) text = std::string((*names)(i, 0)) + "=";
    text += repr_0_3g(double(w));
    float v = predvisLabelV(i, R, w, u.limitA, u.sparkHalf);
    Rgba c = goodGraphColor(i);
    DrawTraceLabel l;
    l.pos = a + (b - a) * v + vec3(0.02f, 0, 0);
    l.text = std::move(text);
    l.color = {c[0], c[1], c[2], c[3]};
    l.alignX = 0;
    l.alignY = 0.5f;
    l.layer = cmd.layer;
    labels.push_back(std::move(l));
  }
}
