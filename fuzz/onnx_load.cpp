// ONNX models of arbitrary bytes loaded as the onnx formula loads a data file (a session over the
// bytes in memory) and, when one loads, run once on zero inputs of its declared sizes: no crash.
// Without the ONNX Runtime library every load fails, as it does in the product.
// Input: the model's bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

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
    if (model.load("fuzz.onnx", entry, errs) && model.inputDims.size() <= ONNX_MAX_INPUTS) {
      std::vector<std::vector<float>> buffers;
      std::vector<OnnxTensorIn> ins;
      bool small = true;
      for (auto const &dims : model.inputDims) {
        OnnxTensorIn t;
        t.rank = std::min<size_t>(dims.size(), 3);
        for (size_t k = 0; k < t.rank; k++) {
          t.shape[k] = dims[k] < 1 ? 1 : dims[k];
          if (t.shape[k] > 4096) small = false;
        }
        if (t.rank != dims.size() || t.count() > 4096) small = false;
        buffers.emplace_back(small ? t.count() : 0);
        t.data = buffers.back().data();
        ins.push_back(t);
      }
      std::string err;
      OrtMemoryInfo *mem = small ? model.mkCpuMemoryInfo(err) : nullptr;
      if (mem) {
        float out[64];
        (void)model.run(mem, ins, out, 1);
        model.releaseMemoryInfo(mem);
      }
    }
  }
  dropWindowLines();
  return 0;
}
