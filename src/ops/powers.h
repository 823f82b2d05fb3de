#pragma once
// Square roots, squares, cube roots, cubes, powers and the polynomial basis.
#include <span>

#include "compiler/sig_table.h"
#include "ops/kernel_shapes.h"

namespace powers {


// The principal square root of z, element-wise form: an infinite imaginary part gives (+inf, b), a NaN in
// either part (otherwise) gives NaN in both, and for a negative real part the imaginary part takes b's sign bit.
Cf sqrtCf(Cf z);
// The scalar form used by the gradient: b's sign taken from b < 0 (a zero of either sign counts as
// positive), NaN not spread from one part to the other.
Cf sqrtCfScalar(Cf z);
// exp(a + ib): a zero b keeps its sign; a = -inf with b infinite or NaN gives (+0, +0); a = +inf with b
// infinite or NaN gives (+inf, NaN).
Cf expCf(Cf z);
// (ln |z|, atan2(b, a)), the principal branch.
Cf logCf(Cf z);
// z^w = exp(w x log z) with the library's complex product.
Cf powCf(Cf z, Cf w);

} // namespace powers

// Writes 1, x, x^2, ... into v by running products (element k is element k-1 times x); v holds at least one
// element.
void setPolyBasis(std::span<float> v, float x);

// The rows of .^ in the order its emitter tries them; its type rule is their match.
std::span<SigRow const> comppowSigRows();
