#pragma once
// The steps of the time scale.
#include <cstdint>

// The next time scale down and up: 1, 2, 5, 10, 20, 50, ...; down stops at 1, up at 1000000.
int32_t timeScaleDown(int32_t magnify);
int32_t timeScaleUp(int32_t magnify);
