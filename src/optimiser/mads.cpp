/*
 * Minimises an objective known only through evalBlock, moving from one incumbent, centre_, to a
 * better one. run() evaluates the start point, then loops: it may repeat the last move, otherwise
 * it polls around centre_, and then adjusts level_. Candidates go through clip, then evalPoints,
 * which answers from cache_ or calls the hook and classifies the outputs, then takeBest, which
 * replaces centre_ by the order of isBetter. res_ gathers the counts and the interrupted flag that
 * ends the loop. A new run() resets res_ and level_, while cache_ and rng_ carry over.
 */
#include "optimiser/mads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string_view>

#include "base/hash.h"
#include "base/log.h"

namespace {

double const inf = std::numeric_limits<double>::infinity();

// A standard normal deviate (Box-Muller) from the engine's bits, the same on every platform.
double normal(std::mt19937_64 &rng)
{
  // Adding 1 keeps u1 above 0, where the logarithm would be infinite. Each deviate uses two draws,
  // so changing the number of calls changes all later directions for a given seed.
  double u1 = (double(rng() >> 11) + 1.0) * 0x1p-53; // in (0, 1]
  double u2 = double(rng() >> 11) * 0x1p-53;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

} // namespace

EvalPoint classify(OptParams const &p, std::vector<double> x, std::vector<double> outputs)
{
  EvalPoint e;
  e.x = std::move(x);
  // Missing outputs become NaN, which makes the point fail; surplus ones are dropped.
  outputs.resize(p.outputs.size(), std::numeric_limits<double>::quiet_NaN());
  e.outputs = std::move(outputs);
  e.ok = std::none_of(e.outputs.begin(), e.outputs.end(), [](double v) { return std::isnan(v); });
  e.f = e.outputs[size_t(p.objIndex())];
  // An infinite objective passes the NaN test above, so it is refused here.
  if (!std::isfinite(e.f)) e.ok = false;
  e.h = 0;
  bool violated = false;
  // Only positive Eb outputs add to h: values 0.5, 2 and -3 give 0.25 + 4 = 4.25.
  for (size_t k = 0; k < p.outputs.size(); k++) {
    double c = e.outputs[k];
    if (p.outputs[k] == OutputKind::Eb && c > 0) {
      violated = true;
      e.h += std::max(c * c, std::numeric_limits<double>::denorm_min()); // no violation squares to 0
    }
  }
  if (!e.ok) e.h = inf;
  e.feasible = e.ok && !violated;
  return e;
}

bool isBetter(EvalPoint const &a, EvalPoint const &b)
{
  // Comparisons are strict, so a tie keeps the incumbent. Between two infeasible points f plays no
  // part.
  if (!a.ok) return false;
  if (!b.ok) return true;
  if (b.feasible) return a.feasible && a.f < b.f;
  if (a.feasible) return true;
  return a.h < b.h;
}

double meshSize(OptParams const &p, int i, int level)
{
  // With an initial mesh of 1, level 2 gives mesh 0.0625 and frame 0.25, and level -3 gives 8 for
  // both. poll() computes the ratio of the two on its own, so these formulas must change together.
  return std::ldexp(p.initialMesh[size_t(i)], level >= 0 ? -2 * level : -level);
}

double frameSize(OptParams const &p, int i, int level)
{
  return std::ldexp(p.initialMesh[size_t(i)], -level);
}

std::vector<double> pollQ(std::vector<double> const &u, double ratio)
{
  // Bisects on a: the rounded norm never falls as a grows, lo stays within the ratio and hi beyond
  // it. For u = (3, 4) and ratio 4, a just under 0.375 gives q = (1, 1); at 0.375 it becomes (1,
  // 2) with norm 5.
  size_t n = u.size();
  auto roundedNorm2 = [&](double a) {
    double s = 0;
    for (double v : u) s += std::round(a * v) * std::round(a * v);
    return s;
  };
  double unorm = std::sqrt(std::inner_product(u.begin(), u.end(), u.begin(), 0.0));
  // |round(a u)| >= a |u| - sqrt(n) / 2, so at `hi` the rounded norm exceeds sqrt(ratio).
  double lo = 0, hi = (std::sqrt(ratio) + std::sqrt(double(n)) + 1) / (unorm > 0 ? unorm : 1);
  for (int it = 0; it < 200 && hi - lo > 1e-12 * hi; it++) {
    double mid = (lo + hi) / 2;
    if (roundedNorm2(mid) <= ratio) lo = mid;
    else hi = mid;
  }
  std::vector<double> q(n);
  bool zero = true;
  for (size_t i = 0; i < n; i++) {
    q[i] = std::round(lo * u[i]);
    if (q[i] != 0) zero = false;
  }
  // Equal components can leave 0 together: u = (1, 1) with ratio 1 jumps from (0, 0) to (1, 1). A
  // unit step along the largest component is used then, here (1, 0).
  if (zero) {
    size_t k = size_t(std::max_element(u.begin(), u.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); }) -
                      u.begin());
    q[k] = u[k] < 0 ? -1 : 1;
  }
  return q;
}

