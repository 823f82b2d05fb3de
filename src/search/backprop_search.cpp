/*
 * Trains a sheet's parameters from gradients of single steps sampled out of simulated runs. start
 * only raises the running flag; poll, which has to be called repeatedly, launches run1 when no
 * round is in flight. run1 simulates a pool of runs with one snapshot of the parameters, and the
 * last run to finish starts a detached thread that repeats workThreadOne on that pool until
 * running drops. The pool, the search's parameters and the message are shared between threads
 * under mutex. writeBackLastParams carries the result into the sheet.
 */
#include "search/backprop_search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <limits>
#include <ostream>
#include <thread>

#include "api/api.h"
#include "base/log.h"
#include "base/repr.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "doc/param_suite.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"

// Thins the log to about 100 reports per doubling of n. Up to n = 143 the two logarithms differ by
// at least 1 after scaling, so each step passes. Near 1000 few do: n = 1000 gives 996 on both
// sides and is skipped, n = 1002 gives 997 against 996 and is reported.
bool isLoggableStep(double n)
{
  return std::floor(100.0 * std::log2(n + 1.0)) != std::floor(100.0 * std::log2(n));
}

std::ostream &operator<<(std::ostream &os, std::vector<double> const &v)
{
  os << "[";
  for (size_t i = 0; i < v.size(); i++) os << (i ? " " : "") << v[i];
  return os << "]";
}

BackpropSearchState::BackpropSearchState(std::shared_ptr<CompiledSheet const> cs, BackpropSearchSpec s)
  : GenericSearchState(std::move(cs)), spec(std::move(s)), curParams(std::make_shared<ParamSuite>(sheet->params)),
    lastLoss(std::numeric_limits<float>::infinity())
{
}

BackpropSearchState::~BackpropSearchState() = default;

SearchRegistry<BackpropSearchSpec, BackpropSearchState> &BackpropSearchState::registry()
{
  return searchRegistryOf<BackpropSearchSpec, BackpropSearchState>();
}

std::shared_ptr<BackpropSearchState> BackpropSearchState::lookup(std::shared_ptr<CompiledSheet const> const &cs, BackpropSearchSpec const &spec)
{
  return lookupSearchState<BackpropSearchState>(cs, spec);
}

std::string BackpropSearchState::setupError() const
{
  if (spec.minibatch_size < 1 || spec.minibatch_size > 8)
    return "minibatch_size must be 1 to 8, not " + std::to_string(spec.minibatch_size);
  if (spec.trace_pool_size < 1) return "trace_pool_size must be at least 1, not " + std::to_string(spec.trace_pool_size);
  // workThreadOne draws its start from the first n - 2 steps of a run, so three steps is the
  // shortest run that leaves a choice.
  if (compiledSheet->tickCountSteps() < 3)
    return "runs of " + std::to_string(compiledSheet->tickCountSteps()) + " steps are too short (at least 3)";
  // The search holds its whole pool of runs at once.
  uint64_t need = 0, budget = traceMemoryBudget();
  addRunBytes(need, runBytesEstimate(*compiledSheet, false, false, compiledSheet->tickCountSteps()), uint64_t(spec.trace_pool_size));
  if (need > budget) return traceBudgetLine(need, size_t(spec.trace_pool_size), budget);
  return "";
}

void BackpropSearchState::start()
{
  std::string err = setupError();
  {
    // Stored even when empty, which clears the message of an earlier refusal or stop.
    std::lock_guard lk(mutex);
    message = err;
  }
  if (!err.empty()) {
    Wred() << "backprop search: " << err;
    return;
  }
  running = true;
}

void BackpropSearchState::stop()
{
  running = false;
}

void BackpropSearchState::poll()
{
  // A round counts as in flight from run1 until its step thread has ended, so a search stopped and
  // started again quickly does not get a second pool while the first is still in use.
  if (running && roundsInFlight == 0) run1();
}

