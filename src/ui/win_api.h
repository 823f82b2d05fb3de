#pragma once
// What the API window shows of a slot.
#include "api/api.h"

// The mark of a slot's direction: "." none, ">" sensor or monitor, "<" actuator, "?" otherwise.
char const *apiDirectionLabel(ApiDirection d);