namespace {

// True when the columns are linearly independent (Gaussian elimination with partial pivoting).
bool independent(std::vector<std::vector<double>> a, double scale)
{
  // The columns are stored as rows here, which leaves the rank unchanged. The pivot limit is
  // relative to the entry size: at scale 4, a pivot up to 4e-9 counts as zero.
  size_t n = a.size();
  for (size_t c = 0; c < n; c++) {
    size_t piv = c;
    for (size_t r = c + 1; r < n; r++) {
      if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
    }
    if (std::fabs(a[piv][c]) <= 1e-9 * scale) return false;
    std::swap(a[piv], a[c]);
    for (size_t r = c + 1; r < n; r++) {
      double m = a[r][c] / a[c][c];
      if (m == 0) continue;
      for (size_t k = c; k < n; k++) a[r][k] -= m * a[c][k];
    }
  }
  return true;
}

} // namespace

PollBasis::PollBasis(std::vector<double> const &u, double ratio) : n_(u.size())
{
  double uu = std::inner_product(u.begin(), u.end(), u.begin(), 0.0);
  if (n_ <= MAX_ROUNDED_DIMENSION && uu > 0) {
    cols_.resize(n_);
    for (size_t j = 0; j < n_; j++) {
      std::vector<double> h(n_);
      double big = 0;
      for (size_t i = 0; i < n_; i++) {
        // For u = (3, 4) and ratio 4, column 0 is (0.28, -0.96), scaled by 4 / 0.96 and rounded to
        // (1, -4); column 1 becomes (-4, -1).
        h[i] = (i == j ? 1.0 : 0.0) - 2 * u[j] * u[i] / uu;
        big = std::max(big, std::fabs(h[i]));
      }
      for (double &v : h) v = std::round(v * ratio / big);
      cols_[j] = std::move(h);
    }
    if (independent(cols_, ratio)) return;
    // An empty cols_ is what tells column() and rounded() that the q_ form is in use.
    cols_.clear();
  }
  q_ = pollQ(u, ratio);
  qq_ = std::inner_product(q_.begin(), q_.end(), q_.begin(), 0.0);
}

std::vector<double> PollBasis::column(size_t j) const
{
  // The q_ form is built on demand, so a large dimension needs no stored matrix. For q = (1, 1)
  // the columns are (0, -2) and (-2, 0).
  if (!cols_.empty()) return cols_[j];
  std::vector<double> h(n_);
  for (size_t i = 0; i < n_; i++) h[i] = (i == j ? qq_ : 0.0) - 2 * q_[j] * q_[i];
  return h;
}

// p_ is a reference, so the parameters must outlive this object.
Mads::Mads(OptParams const &p, MadsHooks hooks) : p_(p), hooks_(std::move(hooks)), rng_(p.seed) {}

Mads::Key Mads::keyOf(std::vector<double> const &x)
{
  std::vector<double> v(x);
  for (double &d : v) {
    // The two zeros compare equal but differ in their bits, which are what is hashed.
    if (d == 0) d = 0; // -0 and +0 are one point
  }
  std::string_view bytes(reinterpret_cast<char const *>(v.data()), v.size() * sizeof(double));
  return Key{hashcodeU64(bytes), MurmurHash64A(v.data(), int(bytes.size()), 0x5bd1e995u)};
}

std::vector<double> Mads::clip(std::vector<double> x) const
{
  // Clipping can bring different directions onto one point or back onto the centre; poll() drops
  // such repeats.
  for (size_t i = 0; i < x.size(); i++) x[i] = std::clamp(x[i], p_.lower[i], p_.upper[i]);
  return x;
}

