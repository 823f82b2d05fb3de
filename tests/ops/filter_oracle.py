# Reference outputs of the low-pass filters: scipy.signal.lfilter and lfiltic re-implemented in numpy
# (scipy cannot be installed here), in double precision. A first step passes its input through; the
# steps after it run the difference equation with every past input and output equal to that input.
# Reads lines "lp1 period dt a x..." or "lp2 period q dt b0 b1 b2 a1 a2 x...", the coefficients being
# those the code under test uses (normalised by a0). Prints per line two lines: the coefficients by the
# formula in double precision, then the outputs of the difference equation with the given coefficients.
import sys

import numpy as np


def lfilter(b, a, x, zi):
    """Transposed direct form II, as scipy.signal.lfilter with initial state zi."""
    b = np.asarray(b, dtype=np.float64) / a[0]
    a = np.asarray(a, dtype=np.float64) / a[0]
    k = max(len(a), len(b))
    b = np.pad(b, (0, k - len(b)))
    a = np.pad(a, (0, k - len(a)))
    z = np.array(zi, dtype=np.float64)
    y = np.empty(len(x))
    for n, xn in enumerate(x):
        yn = b[0] * xn + (z[0] if k > 1 else 0.0)
        for i in range(k - 2):
            z[i] = b[i + 1] * xn - a[i + 1] * yn + z[i + 1]
        if k > 1:
            z[k - 2] = b[k - 1] * xn - a[k - 1] * yn
        y[n] = yn
    return y


def lfiltic(b, a, y_past, x_past):
    """The state that continues a filter whose last outputs were y_past and inputs x_past (newest first)."""
    b = np.asarray(b, dtype=np.float64) / a[0]
    a = np.asarray(a, dtype=np.float64) / a[0]
    k = max(len(a), len(b)) - 1
    zi = np.zeros(k)
    for m in range(k):
        for i in range(m + 1, len(b)):
            zi[m] += b[i] * x_past[i - m - 1]
        for i in range(m + 1, len(a)):
            zi[m] -= a[i] * y_past[i - m - 1]
    return zi


def run(b, a, x):
    x = np.asarray(x, dtype=np.float64)
    rest = lfilter(b, a, x[1:], lfiltic(b, a, [x[0]] * 2, [x[0]] * 2))
    return np.concatenate(([x[0]], rest))


for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    if f[0] == "lp1":
        period, dt, given = float(f[1]), float(f[2]), float(f[3])
        x = [float(v) for v in f[4:]]
        d = max(dt, 1e-5)
        p = period if period >= 0 else 0.0
        coefs = [d / (p + d)]
        y = run([given], [1.0, -(1.0 - given)], x)
    elif f[0] == "lp2":
        period, q, dt = float(f[1]), float(f[2]), float(f[3])
        b0, b1, b2, a1, a2 = (float(v) for v in f[4:9])
        x = [float(v) for v in f[9:]]
        w0 = dt / max(period, dt)
        alpha = np.sin(w0) / (2 * q) if q > 0.01 else np.sin(w0) / 0.02
        c = np.cos(w0)
        a0 = 1 + alpha
        coefs = [(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0]
        y = run([b0, b1, b2], [1.0, a1, a2], x)
    else:
        raise SystemExit("unknown filter " + f[0])
    print(" ".join(repr(float(v)) for v in coefs))
    print(" ".join(repr(float(v)) for v in y))
