// Envelopes of a sparkline's samples and the record index after them, for the trace shader.
// Index: envelopes · the record index
#include "ui/trace_envelope.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>

#include "ui/trace_samples.h"

namespace {

int64_t blocksOf(int64_t columns, int64_t block) { return (std::max<int64_t>(columns, 0) + block - 1) / block; }

} // namespace

// ---- envelopes

size_t traceEnvelopeFloats(size_t rows, int64_t columns)
{
  return 2 * rows * size_t(blocksOf(columns, traceEnvelopeBlock0) + blocksOf(columns, traceEnvelopeBlock1));
}

void traceEnvelopes(float const *samples, size_t rows, int64_t columns, float *out)
{
  if (rows == 0 || columns <= 0) return;
  float const inf = std::numeric_limits<float>::infinity();
  int64_t const nb0 = blocksOf(columns, traceEnvelopeBlock0), nb1 = blocksOf(columns, traceEnvelopeBlock1);
  float *e0 = out;
  float *e1 = e0 + 2 * rows * size_t(nb0);
  // std::min(lo, x) and std::max(hi, x) keep the bound that a NaN compares false with, as minps(x, lo)
  // and maxps(x, hi) do; a NaN makes the block span everything, so that the shader never rejects the
  // row there. Four rows at a time: a column's rows lie side by side.
  __m128 const vinf = _mm_set1_ps(inf), vninf = _mm_set1_ps(-inf);
  size_t const rows4 = rows & ~size_t(3);
  for (int64_t b = 0; b < nb0; b++) {
    int64_t const c0 = b * traceEnvelopeBlock0, c1 = std::min(columns, c0 + traceEnvelopeBlock0);
    float *o = e0 + 2 * rows * size_t(b);
    for (size_t r = 0; r < rows4; r += 4) {
      float const *x = samples + size_t(c0) * rows + r;
      __m128 lo = vinf, hi = vninf, nan = _mm_setzero_ps();
      for (int64_t c = c0; c < c1; c++, x += rows) {
        __m128 const v = _mm_loadu_ps(x);
        lo = _mm_min_ps(v, lo);
        hi = _mm_max_ps(v, hi);
        nan = _mm_or_ps(nan, _mm_cmpunord_ps(v, v));
      }
      lo = _mm_or_ps(_mm_and_ps(nan, vninf), _mm_andnot_ps(nan, lo));
      hi = _mm_or_ps(_mm_and_ps(nan, vinf), _mm_andnot_ps(nan, hi));
      _mm_storeu_ps(o + 2 * r, _mm_unpacklo_ps(lo, hi));
      _mm_storeu_ps(o + 2 * r + 4, _mm_unpackhi_ps(lo, hi));
    }
    for (size_t r = rows4; r < rows; r++) {
      float const *x = samples + size_t(c0) * rows + r;
      float lo = inf, hi = -inf;
      bool nan = false;
      for (int64_t c = c0; c < c1; c++, x += rows) {
        lo = std::min(lo, *x);
        hi = std::max(hi, *x);
        nan |= *x != *x;
      }
      o[2 * r] = nan ? -inf : lo;
      o[2 * r + 1] = nan ? inf : hi;
    }
  }
  int64_t const per = traceEnvelopeBlock1 / traceEnvelopeBlock0;
  for (int64_t b = 0; b < nb1; b++) {
    float *o = e1 + 2 * rows * size_t(b);
    for (size_t r = 0; r < rows; r++) {
      o[2 * r] = inf;
      o[2 * r + 1] = -inf;
    }
    int64_t const end = std::min(nb0, (b + 1) * per);
    for (int64_t s = b * per; s < end; s++) {
      float const *in = e0 + 2 * rows * size_t(s);
      for (size_t r = 0; r < rows; r++) {
        o[2 * r] = std::min(o[2 * r], in[2 * r]);
        o[2 * r + 1] = std::max(o[2 * r + 1], in[2 * r + 1]);
      }
    }
  }
}

// ---- the record index

size_t traceIndexFloats(size_t records, int64_t columns)
{
  if (records < traceIndexMinRecords || records > traceIndexMaxRecords) return 0;
  size_t words = (records + 15) / 16;
  return size_t(blocksOf(columns, traceEnvelopeBlock0)) * (4 + size_t(traceIndexBins + 2) * words);
}

