#include "ui/trace_envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
