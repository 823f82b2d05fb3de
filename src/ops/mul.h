#pragma once
// The product operator `*`: its type rule, emitter over the forms in order and usage text, defined
// in mul.cpp. The kernels of the scalar, fixed-size and run-time sized forms are in the files
// mul_rows.h names, the parameter path in mul_param.h, the transforms of drawings and frames in
// mul_transform.h.
