#pragma once
// How much of the calling thread's stack is left, for recursive walks that must stop before it runs out.
#include <cstddef>

// True when less than a quarter of the calling thread's stack (at least 256 KiB) lies below the
// caller's frame. Recursive walks over user-made trees stop there with an error instead of crashing;
// the bound is in bytes, so it holds in every build, sanitizers and their larger frames included.
bool stackNearlyFull();
