/*
 * Tests two pieces of job plumbing. An AsyncJoy counts started jobs plus one hold of its creator,
 * collects error texts and runs its callback on the thread whose endJob comes last. A ParEngine
 * keeps job threads and admits them by a thread limit and a cost budget, which a ParEngineRsv
 * takes in its constructor, waiting if it must, and gives back in its destructor. The tests pin
 * the order of threads with Signal, note callback runs in CallbackLog, occupy an engine from
 * another thread with HeldRsv and read its log through StderrPipe. That something blocks is
 * checked by a short wait that has to time out.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/async_joy.h"

namespace {

using namespace std::chrono_literals;

// Longest any test waits for something that must happen; a deadlock fails the run instead of hanging it.
constexpr auto kDeadline = 30s;

// A counter threads can wait on.
struct Signal {
  // Guards count, which only grows, so a raise that comes before the wait is not lost and raising
  // twice does no harm.
  std::mutex m;
  std::condition_variable cv;
  int count = 0;

  void raise()
  {
    std::lock_guard<std::mutex> l(m);
    count++;
    // Wakes every waiter, since several threads may wait on one signal, perhaps for different
    // counts.
    cv.notify_all();
  }
  // Whether `count` reached `n` within `limit`.
  template <typename Dur>
  bool waitFor(int n, Dur limit)
  {
    std::unique_lock<std::mutex> l(m);
    // The predicate is checked before sleeping and once more at the time-out, so the result tells
    // the state of count and not how the wait ended.
    return cv.wait_for(l, limit, [&] { return count >= n; });
  }
  // Waits until `count` reaches `n`; aborts when that takes longer than the deadline.
  void wait(int n = 1)
  {
    if (!waitFor(n, kDeadline)) {
      fprintf(stderr, "deadline passed waiting for a signal\n");
      abort();
    }
  }
};

// Records every run of a completion callback.
struct CallbackLog {
  // Held while the callback writes the fields below. The tests read them without it, at points
  // where no job thread can be running the callback.
  std::mutex m;
  int runs = 0;
  std::string err;
  std::thread::id thread;

  // The returned function keeps a pointer to this log, so the log must outlive any run of it.
  std::function<void(std::string const &)> fn()
  {
    return [this](std::string const &e) {
      std::lock_guard<std::mutex> l(m);
      runs++;
      err = e;
      thread = std::this_thread::get_id();
    };
  }
};

TEST(AsyncJoy, NoJobsRunsAtTheCreatorsRelease)
{
  CallbackLog log;
  auto joy = std::make_shared<AsyncJoy>(log.fn());
  EXPECT_EQ(joy->progress(), "0 / 1");
  EXPECT_EQ(log.runs, 0);
  // With no job started, the creator's hold is the only one, so this call runs the callback before
  // it returns.
  joy->endJob();
  EXPECT_EQ(log.runs, 1);
  EXPECT_EQ(log.err, "");
  EXPECT_EQ(log.thread, std::this_thread::get_id());
  EXPECT_EQ(joy->progress(), "done");
  EXPECT_FALSE(joy->callback);
}

TEST(AsyncJoy, ErrorTextsJoinInCallOrder)
{
  struct Case {
    std::vector<std::string> errors;
    std::string joined;
  } cases[] = {
      {{}, ""},
      {{"a"}, "a"},
      {{"a", "b"}, "a\nb"},
      {{"first line", "second", "third"}, "first line\nsecond\nthird"},
      {{"", "x"}, "x"},  // nothing to separate from yet
  };
  for (auto &c : cases) {
    CallbackLog log;
    auto joy = std::make_shared<AsyncJoy>(log.fn());
    // All jobs are started and the creator's hold dropped up front, so the callback waits for the
    // last endJob of the error loop, after every text is in.
    for (size_t i = 0; i < c.errors.size(); i++) joy->startJob();
    joy->endJob();
    for (auto &e : c.errors) {
      joy->setError(e);
      joy->endJob();
    }
    EXPECT_EQ(log.runs, 1);
    EXPECT_EQ(log.err, c.joined);
    // Empty texts count too: for {"", "x"} the joined text is just "x", yet errorCount is 2.
    EXPECT_EQ(joy->errorCount, int(c.errors.size()));
  }
}

TEST(AsyncJoy, ProgressCountsTheCreatorsHold)
{
  CallbackLog log;
  auto joy = std::make_shared<AsyncJoy>(log.fn());
  // Three jobs and the creator's hold make the 4 of the total.
  for (int i = 0; i < 3; i++) joy->startJob();
  EXPECT_EQ(joy->progress(), "0 / 4");
  joy->endJob();
  EXPECT_EQ(joy->progress(), "1 / 4");
  joy->endJob();
  joy->endJob();
  EXPECT_EQ(joy->progress(), "3 / 4");
  EXPECT_EQ(log.runs, 0);
  joy->endJob();
  EXPECT_EQ(log.runs, 1);
  EXPECT_EQ(joy->progress(), "done");

  auto big = std::make_shared<AsyncJoy>(log.fn());
  for (int i = 0; i < 10; i++) big->startJob();
  for (int i = 0; i < 4; i++) big->endJob();
  EXPECT_EQ(big->progress(), "4 / 11");
  // 4 of the 11 holds have ended; these 7 are the rest.
  for (int i = 0; i < 7; i++) big->endJob();
  EXPECT_EQ(big->progress(), "done");
}

TEST(AsyncJoy, SecondTriggerThrowsAndDoesNotRunAgain)
{
  CallbackLog log;
  auto joy = std::make_shared<AsyncJoy>(log.fn());
  joy->setError("boom");
  joy->endJob();
  EXPECT_EQ(log.runs, 1);
  EXPECT_EQ(log.err, "boom");
  try {
    // A direct second call has to throw instead of running the callback again. The attempt is
    // still counted, which is why done is 2 below.
    joy->runCallbacks();
    FAIL() << "no exception";
  } catch (std::logic_error const &e) {
    EXPECT_STREQ(e.what(), "Callback already triggered");
  }
  EXPECT_EQ(log.runs, 1);
  EXPECT_EQ(joy->done, 2);
  EXPECT_EQ(joy->progress(), "done");
}

TEST(AsyncJoy, EmptyCallbackRaisesBadFunctionCall)
{
  auto joy = std::make_shared<AsyncJoy>(std::function<void(std::string const &)>());
  // Calling an empty std::function throws bad_function_call, which comes out of endJob; the batch
  // counts as done all the same.
  EXPECT_THROW(joy->endJob(), std::bad_function_call);
  EXPECT_EQ(joy->progress(), "done");
}

TEST(AsyncJoy, CapturesAreReleasedRightAfterTheCallback)
{
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  bool sawToken = false;
  auto joy = std::make_shared<AsyncJoy>([token, &sawToken](std::string const &) { sawToken = *token == 7; });
  // From here the callback's capture is the only owner of the value, so watch expires exactly when
  // the callback is destroyed. It has to do so while joy itself is still alive.
  token.reset();
  EXPECT_FALSE(watch.expired());
  joy->endJob();
  EXPECT_TRUE(sawToken);
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(joy->callback);
}

TEST(AsyncJoy, DestroyedWithPendingJobsWarnsOnly)
{
  CallbackLog log;
  // The tracker is shared by all AsyncJoy objects, so the test compares against this starting
  // value and not against 0.
  int64_t live = AllocTrackingMixin<AsyncJoy>::tracker().live;
  testing::internal::CaptureStderr();
  {
    // Two jobs plus the creator's hold make 3, and one endJob leaves the 2 that the warning names.
    auto joy = std::make_shared<AsyncJoy>(log.fn());
    EXPECT_EQ(AllocTrackingMixin<AsyncJoy>::tracker().live, live + 1);
    joy->startJob();
    joy->startJob();
    joy->endJob();
  }
  {
    // A batch that ran to its end adds nothing to standard error, but accounts for the one run in
    // the log.
    auto finished = std::make_shared<AsyncJoy>(log.fn());
    finished->endJob();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "AsyncJoy: destructed with 2 pending threads\n");
  EXPECT_EQ(log.runs, 1);  // only the finished batch
  EXPECT_EQ(AllocTrackingMixin<AsyncJoy>::tracker().live, live);
}

TEST(AsyncJoy, LastJobThreadRunsTheCallbackWithoutLocks)
{
  CallbackLog log;
  bool mutexFree = false;
  std::shared_ptr<AsyncJoy> joy;
  std::string progressInside;
  auto fn = log.fn();
  // Captures joy by reference, because a copy of the pointer inside its own callback would make
  // the object own itself. The variable therefore has to stay in place until the threads are
  // joined.
  joy = std::make_shared<AsyncJoy>([&, fn](std::string const &e) {
    // Getting the lock shows that nobody holds the mutex while the callback runs, so a callback
    // may use the object again, as progress() does here.
    mutexFree = joy->mutex.try_lock();
    if (mutexFree) joy->mutex.unlock();
    progressInside = joy->progress();
    fn(e);
  });
  // Holds all jobs back until the state after the creator's release has been checked; without it
  // "1 / 4" would depend on timing.
  Signal gate;
  std::vector<std::thread> jobs;
  std::vector<std::thread::id> ids;
  for (int i = 0; i < 3; i++) {
    joy->startJob();
    jobs.emplace_back([joy, &gate, i] {
      gate.wait();
      joy->setError("job " + std::to_string(i));
      joy->endJob();
    });
    // Noted before the join, since a joined std::thread no longer reports its id.
    ids.push_back(jobs.back().get_id());
  }
  joy->endJob();  // the creator lets go before any job has ended
  EXPECT_EQ(log.runs, 0);
  EXPECT_EQ(joy->progress(), "1 / 4");
  gate.raise();
  for (auto &t : jobs) t.join();
  EXPECT_EQ(log.runs, 1);
  // Any of the three jobs may be the last to end, so the callback's thread only has to be one of
  // them.
  EXPECT_NE(std::find(ids.begin(), ids.end(), log.thread), ids.end());
  EXPECT_TRUE(mutexFree);
  EXPECT_EQ(progressInside, "done");
  joy->callback = nullptr;
  joy.reset();
}

TEST(AsyncJoy, CreatorRunsTheCallbackWhenItLetsGoLast)
{
  CallbackLog log;
  auto joy = std::make_shared<AsyncJoy>(log.fn());
  std::vector<std::thread> jobs;
  for (int i = 0; i < 4; i++) {
    joy->startJob();
    jobs.emplace_back([joy] { joy->endJob(); });
  }
  // Joining first makes sure that all four jobs have ended and only the creator's hold is open.
  for (auto &t : jobs) t.join();
  EXPECT_EQ(log.runs, 0);
  EXPECT_EQ(joy->progress(), "4 / 5");
  joy->endJob();
  EXPECT_EQ(log.runs, 1);
  EXPECT_EQ(log.thread, std::this_thread::get_id());
}

TEST(AsyncJoy, ExactlyOnceUnderRacingJobs)
{
  constexpr int kRounds = 150, kJobs = 8;
  for (int round = 0; round < kRounds; round++) {
    CallbackLog log;
    auto joy = std::make_shared<AsyncJoy>(log.fn());
    std::vector<std::thread> jobs;
    for (int i = 0; i < kJobs; i++) {
      joy->startJob();
      jobs.emplace_back([joy, i] {
        if (i % 2 == 0) joy->setError("e" + std::to_string(i));
        joy->endJob();
      });
    }
    // Races with the jobs on purpose: in one round the creator may end last, in another a job.
    joy->endJob();
    for (auto &t : jobs) t.join();
    ASSERT_EQ(log.runs, 1) << "round " << round;
    std::vector<std::string> parts;
    std::istringstream in(log.err);
    for (std::string line; std::getline(in, line);) parts.push_back(line);
    // The jobs set their errors in no fixed order, so the lines are sorted before comparing. Only
    // the even ones of the 8 jobs set one.
    std::sort(parts.begin(), parts.end());
    ASSERT_EQ(parts, (std::vector<std::string>{"e0", "e2", "e4", "e6"})) << "round " << round;
    EXPECT_EQ(joy->pending, 0);
    EXPECT_EQ(joy->started, kJobs + 1);
  }
}

// A held reservation taken on a thread of its own, released on demand.
struct HeldRsv {
  // The thread raises acquired once its reservation is granted and keeps that reservation until
  // release is raised.
  Signal acquired, release;
  std::thread thread;

  HeldRsv(ParEngine *e, size_t amount)
  {
    // The reservation is made on the new thread because its constructor may block; the test goes
    // on and looks at acquired to see whether it got in.
    thread = std::thread([this, e, amount] {
      ParEngineRsv r(e, amount);
      acquired.raise();
      release.wait();
    });
  }
  ~HeldRsv()
  {
    // The join ends only after the reservation was granted, so whatever blocks it must be let go
    // before this object is destroyed.
    release.raise();
    thread.join();
  }
};

// active and inUse, read under the engine's mutex.
std::pair<uint64_t, uint64_t> held(ParEngine &e)
{
  std::lock_guard<std::mutex> l(e.mutex);
  return {e.active, e.inUse};
}

TEST(ParEngine, ConstructionDefaults)
{
  // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 1.
  uint64_t hw = std::max(1u, std::thread::hardware_concurrency());
  struct Case {
    size_t maxThreads, budget;
    uint64_t wantThreads, wantBudget;
  } cases[] = {
      {0, 0, hw, 4000000000ULL},
      {3, 10, 3, 10},
      {1, 0, 1, 4000000000ULL},
      {0, 7, hw, 7},
  };
  for (auto &c : cases) {
    ParEngine e(c.maxThreads, c.budget);
    EXPECT_EQ(e.maxThreads, c.wantThreads);
    EXPECT_EQ(e.budget, c.wantBudget);
    EXPECT_EQ(e.active, 0u);
    EXPECT_EQ(e.inUse, 0u);
    EXPECT_FALSE(e.logSteps);
    EXPECT_TRUE(e.threads.empty());
  }
}

TEST(ParEngine, NullEngineReservationNeitherWaitsNorCounts)
{
  ParEngine e(1, 1);
  // Uses up both the one thread and the budget of 1, and the numbers must be the same after the
  // reservation without an engine.
  ParEngineRsv hold(&e, 1);
  {
    ParEngineRsv none(nullptr, 5);
    EXPECT_EQ(none.engine, nullptr);
    EXPECT_EQ(none.amount, 5u);
  }
  EXPECT_EQ(held(e), std::make_pair(uint64_t(1), uint64_t(1)));
}

TEST(ParEngine, ThirdReservationWaitsForARelease)
{
  ParEngine e(2, 0);
  // Kept in an optional so that reset() can release it in the middle of the test.
  std::optional<ParEngineRsv> first(std::in_place, &e, 1);
  ParEngineRsv second(&e, 1);
  {
    HeldRsv third(&e, 1);
    EXPECT_FALSE(third.acquired.waitFor(1, 50ms));
    EXPECT_EQ(held(e), std::make_pair(uint64_t(2), uint64_t(2)));
    first.reset();
    third.acquired.wait();
    // The third took over the slot of the first, so the totals are the same as before.
    EXPECT_EQ(held(e), std::make_pair(uint64_t(2), uint64_t(2)));
  }
  EXPECT_EQ(held(e), std::make_pair(uint64_t(1), uint64_t(1)));
}

TEST(ParEngine, OversizedCostRunsAloneAndBlocksEveryone)
{
  ParEngine e(4, 10);
  // 25 is over the budget of 10 but is let in because nothing else is held.
  std::optional<ParEngineRsv> big(std::in_place, &e, 25);
  EXPECT_EQ(held(e), std::make_pair(uint64_t(1), uint64_t(25)));
  {
    // Even cost 0 must wait here, as 25 + 0 is still over 10.
    HeldRsv free0(&e, 0), small(&e, 3);
    EXPECT_FALSE(free0.acquired.waitFor(1, 50ms));
    EXPECT_FALSE(small.acquired.waitFor(1, 1ms));
    big.reset();
    free0.acquired.wait();
    small.acquired.wait();
    EXPECT_EQ(held(e), std::make_pair(uint64_t(2), uint64_t(3)));
  }
  // With nothing else held, an oversized cost gets in again.
  ParEngineRsv again(&e, 25);
  EXPECT_EQ(held(e), std::make_pair(uint64_t(1), uint64_t(25)));
}

TEST(ParEngine, ZeroCostWaitsOnlyOnTheThreadLimit)
{
  {
    ParEngine e(3, 10);
    std::optional<ParEngineRsv> full(std::in_place, &e, 10);
    HeldRsv zero(&e, 0);
    zero.acquired.wait();  // the budget is exactly used up, and cost 0 still fits
    // 10 + 1 is over the budget, although one of the three thread slots is still free.
    HeldRsv one(&e, 1);
    EXPECT_FALSE(one.acquired.waitFor(1, 50ms));
    EXPECT_EQ(held(e), std::make_pair(uint64_t(2), uint64_t(10)));
    zero.release.raise();
    EXPECT_FALSE(one.acquired.waitFor(1, 20ms));  // a free thread slot does not help cost 1
    full.reset();
    one.acquired.wait();
  }
  {
    ParEngine e(1, 10);
    std::optional<ParEngineRsv> slot(std::in_place, &e, 0);
    HeldRsv zero(&e, 0);
    EXPECT_FALSE(zero.acquired.waitFor(1, 50ms));
    slot.reset();
    zero.acquired.wait();
  }
}

TEST(ParEngine, OneReleaseAdmitsEveryWaiterThatFits)
{
  ParEngine e(8, 10);
  std::optional<ParEngineRsv> big(std::in_place, &e, 10);
  {
    // Each waiter holds on until all three are in, so none may be left asleep after the release.
    Signal allIn;
    // Three waiters of cost 3 need 9 of 10, so all fit after the single release. Were only one
    // woken, allIn would never reach 3 and its wait would abort.
    std::vector<std::thread> jobs;
    for (int i = 0; i < 3; i++) {
      jobs.emplace_back([&] {
        ParEngineRsv r(&e, 3);
        allIn.raise();
        allIn.wait(3);
      });
    }
    EXPECT_FALSE(allIn.waitFor(1, 50ms));
    big.reset();
    for (auto &t : jobs) t.join();
    EXPECT_EQ(allIn.count, 3);
  }
}

TEST(ParEngine, HugeCostsDoNotWrapTheBudget)
{
  ParEngine e(4, 10);
  // With a 64-bit size_t, adding the waiter's 1 to this amount wraps to 0, which would look like
  // room in the budget.
  std::optional<ParEngineRsv> huge(std::in_place, &e, SIZE_MAX);
  HeldRsv one(&e, 1);
  EXPECT_FALSE(one.acquired.waitFor(1, 50ms));
  huge.reset();
  one.acquired.wait();
}

TEST(ParEngine, JobThreadsStayWithinTheThreadLimit)
{
  constexpr int kJobs = 12, kLimit = 3;
  ParEngine e(kLimit, 0);
  std::mutex m;
  std::condition_variable cv;
  int holders = 0, finished = 0, most = 0;
  bool stuck = false;
  for (int i = 0; i < kJobs; i++) {
    e.push(std::thread([&] {
      ParEngineRsv r(&e, 1);
      // Declared after the reservation and so unlocked before it is given back. As holders also
      // drops before that, it never counts a job whose slot is already free.
      std::unique_lock<std::mutex> l(m);
      most = std::max(most, ++holders);
      cv.notify_all();
      // Holds until the limit is reached (or fewer jobs are left), so the limit is surely tried.
      if (!cv.wait_for(l, kDeadline, [&] { return holders >= std::min(kLimit, kJobs - finished); })) stuck = true;
      holders--;
      finished++;
      cv.notify_all();
    }));
  }
  EXPECT_EQ(e.threads.size(), size_t(kJobs));
  e.finish();
  EXPECT_TRUE(e.threads.empty());
  EXPECT_FALSE(stuck);
  EXPECT_EQ(finished, kJobs);
  EXPECT_EQ(most, kLimit);
  EXPECT_EQ(held(e), std::make_pair(uint64_t(0), uint64_t(0)));
}

TEST(ParEngine, JobThreadsStayWithinTheBudget)
{
  constexpr uint64_t kBudget = 10;
  // The 12 is over the budget of 10, so that job may run only while no other holds a reservation.
  size_t const costs[] = {1, 2, 3, 4, 5, 6, 7, 3, 4, 12, 2, 9, 5, 5, 1, 8};
  std::mutex m;
  uint64_t sum = 0, mostSum = 0;
  int holders = 0, finished = 0;
  std::vector<std::string> violations;
  {
    // Lives in an inner scope, so its destructor has joined the jobs before the variables they
    // write are read.
    ParEngine e(8, kBudget);
    for (int round = 0; round < 4; round++) {
      for (size_t cost : costs) {
        e.push(std::thread([&, cost] {
          ParEngineRsv r(&e, cost);
          {
            std::lock_guard<std::mutex> l(m);
            holders++;
            sum += cost;
            mostSum = std::max(mostSum, sum);
            if (holders > 8) violations.push_back("threads " + std::to_string(holders));
            // Going over the budget is allowed to a single holder only, the oversized job.
            if (sum > kBudget && holders > 1) violations.push_back("cost " + std::to_string(sum));
          }
          // Keeps the reservation for a while without the lock, giving other jobs the chance to
          // overlap with it.
          for (int k = 0; k < 200; k++) std::this_thread::yield();
          std::lock_guard<std::mutex> l(m);
          holders--;
          sum -= cost;
          finished++;
        }));
      }
    }
  }  // the destructor joins every job
  EXPECT_EQ(finished, 4 * int(std::size(costs)));
  // front() is evaluated only when the check fails, that is when the list has an entry.
  EXPECT_TRUE(violations.empty()) << violations.front();
  EXPECT_GE(mostSum, 12u);  // the oversized job did run
}

// Sends standard error into a pipe for as long as it lives.
struct StderrPipe {
  int fds[2] = {-1, -1};
  // The real standard error while it is redirected; -1 once restored, which makes further calls of
  // restore() do nothing.
  int saved = -1;
  std::string got;

  StderrPipe()
  {
    fflush(stderr);
    if (pipe(fds) != 0) abort();
    saved = dup(2);
    dup2(fds[1], 2);
  }
  ~StderrPipe() { restore(); }
  void restore()
  {
    if (saved < 0) return;
    // Flushed before the switch, so that buffered text still goes into the pipe.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    // Together with the dup2 above this closes the write ends held here, without which the read
    // loop in drain() would never see the end of the pipe.
    close(fds[1]);
    saved = -1;
  }
  // Reads until `text` has appeared; aborts after the deadline.
  void readUntil(std::string const &text)
  {
    auto end = std::chrono::steady_clock::now() + kDeadline;
    // Searches all text gathered so far, so a line split over two reads is found and one read
    // earlier returns at once.
    while (got.find(text) == std::string::npos) {
      pollfd p{fds[0], POLLIN, 0};
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0 || poll(&p, 1, left) <= 0) {
        // Restored first so that the message reaches the real standard error and not the pipe.
        restore();
        fprintf(stderr, "deadline passed waiting for [%s], got [%s]\n", text.c_str(), got.c_str());
        abort();
      }
      char buf[512];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) abort();
      got.append(buf, size_t(n));
    }
  }
  // Everything written until now, after restoring standard error.
  std::string drain()
  {
    restore();
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    close(fds[0]);
    return got;
  }
};

TEST(ParEngine, LoggedSteps)
{
  std::string text;
  {
    StderrPipe err;
    {
      ParEngine e(1, 10);
      e.logSteps = true;
      std::optional<ParEngineRsv> first(std::in_place, &e, 5);
      Signal go;
      e.push(std::thread([&] {
        // Holds the job until push has returned, so that "start" is logged before its wait line.
        go.wait();
        ParEngineRsv r(&e, 7);
      }));
      go.raise();
      // The job is now known to be blocked: 1 + 1 is over the limit of 1, and 5 + 7 = 12 over the
      // budget of 10. Releasing earlier could let it in without a wait line.
      err.readUntil("ParEngine: wait (1 + 1 > 1 || 5 + 7 > 10)\n");
      first.reset();
      err.readUntil("ParEngine: Release 7\n");  // "join" is printed before the join
      // Joins here because go is declared after the engine and would be destroyed before the
      // engine's destructor could join the job using it.
      e.finish();
    }
    text = err.drain();
  }
  // A spurious wake-up may repeat the wait line; drop repeats.
  std::string wait = "ParEngine: wait (1 + 1 > 1 || 5 + 7 > 10)\n";
  while (text.find(wait + wait) != std::string::npos) text.erase(text.find(wait + wait), wait.size());
  EXPECT_EQ(text, "ParEngine: Allocate 5\n"
                  "ParEngine: start\n" +
                      wait +
                      "ParEngine: Release 5\n"
                      "ParEngine: Allocate 7\n"
                      "ParEngine: Release 7\n"
                      "ParEngine: join\n");
}

TEST(ParEngine, DestructorJoinsEveryThread)
{
  // One int for each job, so the threads write separate elements and need no lock.
  std::vector<int> ran(5, 0);
  {
    ParEngine e(2, 0);
    for (int i = 0; i < 5; i++) {
      e.push(std::thread([&e, &ran, i] {
        ParEngineRsv r(&e, 1);
        ran[i] = 1;
      }));
    }
    // Calling join on such an empty std::thread would throw, so the destructor has to leave it
    // out.
    e.push(std::thread());  // a thread with nothing to join is skipped
  }
  EXPECT_EQ(ran, std::vector<int>(5, 1));
}

}  // namespace
