/*
 * Searches for the parameter tweaks with the lowest metric score, by particle swarm or
 * differential evolution. start only raises a flag; poll launches a generation through
 * evalParticles when none is in flight. Candidates are bred from the previous generation, gaps are
 * filled with random ones, and each unscored candidate gets a simulation. Once these have ended,
 * installGeneration sorts the result and publishes it under mutex. A published generation is
 * replaced, not modified, so readers can keep using their pointer without the lock.
 */
#include "search/particle_search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "base/async_joy.h"
#include "base/log.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "doc/param_suite.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"

uint32_t particleSearchSeed = 0;

namespace {

float clip2(float x)
{
  return std::clamp(x, -2.0f, 2.0f);
}

std::string printTweaks(std::vector<Eigen::MatrixXf> const &ts)
{
  // Each matrix is flattened column by column into one row, so a 2x2 and a 1x1 matrix print like
  // [[1 2 3 4] [5]].
  std::ostringstream os;
  os << "[";
  for (size_t i = 0; i < ts.size(); i++) os << (i ? " " : "") << "[" << ts[i].reshaped().transpose() << "]";
  os << "]";
  return os.str();
}

} // namespace

ParticleSearchState::Particle::Particle(size_t n) : tweaks(n), tweakVels(n) {}

ParticleSearchState::Particle::Particle(std::vector<Eigen::MatrixXf> t, std::vector<Eigen::MatrixXf> v)
  : tweaks(std::move(t)), tweakVels(std::move(v))
{
  // Tests the members because the arguments have already been moved from.
  PK_CHECK(tweaks.size() == tweakVels.size()) << " tweaks=" << printTweaks(tweaks) << " tweakVels=" << printTweaks(tweakVels);
}

ParticleSearchState::ParticleSearchState(std::shared_ptr<CompiledSheet const> cs, ParticleSearchSpec s)
  : GenericSearchState(std::move(cs)), spec(std::move(s))
{
}

ParticleSearchState::~ParticleSearchState() = default;

SearchRegistry<ParticleSearchSpec, ParticleSearchState> &ParticleSearchState::registry()
{
  return searchRegistryOf<ParticleSearchSpec, ParticleSearchState>();
}

std::shared_ptr<ParticleSearchState> ParticleSearchState::lookup(std::shared_ptr<CompiledSheet const> const &cs, ParticleSearchSpec const &spec)
{
  return lookupSearchState<ParticleSearchState>(cs, spec);
}

std::string ParticleSearchState::setupError() const
{
  // Breeding needs a parent and three distinct partners, hence four; the swarm has no such
  // minimum.
  if ((spec.alg == deRand1Bin || spec.alg == deBest2Bin) && spec.populationTarget < 4)
    return "differential evolution needs a population of at least 4, not " + std::to_string(spec.populationTarget);
  return "";
}

void ParticleSearchState::start()
{
  std::string err = setupError();
  if (!err.empty()) {
    Wred() << "particle search: " << err;
    return;
  }
  running = true;
}

void ParticleSearchState::stop()
{
  // A generation already in flight still finishes and is installed; poll just starts no further
  // one.
  running = false;
}

void ParticleSearchState::clear()
{
  std::lock_guard lk(mutex);
  // Without a previous generation, evalParticles fills the whole population with random particles.
  generation.reset();
  menuPick.reset();
}

void ParticleSearchState::poll()
{
  if (running && generationsInFlight == 0) evalParticles();
}

std::shared_ptr<std::vector<ParticleSearchState::Particle> const> ParticleSearchState::currentGeneration()
{
  std::lock_guard lk(mutex);
  return generation;
}

std::shared_ptr<ParticleSearchState::Particle const> ParticleSearchState::menuParticle()
{
  std::lock_guard lk(mutex);
  return menuPick;
}

void ParticleSearchState::setMenuParticle(std::shared_ptr<Particle const> p)
{
  std::lock_guard lk(mutex);
  menuPick = std::move(p);
}