bool Mads::budgetLeft() const
{
  // A negative limit means no limit. Cache hits do not count as evaluations.
  return p_.maxBbEval < 0 || res_.evals < p_.maxBbEval;
}

bool Mads::stopAsked() const
{
  return hooks_.stopRequested && hooks_.stopRequested();
}

bool Mads::evalPoints(std::vector<std::vector<double>> const &pts, std::vector<EvalPoint> &out)
{
  out.clear();
  std::vector<std::vector<double>> fresh;
  std::unordered_map<Key, bool, KeyHash> inBlock;
  for (auto const &x : pts) {
    Key k = keyOf(x);
    auto known = cache_.find(k);
    if (known != cache_.end()) {
      // Known points are classified again from their stored outputs and keep their first index and
      // level; onEval is not called for them.
      EvalPoint e = classify(p_, x, known->second.outputs);
      e.index = known->second.index;
      e.level = known->second.level;
      out.push_back(std::move(e));
      res_.cacheHits++;
      continue;
    }
    // A repeat within the block is skipped, so out can be shorter than pts.
    if (inBlock.count(k)) continue;
    // With a limit of 100 and 98 evaluations done, two new points are taken and the scan ends at
    // the third.
    if (p_.maxBbEval >= 0 && res_.evals + int64_t(fresh.size()) >= p_.maxBbEval) break;
    inBlock[k] = true;
    fresh.push_back(x);
  }
  if (fresh.empty()) return true;
  if (stopAsked()) {
    res_.interrupted = true;
    return false;
  }
  auto got = hooks_.evalBlock(fresh);
  if (!got) {
    res_.interrupted = true;
    return false;
  }
  res_.blocks++;
  for (size_t i = 0; i < fresh.size(); i++) {
    // A point without a reply gets no outputs, so it fails but still uses up budget.
    std::vector<double> outs = i < got->size() ? (*got)[i] : std::vector<double>();
    EvalPoint e = classify(p_, fresh[i], std::move(outs));
    e.index = ++res_.evals;
    e.level = level_;
    if (!e.ok) res_.failedEvals++;
    else if (!e.feasible) res_.infeasibleEvals++;
    // Failed points are stored too, so they are not tried again.
    cache_[keyOf(e.x)] = Known{e.outputs, e.index, e.level};
    if (hooks_.onEval) hooks_.onEval(e);
    out.push_back(std::move(e));
  }
  return true;
}

bool Mads::takeBest(std::vector<EvalPoint> const &cands)
{
  EvalPoint const *best = nullptr;
  for (auto const &e : cands) {
    // Each candidate must beat the best so far, so the earliest wins a tie.
    if (isBetter(e, best ? *best : centre_)) best = &e;
  }
  if (!best) return false;
  centre_ = *best;
  if (hooks_.onImprove) hooks_.onImprove(centre_);
  return true;
}

bool Mads::poll()
{
  size_t n = size_t(p_.dimension);
  double ratio = std::ldexp(1.0, std::max(level_, 0));
  // Enough bases for at least minPollDirections directions (union of positive spanning sets).
  size_t sets = std::max<size_t>(1, (size_t(p_.minPollDirections) + 2 * n - 1) / (2 * n));
  std::vector<PollBasis> bases;
  for (size_t s = 0; s < sets; s++) {
    std::vector<double> u(n);
    for (double &v : u) v = normal(rng_);
    bases.emplace_back(u, ratio);
  }
  std::vector<double> delta(n);
  for (size_t i = 0; i < n; i++) delta[i] = meshSize(p_, int(i), level_);

  // Direction d is column d % n of basis d / 2n, negated when d % 2n >= n; after a move, those
  // closest to it go first.
  size_t count = 2 * n * sets;
  // For n = 3, d = 10 is column 1 of basis 1, negated because 10 % 6 = 4 >= 3.
  auto direction = [&](size_t d) {
    std::vector<double> b = bases[d / (2 * n)].column(d % n);
    if (d % (2 * n) >= n) {
      for (double &v : b) v = -v;
    }
    return b;
  };
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  if (!lastMove_.empty()) {
    std::vector<double> score(count);
    for (size_t d = 0; d < count; d++) {
      std::vector<double> b = direction(d);
      for (size_t i = 0; i < n; i++) score[d] += delta[i] * b[i] * lastMove_[i];
    }
    // The stable sort keeps equal scores in index order, so a seed gives the same sequence.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return score[a] > score[b]; });
  }

  std::vector<std::vector<double>> batch;
  std::unordered_map<Key, bool, KeyHash> inBatch;
  size_t freshCount = 0;
  std::vector<EvalPoint> out;
  for (size_t k = 0; k < order.size(); k++) {
    std::vector<double> b = direction(order[k]);
    std::vector<double> x(centre_.x);
    for (size_t i = 0; i < n; i++) x[i] += delta[i] * b[i];
    x = clip(std::move(x));
    if (x != centre_.x) {
      Key key = keyOf(x);
      if (!inBatch.count(key)) {
        inBatch[key] = true;
        if (!cache_.count(key)) freshCount++;
        batch.push_back(std::move(x));
      }
    }
    // Known points do not fill a block, as they cost no evaluation. This test stands outside the
    // skips above so that a last, partly filled batch is sent even when the final direction was
    // dropped.
    if (freshCount == size_t(p_.blockSize) || k + 1 == order.size()) {
      if (!evalPoints(batch, out)) {
        // Cache hits gathered before the interruption can still improve the incumbent.
        takeBest(out);
        return false;
      }
      if (takeBest(out)) return true;
      if (!budgetLeft()) return false;
      batch.clear();
      inBatch.clear();
      freshCount = 0;
    }
  }
  return false;
}

