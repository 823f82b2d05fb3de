// Under AddressSanitizer: the leak check runs when the last test has ended, not at exit. At exit,
// threads that the tests' libraries start (the GL driver's, the thread pools') may still be
// ending while LeakSanitizer's tracer stops the process to scan it, and the tracer then crashes
// ("Tracer caught signal 11"). So the check waits until the process's threads have stayed the same
// for a while (threads that end have ended), then runs. A failed check ends the program with
// LeakSanitizer's status.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace {

std::set<std::string> threadIds()
{
  std::set<std::string> ids;
  std::error_code ec;
  for (auto const &e : std::filesystem::directory_iterator("/proc/self/task", ec)) ids.insert(e.path().filename());
  return ids;
}

struct LeakCheck : testing::Environment {
  void TearDown() override
  {
    using namespace std::chrono;
    auto const start = steady_clock::now(), giveUp = start + seconds(5);
    auto ids = threadIds();
    auto since = start;
    while (steady_clock::now() < giveUp && steady_clock::now() - since < milliseconds(300)) {
      std::this_thread::sleep_for(milliseconds(20));
      auto now = threadIds();
      if (now != ids) {
        ids = now;
        since = steady_clock::now();
      }
    }
    __lsan_do_leak_check();
  }
};

[[maybe_unused]] testing::Environment *const leakCheck = testing::AddGlobalTestEnvironment(new LeakCheck);

} // namespace
