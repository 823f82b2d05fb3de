/*
 * Runs a compiled sheet on the CPU for a batch of up to eight lanes. Each lane has its own value
 * blocks, parameters, trace and seed, while one Pad of scratch memory serves the whole batch. A
 * caller binds lanes, sets their value blocks, runs execSheet and can then pass the same pad to
 * execSheetGrads. During a run, the compiled lists can call back for past values, checks,
 * parameters and gradients.
 */
#include "runtime/cpu_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/log.h"
#include "doc/param_suite.h"
#include "doc/sheet_doc.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/sheet_program.h"
#include "values/type_layout.h"

Pad *Pad::mk(Arena &arena, uint32_t size)
{
  // Rounds the size up to 16 and adds 16 for the header: 20 bytes give 48. Widening to 64 bits
  // first keeps a size near the 32-bit limit from wrapping.
  uint64_t block = (uint64_t(size) + 31) & ~uint64_t(15);
  Pad *pad = static_cast<Pad *>(arena.alloc(16, block));
  pad->arena = &arena;
  pad->size = size;
  // execSheet compares this with the placement mark to see whether the pad still needs its init
  // list.
  pad->placed = 0;
  return pad;
}

// Picks the smallest supported width that holds n lanes: 3 gives 4 and 5 gives 8. Zero and
// negative counts give 1, and more than 8 throws, which also makes the CpuState constructor throw.
int compiledBatchSizeForBatchSize(int n)
{
  if (n < 2) return 1;
  if (n <= 4) return 4;
  if (n <= 8) return 8;
  throw std::runtime_error("Bad batch");
}