MadsResult Mads::run()
{
  res_ = MadsResult();
  level_ = 0;
  std::vector<EvalPoint> out;
  // An evaluation limit of 0 leaves out empty without an interruption.
  if (!evalPoints({clip(p_.x0)}, out) || out.empty()) {
    res_.stopReason = res_.interrupted ? "interrupted" : "no evaluation";
    return res_;
  }
  // The start may be infeasible or failed; a failed centre gives way to the first usable point.
  centre_ = out[0];
  if (centre_.ok && hooks_.onImprove) hooks_.onImprove(centre_);
  bool justMoved = false;

  while (true) {
    if (!budgetLeft()) {
      res_.stopReason = "MAX_BB_EVAL reached";
      break;
    }
    if (stopAsked()) res_.interrupted = true;
    if (res_.interrupted) break;
    res_.iterations++;
    std::vector<double> from = centre_.x;
    bool success = false;
    // justMoved ensures that lastMove_ holds the step of the iteration just before.
    if (p_.speculativeSearch && justMoved) {
      // Go on in the direction of the last move, as far again.
      std::vector<double> x(from);
      for (size_t i = 0; i < x.size(); i++) x[i] += lastMove_[i];
      x = clip(std::move(x));
      if (x != from) {
        bool done = evalPoints({x}, out);
        success = takeBest(out);
        if (!done) break;
      }
    }
    if (!success) success = poll();
    if (res_.interrupted) break;

    if (success) {
      lastMove_.resize(from.size());
      // from was taken before both searches, so the move covers whichever succeeded.
      for (size_t i = 0; i < from.size(); i++) lastMove_[i] = centre_.x[i] - from[i];
      level_ = std::max(level_ - 1, MIN_LEVEL);
    }
    else {
      level_++;
    }
    justMoved = success;
    if (hooks_.onIteration) {
      hooks_.onIteration(stringprintf("iteration %lld: %s, level %d, mesh %.6g, frame %.6g, evaluations %lld, f %.10g, h %.6g",
                                      (long long)res_.iterations, success ? "success" : "failure", level_,
                                      meshSize(p_, 0, level_), frameSize(p_, 0, level_), (long long)res_.evals,
                                      centre_.f, centre_.h));
    }
    if (level_ > MAX_LEVEL) {
      res_.stopReason = "mesh too fine";
      break;
    }
    bool belowMin = true;
    // Every coordinate must be below its minimum; a minimum of 0 is never passed, leaving
    // MAX_LEVEL as the end.
    for (int i = 0; i < p_.dimension; i++) {
      if (!(meshSize(p_, i, level_) < p_.minMesh[size_t(i)])) belowMin = false;
    }
    if (belowMin) {
      res_.stopReason = "MIN_MESH_SIZE reached";
      break;
    }
  }
  if (res_.interrupted) res_.stopReason = "interrupted";
  res_.level = level_;
  // best stays empty when no usable point was found.
  if (centre_.ok) res_.best = centre_;
  return res_;
}