ParticleSearchState::Particle ParticleSearchState::mkRandomParticle()
{
  // Every engine takes the next seed, so results repeat only for the same starting seed and the
  // same order of calls.
  std::mt19937 eng(particleSearchSeed++);
  std::normal_distribution<float> unit(0.0f, 1.0f);
  // One log-normal scale is shared by all dimensions, so some particles start close to zero and
  // others spread wide. A draw of 1 gives g of about 2.72, and an initialParamSigma of 0.5 then
  // becomes a spread of about 1.36.
  float g = std::exp(unit(eng));
  Particle p(spec.params.size());
  for (size_t d = 0; d < spec.params.size(); d++) {
    Eigen::MatrixXf t = getParamZero(spec.params[d]);
    std::normal_distribution<float> pd(0.0f, g * spec.initialParamSigma);
    for (Eigen::Index k = 0; k < t.size(); k++) t.data()[k] = clip2(pd(eng));
    Eigen::MatrixXf v = getParamZero(spec.params[d]);
    if (spec.alg == swarm) {
      std::normal_distribution<float> vd(0.0f, g * spec.initialVelSigma);
      for (Eigen::Index k = 0; k < v.size(); k++) v.data()[k] = clip2(vd(eng));
    }
    p.tweaks[d] = std::move(t);
    p.tweakVels[d] = std::move(v);
  }
  return p;
}

void ParticleSearchState::doSwarm(std::vector<Particle> const &prev, std::vector<Particle> &next)
{
  // Leaves room for random newcomers, fewer as generations pass. With a target of 50 and
  // generationCount 1, 99 / 10 = 9, so 41 slots are bred and evalParticles fills 9; from count 91
  // on there are none.
  int32_t keep = spec.populationTarget - std::max(0, 100 - generationCount) / 10;
  Particle const &best = prev.front();
  // The absolute value plus one keeps the band above the best score even when that is zero or
  // negative: 2.0 gives 2.03, and -5.0 gives -4.94.
  float band = best.score + 0.01f * (std::abs(best.score) + 1.0f);
  for (Particle const &p : prev) {
    if (keep < 0 || int32_t(next.size()) >= keep) break;
    if (p.score < band) {
      // The copy keeps its evaluated flag and score, so evalParticles does not simulate it again.
      Particle k = p;
      for (auto &v : k.tweakVels) v.setZero();
      next.push_back(std::move(k));
      continue;
    }
    Particle m(p.tweaks.size());
    for (size_t d = 0; d < p.tweaks.size(); d++) {
      Eigen::MatrixXf x = p.tweaks[d], v = p.tweakVels[d];
      Eigen::MatrixXf const &b = best.tweaks[d];
      for (Eigen::Index k = 0; k < x.size(); k++) {
        float vv = v.data()[k] * spec.velCoeff + (b.data()[k] - x.data()[k]) * spec.accelTowardsBest;
        float xn = clip2(x.data()[k] + vv);
        x.data()[k] = xn;
        // Limits the stored velocity to what would carry the particle to the edge: at 1.5, a
        // velocity of 1 is cut to 0.5.
        v.data()[k] = std::clamp(vv, -2.0f - xn, 2.0f - xn);
      }
      m.tweaks[d] = std::move(x);
      m.tweakVels[d] = std::move(v);
    }
    next.push_back(std::move(m));
  }
}

void ParticleSearchState::doDeRand1Bin(std::vector<Particle> const &prev, std::vector<Particle> &next)
{
  size_t P = prev.size(), n = spec.params.size();
  // Three partners distinct from each other and from the parent need four particles.
  if (P < 4 || n == 0) return;
  std::mt19937 eng(particleSearchSeed++);
  std::uniform_int_distribution<size_t> pick(0, P - 1);
  std::uniform_int_distribution<size_t> pickDim(0, n - 1);
  for (size_t i = 0; i < P; i++) {
    size_t a, b, c;
    do a = pick(eng); while (a == i);
    do b = pick(eng); while (b == i || b == a);
    do c = pick(eng); while (c == i || c == a || c == b);
    Particle t(n);
    for (size_t d = 0; d < n; d++) {
      t.tweaks[d] = getParamZero(spec.params[d]);
      t.tweakVels[d] = getParamZero(spec.params[d]);
    }
    size_t R = pickDim(eng);
    for (size_t visit = 0; visit < n; visit++) {
      size_t d = (R + visit) % n;
      // The last dimension visited always mutates, so no child is a plain copy of its parent's
      // choices. Starting at a random R varies which one that is: with n = 3 and R = 1 the order
      // is 1, 2, 0, and 0 is forced.
      bool mutant = visit + 1 == n;
      if (!mutant) {
        float u = float(eng()) * 0x1p-32f;
        mutant = u < spec.deCR;
      }
      if (mutant) {
        Eigen::MatrixXf m = prev[c].tweaks[d] + spec.deFAC * (prev[a].tweaks[d] - prev[b].tweaks[d]);
        for (Eigen::Index k = 0; k < m.size(); k++) m.data()[k] = clip2(m.data()[k]);
        t.tweaks[d] = std::move(m);
      }
      else {
        t.tweaks[d] = prev[i].tweaks[d];
      }
    }
    // Children are appended in parent order, since installGeneration compares child i with parent
    // i.
    next.push_back(std::move(t));
  }
}

