#pragma once
// The colour pair lives below the drawing layer so that headless programs share it.
#include "base/color_pair.h"