namespace {

// The index with `fixedWords` words per bin when not 0 (the loops over words then unrolled), else
// with as many as the records take.
template <size_t fixedWords>
void recordIndex(float const *envelopes, TraceVisInfo const *infos, size_t records, size_t rows, int64_t columns, float *out)
{
  constexpr size_t bins = size_t(traceIndexBins), maxWords = (traceIndexMaxRecords + 15) / 16;
  size_t const words = fixedWords ? fixedWords : (records + 15) / 16, per = 4 + (bins + 2) * words;
  int64_t const nb0 = blocksOf(columns, traceEnvelopeBlock0);
  float thick = 0;
  for (size_t k = 0; k < records; k++) thick = std::max(thick, 0.75f * std::max(infos[k].thick, 0.25f));
  double lows[traceIndexMaxRecords], highs[traceIndexMaxRecords];
  // 0: no rows; 1: drawn always (another kind, or bounds not finite); 2: a series placed in its bins.
  uint8_t kind[traceIndexMaxRecords];
  // Per word of records and bin, the records whose bins start there and those whose bins end there.
  uint32_t starts[maxWords * bins], ends[maxWords * bins], always[maxWords];
  for (int64_t b = 0; b < nb0; b++) {
    // A record's bounds over this block and the next: a pixel's columns reach into the next block
    // at most, and its band spans what lies between the two.
    float const *env = envelopes + 2 * rows * size_t(b);
    float const *next = b + 1 < nb0 ? env + 2 * rows : env;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (size_t k = 0; k < records; k++) {
      TraceVisInfo const &i = infos[k];
      kind[k] = i.dataCount == 0 ? 0 : 1;
      if (i.type != TraceVisSeries || i.dataCount == 0 || i.dataIndex >= rows) continue;
      double const l = double(std::min(env[2 * i.dataIndex], next[2 * i.dataIndex]));
      double const h = double(std::max(env[2 * i.dataIndex + 1], next[2 * i.dataIndex + 1]));
      if (!std::isfinite(l) || !std::isfinite(h)) continue;
      lows[k] = l;
      highs[k] = h;
      kind[k] = 2;
      lo = std::min(lo, l);
      hi = std::max(hi, h);
    }
    if (!(lo <= hi)) lo = hi = 0;
    double width = (hi - lo) / traceIndexBins;
    if (!(width > 0) || !std::isfinite(width) || float(width) <= 0) width = std::max(std::abs(lo), 1.0) * 1e-3;
    std::memset(starts, 0, sizeof(uint32_t) * words * bins);
    std::memset(ends, 0, sizeof(uint32_t) * words * bins);
    std::memset(always, 0, sizeof(uint32_t) * words);
    // floor((v - lo) / width) clamped to -1 .. bins: a hundredth of a bin more on either side, as the
    // shader computes the bins in float.
    auto bin = [&](double v) {
      double const q = (v - lo) / width;
      return !(q >= 0) ? -1 : q >= double(bins) ? int(bins) : int(q);
    };
    for (size_t k = 0; k < records; k++) {
      uint32_t const bit = 1u << (k % 16);
      if (kind[k] == 0) continue;
      if (kind[k] == 1) {
        always[k / 16] |= bit;
        continue;
      }
      int const j0 = std::max(bin(lows[k] - 0.01 * width), 0);
      int const j1 = std::min(bin(highs[k] + 0.01 * width), traceIndexBins - 1);
      if (j0 > j1) continue;
      starts[k / 16 * bins + size_t(j0)] |= bit;
      ends[k / 16 * bins + size_t(j1)] |= bit;
    }
    float *o = out + per * size_t(b);
    o[0] = float(lo);
    o[1] = float(width);
    o[2] = thick;
    o[3] = 0;
    // Each record's bins are one run: a sweep over the bins sets its bit from its first bin to its last.
    float *rowsOut = o + 4;
    for (size_t w = 0; w < words; w++) {
      uint32_t on = 0, any = always[w];
      uint32_t const *st = starts + w * bins, *en = ends + w * bins;
      for (size_t j = 0; j < bins; j++) {
        on |= st[j];
        rowsOut[j * words + w] = float(on);
        any |= on;
        on &= ~en[j];
      }
      rowsOut[bins * words + w] = float(always[w]);
      rowsOut[(bins + 1) * words + w] = float(any);
    }
  }
}

} // namespace

void traceRecordIndex(float const *envelopes, TraceVisInfo const *infos, size_t records, size_t rows, int64_t columns, float *out)
{
  if (rows == 0 || columns <= 0 || records < traceIndexMinRecords || records > traceIndexMaxRecords) return;
  if (records <= 16) recordIndex<1>(envelopes, infos, records, rows, columns, out);
  else recordIndex<0>(envelopes, infos, records, rows, columns, out);
}
