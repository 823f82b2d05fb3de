#pragma once
// What the API window shows of a slot.
#include "api/api.h"

// The mark of a slot's direction: "." none, ">" sensor or monitor, "<" actuator, "?" otherwise.
char const *apiDirectionLabel(ApiDirection d);

struct Sheet;

// Every API of the compiled sheet: its slots, sensors left, others right, missing cells marked.
void drawApiWindowContents(Sheet const *sheet);
