/*
 * Drives a robot run from the window and turns its growing replay into the trace on show.
 * startLive creates the client; while it runs, calcLive queues one simulation at a time of the
 * replay so far and posts the result to ioContext(), and onLiveSimDone shows it and clears simBusy
 * so that the next can start. execLivePost forwards the keyboard and, once the client is done or
 * in error, stores the replay before dropping the client that holds it.
 */
#include "ui/act_live.h"

#include <boost/asio/post.hpp>

#include "api/api.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "link/sim_fetcher_client.h"
#include "link/sim_robot_client.h"
#include "remote/event_loop.h"
#include "render/named_keys.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"
#include "ui/model_data.h"

void requestLiveStop(LiveRunState &live)
{
  // A client that is done or in error is left for execLivePost, which still needs its replay.
  if (!live.client || live.client->done() || live.client->error()) return;
  W() << "Live robot: requesting stop";
  if (live.client->running()) {
    // The host ends the run and says so; the client is then done and the run is kept.
    live.client->stopRobot();
    return;
  }
  // Not started yet: the link is closed before the robot moves, and there is nothing to keep.
  W() << "Live robot: stopped before the run started";
  live.client->stop();
  live.client = nullptr;
}

void startLive(LiveRunState &live, SheetModel const &m)
{
  if (live.client) {
    requestLiveStop(live);
    return;
  }
  auto compiled = m.sheet ? m.sheet->compiled : nullptr;
  if (!compiled || !compiled->robotHost) {
    Wred() << "No live robots configured for this sheet";
    return;
  }
  live.client = std::make_shared<SimRobotClient>(compiled);
  W() << "Live robot: start run on " << live.client->robotHost;
  live.client->startRobotClient();
}

bool calcLive(LiveRunState &live, SheetModel const &m, std::weak_ptr<void> owner, std::function<void(std::shared_ptr<Trace>)> done)
{
  if (!live.client) return false;
  // The exchange tests and claims simBusy in one step, and it is reached only when the client
  // runs, so a client that has not started leaves the flag alone.
  if (live.client->running() && !live.simBusy.exchange(true)) {
    auto compiled = m.sheet->compiled;
    if (!compiled) {
      // No simulation follows here, so the claim is given back; otherwise no later frame could
      // start one.
      live.simBusy = false;
      return true;
    }
    auto trace = std::make_shared<Trace>(compiled, false, compiled->debugVals);
    trace->setupInitial();
    // The trace must not run past the robot: with a tickCount of 1000 and the run at tick 240, 240
    // ticks are simulated.
    trace->tickCount = std::min(trace->tickCount, live.client->getRunningTick());
    trace->seed = 0;
    trace->replayBuffer = live.client->replayBuffer;
    if (trace->replayBuffer) trace->startTime = trace->replayBuffer->createTime;
    SimReq req(compiled);
    req.trace = trace;
    req.queue = 1;
    // The callback holds the owner weakly, so a result that arrives after the owner is gone is
    // dropped. The posted lambda captures `keep`, which holds the owner until `done` has returned.
    req.done = [owner, done](SimReq const &r) {
      auto keep = owner.lock();
      if (!keep) return;
      auto finished = r.trace;
      boost::asio::post(ioContext(), [keep, done, finished] { done(finished); });
    };
    simulateTraceAsync(req);
  }
  return true;
}

void onLiveSimDone(SheetModel &m, SheetData &d, std::shared_ptr<Trace> trace)
{
  LiveRunState &live = d.live;
  UiState &view = d.view;
  m.activeTrace = trace;
  live.simBusy.store(false, std::memory_order_release);
  uiPollLive = true;
  int n = trace->size();
  float dt = trace->dt;
  // The outer max keeps the index at 0 for an empty trace. With 50 steps of 0.02 the cursor is
  // step 49 at 0.98, while the visible range ends at 50 and 1.0.
  view.visCursIndex = std::max(n, 1) - 1;
  view.visCursTime = dt * float(view.visCursIndex);
  view.visBegin = 0;
  if (n == 0) {
    view.visEnd = 0;
    view.visBeginTime = view.visEndTime = 0;
  }
  else {
    view.visEnd = n;
    view.visBeginTime = 0;
    view.visEndTime = dt * float(n);
  }
}

bool keepLiveReplay(LiveRunState const &live, SheetModel &m, bool cutShort)
{
  // The client is used unchecked, so callers must call this before they drop it.
  auto const &rb = live.client->replayBuffer;
  if (!m.rerunSet || !rb || rb->createTime == 0 || rb->empty()) return false;
  auto r = m.rerunSet->add(rb, live.client->chunkList, cutShort);
  if (cutShort) Wred() << "Live robot: the robot host went away; the run so far is kept as " << r->traceName << " (cut short)";
  else W() << "Live robot: run kept as " << r->traceName;
  return true;
}

void execLivePost(SheetModel &m, SheetData &d)
{
  LiveRunState &live = d.live;
  UiState &view = d.view;
  ActQueue &acts = d.acts;
  if (acts.take(ActRequest::LiveToggle)) {
    view.uiMode = MODE_NAVIGATE;
    view.selection.clear();
    view.editItem = PickItem::none();
    startLive(live, m);
    return;
  }
  if (!live.client) return;
  std::array<bool, 128> kbd{};
  // Slot i holds the key PkKey_Tab + i, so slot 0 is Tab itself.
  for (int i = 0; i < 128; i++) kbd[size_t(i)] = pkIsKeyDown(PkKey_Tab + i);
  live.client->txUpdateKbd(kbd);
  if (live.client->done()) {
    W() << "Live robot: done, closing";
    // The blobs named in the chunk list are fetched before the replay is stored with that same
    // list.
    for (auto const &ref : live.client->chunkList) SimFetcherClient::fetchBlobFile(ref);
    SimFetcherClient::fetchBlobFiles();
    keepLiveReplay(live, m, false);
    live.client->stop();
    live.client = nullptr;
  }
  else if (live.client->error()) {
    W() << "Live robot: error, closing";
    // What was recorded before the host went away is kept, marked as cut short.
    keepLiveReplay(live, m, true);
    live.client->stop();
    live.client = nullptr;
  }
  else if (acts.take(ActRequest::Escape)) requestLiveStop(live);
}
