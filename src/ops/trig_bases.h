#pragma once
// Fourier and Chebyshev bases of one number, filled one vector at a time.
#include <complex>
#include <span>

#include "compiler/sig_table.h"
#include "ops/complex_elem.h"

// v = 1, e^(i theta), e^(-i theta), e^(2i theta), e^(-2i theta), ...: each harmonic from its own
// cosine and sine of k * theta.
void setFourierBasis(std::span<Cf> v, float theta);
// v = T0(x), T1(x), ...: the Chebyshev polynomials of the first kind, Tj = 2x T(j-1) - T(j-2) fused.
void setChebBasis(std::span<float> v, float x);

// The one signature row (F) of each, with the carried type as the result (vector or matrix of the
// right kind): the first `rows` entries of each active lane hold the basis, the rest of the lane and
// inactive lanes zeros.
SigRow fourierBasisRow(TypeTag carried);
SigRow chebBasisRow(TypeTag carried);
