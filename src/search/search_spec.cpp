/*
 * Turns search dimensions into concrete parameter values, and gives the specification records the
 * ordering and equality that let them serve as cache keys. A tweak, scaled by the dimension's
 * range, is applied to the sheet's current value according to the parameter's distribution, and
 * the result can be written into a trace as an override. The comparisons are built in layers:
 * floats, then dimensions, then lists of dimensions, then whole records. The rest prints records
 * and resolves a compiled sheet to the live sheet behind it, which a search state then keeps.
 */
#include "search/search_spec.h"

#include <cmath>
#include <ostream>
#include <stdexcept>

#include "base/haltonseq.h"
#include "base/log.h"
#include "compiler/compiled_sheet.h"
#include "doc/param_suite.h"
#include "sheet/sheet.h"
#include "sim/trace.h"

// Must agree with the element count of getParamZero, since getRelValues draws one Halton number
// per float. A complex 3x2 matrix gives 12 here and a 3x4 zero matrix there.
uint32_t getParamSize(PolicySearchDim const &d)
{
  TypeTag t = d.type;
  switch (t.kind()) {
    case TK_F: return 1;
    case TK_CF: return 2;
    case TK_mat: return t.rows() * t.cols();
    case TK_cmat: return 2 * t.rows() * t.cols();
    default: PK_CHECK(false) << "Unsupported param type " << typeName(t); return 0;
  }
}

Eigen::MatrixXf getParamZero(PolicySearchDim const &d)
{
  TypeTag t = d.type;
  switch (t.kind()) {
    case TK_F: return Eigen::MatrixXf::Zero(1, 1);
    case TK_CF: return Eigen::MatrixXf::Zero(2, 1);
    case TK_mat: return Eigen::MatrixXf::Zero(t.rows(), t.cols());
    case TK_cmat: return Eigen::MatrixXf::Zero(t.rows(), 2 * t.cols());
    default: PK_CHECK(false) << "Unsupported param type " << typeName(t); return {};
  }
}

Eigen::MatrixXf getParamBase(PolicySearchDim const &d, Sheet const &sheet)
{
  if (!dimValid(d)) throw std::runtime_error("null param");
  return sheet.params.valueByParam(unsigned(d.param));
}

namespace {

// base mapped by one tweak; `series` includes the parameter's range in the exponential form too.
Eigen::MatrixXf mapTweak(PolicySearchDim const &d, Sheet const &sheet, Eigen::MatrixXf const &tweak, bool series)
{
  Eigen::MatrixXf v = getParamBase(d, sheet);
  unsigned p = unsigned(d.param);
  // Parameters beyond the end of the sheet's tables count as range 1 and linear.
  float paramRange = p < sheet.paramRange.size() ? sheet.paramRange[p] : 1.0f;
  DistType dist = p < sheet.paramDist.size() ? sheet.paramDist[p] : linear;
  // A tweak smaller than the value leaves the rest of the value as it is.
  Eigen::Index n = std::min(v.size(), tweak.size());
  for (Eigen::Index i = 0; i < n; i++) {
    float b = v.data()[i], t = tweak.data()[i];
    float r;
    // With b = 2, t = 0.5, d.range = 0.25 and paramRange = 4, linear gives 2.5; exponential gives
    // 2*exp(0.5) = 3.30 with series and 2*exp(0.125) = 2.27 without. The exponential form keeps
    // the sign of b and leaves 0 at 0. The nonnegative form clamps: b = 0.3 with t = -1 becomes 0.
    if (dist == exponential) r = b * std::exp(series ? t * d.range * paramRange : t * d.range);
    else if (dist == nonnegative) r = std::max(0.0f, b + t * d.range * paramRange);
    else r = b + t * d.range * paramRange;
    v.data()[i] = r;
  }
  return v;
}

} // namespace

Eigen::MatrixXf getParamValue(PolicySearchDim const &d, Sheet const &sheet, Eigen::MatrixXf const &tweak)
{
  return mapTweak(d, sheet, tweak, false);
}

float evenPosition(int i, int n)
{
  if (n <= 1) return 0.0f;
  // For n = 9 the step is 0.25: i = 0 gives -1, i = 4 gives 0 and i = 8 gives exactly 1.
  return std::fma(float(i) / float(n - 1), 2.0f, -1.0f);
}

