/*
 * Turns the cached bytes of a model into an ONNX Runtime session and runs it over batches of float
 * tensors. load comes first: it sets the function table and the session that the other methods of
 * OnnxLoad use, and records the declared inputs and outputs. checkCall compares a planned call
 * with those declarations alone, without running anything. What they leave open, such as a dynamic
 * dimension, run settles by measuring the real output before it copies the floats out. Failures of
 * the runtime come back as text, through errs, err or the returned string.
 */
#include "data/onnx_model.h"

#include <cstring>
#include <iterator>
#include <stdexcept>

#include "data/cached_resources.h"
#include "data/ort_runtime.h"

namespace {

// Entry k is the name under which ins[k] is fed, so the order matters. A larger ONNX_MAX_INPUTS
// needs more names here, or the added entries would be null pointers.
char const *const inputNames[ONNX_MAX_INPUTS] = {"input1", "input2", "input3", "input4", "input5",
                                                 "input6", "input7", "input8", "input9", "input10"};
char const *const outputNames[1] = {"output"};

} // namespace

// Multiplies the first rank sizes only: shape {8, 3, 4} with rank 3 gives 96, with rank 2 gives
// 24. Rank 0 gives 1, the element count of a scalar.
size_t OnnxTensorIn::count() const
{
  size_t n = 1;
  for (size_t i = 0; i < rank; i++) n *= size_t(shape[i]);
  return n;
}

// Also cleans up after a load that stopped halfway, which is why the early returns there release
// neither options nor session. Without api nothing was ever created.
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
  // The options must be complete before the session is created, since it takes its settings from
  // them at that moment.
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
  // A success status with no session is thrown rather than reported through errs, unlike the other
  // failures here.
  if (!session) throw std::runtime_error("failed to create ONNX session");
  size_t n = 0;
  if (!ok(api->SessionGetInputCount(session, &n))) return false;
  inputDims.resize(n);
  inputs.resize(n);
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
    // Each step runs only while st is null, so the first failure falls through to the single
    // release of ti. tensor points into ti, so everything must be read from it before that
    // release.
    if (!st) st = api->GetDimensionsCount(tensor, &rank);
    if (!st) {
      inputDims[i].resize(rank);
      st = api->GetDimensions(tensor, inputDims[i].data(), rank);
    }
    if (!st) st = api->GetTensorElementType(tensor, &inputs[i].type);
    api->ReleaseTypeInfo(ti);
    // The message is a fixed one that takes no text from the status, so the status is released
    // here directly.
    if (st) {
      api->ReleaseStatus(st);
      errs << "onnx: Couldn't get input" << i << " dimensions";
      return false;
    }
    inputs[i].tensor = true;
    inputs[i].dims = inputDims[i];
  }
  // The names and the declared outputs, so that a call the model cannot run fails while compiling.
  OrtAllocator *alloc = nullptr;
  if (!ok(api->GetAllocatorWithDefaultOptions(&alloc))) return false;
  // The runtime allocates the name with alloc, so it is copied into out and then given back to the
  // same allocator. A failure to free it does not fail the load; only its status is released. A
  // null name becomes an empty one.
  auto nameOf = [&](bool input, size_t i, std::string &out) {
    char *text = nullptr;
    OrtStatus *st = input ? api->SessionGetInputName(session, i, alloc, &text)
                          : api->SessionGetOutputName(session, i, alloc, &text);
    if (!ok(st)) return false;
    out = text ? text : "";
    if (OrtStatus *freed = text ? api->AllocatorFree(alloc, text) : nullptr) api->ReleaseStatus(freed);
    return true;
  };
  for (size_t i = 0; i < n; i++)
    if (!nameOf(true, i, inputs[i].name)) return false;
  size_t nOut = 0;
  if (!ok(api->SessionGetOutputCount(session, &nOut))) return false;
  outputs.resize(nOut);
  for (size_t i = 0; i < nOut; i++) {
    OnnxDecl &d = outputs[i];
    if (!nameOf(false, i, d.name)) return false;
    OrtTypeInfo *ti = nullptr;
    if (!ok(api->SessionGetOutputTypeInfo(session, i, &ti))) return false;
    OrtTensorTypeAndShapeInfo const *tensor = nullptr;
    OrtStatus *st = api->CastTypeInfoToTensorInfo(ti, &tensor);
    size_t rank = 0;
    // Unlike an input, an output that is no tensor does not fail the load: it keeps tensor false
    // and empty dims, and checkCall makes no judgement on it.
    if (!st && tensor) {
      d.tensor = true;
      st = api->GetTensorElementType(tensor, &d.type);
      if (!st) st = api->GetDimensionsCount(tensor, &rank);
      if (!st) {
        d.dims.resize(rank);
        st = api->GetDimensions(tensor, d.dims.data(), rank);
      }
    }
    // Released before st is looked at, so that the failing path frees it too.
    api->ReleaseTypeInfo(ti);
    if (!ok(st)) return false;
  }
  return true;
}

namespace {

// The names of the element types, as ONNX numbers them.
std::string elementTypeName(ONNXTensorElementDataType type)
{
  // The position in the list is the enum value: 1 gives "float", 11 gives "double". A number past
  // the end, such as 20, gives "type 20".
  static char const *const names[] = {"undefined", "float",  "uint8",  "int8",      "uint16",     "int16",
                                      "int32",     "int64",  "string", "bool",      "float16",    "double",
                                      "uint32",    "uint64", "complex64", "complex128", "bfloat16"};
  int t = int(type);
  return t >= 0 && t < int(std::size(names)) ? names[t] : "type " + std::to_string(t);
}

// The names of declarations, as "a, b", or "none".
std::string declNames(std::vector<OnnxDecl> const &decls)
{
  std::string out;
  for (auto const &d : decls) out += (out.empty() ? "" : ", ") + d.name;
  return out.empty() ? "none" : out;
}

} // namespace

