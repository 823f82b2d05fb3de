#include "data/onnx_model.h"

#include <cstring>
#include <stdexcept>

#include "data/cached_resources.h"
#include "data/ort_runtime.h"

namespace {

char const *const inputNames[ONNX_MAX_INPUTS] = {"input1", "input2", "input3", "input4", "input5",
                                                 "input6", "input7", "input8", "input9", "input10"};
char const *const outputNames[1] = {"output"};

} // namespace

size_t OnnxTensorIn::count() const
{
  size_t n = 1;
  for (size_t i = 0; i < rank; i++) n *= size_t(shape[i]);
  return n;
}

OnnxLoad::~OnnxLoad()
{
  if (!api) return;
  if (session) api->ReleaseSession(session);
  if (options) api->ReleaseSessionOptions(options);
}

bool OnnxLoad::load(std::string const &name, CachedResource const &entry, std::ostream &errs)
{
  std::string err;
  OrtRuntime const *rt = ortRuntime(err);
  if (!rt) {
    errs << err;
    return false;
  }
  api = rt->api;
  auto ok = [&](OrtStatus *st) {
    if (!st) return true;
    errs << ortStrerror(api, st);
    return false;
  };
  if (!ok(api->CreateSessionOptions(&options))) return false;
  if (!ok(api->SetSessionExecutionMode(options, ORT_SEQUENTIAL))) return false;
  if (!ok(api->SetInterOpNumThreads(options, 1))) return false;
  if (!ok(api->SetIntraOpNumThreads(options, 1))) return false;
  if (!entry.haveBytes || !entry.bytes) {
    errs << name << ": Not in memory";
    return false;
  }
  if (!ok(api->CreateSessionFromArray(rt->env, entry.bytes->data, size_t(entry.bytes->size), options, &session))) {
    return false;
  }
  if (!session) throw std::runtime_error("failed to create ONNX session");
  size_t n = 0;
  if (!ok(api->SessionGetInputCount(session, &n))) return false;
  inputDims.resize(n);
  for (size_t i = 0; i < n; i++) {
    OrtTypeInfo *ti = nullptr;
    if (!ok(api->SessionGetInputTypeInfo(session, i, &ti))) return false;
    OrtTensorTypeAndShapeInfo const *tensor = nullptr;
    size_t rank = 0;
    OrtStatus *st = api->CastTypeInfoToTensorInfo(ti, &tensor);
    if (!st && !tensor) {
      // Not a tensor input (a sequence or a map): it has no dimensions.
      api->ReleaseTypeInfo(ti);
      errs << "onnx: Couldn't get input" << i << " dimensions";
      return false;
    }
    if (!st) st = api->GetDimensionsCount(tensor, &rank);
    if (!st) {
      inputDims[i].resize(rank);
      st = api->GetDimensions(tensor, inputDims[i].data(), rank);
    }
    api->ReleaseTypeInfo(ti);
    if (st) {
      api->ReleaseStatus(st);
      errs << "onnx: Couldn't get input" << i << " dimensions";
      return false;
    }
  }
  return true;
}

OrtMemoryInfo *OnnxLoad::mkCpuMemoryInfo(std::string &err) const
{
  OrtMemoryInfo *mem = nullptr;
  if (OrtStatus *st = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mem)) {
    err = ortStrerror(api, st);
    return nullptr;
  }
  return mem;
}

void OnnxLoad::releaseMemoryInfo(OrtMemoryInfo *mem) const
{
  if (mem) api->ReleaseMemoryInfo(mem);
}

std::optional<std::string> OnnxLoad::run(OrtMemoryInfo const *mem, std::span<OnnxTensorIn const> ins, float *out,
                                         size_t want) const
{
  if (ins.size() > ONNX_MAX_INPUTS) return "onnx: input limit exceeded";
  OrtValue *values[ONNX_MAX_INPUTS] = {};
  OrtValue *output = nullptr;
  std::optional<std::string> err;
  auto fail = [&](OrtStatus *st) {
    if (!st) return false;
    err = "onnx runtime: fatal error: " + ortStrerror(api, st);
    return true;
  };
  size_t made = 0;
  for (; made < ins.size(); made++) {
    auto const &in = ins[made];
    if (fail(api->CreateTensorWithDataAsOrtValue(mem, in.data, in.count() * sizeof(float), in.shape, in.rank,
                                                 ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &values[made]))) {
      break;
    }
  }
  if (!err && !fail(api->Run(session, nullptr, inputNames, values, ins.size(), outputNames, 1, &output))) {
    // The output must be exactly the declared result of every lane, as floats: a model that gives
    // fewer values would otherwise be read past its end.
    OrtTensorTypeAndShapeInfo *info = nullptr;
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t count = 0;
    void *data = nullptr;
    if (!fail(api->GetTensorTypeAndShape(output, &info))) {
      bool bad = fail(api->GetTensorElementType(info, &type)) || fail(api->GetTensorShapeElementCount(info, &count));
      api->ReleaseTensorTypeAndShapeInfo(info);
      if (!bad) {
        if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
          err = "onnx: model output has element type " + std::to_string(int(type)) + ", expected float";
        }
        else if (count != want) {
          err = "onnx: model output has " + std::to_string(count) + " values but the result needs " +
                std::to_string(want);
        }
        else if (!fail(api->GetTensorMutableData(output, &data))) {
          if (want) std::memcpy(out, data, want * sizeof(float));
        }
      }
    }
  }
  if (output) api->ReleaseValue(output);
  for (size_t i = 0; i < made; i++) api->ReleaseValue(values[i]);
  return err;
}

std::string fmtOnnxDims(std::vector<std::vector<int64_t>> const &dims)
{
  std::string ret = "[";
  for (size_t i = 0; i < dims.size(); i++) {
    if (i) ret += " ";
    ret += "[";
    for (size_t j = 0; j < dims[i].size(); j++) {
      if (j) ret += " ";
      ret += std::to_string(dims[i][j]);
    }
    ret += "]";
  }
  return ret + "]";
}
