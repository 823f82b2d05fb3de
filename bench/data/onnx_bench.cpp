// The onnx operation against ONNX Runtime called directly: a 64-64-8 MLP, one run per step over
// the batch's lanes, at widths 1 and 8.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/cached_resources.h"
#include "data/onnx_model.h"
#include "data/ort_runtime.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "compiler/compiled_sheet.h"
#include "runtime/cpu_state.h"
#include "sheet/sheet.h"
#include "compiler/sheet_compile.h"

namespace {

std::string const &modelPath()
{
  static std::string path = [] {
    char tmpl[] = "/tmp/pk_onnx_bench.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    std::string cmd = std::string("/usr/bin/python3 ") + PK_SOURCE_DIR + "/tests/support/onnx_models.py " + tmpl;
    if (system(cmd.c_str()) != 0) abort();
    return std::string(tmpl) + "/mlp64.onnx";
  }();
  return path;
}

// x: a constant vec64; y: the model on it, or the constant 1 (what the step costs around the model).
std::shared_ptr<Sheet> mkBenchSheet(bool withModel)
{
  {
    std::string x = "[";
    for (int i = 0; i < 64; i++) x += (i ? ", " : "") + std::to_string(0.005 * (i + 1));
    x += "]";
    std::string text = "\n#pos 0 0\nx = " + x + "\n\n#pos 0 1\ny = " +
                       (withModel ? "vec8.onnx(\"" + modelPath() + "\", x)\n" : std::string("1\n"));
    auto s = std::make_shared<Sheet>();
    s->loadTest(text, "bench.pk");
    s->compile(EmitMode::headless);
    if (!s->compiled || !s->compiled->ok) {
      for (auto const &e : s->errors()) fprintf(stderr, "%s\n", e.c_str());
      abort();
    }
    return s;
  }
}

// One step of the sheet over n lanes.
void runSheet(benchmark::State &state, bool withModel)
{
  int n = int(state.range(0));
  static std::shared_ptr<Sheet> sheets[2] = {mkBenchSheet(false), mkBenchSheet(true)};
  auto const &sheet = sheets[withModel];
  CompiledSheet const *cs = sheet->compiled.get();
  Arena arena;
  CpuState st(cs, &arena, n);
  st.nLanes = n;
  for (int l = 0; l < n; l++) {
    st.setLane(l, nullptr, &sheet->params);
    st.cur[l] = CellVals::mk(cs, arena);
  }
  Pad *pad = st.mkPad();
  for (auto _ : state) {
    st.execSheet(pad);
    benchmark::DoNotOptimize(pad->data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_OnnxOperation(benchmark::State &state) { runSheet(state, true); }
// The same sheet with the constant 1 in place of the model.
void BM_OnnxSheetWithoutModel(benchmark::State &state) { runSheet(state, false); }

// The same model and batch through the runtime's own calls: pack, wrap, run, copy out, release.
void BM_OnnxDirect(benchmark::State &state)
{
  int n = int(state.range(0));
  auto [model, err] = cachedResources.load<OnnxLoad>(modelPath());
  if (!model) abort();
  OrtApi const *api = model->api;
  OrtMemoryInfo *mem = nullptr;
  if (api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mem)) abort();
  std::vector<float> src(size_t(n) * 64), result(size_t(n) * 8);
  for (size_t i = 0; i < src.size(); i++) src[i] = 0.005f * float(i % 64 + 1);
  char const *inName = "input1", *outName = "output";
  for (auto _ : state) {
    std::vector<float> buf(src);
    int64_t shape[2] = {n, 64};
    OrtValue *in = nullptr, *out = nullptr;
    if (api->CreateTensorWithDataAsOrtValue(mem, buf.data(), buf.size() * 4, shape, 2,
                                            ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &in)) {
      abort();
    }
    if (api->Run(model->session, nullptr, &inName, &in, 1, &outName, 1, &out)) abort();
    void *data = nullptr;
    if (api->GetTensorMutableData(out, &data)) abort();
    std::memcpy(result.data(), data, result.size() * 4);
    api->ReleaseValue(out);
    api->ReleaseValue(in);
    benchmark::DoNotOptimize(result.data());
  }
  api->ReleaseMemoryInfo(mem);
  state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

BENCHMARK(BM_OnnxOperation)->Arg(1)->Arg(8);
BENCHMARK(BM_OnnxDirect)->Arg(1)->Arg(8);
BENCHMARK(BM_OnnxSheetWithoutModel)->Arg(1)->Arg(8);
