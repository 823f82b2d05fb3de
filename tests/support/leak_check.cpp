// Under AddressSanitizer: the leak check runs when the last test has ended, not at exit. At exit,
// threads that the tests' libraries start (the GL driver's, the thread pools') may still be
// ending while LeakSanitizer's tracer stops the process to scan it, and the tracer then crashes
// ("Tracer caught signal 11"). A failed check ends the program with LeakSanitizer's status.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

namespace {

struct LeakCheck : testing::Environment {
  void TearDown() override { __lsan_do_leak_check(); }
};

[[maybe_unused]] testing::Environment *const leakCheck = testing::AddGlobalTestEnvironment(new LeakCheck);

} // namespace
