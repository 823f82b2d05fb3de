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

// What a model declares of one of its inputs or outputs.
struct OnnxDecl {
  std::string name;
  bool tensor = false; // false for a sequence or a map, which have no element type or dimensions
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<int64_t> dims; // -1 for a dynamic dimension
};

// A model ready for inference.
struct OnnxLoad {
  OrtApi const *api = nullptr;
  OrtSessionOptions *options = nullptr;
  OrtSession *session = nullptr;
  std::vector<std::vector<int64_t>> inputDims; // per input in order; -1 for a dynamic dimension
  std::vector<OnnxDecl> inputs;                // per input in order
  std::vector<OnnxDecl> outputs;               // per output in order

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

  // Why a call with `nInputs` float inputs and a result of `perLane` floats per lane cannot run, as
  // far as the model's declarations tell: inputs "input1" .. "input<nInputs>" of float elements and
  // an output "output" of float elements, `perLane` of them per lane when its dimensions after the
  // first are all fixed. Empty when nothing declared stands in the way.
  std::optional<std::string> checkCall(size_t nInputs, size_t perLane) const;

  // Runs the model once over `lanes` lanes: ins[k] feeds "input<k+1>", the output "output" must hold
  // exactly lanes * perLane floats, which are copied to out. The error line on failure, with nothing
  // written to out.
  std::optional<std::string> run(OrtMemoryInfo const *mem, std::span<OnnxTensorIn const> ins, float *out, size_t lanes,
                                 size_t perLane) const;
};

// The error of an output whose elements are of `type` rather than float.
std::string onnxOutputTypeError(ONNXTensorElementDataType type);
// The error of an output of `count` floats over `lanes` lanes where each lane needs `perLane`.
std::string onnxOutputCountError(size_t count, size_t lanes, size_t perLane);

// Dimensions as "[[-1 3] [-1 4 4]]".
std::string fmtOnnxDims(std::vector<std::vector<int64_t>> const &dims);
