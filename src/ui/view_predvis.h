#pragma once
// The prediction view: a float matrix drawn as a panel of stacked sparklines, one band per row,
// through the "predvis" shader that reads the matrix from a storage buffer, each row labelled at
// its newest value. The matrix is uploaded once per distinct contents into the window's buffer cache.
#include <cstdint>

#include "render/g8_buffers.h"
#include "runtime/draw_op_handle.h"

struct Assoc;

// The uniform block of the "predvis" and "matparam" shaders (32 bytes).
struct MatparamUniforms {
  float limitA = 0;   // the value range
  float limitB = 0;   // minus the range
  float limitAbs = 0; // the range
  float sparkHalf = 0; // half the height of a spark within its band
  uint32_t nRows = 0;
  uint32_t nCols = 0;
  uint32_t reserved[2] = {0, 0};
};
static_assert(sizeof(MatparamUniforms) == 32);

// The cache key of a matrix: its shape and a hash of its elements, never its address.
BigKey predvisBufKey(DrawMatView const &m);

// The cache entry whose buffer 0 holds the matrix (R x C column-major floats); uploaded when the
// key is new, counting the upload in *uploads. Throws std::runtime_error for a matrix past the
// storage block limit.
GpuBufferResources &mkPredvisBuf(G8Window &window, DrawMatView const &m, uint64_t *uploads = nullptr);

// The uniforms for a matrix and the command's options ("range", "sparkScale").
MatparamUniforms predvisUniforms(DrawMatView const &m, Assoc const *opts);

// Where row i's label sits in the panel's v coordinate (-1 bottom, 1 top): at its newest value w.
float predvisLabelV(uint32_t i, uint32_t rows, float w, float range, float sparkHalf);
