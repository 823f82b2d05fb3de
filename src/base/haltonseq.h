#pragma once
// Quasi-random rows: Halton radical inverses and the R2 additive recurrence.
#include <cstddef>
#include <cstdint>
#include <vector>

// The bases of the Halton axes: the odd primes 3 to 199, axis k using entry k.
extern std::vector<uint32_t> const haltonAxes;

// The radical inverse of i in base b, in [0, 1); throws std::invalid_argument for b below 2.
double unipolarHaltonAxis(uint32_t i, uint32_t b);
// The radical inverse of i in base b with digits mapped to 0, -1, +1, -2, +2, ...; in (-1, 1) for odd b.
double bipolarHaltonAxis(uint32_t i, uint32_t b);
// Row i of n unipolar Halton axes; throws std::out_of_range beyond the base table.
std::vector<double> unipolarHaltonRow(uint32_t i, size_t n);
// Row i of n bipolar Halton axes; throws std::out_of_range beyond the base table.
std::vector<double> bipolarHaltonRow(uint32_t i, size_t n);
// n standard normal values from the Halton axes of index i + 1 (Box-Muller on pairs of axes);
// throws std::out_of_range when the pairs need more bases than the table holds.
std::vector<double> gaussianHaltonRow(uint32_t i, size_t n);

// The generalised golden ratio of dimension d: the positive root of x^(d+1) = x + 1 (NaN for d = 0).
double r2Gamma(uint32_t d);
// The d R2 constants: (1 / r2Gamma(d))^(k+1) modulo 1.
std::vector<double> r2Factors(uint32_t d);
// Row i of the R2 sequence in dimension d, values in [0, 1).
std::vector<double> unipolarR2Row(uint32_t i, uint32_t d);
// Row i of the R2 sequence in dimension d mapped to (-1, 1).
std::vector<double> bipolarR2Row(uint32_t i, uint32_t d);
// n standard normal values from R2 row i of dimension n rounded up to even.
std::vector<double> gaussianR2Row(uint32_t i, size_t n);
