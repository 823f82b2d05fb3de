# Independent reference for the gradient of the complex element-wise quotient, bit for bit in single
# precision: element pairs by the scaled quotient with fused numerators and fused products, the last
# element of an odd count by the library quotient with plain products. Fused multiply-adds are formed
# exactly with rationals and rounded once to float32 by hand (numpy has no fma).
# Input: one block per line group: the hex bits of gr, a and b (complex elements as real, imaginary
# pairs), one line each. Output per block: the hex bits of ga and gb after adding into zeros.
import sys
from fractions import Fraction

import numpy as np

f32 = np.float32


def round32(x):
    """x (a Fraction) rounded to the nearest float32, ties to even."""
    c = f32(float(x))
    best = c
    for n in (np.nextafter(c, f32(-np.inf)), np.nextafter(c, f32(np.inf))):
        dn, db = abs(Fraction(float(n)) - x), abs(Fraction(float(best)) - x)
        if dn < db or (dn == db and (n.view(np.uint32) & 1) == 0):
            best = n
    return best


def fma(a, b, c):
    return round32(Fraction(float(a)) * Fraction(float(b)) + Fraction(float(c)))


def mul_fused(x, y):
    return (fma(-x[1], y[1], x[0] * y[0]), fma(x[1], y[0], x[0] * y[1]))


def mul_plain(x, y):
    return (x[0] * y[0] - x[1] * y[1], x[0] * y[1] + x[1] * y[0])


def scaled(z, w):
    m = max(abs(w[0]), abs(w[1]))
    sr, si = w[0] / m, w[1] / m
    d = sr * sr + si * si
    nr = fma(z[1], si, z[0] * sr)
    ni = fma(z[1], sr, -(z[0] * si))
    return ((nr / d) / m, (ni / d) / m)


def library(z, w):
    a, b, c, d = (np.float64(v) for v in (z[0], z[1], w[0], w[1]))
    den = c * c + d * d
    return (f32((a * c + b * d) / den), f32((b * c - a * d) / den))


def floats(line):
    return np.array([int(w, 16) for w in line.split()], dtype=np.uint32).view(np.float32)


def hexline(v):
    return " ".join("%08x" % int(x) for x in np.array(v, dtype=np.float32).view(np.uint32))


lines = [l for l in sys.stdin.read().splitlines() if l.strip()]
with np.errstate(all="ignore"):
    for i in range(0, len(lines), 3):
        gr, a, b = (floats(lines[i + j]) for j in range(3))
        n = len(gr) // 2
        ga, gb = [], []
        for k in range(n):
            g, x, y = (gr[2 * k], gr[2 * k + 1]), (a[2 * k], a[2 * k + 1]), (b[2 * k], b[2 * k + 1])
            if n % 2 == 1 and k == n - 1:
                qa = library(g, y)
                qb = library(mul_plain(g, x), mul_plain(y, y))
            else:
                qa = scaled(g, y)
                qb = scaled(mul_fused(g, x), mul_fused(y, y))
            ga += [f32(0) + qa[0], f32(0) + qa[1]]
            gb += [f32(0) - qb[0], f32(0) - qb[1]]
        print(hexline(ga) + " | " + hexline(gb))
