// The onnx operation: an ONNX model run once per step over all active lanes of a batch.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "data/cached_resources.h"
#include "data/onnx_model.h"
#include "formula/ast_help.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "runtime/cpu_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "values/type_layout.h"
#include "doc/sheet_doc.h"

namespace {

// One onnx call of a compiled sheet, kept alive by the compiled sheet's arena with its model.
struct OrtContext {
  std::shared_ptr<OnnxLoad> model;
  std::vector<ValSuite> args;       // the inputs, per-step values
  OrtMemoryInfo *mem = nullptr;     // read-only after compiling
  std::atomic<bool> reported{false}; // a failed step was logged

  ~OrtContext()
  {
    if (model) model->releaseMemoryInfo(mem);
  }
  // Makes the memory description; false when the runtime refuses it.
  bool setup()
  {
    std::string err;
    mem = model->mkCpuMemoryInfo(err);
    return mem != nullptr;
  }

  // The tensor shape of an input for n lanes, and its floats per lane.
  static OnnxTensorIn shapeOf(TypeTag t, int n)
  {
    OnnxTensorIn in;
    in.shape[0] = n;
    if (t.isF()) {
      in.rank = 1;
    }
    else if (t.cols() == 1) {
      in.rank = 2;
      in.shape[1] = t.rows();
    }
    else {
      in.rank = 3;
      in.shape[1] = t.rows();
      in.shape[2] = t.cols();
    }
    return in;
  }

  // Packs lanes 0 .. n-1 of every input into buf and describes the tensors over it.
  template <int N>
  void copyIn(Pad &pad, int n, std::vector<float> &buf, std::vector<OnnxTensorIn> &ins) const
  {
    size_t total = 0;
    for (ValSuite const &a : args) total += size_t(n) * (a.type.isF() ? 1 : a.type.nElem());
    buf.resize(total);
    ins.clear();
    float *p = buf.data();
    for (ValSuite const &a : args) {
      OnnxTensorIn in = shapeOf(a.type, n);
      in.data = p;
      getOrtInput<N>(pad, a, n, p);
      p += in.count();
      ins.push_back(in);
    }
  }

  // One input's lanes: a float, a vector, or a matrix sent row by row.
  template <int N>
  static void getOrtInput(Pad &pad, ValSuite const &a, int n, float *out)
  {
    uint8_t const *base = pad.data() + a.ofsFor<N>();
    uint32_t stride = batchStride(a.type);
    uint32_t rows = a.type.isF() ? 1 : a.type.rows(), cols = a.type.isF() ? 1 : a.type.cols();
    for (int l = 0; l < n; l++) {
      float const *v = reinterpret_cast<float const *>(base + uint32_t(l) * stride);
      float *o = out + size_t(l) * rows * cols;
      if (cols == 1) {
        std::memcpy(o, v, 4 * rows);
        continue;
      }
      for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t c = 0; c < cols; c++) o[r * cols + c] = v[c * rows + r];
      }
    }
  }
};

struct OnnxKernel {
  OrtContext *ctx;
  TypeTag type;
  ValSuite r;
  uint32_t cell;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    int n = st.template activeLanes<N>();
    if (n == 0) return;
    bool any = false;
    for (int l = 0; l < n; l++) any |= st.laneGate[l] != 0;
    if (!any) return;

