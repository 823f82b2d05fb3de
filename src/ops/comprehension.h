#pragma once
// Vector comprehensions [expr for i in range]: type rule, emitter, usage text and kernels, defined in
// comprehension.cpp. The body is emitted once per element of a constant range.
