// Under AddressSanitizer: the leak check runs when the last test has ended, before the static
// destructors of the program and its libraries. A failed check ends the program with
// LeakSanitizer's status.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

namespace {

struct LeakCheck : testing::Environment {
  void TearDown() override { __lsan_do_leak_check(); }
};

[[maybe_unused]] testing::Environment *const leakCheck = testing::AddGlobalTestEnvironment(new LeakCheck);

} // namespace