    // Scratch of this thread's current step: no two executions share it.
    thread_local std::vector<float> buf, out;
    thread_local std::vector<OnnxTensorIn> ins;
    ctx->copyIn<N>(pad, n, buf, ins);
    uint32_t rows = type.rows(), cols = type.cols(), per = rows * cols;
    out.resize(size_t(n) * per);
    auto err = ctx->model->run(ctx->mem, ins, out.data(), size_t(n), per);
    uint32_t stride = batchStride(type);
    uint8_t *r0 = pad.data() + r.ofsFor<N>();
    for (int l = 0; l < n; l++) {
      float *res = reinterpret_cast<float *>(r0 + uint32_t(l) * stride);
      if (err) {
        // The step fails for the cell on every lane it ran for: the value is not computed, and the
        // zeros it holds are nobody's result.
        std::memset(res, 0, 4 * per);
        st.failValue(l, cell);
        continue;
      }
      float const *blk = out.data() + size_t(l) * per;
      for (uint32_t i = 0; i < rows; i++) {
        for (uint32_t c = 0; c < cols; c++) res[c * rows + i] = blk[i * cols + c];
      }
    }
    if (err && !ctx->reported.exchange(true)) SyncLogger() << *err;
  }
};

// The per-lane tensor dimensions an argument needs: [-1], [-1, R] or [-1, R, C]; empty when none fits.
std::vector<int64_t> wantedDims(TypeTag t)
{
  if (t.isF()) return {-1};
  if (!t.isMat() || t.nElem() == 0) return {};
  if (t.cols() == 1) return {-1, int64_t(t.rows())};
  return {-1, int64_t(t.rows()), int64_t(t.cols())};
}

} // namespace

TypeTag CellTypeAnalyzer::eval_onnx(AstNode *node) { return node->data.tt; }

ValSuite NodeEmitter::emit_onnx()
{
  TypeTag t = node->data.tt;
  if (!t.isMat() || t.nElem() == 0) return setInvalidArgs();
  evalArgs();
  if (evalFailed || args.size() < 2) return setInvalidArgs();
  auto fn = st.out.getConstantString(args[0]);
  if (!fn || fn->empty()) return setError("Model name must be constant string", args[0].node);

  auto ctx = st.out.arena.mkObject<OrtContext>();
  for (size_t k = 1; k < args.size(); k++) {
    if (!ce.convArg(args[k].type, ValScope::pad, args[k])) return setError("can't convert", args[k].node);
    ctx->args.push_back(args[k]);
  }
  if (ctx->args.size() > ONNX_MAX_INPUTS) {
    return setError("onnx: input limit exceeded. Search for ONNX_MAX_INPUTS in source to increase the limit");
  }
  std::string path = ce.sheet ? ce.sheet->resolveFilename(ce.cell, std::string(*fn)) : std::string(*fn);
  auto [model, err] = cachedResources.load<OnnxLoad>(path);
  if (err) return setError(*err, args[0].node);
  if (!model) return setError(path + ": failed to load", args[0].node);
  ctx->model = model;
  st.out.dataFiles.push_back(path);

  if (model->inputDims.size() != ctx->args.size()) {
    return setError("onnx: model expects " + std::to_string(model->inputDims.size()) + " inputs but " +
                    std::to_string(ctx->args.size()) + " provided");
  }
  for (size_t k = 0; k < ctx->args.size(); k++) {
    if (wantedDims(ctx->args[k].type) != model->inputDims[k]) {
      return setError("onnx: Model input dims are " + fmtOnnxDims(model->inputDims) + " but arg " +
                          std::to_string(k + 2) + " is " + typeName(ctx->args[k].type),
                      ctx->args[k].node);
    }
  }
  // What the model declares of its names, element types and output size fails the call here, with
  // the text a step would fail with.
  if (auto e = model->checkCall(ctx->args.size(), t.nElem())) return setError(*e);
  if (!ctx->setup()) return setError("onnx: can't get memory info");

  ValSuite r = allocResult(t, ValScope::pad);
  st.evalop(OnnxKernel{ctx.get(), t, r, ce.cell});
  return r;
}

std::string AstHelp::help_onnx(AstNode *)
{
  return "Usage:\n  vecN.onnx(\"filename\", input1) -- execute an ONNX model \n"
         "  vecN.onnx(\"filename\", input1, delay=int) -- add time number of ticks of delay\n"
         "  vecN.onnx(\"filename\", input1, input2, ..., delay=int)";
}
