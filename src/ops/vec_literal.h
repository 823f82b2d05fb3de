#pragma once
// Vector and matrix literals in square brackets: type rule, emitter, usage text and kernels, defined in
// vec_literal.cpp, and the per-element copy kernels that comprehensions share.
#include <cstdint>

struct CompileState;
struct ValSuite;

// Appends the kernel that copies element e (a scalar, string or column) into slot `index` of the
// result r on every lane, and, when grad is set, the kernel that passes that slot's gradient back.
void emitElementCopy(CompileState &st, ValSuite const &r, ValSuite const &e, uint32_t index, bool grad);
