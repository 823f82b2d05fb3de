/*
 * Simulates a device whose position lives in pos: txActuators integrates the commanded force into
 * it and rxSensors publishes the result.
 */
#include "env/test_api.h"

#include "base/hash.h"

namespace {

ApiRegister testRegister("test", [](CompiledSheet *compiled, ApiSpec const &spec) -> std::shared_ptr<SheetApi> {
  return std::make_shared<TestApi>(compiled, spec);
});

} // namespace

TestApi::TestApi(CompiledSheet *compiled_, ApiSpec const &spec) : SheetApi(compiled_, spec, "test.1")
{
  recordsLive = true;
}

TestApi::~TestApi() = default;

void TestApi::txActuators(CellVals *values, LiveRobotState &)
{
  float f = forceRef.at(values);
  // A force of 2 adds 0.2 before noise.
  pos = pos + (0.1f * f + float(0.05 * frandom_normal()));
}

void TestApi::rxSensors(LiveRobotState &)
{
  setLiveF(posRef, pos);
}
