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
    float *out = e0 + 2 * rows * size_t(b);
    for (size_t r = 0; r < rows; r++) {
      out[2 * r] = inf;
      out[2 * r + 1] = -inf;
    }
    int64_t const end = std::min(columns, (b + 1) * traceEnvelopeBlock0);
    for (int64_t c = b * traceEnvelopeBlock0; c < end; c++) {
      float const *col = data.data() + size_t(c) * rows;
      for (size_t r = 0; r < rows; r++) {
        float v = col[r];
        // A NaN makes the block span everything: the shader then never rejects the row there.
        if (std::isnan(v)) {
          out[2 * r] = -inf;
          out[2 * r + 1] = inf;
        }
        else {
          out[2 * r] = std::min(out[2 * r], v);
          out[2 * r + 1] = std::max(out[2 * r + 1], v);
        }
      }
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
  for (int64_t b = 0; b < nb0; b++) {
    // A record's bounds over this block and the next: a pixel's columns reach into the next block
    // at most, and its band spans what lies between the two.
    float const *env = data.data() + env0 + 2 * rows * size_t(b);
    float const *next = b + 1 < nb0 ? env + 2 * rows : env;
    auto series = [&](TraceVisInfo const &i) { return i.type == TraceVisSeries && i.dataCount > 0 && i.dataIndex < rows; };
    auto low = [&](TraceVisInfo const &i) { return double(std::min(env[2 * i.dataIndex], next[2 * i.dataIndex])); };
    auto high = [&](TraceVisInfo const &i) { return double(std::max(env[2 * i.dataIndex + 1], next[2 * i.dataIndex + 1])); };
    auto finite = [&](TraceVisInfo const &i) { return std::isfinite(low(i)) && std::isfinite(high(i)); };
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (auto const &i : infos)
      if (series(i) && finite(i)) {
        lo = std::min(lo, low(i));
        hi = std::max(hi, high(i));
      }
    if (!(lo <= hi)) lo = hi = 0;
    double width = (hi - lo) / traceIndexBins;
    if (!(width > 0) || !std::isfinite(width) || float(width) <= 0) width = std::max(std::abs(lo), 1.0) * 1e-3;
    std::fill(bits.begin(), bits.end(), 0u);
    for (size_t k = 0; k < infos.size(); k++) {
      TraceVisInfo const &i = infos[k];
      if (i.dataCount == 0) continue;
      if (!series(i) || !finite(i)) {
        set(traceIndexBins, k);
        continue;
      }
      // A hundredth of a bin more on either side: the shader computes the bins in float.
      auto bin = [&](double v) { return int(std::clamp(std::floor((v - lo) / width), -1.0, double(traceIndexBins))); };
      int j0 = std::max(bin(low(i) - 0.01 * width), 0);
      int j1 = std::min(bin(high(i) + 0.01 * width), traceIndexBins - 1);
      for (int j = j0; j <= j1; j++) set(size_t(j), k);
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
