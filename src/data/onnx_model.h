#pragma once
// ONNX models as a loader type of the resource cache: one inference session per version of a model
// file, shared by every compiled sheet that uses it, and one batched run of it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "data/ort_api.h"

struct CachedResource;

// The most inputs a model call may have (input1 .. input10).
constexpr size_t ONNX_MAX_INPUTS = 10;

// One input tensor of a run: float data over the caller's buffer, not copied.
struct OnnxTensorIn {
  float *data = nullptr;
  int64_t shape[3] = {};
  size_t rank = 0;
  size_t count() const;
};

// A model ready for inference.
struct OnnxLoad {
  OrtApi const *api = nullptr;
  OrtSessionOptions *options = nullptr;
  OrtSession *session = nullptr;
  std::vector<std::vector<int64_t>> inputDims; // per input in order; -1 for a dynamic dimension

  OnnxLoad() = default;
  // Releases the session and its options.
  ~OnnxLoad();
  OnnxLoad(OnnxLoad const &) = delete;
  OnnxLoad &operator=(OnnxLoad const &) = delete;

  // The cache's loader: a sequential session with one intra-op and one inter-op thread over the
  // entry's bytes, and its input dimensions. Needs the bytes; never opens the file itself.
  bool load(std::string const &name, CachedResource const &entry, std::ostream &errs);

  // A memory description for tensors over plain CPU buffers; null with the reason in err.
  OrtMemoryInfo *mkCpuMemoryInfo(std::string &err) const;
  // Releases a memory description made by mkCpuMemoryInfo.
  void releaseMemoryInfo(OrtMemoryInfo *mem) const;

  // Runs the model once: ins[k] feeds "input<k+1>", the output "output" must hold exactly `want`
  // floats, which are copied to out. The error line on failure, with nothing written to out.
  std::optional<std::string> run(OrtMemoryInfo const *mem, std::span<OnnxTensorIn const> ins, float *out,
                                 size_t want) const;
};

// Dimensions as "[[-1 3] [-1 4 4]]".
std::string fmtOnnxDims(std::vector<std::vector<int64_t>> const &dims);
