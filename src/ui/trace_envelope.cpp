#include "ui/trace_envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/view_trace.h"

namespace {

int64_t blocksOf(int64_t columns, int64_t block) { return (std::max<int64_t>(columns, 0) + block - 1) / block; }

} // namespace

size_t traceEnvelopeFloats(size_t rows, int64_t columns)
{
  return 2 * rows * size_t(blocksOf(columns, traceEnvelopeBlock0) + blocksOf(columns, traceEnvelopeBlock1));
}

void appendTraceEnvelopes(std::vector<float> &data, size_t rows, int64_t columns)
{
  if (rows == 0 || columns <= 0) return;
  float const inf = std::numeric_limits<float>::infinity();
  size_t const samples = rows * size_t(columns);
  int64_t const nb0 = blocksOf(columns, traceEnvelopeBlock0), nb1 = blocksOf(columns, traceEnvelopeBlock1);
  data.resize(samples + traceEnvelopeFloats(rows, columns));
  float *e0 = data.data() + samples;
  float *e1 = e0 + 2 * rows * size_t(nb0);
  for (int64_t b = 0; b < nb0; b++) {
    int64_t const c0 = b * traceEnvelopeBlock0, c1 = std::min(columns, c0 + traceEnvelopeBlock0);
    float *out = e0 + 2 * rows * size_t(b);
    for (size_t r = 0; r < rows; r++) {
      // std::min and std::max keep the bound that a NaN compares false with; a NaN makes the block
      // span everything, so that the shader never rejects the row there.
      float const *x = data.data() + size_t(c0) * rows + r;
      float lo = inf, hi = -inf;
      bool nan = false;
      for (int64_t c = c0; c < c1; c++, x += rows) {
        lo = std::min(lo, *x);
        hi = std::max(hi, *x);
        nan |= *x != *x;
      }
      out[2 * r] = nan ? -inf : lo;
      out[2 * r + 1] = nan ? inf : hi;
    }
  }
  int64_t const per = traceEnvelopeBlock1 / traceEnvelopeBlock0;
  for (int64_t b = 0; b < nb1; b++) {
    float *out = e1 + 2 * rows * size_t(b);
    for (size_t r = 0; r < rows; r++) {
      out[2 * r] = inf;
      out[2 * r + 1] = -inf;
    }
    int64_t const end = std::min(nb0, (b + 1) * per);
    for (int64_t s = b * per; s < end; s++) {
      float const *in = e0 + 2 * rows * size_t(s);
      for (size_t r = 0; r < rows; r++) {
        out[2 * r] = std::min(out[2 * r], in[2 * r]);
        out[2 * r + 1] = std::max(out[2 * r + 1], in[2 * r + 1]);
      }
    }
  }
}

size_t traceIndexFloats(size_t records, int64_t columns)
{
  if (records < traceIndexMinRecords || records > traceIndexMaxRecords) return 0;
  size_t words = (records + 15) / 16;
  return size_t(blocksOf(columns, traceEnvelopeBlock0)) * (4 + size_t(traceIndexBins + 2) * words);
}

void appendTraceRecordIndex(std::vector<float> &data, std::vector<TraceVisInfo> const &infos, size_t rows, int64_t columns)
{
  if (rows == 0 || columns <= 0 || infos.size() < traceIndexMinRecords || infos.size() > traceIndexMaxRecords) return;
  size_t const words = (infos.size() + 15) / 16, per = 4 + size_t(traceIndexBins + 2) * words;
  int64_t const nb0 = blocksOf(columns, traceEnvelopeBlock0);
  size_t const env0 = rows * size_t(columns), start = data.size();
  data.resize(start + traceIndexFloats(infos.size(), columns), 0.0f);
  float thick = 0;
  for (auto const &i : infos) thick = std::max(thick, 0.75f * std::max(i.thick, 0.25f));
  std::vector<uint32_t> bits(size_t(traceIndexBins + 2) * words);
  auto set = [&](size_t row, size_t i) { bits[row * words + i / 16] |= 1u << (i % 16); };
  size_t const n = infos.size();
  std::vector<double> lows(n), highs(n);
  // 0: no rows; 1: drawn always (another kind, or bounds not finite); 2: a series placed in its bins.
  std::vector<uint8_t> kind(n);
  // Per bin, the records whose bins start there and those whose bins end there.
  std::vector<uint32_t> starts(size_t(traceIndexBins) * words), ends(size_t(traceIndexBins) * words);
  for (int64_t b = 0; b < nb0; b++) {
    // A record's bounds over this block and the next: a pixel's columns reach into the next block
    // at most, and its band spans what lies between the two.
    float const *env = data.data() + env0 + 2 * rows * size_t(b);
    float const *next = b + 1 < nb0 ? env + 2 * rows : env;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (size_t k = 0; k < n; k++) {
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
    std::fill(bits.begin(), bits.end(), 0u);
    std::fill(starts.begin(), starts.end(), 0u);
    std::fill(ends.begin(), ends.end(), 0u);
    // A hundredth of a bin more on either side: the shader computes the bins in float.
    auto bin = [&](double v) { return int(std::clamp(std::floor((v - lo) / width), -1.0, double(traceIndexBins))); };
    for (size_t k = 0; k < n; k++) {
      if (kind[k] == 0) continue;
      if (kind[k] == 1) {
        set(traceIndexBins, k);
        continue;
      }
      int const j0 = std::max(bin(lows[k] - 0.01 * width), 0);
      int const j1 = std::min(bin(highs[k] + 0.01 * width), traceIndexBins - 1);
      if (j0 > j1) continue;
      starts[size_t(j0) * words + k / 16] |= 1u << (k % 16);
      ends[size_t(j1) * words + k / 16] |= 1u << (k % 16);
    }
    // Each record's bins are one run: a sweep over the bins sets its bit from its first bin to its last.
    for (size_t w = 0; w < words; w++) {
      uint32_t on = 0;
      for (size_t j = 0; j < size_t(traceIndexBins); j++) {
        on |= starts[j * words + w];
        bits[j * words + w] = on;
        on &= ~ends[j * words + w];
      }
    }
    for (size_t row = 0; row <= size_t(traceIndexBins); row++)
      for (size_t w = 0; w < words; w++) bits[size_t(traceIndexBins + 1) * words + w] |= bits[row * words + w];
    float *out = data.data() + start + per * size_t(b);
    out[0] = float(lo);
    out[1] = float(width);
    out[2] = thick;
    for (size_t w = 0; w < bits.size(); w++) out[4 + w] = float(bits[w]);
  }
}