void ParticleSearchState::setTraceParams(SimReq &req, Particle const &p)
{
  Trace &tr = *req.trace;
  tr.setupInitial();
  // Only the sample at sampleIndex is scored, so later ticks are not needed: index 99 leaves at
  // most 100 ticks.
  if (tr.tickCount > spec.sampleIndex + 1) tr.tickCount = spec.sampleIndex + 1;
  for (size_t i = 0; i < spec.params.size() && i < p.tweaks.size(); i++) {
    Eigen::MatrixXf v = getParamValue(spec.params[i], *sheet, p.tweaks[i]);
    if (v.hasNaN()) {
      SyncLogger() << "nan from particle search: " << printTweaks(p.tweaks);
      return;
    }
    setOverride(spec.params[i], tr, v);
  }
}

void ParticleSearchState::evalParticles()
{
  auto next = std::make_shared<std::vector<Particle>>();
  auto prev = currentGeneration();
  if (prev && !prev->empty()) {
    if (spec.alg == swarm) doSwarm(*prev, *next);
    else if (spec.alg == deRand1Bin) doDeRand1Bin(*prev, *next);
  }
  while (int32_t(next->size()) < spec.populationTarget) next->push_back(mkRandomParticle());
  generationCount++;
  generationsInFlight++;
  auto self = shared_from_this();
  // The callback holds self, next and prev, keeping them alive until the generation completes,
  // even if clear drops the current one meanwhile.
  auto joy = std::make_shared<AsyncJoy>([self, next, prev](std::string const &) { self->installGeneration(next, prev); });
  bool queued = false;
  for (size_t i = 0; i < next->size(); i++) {
    Particle &p = (*next)[i];
    if (p.evaluated) continue;
    joy->startJob();
    SimReq req(compiledSheet);
    req.queue = 1;
    setTraceParams(req, p);
    BoxedRef metric = spec.rMetric;
    int32_t sample = spec.sampleIndex;
    // Captures the index and the shared vector; each callback writes only its own slot, and next
    // is no longer resized.
    req.done = [joy, next, i, metric, sample](SimReq const &r) {
      (*next)[i].score = r.trace->getVal_F(sample, metric);
      (*next)[i].evaluated = true;
      joy->endJob();
    };
    simulateTraceAsync(req);
    queued = true;
  }
  // Nothing to simulate means no progress is possible, as when a whole swarm lies within the best
  // score's band, so the search ends itself.
  if (next->empty() || !queued) running = false;
  // This endJob has no startJob above and comes after the loop, so early results cannot complete
  // the generation while others are still being queued.
  joy->endJob();
}

void ParticleSearchState::installGeneration(std::shared_ptr<std::vector<Particle>> const &next,
                                            std::shared_ptr<std::vector<Particle> const> const &prev)
{
  auto byScore = [](Particle const &a, Particle const &b) { return a.score < b.score; };
  std::shared_ptr<std::vector<Particle>> out;
  if (spec.alg == swarm) {
    out = std::make_shared<std::vector<Particle>>(*next);
  }
  else if (spec.alg == deRand1Bin || spec.alg == deBest2Bin) {
    out = std::make_shared<std::vector<Particle>>();
    for (size_t i = 0; i < next->size(); i++) {
      Particle const &child = (*next)[i];
      // Lower scores win and a tie keeps the parent. A slot without a parent, as in the first
      // generation, takes the child.
      bool keepParent = prev && i < prev->size() && child.score >= (*prev)[i].score;
      out->push_back(keepParent ? (*prev)[i] : child);
    }
  }
  if (out) {
    std::sort(out->begin(), out->end(), byScore);
    std::lock_guard lk(mutex);
    generation = out;
  }
  uiPollLive = true;
  // Comes after publishing, so a poll that sees zero in flight breeds from the new generation.
  generationsInFlight--;
}

void ParticleSearchState::writeBack(Particle const &p)
{
  std::vector<unsigned> pis;
  std::vector<Eigen::MatrixXf> vals;
  for (size_t i = 0; i < spec.params.size() && i < p.tweaks.size(); i++) {
    pis.push_back(unsigned(spec.params[i].param));
    // Uses the same conversion from tweak to value as setTraceParams does for the simulation.
    vals.push_back(getParamValue(spec.params[i], *sheet, p.tweaks[i]));
  }
  sheet->setParamValuesUndoable(pis, vals);
}

void ParticleSearchState::writeBackBestParams()
{
  auto g = currentGeneration();
  // The generation is sorted by ascending score, so the front particle is the best.
  if (g && !g->empty()) writeBack(g->front());
}
