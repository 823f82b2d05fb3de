#pragma once
// The product operator `*`: its type rule, emitter over the forms in order, usage text and the
// kernels of the scalar, fixed-size and run-time sized forms, defined in mul.cpp. The parameter
// path is in mul_param.h, the transforms of drawings and frames in mul_transform.h.
