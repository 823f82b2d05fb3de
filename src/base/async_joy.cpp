#include "base/async_joy.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/log.h"

AsyncJoy::AsyncJoy(std::function<void(std::string const &)> const &cb) : callback(cb) {}

AsyncJoy::~AsyncJoy()
{
  int32_t p = pending.load();
  if (p != 0) SyncLogger() << "AsyncJoy: destructed with " << p << " pending threads\n";
}

void AsyncJoy::startJob()
{
  started++;
  pending++;
}

void AsyncJoy::endJob()
{
  if (pending.fetch_sub(1) == 1) runCallbacks();
}

void AsyncJoy::setError(std::string const &err)
{
  errorCount++;
  std::lock_guard<std::mutex> lock(mutex);
  if (!errorText.empty()) errorText += "\n";
  errorText += err;
}

void AsyncJoy::runCallbacks()
{
  if (done.fetch_add(1) != 0) throw std::logic_error("Callback already triggered");
  std::string err;
  if (errorCount.load() != 0) {
    std::lock_guard<std::mutex> lock(mutex);
    err = errorText;
  }
  // Taken out of the member first, so whatever it captured is released as soon as it returns
  // (or throws), even while this object lives on.
  auto cb = std::move(callback);
  callback = nullptr;
  cb(err);
}

std::string AsyncJoy::progress() const
{
  if (done.load() != 0) return "done";
  int32_t s = started.load();
  int32_t p = pending.load();
  return std::to_string(s - p) + " / " + std::to_string(s);
}

ParEngine::ParEngine(size_t maxThreads_, size_t budget_) : maxThreads(maxThreads_), budget(budget_)
{
  // An unknown hardware concurrency reads 0; one thread keeps reservations possible.
  if (maxThreads == 0) maxThreads = std::max(1u, std::thread::hardware_concurrency());
  if (budget == 0) budget = 4000000000ULL;
}

ParEngine::~ParEngine()
{
  finish();
}

void ParEngine::push(std::thread &&t)
{
  if (logSteps) eprintf("ParEngine: start\n");
  threads.push_back(std::move(t));
}

void ParEngine::finish()
{
  while (!threads.empty()) {
    if (logSteps) eprintf("ParEngine: join\n");
    if (threads.front().joinable()) threads.front().join();
    threads.pop_front();
  }
}

// Whether one more job of cost `amount` fits; written so that no sum can wrap around.
static bool rsvFits(ParEngine const &e, uint64_t amount)
{
  return e.active < e.maxThreads && e.inUse <= e.budget && std::min(e.budget, amount) <= e.budget - e.inUse;
}

ParEngineRsv::ParEngineRsv(ParEngine *engine_, size_t amount_) : engine(engine_), amount(amount_)
{
  if (!engine) return;
  std::unique_lock<std::mutex> lock(engine->mutex);
  while (!rsvFits(*engine, amount)) {
    if (engine->logSteps) {
      eprintf("ParEngine: wait (%zu + 1 > %zu || %zu + %zu > %zu)\n", size_t(engine->active),
              size_t(engine->maxThreads), size_t(engine->inUse), size_t(amount), size_t(engine->budget));
    }
    engine->cond.wait(lock);
  }
  if (engine->logSteps) eprintf("ParEngine: Allocate %zu\n", size_t(amount));
  engine->active++;
  engine->inUse += amount;
}

ParEngineRsv::~ParEngineRsv()
{
  if (!engine) return;
  std::lock_guard<std::mutex> lock(engine->mutex);
  if (engine->logSteps) eprintf("ParEngine: Release %zu\n", size_t(amount));
  engine->active--;
  engine->inUse -= amount;
  // Every waiter tests again: a release can make room for more than one, and a single wake-up
  // taken by one that still does not fit would leave a fitting one asleep.
  engine->cond.notify_all();
}