std::vector<Eigen::MatrixXf> getRelValues(PolicySearchDim const &d, int n)
{
  // An n of 0 or less gives an empty list; 1 gives a single zero tweak, which stands for the base
  // value.
  std::vector<Eigen::MatrixXf> ret(size_t(std::max(n, 0)), getParamZero(d));
  if (n <= 1) return ret;
  uint32_t size = getParamSize(d);
  for (int i = 0; i < n; i++) {
    Eigen::MatrixXf &t = ret[size_t(i)];
    if (t.size() == 1) {
      t(0, 0) = evenPosition(i, n);
      continue;
    }
    // An even grid over each element would need n to the power of size samples, so a tweak of
    // several floats takes one quasi-random row per sample instead. Such samples have no
    // low-to-high order.
    std::vector<double> row = bipolarHaltonRow(uint32_t(i), size);
    for (uint32_t k = 0; k < size && k < uint32_t(t.size()); k++) t.data()[k] = float(row[k]);
  }
  return ret;
}

std::vector<Eigen::MatrixXf> getParamValues(PolicySearchDim const &d, Sheet const &sheet, int n)
{
  std::vector<Eigen::MatrixXf> ret;
  // An empty list lets callers treat an unset dimension as having nothing to override, where
  // getParamBase would throw.
  if (!dimValid(d)) return ret;
  for (auto const &t : getRelValues(d, n)) ret.push_back(mapTweak(d, sheet, t, true));
  return ret;
}

std::vector<std::pair<float, Eigen::MatrixXf>> getValues(PolicySearchDim const &d, Sheet const &sheet, int n)
{
  std::vector<std::pair<float, Eigen::MatrixXf>> ret;
  // Unlike getRelValues, an n of 0 or less still yields one entry, at position 0.
  int count = n <= 1 ? 1 : n;
  for (int i = 0; i < count; i++) {
    float pos = evenPosition(i, n);
    Eigen::MatrixXf t = getParamZero(d);
    t.setConstant(pos);
    ret.emplace_back(pos, getParamValue(d, sheet, t));
  }
  return ret;
}

void setOverride(PolicySearchDim const &d, Trace &trace, Eigen::MatrixXf const &value)
{
  if (!dimValid(d) || !trace.params) return;
  Eigen::MatrixXf &m = trace.params->mutValueByParam(unsigned(d.param));
  // Replaces the whole matrix, size included, so value should already have the parameter's shape,
  // as the results of mapTweak do.
  m = value;
}