CpuState::CpuState(SheetProgram const *compiled_, Arena *arena_, int n)
    : sheet(compiled_ ? compiled_->sheet : nullptr), compiled(compiled_), arena(arena_), nLanes(n),
      batchWidth(compiledBatchSizeForBatchSize(n))
{
  ParamSuite *own = sheet ? sheet->paramValues : nullptr;
  uint64_t ownHash = own ? own->hashOverall() : 0;
  // Fills every slot up to maxLanes, not just the first n, so unused lanes hold defined values.
  // All lanes start on the sheet's own parameters and share one hash, computed once.
  for (int i = 0; i < maxLanes; i++) {
    laneGate[i] = 1;
    failCellCount[i] = 0;
    failTime[i] = 0.0f;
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

// Resets the failure record but leaves cur, prev, gradVals, tick and time alone; those are for the
// caller to set. The parameter hash is taken at this moment, so later changes to the suite do not
// show in it.
void CpuState::bindLane(int lane, Trace *tr, std::vector<CellVals *> const *vals, ParamSuite *ps, int32_t forkNo,
                        uint64_t seedNo)
{
  if (lane < 0 || lane >= maxLanes) throw std::runtime_error("Bad lane");
  trace[lane] = tr;
  traceVals[lane] = vals;
  failCellCount[lane] = 0;
  failTime[lane] = 0.0f;
  params[lane] = ps;
  paramHash[lane] = ps ? ps->hashOverall() : 0;
  fork[lane] = forkNo;
  seed[lane] = seedNo;
}

// The new block is zeroed and comes from the arena; the lane's former block is only unlinked, not
// freed. Without a compiled sheet, prev becomes null.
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
  int bi = batchIndex(batchWidth);
  // The init list runs once per pad and placement. A reused pad skips it until the mark differs,
  // and the mark is stored only after the list has finished.
  if (bi >= 0 && pad->placed != compiled->placementMark(bi)) {
    switch (batchWidth) {
      case 1: compiled->lists.init1.run(*this, *pad, BatchDef<1>{}); break;
      case 4: compiled->lists.init4.run(*this, *pad, BatchDef<4>{}); break;
      case 8: compiled->lists.init8.run(*this, *pad, BatchDef<8>{}); break;
      default: break;
    }
    pad->placed = compiled->placementMark(bi);
  }
  // The width can exceed the lane count: 3 lanes run at width 4, and only those 3 are measured
  // below.
  int const lanes = nLanes < 0 ? 0 : nLanes > batchWidth ? batchWidth : nLanes;
  // The smallest block size among the lanes, so that an offset below it fits in each of them. One
  // null lane makes the result 0 for good, since the minimum cannot rise again; no lanes also give
  // 0.
  auto fewest = [lanes](CellVals *const *vals) {
    uint64_t n = lanes > 0 ? ~uint64_t(0) : 0;
    for (int i = 0; i < lanes; i++) n = vals[i] ? std::min<uint64_t>(n, vals[i]->bufSize) : 0;
    return n;
  };
  // Clears the four sizes on every way out, exceptions included, so that they do not outlast the
  // run they describe.
  struct Sizes {
    CpuState &st;
    ~Sizes() { st.curBytes = st.prevBytes = st.directBytes = st.storedBytes = 0; }
  } const sizes{*this};
  curBytes = fewest(cur);
  prevBytes = fewest(prev);
  // Needs a full batch: with 3 lanes at width 4 this is 0, while storedBytes still equals
  // curBytes. Both are 0 when live is set.
  directBytes = !live && lanes == batchWidth ? curBytes : 0;
  storedBytes = !live ? curBytes : 0;
  switch (batchWidth) {
    case 1: compiled->lists.fwd1.run(*this, *pad, BatchDef<1>{}); break;
    case 4: compiled->lists.fwd4.run(*this, *pad, BatchDef<4>{}); break;
    case 8: compiled->lists.fwd8.run(*this, *pad, BatchDef<8>{}); break;
    default: break;
  }
}

bool CpuState::execSheetGrads(Pad *valuePad, Pad *gradPad)
{
  // Cleared before the readiness test, so a refused call also leaves the gradient pad zeroed.
  if (gradPad->size) memset(gradPad->data(), 0, gradPad->size);
  if (!compiled->gradsReady) {
    SyncLogger() << "execSheetGrads: refused, the compiled sheet has no reversed gradient lists";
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

// Turns a time difference into whole steps, rounding down: -2.5 steps become -3. NaN gives the
// upper limit.
int64_t CpuState::relStepOffset(float delta, float dt)
{
  float q = delta / dt;
  if (std::isnan(q)) return maxRelStepOffset;
  // Also catches infinite quotients, such as a nonzero delta over a zero dt, and keeps the
  // conversion to an integer in range.
  if (!(std::fabs(q) < float(maxRelStepOffset))) return q < 0.0f ? -maxRelStepOffset : maxRelStepOffset;
  float r = std::nearbyint(q);
  // Quotients of exact multiples of dt may land an ulp or two off the integer.
  if (r != q && std::fabs(q - r) <= 4.0f * std::fabs(std::nextafter(r, 0.0f) - r)) q = r;
  // A quotient of 2.9999998 was moved to 3 above; without that, floor would give 2, one step too
  // early.
  return int64_t(std::floor(q));
}

// Finds the lane's recorded values at a time relative to its current tick: tick 5 and offset -2
// read entry 3. Times before the start and an empty trace give zeros without a flag. A missing
// trace, a NaN time or an entry not recorded gives zeros too, but marks the run incomplete and
// flags the cell. The zero block is shared, so callers must not write to it.
CellVals *CpuState::valueAtRelTime(double delta, int lane, uint32_t cell)
{
  CellVals *zeros = compiled->zeroVals;
  float d = float(delta);
  if (!traceVals[lane] || std::isnan(d) || std::isnan(d / compiled->dt)) {
    incomplete = 1;
    flaggedCells[lane].push_back(cell);
    return zeros;
  }
  int64_t t = relStepOffset(d, compiled->dt) + int64_t(tick[lane]);
  if (t < 0) return zeros;
  std::vector<CellVals *> const &vals = *traceVals[lane];
  if (uint64_t(t) < vals.size() && vals[size_t(t)]) return vals[size_t(t)];
  if (vals.empty()) return zeros;
  // Logs only while the run is not yet marked incomplete, so one gap does not lead to a message
  // per reference.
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
  // The float form of a truth test: 0.5 and above pass, and a failure records the cell for this
  // lane.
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

// Adds each lane's gradient to its own block at the same offset, so several uses of one cell sum
// up. Lanes without a gradient block are skipped.
void CpuState::incrgrad_F_simd(BoxedRef ref, float const *grads, BatchDef<8>) const
{
  int n = activeLanes<8>();
  for (int i = 0; i < n; i++) {
    CellVals *g = gradVals[i];
    if (!g) continue;
    float v;
    // memcpy reads the float from raw bytes without relying on alignment or aliasing.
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

template <int N>
std::array<float, N> CpuState::rdparam_F_simd(uint32_t index) const
{
  // Starts at zero, which is what inactive lanes and lanes without parameters return.
  std::array<float, N> out{};
  int n = activeLanes<N>();
  for (int i = 0; i < n; i++) {
    if (params[i]) out[size_t(i)] = params[i]->valueByParam(index)(0);
  }
  return out;
}

template <int N>
std::array<std::complex<float>, N> CpuState::rdparam_CF_simd(uint32_t index) const
{
  std::array<std::complex<float>, N> out{};
  int n = activeLanes<N>();
  for (int i = 0; i < n; i++) {
    if (!params[i]) continue;
    Eigen::MatrixXf const &m = params[i]->valueByParam(index);
    // A complex parameter is stored as a real matrix whose first two elements are the real and
    // imaginary parts.
    out[size_t(i)] = {m(0), m(1)};
  }
  return out;
}

template <int N>
void CpuState::addGradient_F_simd(uint32_t index, std::array<float, N> const &grads) const
{
  int n = activeLanes<N>();
  for (int i = 0; i < n; i++) {
    // One call per lane, even when several lanes share a suite, as they do after construction.
    if (params[i]) params[i]->addGradient(index, grads[size_t(i)]);
  }
}

template <int N>
void CpuState::addGradient_CF_simd(uint32_t index, std::array<std::complex<float>, N> const &grads) const
{
  int n = activeLanes<N>();
  for (int i = 0; i < n; i++) {
    if (!params[i]) continue;
    // Packs the gradient as real part, then imaginary part, the order in which rdparam_CF_simd
    // reads the value.
    Eigen::MatrixXf g(2, 1);
    g(0) = grads[size_t(i)].real();
    g(1) = grads[size_t(i)].imag();
    params[i]->addGradient(index, g);
  }
}

// The template bodies are in this source file, so each width used elsewhere must be instantiated
// here; another width would compile but fail to link.
template std::array<float, 4> CpuState::rdparam_F_simd<4>(uint32_t) const;
template std::array<float, 8> CpuState::rdparam_F_simd<8>(uint32_t) const;
template std::array<std::complex<float>, 4> CpuState::rdparam_CF_simd<4>(uint32_t) const;
template std::array<std::complex<float>, 8> CpuState::rdparam_CF_simd<8>(uint32_t) const;
template void CpuState::addGradient_F_simd<4>(uint32_t, std::array<float, 4> const &) const;
template void CpuState::addGradient_F_simd<8>(uint32_t, std::array<float, 8> const &) const;
template void CpuState::addGradient_CF_simd<4>(uint32_t, std::array<std::complex<float>, 4> const &) const;
template void CpuState::addGradient_CF_simd<8>(uint32_t, std::array<std::complex<float>, 8> const &) const;
