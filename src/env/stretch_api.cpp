/*
 * Ties the API to its "stretch.1" tag; commands are discarded and the live record stays untouched.
 */
#include "env/stretch_api.h"

HelloStretchApi::HelloStretchApi(CompiledSheet *compiled_, ApiSpec const &spec)
    : SheetApi(compiled_, spec, "stretch.1")
{
}

HelloStretchApi::~HelloStretchApi() = default;

void HelloStretchApi::txActuators(CellVals *, LiveRobotState &) {}

void HelloStretchApi::rxSensors(LiveRobotState &) {}