void BackpropSearchState::run1()
{
  size_t nParams = sheet->paramType.size();
  std::shared_ptr<ParamSuite> snapshot;
  {
    std::lock_guard lk(mutex);
    // The moments are set up once per search object and survive stop and start, so a resumed
    // search goes on with them. Parameters that are not live keep empty matrices.
    if (!adamReady) {
      for (auto *arr : {&adamGrad, &adamM, &adamV, &adamUpdate}) {
        arr->assign(nParams, Eigen::MatrixXf());
        for (unsigned p : sheet->liveParams) ParamSuite::initVal((*arr)[p], sheet->paramType[p]);
      }
      gradRmsHistory.resize(nParams);
      adamReady = true;
    }
    roundsInFlight++;
    tracePool.clear();
    // The whole pool runs on this copy, because curParams is moved by later steps.
    snapshot = std::make_shared<ParamSuite>(*curParams);
  }
  auto self = shared_from_this();
  std::vector<SimReq> reqs;
  for (int32_t k = 0; k < spec.trace_pool_size; k++) {
    SimReq r(compiledSheet);
    r.queue = 1;
    r.trace->params = snapshot;
    r.trace->setupInitial();
    // Seeds run on across rounds: with a pool of 4 the first round uses 1 to 4 and the next 5 to
    // 8.
    r.trace->seed = uint64_t(seedCounter++);
    // The callback owns a reference to the search, so the search outlives its simulations. The run
    // that brings the pool to its full size is the one that starts the step thread; a failed run
    // is pushed too, or that size would not be reached and the round would never end.
    r.done = [self](SimReq const &d) {
      std::lock_guard lk(self->mutex);
      // A run dropped for want of memory has no steps to sample: the search stops.
      if (d.trace->outOfMemory) {
        self->running = false;
        self->message = "a run ran out of memory; the search stopped";
      }
      self->tracePool.push_back(d.trace);
      if (int32_t(self->tracePool.size()) == self->spec.trace_pool_size) {
        // Callbacks arrive in whatever order the workers finish; the samples are drawn from a pool in
        // seed order so that the same seeds give the same steps.
        std::sort(self->tracePool.begin(), self->tracePool.end(),
                  [](auto const &x, auto const &y) { return x->seed < y->seed; });
        // The thread is detached and kept valid by self. If running is already false the loop body
        // is skipped and the round is simply counted out.
        std::thread([self] {
          while (self->running) self->workThreadOne();
          self->roundsInFlight--;
        }).detach();
      }
    };
    reqs.push_back(std::move(r));
  }
  simulateTracesAsync(reqs);
}

