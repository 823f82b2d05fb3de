#include "runtime/cpu_state.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/log.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/compiled_sheet.h"
#include "runtime/type_layout.h"
#include "sheet/sheet.h"
#include "sim/param_suite.h"

Pad *Pad::mk(Arena &arena, uint32_t size)
{
  uint64_t block = (uint64_t(size) + 31) & ~uint64_t(15);
  Pad *pad = static_cast<Pad *>(arena.alloc(16, block));
  pad->arena = &arena;
  pad->size = size;
  return pad;
}

int compiledBatchSizeForBatchSize(int n)
{
  if (n < 2) return 1;
  if (n <= 4) return 4;
  if (n <= 8) return 8;
  throw std::runtime_error("Bad batch");
}

CpuState::CpuState(CompiledSheet const *compiled_, Arena *arena_, int n)
    : sheet(compiled_ ? compiled_->sheet : nullptr), compiled(compiled_), arena(arena_), nLanes(n),
      batchWidth(compiledBatchSizeForBatchSize(n))
{
  ParamSuite *own = sheet ? &sheet->params : nullptr;
  uint64_t ownHash = own ? own->hashOverall() : 0;
  for (int i = 0; i < maxLanes; i++) {
    laneEnabled[i] = true;
    tick[i] = 0;
    time[i] = 0.0f;
    cur[i] = prev[i] = gradVals[i] = nullptr;
    params[i] = own;
    paramHash[i] = ownHash;
    seed[i] = 0;
    fork[i] = -1;
    trace[i] = nullptr;
    traceVals[i] = nullptr;
  }
}

CpuState::~CpuState() = default;

void CpuState::bindLane(int lane, Trace *tr, std::vector<CellVals *> const *vals, ParamSuite *ps, int32_t forkNo,
                        uint64_t seedNo)
{
  if (lane < 0 || lane >= maxLanes) throw std::runtime_error("Bad lane");
  trace[lane] = tr;
  traceVals[lane] = vals;
  params[lane] = ps;
  paramHash[lane] = ps ? ps->hashOverall() : 0;
  fork[lane] = forkNo;
  seed[lane] = seedNo;
}

CellVals *CpuState::freshPrev(int lane)
{
  prev[lane] = CellVals::mk(compiled, *arena);
  return prev[lane];
}

Pad *CpuState::mkPad()
{
  int bi = batchIndex(batchWidth);
  if (bi < 0) throw std::runtime_error("Bad batch");
  return Pad::mk(*arena, compiled->padSize[size_t(bi)]);
}

Pad *CpuState::execSheet()
{
  Pad *pad = mkPad();
  execSheet(pad);
  return pad;
}

void CpuState::execSheet(Pad *pad)
{
  switch (batchWidth) {
    case 1: compiled->lists.fwd1.run(*this, *pad, BatchDef<1>{}); break;
    case 4: compiled->lists.fwd4.run(*this, *pad, BatchDef<4>{}); break;
    case 8: compiled->lists.fwd8.run(*this, *pad, BatchDef<8>{}); break;
    default: break;
  }
}

bool CpuState::execSheetGrads(Pad *valuePad, Pad *gradPad)
{
  if (gradPad->size) memset(gradPad->data(), 0, gradPad->size);
  if (!compiled->gradsReady) {
    SyncLogger() << "execSheetGrads: refused, the compiled sheet has errors and no gradient lists";
    return false;
  }
  switch (batchWidth) {
    case 1: compiled->lists.grad1.run(*this, *valuePad, *gradPad, BatchDef<1>{}); break;
    case 4: compiled->lists.grad4.run(*this, *valuePad, *gradPad, BatchDef<4>{}); break;
    case 8: compiled->lists.grad8.run(*this, *valuePad, *gradPad, BatchDef<8>{}); break;
    default: break;
  }
  return true;
}

namespace {

// floor(x) as a 64-bit integer, saturated at the limits; x must not be NaN.
int64_t floorSat(double x)
{
  double f = std::floor(x);
  if (f >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (f <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return int64_t(f);
}

} // namespace

CellVals *CpuState::valueAtRelTime(double delta, int lane, uint32_t cell)
{
  CellVals *zeros = compiled->zeroVals;
  if (!traceVals[lane] || std::isnan(delta)) {
    incomplete = 1;
    flaggedCells[lane].push_back(cell);
    return zeros;
  }
  double steps = delta / double(compiled->dt);
  int64_t t;
  if (std::isnan(steps)) {
    incomplete = 1;
    flaggedCells[lane].push_back(cell);
    return zeros;
  }
  int64_t off = floorSat(steps);
  int64_t now = tick[lane];
  if (off > 0 && now > std::numeric_limits<int64_t>::max() - off) t = std::numeric_limits<int64_t>::max();
  else if (off < 0 && now < std::numeric_limits<int64_t>::min() - off) t = std::numeric_limits<int64_t>::min();
  else t = now + off;
  if (t < 0) return zeros;
  std::vector<CellVals *> const &vals = *traceVals[lane];
  if (uint64_t(t) < vals.size() && vals[size_t(t)]) return vals[size_t(t)];
  if (vals.empty()) return zeros;
  if (!incomplete) {
    std::string name = sheet && cell < sheet->cellName.size() ? sheet->cellName[cell] : std::string("null");
    SyncLogger() << name << ": Attempt to reference t=" << t << " when nVals=" << vals.size() << " delta=" << delta;
  }
  incomplete = 1;
  flaggedCells[lane].push_back(cell);
  return zeros;
}

bool CpuState::checktrue(float x, int lane, uint32_t cell)
{
  if (x < 0.5f) {
    flaggedCells[lane].push_back(cell);
    return false;
  }
  return true;
}

bool CpuState::checktrue(bool x, int lane, uint32_t cell)
{
  if (!x) {
    flaggedCells[lane].push_back(cell);
    return false;
  }
  return true;
}

void CpuState::incrgrad_F_simd(BoxedRef ref, float const *grads, BatchDef<8>) const
{
  int n = activeLanes<8>();
  for (int i = 0; i < n; i++) {
    CellVals *g = gradVals[i];
    if (!g) continue;
    float v;
    memcpy(&v, g->data() + ref.ofs, 4);
    v += grads[i];
    memcpy(g->data() + ref.ofs, &v, 4);
  }
}

void CpuState::incrgrad_CF_simd(BoxedRef ref, std::complex<float> const *grads, BatchDef<8>) const
{
  int n = activeLanes<8>();
  for (int i = 0; i < n; i++) {
    CellVals *g = gradVals[i];
    if (!g) continue;
    float v[2];
    memcpy(v, g->data() + ref.ofs, 8);
    v[0] += grads[i].real();
    v[1] += grads[i].imag();
    memcpy(g->data() + ref.ofs, v, 8);
  }
}