std::weak_ordering floatOrder(float a, float b)
{
  bool na = std::isnan(a), nb = std::isnan(b);
  // A plain < is false both ways for NaN, which would make it look equivalent to every number and
  // break the strict weak order std::map needs.
  if (na || nb) return na == nb ? std::weak_ordering::equivalent : na ? std::weak_ordering::greater : std::weak_ordering::less;
  if (a < b) return std::weak_ordering::less;
  if (b < a) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::strong_ordering dimOrder(PolicySearchDim const &a, PolicySearchDim const &b)
{
  // The cast turns the -1 of an unset dimension into 0xffffffff, so it sorts after the real
  // parameter indices.
  if (auto c = uint32_t(a.param) <=> uint32_t(b.param); c != 0) return c;
  if (auto c = a.type <=> b.type; c != 0) return c;
  auto f = floatOrder(a.range, b.range);
  return f < 0 ? std::strong_ordering::less : f > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

bool operator==(PolicySearchDim const &a, PolicySearchDim const &b)
{
  return a.param == b.param && a.type == b.type && a.range == b.range;
}

std::weak_ordering dimsOrder(std::span<PolicySearchDim const> a, std::span<PolicySearchDim const> b)
{
  // Elements decide first, then length, so a list sorts after its own prefix. The spans only view
  // their dimensions: the storage must outlive a key kept in a map and stay unchanged, or the key
  // can no longer be found.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    if (auto c = dimOrder(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

namespace {

// Member-wise comparison helper: the first member that is not equivalent decides.
struct Cmp {
  std::weak_ordering r = std::weak_ordering::equivalent;
  template <typename T>
  Cmp &operator()(T const &a, T const &b)
  {
    if (r != 0) return *this;
    // The built-in <=> on floats yields a partial_ordering, which does not convert to
    // weak_ordering.
    if constexpr (std::is_same_v<T, float>) r = floatOrder(a, b);
    else r = a <=> b;
    return *this;
  }
  Cmp &dims(std::span<PolicySearchDim const> a, std::span<PolicySearchDim const> b)
  {
    if (r == 0) r = dimsOrder(a, b);
    return *this;
  }
  template <typename T>
  Cmp &ptr(std::shared_ptr<T> const &a, std::shared_ptr<T> const &b)
  {
    // Compares identity, not contents: two buffers with equal records make different keys. The
    // integer cast gives unrelated pointers a total order.
    if (r == 0) r = uintptr_t(a.get()) <=> uintptr_t(b.get());
    return *this;
  }
};

template <typename T>
bool sameDims(T const &a, T const &b)
{
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

} // namespace

// Every member takes part. A new member has to be added here and to operator==, or two
// specifications that differ only in it would share one map entry.
std::weak_ordering operator<=>(ParticleSearchSpec const &a, ParticleSearchSpec const &b)
{
  Cmp c;
  c.dims(a.params, b.params)(a.rMetric, b.rMetric)(a.alg, b.alg)(a.paramHash, b.paramHash)(
      a.compiledSheetEpoch, b.compiledSheetEpoch)(a.sampleIndex, b.sampleIndex)(a.baseValue, b.baseValue)
      .ptr(a.replayBuffer, b.replayBuffer)(a.accelTowardsBest, b.accelTowardsBest)(a.velCoeff, b.velCoeff)(
          a.initialParamSigma, b.initialParamSigma)(a.initialVelSigma, b.initialVelSigma)(a.deFAC, b.deFAC)(
          a.deCR, b.deCR)(a.populationTarget, b.populationTarget);
  return c.r;
}

std::weak_ordering operator<=>(NomadSearchSpec const &a, NomadSearchSpec const &b)
{
  Cmp c;
  c.dims(a.params, b.params)(a.rMetric, b.rMetric)(a.paramHash, b.paramHash)(a.compiledSheetEpoch,
                                                                            b.compiledSheetEpoch)(
       a.numSeeds, b.numSeeds)(a.sampleIndex, b.sampleIndex)(a.baseValue, b.baseValue)
      .ptr(a.replayBuffer, b.replayBuffer)(a.regularization, b.regularization)(a.initial_mesh_size,
                                                                                b.initial_mesh_size)(
          a.min_mesh_size, b.min_mesh_size);
  return c.r;
}

std::weak_ordering operator<=>(BackpropSearchSpec const &a, BackpropSearchSpec const &b)
{
  Cmp c;
  c.dims(a.params, b.params)(a.rMetric, b.rMetric)(a.paramHash, b.paramHash)(a.compiledSheetEpoch,
                                                                            b.compiledSheetEpoch)(
       a.regularization, b.regularization)(a.learning_rate, b.learning_rate)(a.beta1, b.beta1)(a.beta2, b.beta2)(
       a.eps, b.eps)(a.minibatch_size, b.minibatch_size)(a.trace_pool_size, b.trace_pool_size);
  // The same buffers in another order make another key, since they are compared position by
  // position and the length decides last.
  size_t n = std::min(a.replayBuffers.size(), b.replayBuffers.size());
  for (size_t i = 0; i < n; i++) c.ptr(a.replayBuffers[i], b.replayBuffers[i]);
  c(a.replayBuffers.size(), b.replayBuffers.size());
  return c.r;
}

std::weak_ordering operator<=>(PolicyTerrainSpec const &a, PolicyTerrainSpec const &b)
{
  Cmp c;
  // The axes are not interchangeable: swapping x and y gives a different key and so a separate
  // map.
  if (auto x = dimOrder(a.xVar, b.xVar); x != 0) return x;
  if (auto y = dimOrder(a.yVar, b.yVar); y != 0) return y;
  c(a.rMetrics, b.rMetrics)(a.paramHash, b.paramHash)(a.compiledSheetEpoch, b.compiledSheetEpoch)(
      a.sampleIndex, b.sampleIndex);
  size_t n = std::min(a.baseValues.size(), b.baseValues.size());
  // Going through Cmp one value at a time puts NaN base values in order, which the vector's own
  // <=> would not do.
  for (size_t i = 0; i < n; i++) c(a.baseValues[i], b.baseValues[i]);
  c(a.baseValues.size(), b.baseValues.size()).ptr(a.replayBuffer, b.replayBuffer)(a.numSeeds, b.numSeeds);
  return c.r;
}

bool operator==(ParticleSearchSpec const &a, ParticleSearchSpec const &b)
{
  return sameDims(a.params, b.params) && a.rMetric == b.rMetric && a.alg == b.alg && a.paramHash == b.paramHash &&
         a.compiledSheetEpoch == b.compiledSheetEpoch && a.sampleIndex == b.sampleIndex &&
         a.baseValue == b.baseValue && a.replayBuffer == b.replayBuffer && a.accelTowardsBest == b.accelTowardsBest &&
         a.velCoeff == b.velCoeff && a.initialParamSigma == b.initialParamSigma &&
         a.initialVelSigma == b.initialVelSigma && a.deFAC == b.deFAC && a.deCR == b.deCR &&
         a.populationTarget == b.populationTarget;
}

bool operator==(NomadSearchSpec const &a, NomadSearchSpec const &b)
{
  return sameDims(a.params, b.params) && a.rMetric == b.rMetric && a.paramHash == b.paramHash &&
         a.compiledSheetEpoch == b.compiledSheetEpoch && a.numSeeds == b.numSeeds && a.sampleIndex == b.sampleIndex &&
         a.baseValue == b.baseValue && a.replayBuffer == b.replayBuffer && a.regularization == b.regularization &&
         a.initial_mesh_size == b.initial_mesh_size && a.min_mesh_size == b.min_mesh_size;
}

bool operator==(BackpropSearchSpec const &a, BackpropSearchSpec const &b)
{
  return sameDims(a.params, b.params) && a.rMetric == b.rMetric && a.paramHash == b.paramHash &&
         a.compiledSheetEpoch == b.compiledSheetEpoch && a.regularization == b.regularization &&
         a.learning_rate == b.learning_rate && a.beta1 == b.beta1 && a.beta2 == b.beta2 && a.eps == b.eps &&
         a.minibatch_size == b.minibatch_size && a.trace_pool_size == b.trace_pool_size &&
         a.replayBuffers == b.replayBuffers;
}

// Base values use plain float equality here, so a NaN differs from itself, while <=> calls it
// equivalent. Map lookups go through <=>.
bool operator==(PolicyTerrainSpec const &a, PolicyTerrainSpec const &b)
{
  return a.xVar == b.xVar && a.yVar == b.yVar && a.rMetrics == b.rMetrics && a.paramHash == b.paramHash &&
         a.compiledSheetEpoch == b.compiledSheetEpoch && a.sampleIndex == b.sampleIndex &&
         a.baseValues == b.baseValues && a.replayBuffer == b.replayBuffer && a.numSeeds == b.numSeeds;
}

std::ostream &operator<<(std::ostream &os, WithSheet<PolicySearchDim> const &d)
{
  os << "dim(" << (d.sheet ? d.sheet->getParamDesc(unsigned(d.it.param)) : std::string("?")) << "+-" << d.it.range
     << ")";
  return os;
}

std::ostream &operator<<(std::ostream &os, NomadSearchSpec const &s)
{
  return os << "NomadSearchSpec(rMetric=" << s.rMetric << " paramHash=" << s.paramHash
            << " compiledSheetEpoch=" << s.compiledSheetEpoch << " sampleIndex=" << s.sampleIndex
            << " baseValue=" << s.baseValue << ")";
}

std::ostream &operator<<(std::ostream &os, std::shared_ptr<CompiledSheet const> const &cs)
{
  os << "CompiledSheet(";
  if (cs) os << cs->epoch;
  else os << "nullptr";
  return os << ")";
}

std::shared_ptr<Sheet> sheetOf(CompiledSheet const &cs)
{
  // The document's own handle: the plain pointer may outlive it once a load replaced it.
  std::weak_ptr<SheetDoc> const none;
  // An expired weak_ptr still differs in ownership from an empty one, so this tells a document
  // that is gone from one that was never set; expired() is true for both.
  bool everHeld = cs.docLife.owner_before(none) || none.owner_before(cs.docLife);
  if (everHeld) {
    auto sheet = std::dynamic_pointer_cast<Sheet>(cs.docLife.lock());
    if (!sheet) throw std::bad_weak_ptr();
    return sheet;
  }
  // Without a handle, cs.sheet must be null or point to a live object. shared_from_this also
  // throws std::bad_weak_ptr when no shared_ptr owns the sheet.
  auto *sheet = dynamic_cast<Sheet *>(cs.sheet);
  if (!sheet) throw std::bad_weak_ptr();
  return sheet->shared_from_this();
}

// compiledSheet is declared before sheet, so it is already set when sheetOf reads it, while cs has
// been moved from. cs must not be null, and a sheet that is gone makes the constructor throw.
// Afterwards the state shares ownership of the sheet and keeps it alive.
GenericSearchState::GenericSearchState(std::shared_ptr<CompiledSheet const> cs)
  : compiledSheet(std::move(cs)), sheet(sheetOf(*compiledSheet))
{
}

GenericSearchState::~GenericSearchState() = default;
