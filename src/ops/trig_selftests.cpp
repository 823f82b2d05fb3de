// The built-in self-tests of the trigonometric operations, registered at start-up in this order.
#include "compiler/def_test.h"

namespace {

// Left of ~~~ stands the formula, right of it the expected value. The match has to be approximate,
// since pi is rounded and sin(pi) does not come out as exactly 0. y covers a scalar, z a vector
// literal.
DefTestInstance sinTest("sin at src/emit_ops_trig:24",
                        "\ny = sin(0.5pi) ~~~ 1\nz = sin([0.5pi, 0, -0.5pi, pi]) ~~~ [1, 0, -1, 0]\n");
DefTestInstance cosTest("cos at src/emit_ops_trig:47", "\ny = cos(pi) ~~~ -1\n");
DefTestInstance tanTest("tan at src/emit_ops_trig:68", "\ny = tan(0.25pi) ~~~ 1\n");
DefTestInstance sinhTest("sinh at src/emit_ops_trig:92",
                         "\ny = sinh(0) ~~~ 0\nz = sinh([0,1,2]) ~~~ [0, 1.1752012, 3.62686041]\n");
DefTestInstance coshTest("cosh at src/emit_ops_trig:115",
                         "\ny = cosh(0) ~~~ 1\nz = cosh([0,1,2]) ~~~ [1, 1.54308, 3.762195]\n");
DefTestInstance tanhTest("tanh at src/emit_ops_trig:137",
                         "\ny = tanh(0) ~~~ 0\nz = tanh([0,1,2]) ~~~ [0, 0.761594, 0.964027]\n");
DefTestInstance atan2Test("atan2 at src/emit_ops_trig:187", "\nx = atan2(1, 1) ~~~ 0.25pi\n");
// At theta = pi/4 the entries are 1, e^(i pi/4), its conjugate and e^(i pi/2) = i. Four entries
// end on a harmonic without its conjugate, which exercises the bounds test in setFourierBasis.
DefTestInstance fourierTest("fourierbasis at src/emit_ops_trig:224",
                            "\nx = cvec4.fourierbasis(0.25pi) ~~~ [1+0im, 0.707+0.707im, 0.707+-0.707im, 0+1im]\n");

} // namespace
