#!/usr/bin/python3
"""References of the element functions, one request a line on stdin: an operation name and its
arguments as float32 bit patterns in hex. Exact operations answer with the float32 result's bits
(two for complex results), computed by numpy in float32; the C library's functions answer with a
double-precision reference computed by mpmath at 113 bits and rounded to double."""
import math
import sys
from fractions import Fraction

import mpmath
import numpy as np

mpmath.mp.prec = 113
f32 = np.float32


def from_hex(h):
    return np.array([int(h, 16)], dtype=np.uint32).view(np.float32)[0]


def to_hex(x):
    return '%08x' % int(np.array([x], dtype=np.float32).view(np.uint32)[0])


def nearest_f32(q):
    """The float32 nearest the exact rational q, ties to even (inf beyond the largest float)."""
    first = f32(float(q))
    if not np.isfinite(first):
        return first
    cands = [c for c in (np.nextafter(first, f32(-np.inf)), first, np.nextafter(first, f32(np.inf))) if np.isfinite(c)]
    return min(cands, key=lambda c: (abs(Fraction(float(c)) - q), int(np.array([c]).view(np.uint32)[0]) & 1))


def fma32(a, b, c):
    """a * b + c rounded once. Infinities and NaNs round nothing, so the unfused form gives the same."""
    if not (np.isfinite(a) and np.isfinite(b) and np.isfinite(c)):
        return f32(a) * f32(b) + f32(c)
    q = Fraction(float(a)) * Fraction(float(b)) + Fraction(float(c))
    if q == 0:
        # An exact zero: -0 only when the product and the addend are both -0.
        return f32(f32(a) * f32(b) + f32(c))
    return nearest_f32(q)


def nan_first(a, b, pick):
    if np.isnan(a):
        return a
    if np.isnan(b):
        return b
    return pick(a, b)


EXACT = {
    'abs': lambda x: np.abs(x),
    'sign': lambda x: np.copysign(f32(1), x),
    'floor': lambda x: np.floor(x),
    'ceil': lambda x: np.ceil(x),
    'fract': lambda x: x - np.floor(x),
    'max': lambda a, b: nan_first(a, b, lambda a, b: b if a < b else a),
    'min': lambda a, b: nan_first(a, b, lambda a, b: b if b < a else a),
    'clamp': lambda x, lo, hi: lo if x < lo else hi if hi < x else x,
    'relu': lambda x: f32(0) if x < 0 else x,
    'lerp': lambda a, b, t: fma32(t, b - a, a),
    'real': lambda x: x,
    'imag': lambda x: x * f32(0),
    'conj': lambda x: (x, f32(0)),
    'real_cf': lambda re, im: re,
    'imag_cf': lambda re, im: im,
    'conj_cf': lambda re, im: (re, -im),
}


def mp_of(x):
    x = float(x)
    if np.isnan(x):
        return None
    return mpmath.mpf(x)


def mp_call(fn):
    def call(*xs):
        ms = [mp_of(x) for x in xs]
        if any(m is None for m in ms):
            return float('nan')
        try:
            r = fn(*ms)
        except (ValueError, ZeroDivisionError):
            return float('nan')
        if isinstance(r, mpmath.mpc):
            return float('nan') if r.imag != 0 else float(r.real)
        return float(r)
    return call


def log_of(base):
    def f(x):
        if x == 0:
            return -mpmath.inf
        if x < 0:
            return mpmath.nan
        return mpmath.log(x) if base is None else mpmath.log10(x)
    return f


LIBM = {
    'sin': mp_call(mpmath.sin),
    'cos': mp_call(mpmath.cos),
    'tan': mp_call(mpmath.tan),
    'sinh': mp_call(mpmath.sinh),
    'cosh': mp_call(mpmath.cosh),
    'tanh': mp_call(mpmath.tanh),
    'exp': mp_call(mpmath.exp),
    'log': mp_call(log_of(None)),
    'log10': mp_call(log_of(10)),
    # mpmath has no signed zero: the result takes the sign of y, as IEEE atan2 does.
    'atan2': lambda y, x: math.copysign(abs(mp_call(mpmath.atan2)(abs(y), x)), y) if not np.isnan(y) else float('nan'),
}


def answer(line):
    parts = line.split()
    op, args = parts[0], [from_hex(h) for h in parts[1:]]
    with np.errstate(all='ignore'):
        if op in EXACT:
            r = EXACT[op](*args)
            rs = r if isinstance(r, tuple) else (r,)
            return ' '.join(to_hex(f32(v)) for v in rs)
        if op in LIBM:
            return repr(LIBM[op](*args))
    raise SystemExit('unknown operation ' + op)


def main():
    out = [answer(line) for line in sys.stdin.read().split('\n') if line.strip()]
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
