// The hdf5 operation: one row or block of an HDF5 dataset per step, chosen by indexes the sheet computes.
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "data/cached_resources.h"
#include "data/hdf5_file.h"
#include "formula/ast_help.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "runtime/cpu_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "ops/kernel_shapes.h"
#include "values/type_layout.h"
#include "doc/sheet_doc.h"

namespace {

// Which part of the dataset a step reads.
enum class Hdf5Form : uint32_t {
  row,         // (n, N): row i into a vector of N
  slice,       // (n, R, C): block i
  doubleSlice, // (n, m, R, C): block (i, j)
};

// floor(x) limited to 0 .. n - 1; NaN gives 0.
uint64_t hdf5Index(float x, uint64_t n)
{
  if (!(x >= 1.0f)) return 0;
  if (!(x < float(n))) return n - 1;
  uint64_t i = uint64_t(std::floor(x));
  return i < n ? i : n - 1;
}

// One hdf5 call of a compiled sheet: what its failed reads are logged as, once.
struct Hdf5Call {
  std::string what; // "hdf5: <file>: dataset <key>"
  std::atomic<bool> reported{false};

  // Logs the first failure of the call.
  void report(char const *why)
  {
    if (!reported.exchange(true)) SyncLogger() << what << ": " << why;
  }
};

// One form's kernel. The dataset and the memory dataspace belong to objects that the compiled
// sheet's arena keeps alive (the file's Hdf5Load, the Hdf5MemSpace), so a reload of the file that
// drops them from the cache cannot free what these lists still read. A read that fails fails the
// lane's value.
struct Hdf5Kernel {
  Hdf5DatasetInfo const *ds;
  Hdf5MemSpace const *mem;
  Hdf5Call *call;
  Hdf5Form form;
  TypeTag type;
  ValSuite r;
  ValSuite idx0;
  ValSuite idx1;
  uint32_t cell;
  uint64_t n; // the dataset's first size
  uint64_t m; // its second size (double slice)

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    uint32_t rows = type.rows(), cols = type.cols();
    kshape::Lanes const res = kshape::lanesOf<N>(pad, r);
    size_t const bytes = size_t(4) * rows * cols;
    float const *x0 = reinterpret_cast<float const *>(pad.data() + idx0.ofsFor<N>());
    float const *y0 = form == Hdf5Form::doubleSlice ? reinterpret_cast<float const *>(pad.data() + idx1.ofsFor<N>())
                                                    : nullptr;
    int active = st.template activeLanes<N>();
    Hdf5BlockReader rd(*ds);
    if (!rd.ok()) {
      call->report("can't get dataspace");
      // No lane reads: every lane gets the zeros of an inactive one, and no active lane a value.
      kshape::zeroInactiveLanes<N>(res, 0, bytes);
      for (int l = 0; l < kshape::activeCount<N>(active); l++) st.failValue(l, cell);
      return;
    }
    float block[64];
    std::vector<float> big;
    float *tmp = block;
    if (form != Hdf5Form::row && rows * cols > 64) {
      big.resize(size_t(rows) * cols);
      tmp = big.data();
    }
    kshape::eachActiveLane<N>(res, active, bytes, [&](int l) {
      float *out = res.lane(l);
      kshape::zeroLane(res, l, bytes);
      uint64_t i = hdf5Index(x0[l], n);
      bool ok;
      if (form == Hdf5Form::row) {
        uint64_t start[2] = {i, 0}, count[2] = {1, rows};
        ok = rd.read(start, count, *mem, out);
      }
      else {
        uint64_t j = y0 ? hdf5Index(y0[l], m) : 0;
        uint64_t start4[4] = {i, j, 0, 0}, count4[4] = {1, 1, rows, cols};
        uint64_t start3[3] = {i, 0, 0}, count3[3] = {1, rows, cols};
        ok = form == Hdf5Form::slice ? rd.read(start3, count3, *mem, tmp) : rd.read(start4, count4, *mem, tmp);
        // The file's blocks are row-major; values are held column by column.
        if (ok) {
          for (uint32_t rr = 0; rr < rows; rr++) {
            for (uint32_t c = 0; c < cols; c++) out[c * rows + rr] = tmp[rr * cols + c];
          }
        }
      }
      if (!ok) {
        kshape::zeroLane(res, l, bytes);
        st.failValue(l, cell);
        call->report("read failed");
      }
    });
  }
};

} // namespace

TypeTag CellTypeAnalyzer::eval_hdf5(AstNode *node) { return node->data.tt; }

ValSuite NodeEmitter::emit_hdf5()
{
  TypeTag t = node->data.tt;
  if (!t.isMat() || t.nElem() == 0) return setInvalidArgs();
  evalArgs();
  if (evalFailed || args.size() < 3) return setInvalidArgs();
  auto fn = st.out.getConstantString(args[0]);
  if (!fn || fn->empty()) return setError("filename must be constant string", args[0].node);
  std::string path = ce.sheet ? ce.sheet->resolveFilename(ce.cell, std::string(*fn)) : std::string(*fn);
  auto key = st.out.getConstantString(args[1]);
  if (!key) return setError("key must be constant string", args[1].node);

  auto [file, err] = cachedResources.load<Hdf5Load>(path);
  if (err) return setError(*err, args[0].node);
  if (!file) return setError(path + ": failed to load", args[0].node);
  st.out.dataFiles.push_back(path);
  Hdf5DatasetInfo *ds = file->getDataset(std::string(*key));
  if (!ds->error.empty()) return setError(ds->error, args[1].node);

  for (size_t k = 2; k < args.size(); k++) {
    if (!args[k].type.isF() && !args[k].type.isBool()) return setInvalidArgs();
  }
  std::vector<uint64_t> const &d = ds->dims;
  if (d.empty() || d[0] == 0) return setInvalidArgs();
  uint32_t rows = t.rows(), cols = t.cols();
  Hdf5Form form;
  std::vector<uint64_t> memSizes;
  if (args.size() == 3 && cols == 1 && d.size() == 2 && d[1] == rows) {
    form = Hdf5Form::row;
    memSizes = {1, rows};
  }
  else if (args.size() == 3 && d.size() == 3 && d[1] == rows && d[2] == cols) {
    form = Hdf5Form::slice;
    memSizes = {1, rows, cols};
  }
  else if (args.size() == 4 && d.size() == 4 && d[2] == rows && d[3] == cols && d[1] > 0) {
    form = Hdf5Form::doubleSlice;
    memSizes = {1, 1, rows, cols};
  }
  else {
    return setInvalidArgs();
  }
  for (size_t k = 2; k < args.size(); k++) {
    if (!ce.convArg(typeF, ValScope::pad, args[k])) return setError("Tick must be scalar", args[k].node);
  }

  ValSuite r = allocResult(t, ValScope::pad);
  // The compiled sheet holds the file (and with it the dataset) and the memory dataspace.
  st.out.arena.keepAlive.push_back(file);
  auto mem = st.out.arena.mkObject<Hdf5MemSpace>(memSizes);
  auto call = st.out.arena.mkObject<Hdf5Call>();
  call->what = "hdf5: " + path + ": dataset " + shellEscape(std::string(*key));
  st.evalop(Hdf5Kernel{ds, mem.get(), call.get(), form, t, r, args[2],
                        form == Hdf5Form::doubleSlice ? args[3] : args[2], ce.cell, d[0], d.size() > 1 ? d[1] : 0});
  return r;
}

std::string AstHelp::help_hdf5(AstNode *) { return "Usage:\n  vecN.hdf5(\"filename\", \"key\", index0)"; }