std::string onnxOutputTypeError(ONNXTensorElementDataType type)
{
  return "onnx: model output has element type " + elementTypeName(type) + ", expected float";
}

std::string onnxOutputCountError(size_t count, size_t lanes, size_t perLane)
{
  // With 12 values over 4 lanes the message can say 3 per lane; 10 over 4 do not divide, so the
  // total is given instead. The test for zero lanes must come first, as it guards the remainder.
  if (lanes > 0 && count % lanes == 0) {
    return "onnx: model output has " + std::to_string(count / lanes) + " values per lane but the result needs " +
           std::to_string(perLane);
  }
  return "onnx: model output has " + std::to_string(count) + " values for " + std::to_string(lanes) +
         " lanes but the result needs " + std::to_string(perLane) + " per lane";
}

// Looks inputs up by name, so the order in which the model declares them does not matter. nInputs
// must not exceed ONNX_MAX_INPUTS, because it indexes inputNames.
std::optional<std::string> OnnxLoad::checkCall(size_t nInputs, size_t perLane) const
{
  for (size_t k = 0; k < nInputs; k++) {
    std::string want = inputNames[k];
    OnnxDecl const *in = nullptr;
    for (auto const &d : inputs)
      if (d.name == want) in = &d;
    if (!in) return "onnx: model has no input named " + want + " (its inputs: " + declNames(inputs) + ")";
    if (in->tensor && in->type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
      return "onnx: model input " + want + " has element type " + elementTypeName(in->type) + ", expected float";
  }
  OnnxDecl const *out = nullptr;
  for (auto const &d : outputs)
    if (d.name == outputNames[0]) out = &d;
  if (!out) {
    return std::string("onnx: model has no output named ") + outputNames[0] + " (its outputs: " + declNames(outputs) +
           ")";
  }
  if (!out->tensor) return std::nullopt;
  if (out->type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return onnxOutputTypeError(out->type);
  // The first dimension is the lanes'; the others, when fixed, give the values of one lane.
  if (out->dims.empty()) return std::nullopt;
  // Dimensions {-1, 3, 4} give 12 values per lane. One dynamic dimension after the first leaves
  // the product unknown, and the decision then falls to run.
  size_t per = 1;
  for (size_t i = 1; i < out->dims.size(); i++) {
    if (out->dims[i] < 0) return std::nullopt;
    per *= size_t(out->dims[i]);
  }
  // A single fixed dimension does not tell how its values divide into lanes, so it is not judged.
  // A single dynamic one passes on with per at 1.
  if (out->dims.size() == 1 && out->dims[0] >= 0) return std::nullopt;
  // Passing one lane makes the message use its "values per lane" wording.
  if (per != perLane) return onnxOutputCountError(per, 1, perLane);
  return std::nullopt;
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

// Accepts null, so the result of a failed mkCpuMemoryInfo can be passed on as it is.
void OnnxLoad::releaseMemoryInfo(OrtMemoryInfo *mem) const
{
  if (mem) api->ReleaseMemoryInfo(mem);
}

// Wraps each input buffer in a tensor value, runs the session, checks the output's type and size,
// and copies it. Steps after a failure are skipped through err, while the releases at the end are
// reached on either path.
std::optional<std::string> OnnxLoad::run(OrtMemoryInfo const *mem, std::span<OnnxTensorIn const> ins, float *out,
                                         size_t lanes, size_t perLane) const
{
  size_t want = lanes * perLane;
  // Must precede the loop below, since values and inputNames have just ONNX_MAX_INPUTS places.
  if (ins.size() > ONNX_MAX_INPUTS) return "onnx: input limit exceeded";
  OrtValue *values[ONNX_MAX_INPUTS] = {};
  // Left null so that the runtime allocates the output itself; it is then ours to release.
  OrtValue *output = nullptr;
  std::optional<std::string> err;
  auto fail = [&](OrtStatus *st) {
    if (!st) return false;
    err = "onnx runtime: fatal error: " + ortStrerror(api, st);
    return true;
  };
  // Counts the values really created. If the third creation fails, the loop breaks with made at 2
  // and only values 0 and 1 are released.
  size_t made = 0;
  for (; made < ins.size(); made++) {
    auto const &in = ins[made];
    // The length is in bytes: shape {8, 3} means 24 floats, so 96. The value only refers to
    // in.data, which must stay alive until Run has returned.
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
      // The second query is skipped when the first fails, and info is released in both cases
      // before the result is used.
      bool bad = fail(api->GetTensorElementType(info, &type)) || fail(api->GetTensorShapeElementCount(info, &count));
      api->ReleaseTensorTypeAndShapeInfo(info);
      if (!bad) {
        if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) err = onnxOutputTypeError(type);
        else if (count != want) err = onnxOutputCountError(count, lanes, perLane);
        else if (!fail(api->GetTensorMutableData(output, &data))) {
          // data points into output, so the copy has to happen before output is released. With
          // nothing wanted, memcpy is not called, as its pointers must be valid even for zero
          // bytes.
          if (want) std::memcpy(out, data, want * sizeof(float));
        }
      }
    }
  }
  if (output) api->ReleaseValue(output);
  for (size_t i = 0; i < made; i++) api->ReleaseValue(values[i]);
  return err;
}

// An empty list gives "[]", and a single entry without dimensions gives "[[]]".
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
