#pragma once
// Type casts: values built from components, empty values and pass-through.
#include <array>
#include <complex>
#include <string>

#include "values/type_tag.h"
#include "ops/complex_elem.h"

// mat2 of a complex z = x + iy in storage order: x, y, -y, x (only the sign bit of y flips).
std::array<float, 4> mat2FromComplex(Cf z);
// The usage text of a cast to t; typeUndef stands for no node.
std::string typecastUsage(TypeTag t, bool haveNode = true);
