// ONNX models of arbitrary bytes loaded as the onnx formula loads a data file: a session over the
// bytes in memory and the dimensions of its inputs read. No crash. Without the ONNX Runtime library
// every load fails, as it does in the product.
// Input: the model's bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "data/blob.h"
#include "data/cached_resources.h"
#include "data/onnx_model.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  CachedResource entry;
  entry.inMemory = entry.haveBytes = true;
  entry.bytes = std::make_shared<Blob>(data, size);
  {
    OnnxLoad model;
    std::ostringstream errs;
    if (model.load("fuzz.onnx", entry, errs)) {
      if (!model.session) __builtin_trap();
      std::string err;
      if (OrtMemoryInfo *mem = model.mkCpuMemoryInfo(err)) model.releaseMemoryInfo(mem);
    }
  }
  dropWindowLines();
  return 0;
}
