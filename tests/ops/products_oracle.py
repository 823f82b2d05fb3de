# Oracle for products: reads one request per line, prints the flattened column-major result.
#   matmul AR AC BC ACPLX BCPLX <A floats> <B floats>   A @ B
#   vdot N <a floats> <b floats>                         np.vdot on complex vectors
#   dot N <a floats> <b floats>                          np.dot on real vectors
# Complex elements come and go as (real, imaginary) float pairs.
import sys
import numpy as np


def take(vals, pos, rows, cols, cplx):
    n = rows * cols * (2 if cplx else 1)
    a = np.array(vals[pos:pos + n], dtype=np.float32)
    if cplx:
        a = a[0::2] + 1j * a[1::2]
        a = a.astype(np.complex64)
    return a.reshape((rows, cols), order='F'), pos + n


def emit(r):
    r = np.asarray(r).reshape(-1, order='F')
    out = []
    for x in r:
        if np.iscomplexobj(r):
            out += [x.real, x.imag]
        else:
            out.append(x)
    print(' '.join(repr(float(v)) for v in out))


for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    if f[0] == 'matmul':
        ar, ac, bc, acx, bcx = map(int, f[1:6])
        vals = [float(v) for v in f[6:]]
        a, p = take(vals, 0, ar, ac, acx)
        b, p = take(vals, p, ac, bc, bcx)
        emit(a @ b)
    elif f[0] in ('vdot', 'dot'):
        n = int(f[1])
        vals = [float(v) for v in f[2:]]
        cx = f[0] == 'vdot'
        a, p = take(vals, 0, n, 1, cx)
        b, p = take(vals, p, n, 1, cx)
        emit(np.array([np.vdot(a[:, 0], b[:, 0]) if cx else np.dot(a[:, 0], b[:, 0])]))
    else:
        sys.exit('unknown request ' + f[0])