void BackpropSearchState::workThreadOne()
{
  int B = spec.minibatch_size;
  // The arena holds this step's cell values and must outlive the state that points into it, hence
  // the order of these two declarations.
  Arena arena;
  CpuState st(compiledSheet.get(), &arena, B);
  st.nLanes = B;
  // Sensor and monitor cells keep what a simulated device wrote into the sampled step.
  bool keepSupplied = hasSimApis(compiledSheet->apis);
  st.live = keepSupplied;
  std::shared_ptr<ParamSuite> gradSuite;
  std::vector<std::shared_ptr<Trace>> samples;
  {
    std::lock_guard lk(mutex);
    stepCount++;
    // A private copy lets the forward and gradient passes run without the lock. Every lane is
    // bound to this one suite, so the batch yields a single set of gradients, read below.
    gradSuite = std::make_shared<ParamSuite>(*curParams);
  }
  gradSuite->clearGrad();
  {
    std::lock_guard lk(mutex);
    for (int i = 0; i < B; i++) {
      std::shared_ptr<Trace> T = tracePool[size_t(random()) % tracePool.size()];
      samples.push_back(T);
      st.bindLane(i, T.get(), &T->vals, gradSuite.get(), T->forkIndex, T->seed);
      int n = T->size();
      // For a run of n steps h lies in 0 to n - 3, and the step computed is h + 1 with h as its
      // predecessor. With n = 5, h is 0 to 2 and the computed step 1 to 3.
      int h = n > 2 ? int(size_t(random()) % size_t(n - 2)) : 0;
      st.tick[i] = h + 1;
      st.time[i] = T->dt * float(h + 1);
      st.prev[i] = T->getVal(h);
      st.cur[i] = CellVals::mk(compiledSheet.get(), arena);
      // Kept values must be there to keep: the step starts from the sample's own values, which the
      // forward lists overwrite everywhere but in the kept cells.
      if (keepSupplied && h + 1 < n)
        std::memcpy(st.cur[i]->data(), T->getVal(h + 1)->data(), compiledSheet->valueDataSize);
      st.gradVals[i] = CellVals::mk(compiledSheet.get(), arena);
    }
  }
  Pad *pad = st.mkPad();
  Pad *gpad = st.mkPad();
  // The forward pass comes first: the gradient pass takes the pad it filled.
  st.execSheet(pad);
  st.execSheetGrads(pad, gpad);
  double sum = 0.0;
  for (int i = 0; i < B; i++) {
    float v;
    // The metric is read as a 4-byte float at its offset in each lane's values; the loss is the
    // plain mean over the lanes.
    std::memcpy(&v, st.cur[i]->data() + spec.rMetric.ofs, 4);
    sum += v;
  }
  double loss = sum / B;
  std::lock_guard lk(mutex);
  for (PolicySearchDim const &d : spec.params) {
    unsigned p = unsigned(d.param);
    if (p >= gradSuite->grads.size() || p >= adamGrad.size()) continue;
    Eigen::MatrixXf const &G = gradSuite->grads[p];
    // An empty gradient means there is nothing to apply. Clearing adamGrad makes the report below
    // show 0 for this parameter, while its moments stay as they were.
    if (G.size() == 0) {
      adamGrad[p] = Eigen::MatrixXf();
      continue;
    }
    Eigen::MatrixXf &x = curParams->mutValueByParam(p);
    Eigen::MatrixXf &g = adamGrad[p], &m = adamM[p], &v = adamV[p], &u = adamUpdate[p];
    g.resize(G.rows(), G.cols());
    // Moments start from zero on first use and again whenever the gradient's size changes, since
    // old entries would no longer match.
    if (m.size() != G.size()) m = Eigen::MatrixXf::Zero(G.rows(), G.cols());
    if (v.size() != G.size()) v = Eigen::MatrixXf::Zero(G.rows(), G.cols());
    u.resize(G.rows(), G.cols());
    for (Eigen::Index k = 0; k < G.size() && k < x.size(); k++) {
      float gk = G.data()[k] - spec.regularization * x.data()[k];
      g.data()[k] = gk;
      m.data()[k] = spec.beta1 * m.data()[k] + (1.0f - spec.beta1) * gk;
      v.data()[k] = spec.beta2 * v.data()[k] + (1.0f - spec.beta2) * gk * gk;
      u.data()[k] = (m.data()[k] / (1.0f - spec.beta1)) / std::sqrt(spec.eps + v.data()[k] / (1.0f - spec.beta2));
      x.data()[k] = x.data()[k] + spec.learning_rate * u.data()[k];
    }
  }
  // The parameters have been moved by now; what follows is only history and logging.
  if (!isLoggableStep(stepCount)) return;
  lastLoss = float(loss);
  lossHistory.push_back(loss);
  stepHistory.push_back(stepCount);
  gradRmsHistory.resize(sheet->paramType.size());
  std::vector<double> grms, urms;
  for (PolicySearchDim const &d : spec.params) {
    unsigned p = unsigned(d.param);
    bool has = p < adamGrad.size() && adamGrad[p].size();
    grms.push_back(has ? rootmeannormsq(adamGrad[p]) : 0.0);
    urms.push_back(has ? rootmeannormsq(adamUpdate[p]) : 0.0);
    // Pushed at the same reported steps as lossHistory and stepHistory.
    if (p < gradRmsHistory.size()) gradRmsHistory[p].push_back(grms.back());
  }
  {
    SyncLogger lg;
    lg << std::scientific << std::setprecision(6) << "step=" << stepCount << " loss=" << loss << " gradrmss=" << grms
       << " postgradrmss=" << urms << "\n";
    for (PolicySearchDim const &d : spec.params) {
      unsigned p = unsigned(d.param);
      if (p >= adamGrad.size() || !adamGrad[p].size()) continue;
      lg << "  " << sheet->getParamDesc(p) << " p.rms=" << rootmeannormsq(curParams->valueByParam(p))
         << " g.rms=" << rootmeannormsq(adamGrad[p]) << " postg.rms=" << rootmeannormsq(adamUpdate[p]) << "\n";
    }
    double now = realtime();
    // The first report has no earlier time to measure from. Later ones divide the elapsed time by
    // the steps since the last report: 2.0 over 4 steps prints 0.5 per minibatch.
    if (lastLogTime != 0.0)
      lg << "  time=" << repr_0_3f((now - lastLogTime) / std::max(1, stepCount - lastLogStep)) << " / minibatch";
    lastLogTime = now;
  }
  lastLogStep = stepCount;
  uiPollLive = true;
}

void BackpropSearchState::writeBack(ParamSuite const &s)
{
  std::vector<unsigned> pis;
  std::vector<Eigen::MatrixXf> vals;
  for (PolicySearchDim const &d : spec.params) {
    pis.push_back(unsigned(d.param));
    // Values are collected first and handed over in one call, so the sheet sees one change rather
    // than one per parameter.
    vals.push_back(s.valueByParam(unsigned(d.param)));
  }
  sheet->setParamValuesUndoable(pis, vals);
}

void BackpropSearchState::writeBackLastParams()
{
  ParamSuite copy(sheet.get());
  {
    std::lock_guard lk(mutex);
    // Copied under the lock because the step thread may be moving the parameters; the sheet is
    // then changed with the lock released.
    copy = *curParams;
  }
  writeBack(copy);
}
