# Independent reference for seeded draws: std::seed_seq and MT19937-64 written out from their published
# definitions, float rounding done exactly with rationals, logf taken from the C library.
# Reads lines "first second count" on stdin; prints "uniform-bits normal-bits..." per line.
import ctypes
import sys
from fractions import Fraction

import numpy as np

M32 = (1 << 32) - 1
M64 = (1 << 64) - 1


def seed_seq_generate(words, n):
    v = [w & M32 for w in words]
    s = len(v)
    b = [0x8B8B8B8B] * n
    t = 11 if n >= 623 else 7 if n >= 68 else 5 if n >= 39 else 3 if n >= 7 else (n - 1) // 2
    p = (n - t) // 2
    q = p + t
    m = max(s + 1, n)
    T = lambda x: x ^ (x >> 27)
    for k in range(m):
        r1 = (1664525 * T(b[k % n] ^ b[(k + p) % n] ^ b[(k - 1) % n])) & M32
        if k == 0:
            r2 = r1 + s
        elif k <= s:
            r2 = r1 + k % n + v[k - 1]
        else:
            r2 = r1 + k % n
        r2 &= M32
        b[(k + p) % n] = (b[(k + p) % n] + r1) & M32
        b[(k + q) % n] = (b[(k + q) % n] + r2) & M32
        b[k % n] = r2
    for k in range(m, m + n):
        r3 = (1566083941 * T((b[k % n] + b[(k + p) % n] + b[(k - 1) % n]) & M32)) & M32
        r4 = (r3 - k % n) & M32
        b[(k + p) % n] ^= r3
        b[(k + q) % n] ^= r4
        b[k % n] = r4
    return b


class MT64:
    N, MM, A = 312, 156, 0xB5026F5AA96619E9
    LOWER = (1 << 31) - 1
    UPPER = M64 & ~LOWER

    def __init__(self, state):
        self.mt = state
        self.i = self.N

    @classmethod
    def from_words(cls, words):
        a = seed_seq_generate(words, 2 * cls.N)
        x = [a[2 * i] | (a[2 * i + 1] << 32) for i in range(cls.N)]
        if (x[0] & cls.UPPER) == 0 and all(w == 0 for w in x[1:]):
            x[0] = 1 << 63
        return cls(x)

    @classmethod
    def from_int(cls, seed):
        x = [seed & M64]
        for i in range(1, cls.N):
            x.append((6364136223846793005 * (x[-1] ^ (x[-1] >> 62)) + i) & M64)
        return cls(x)

    def twist(self):
        mt = self.mt
        for i in range(self.N):
            y = (mt[i] & self.UPPER) | (mt[(i + 1) % self.N] & self.LOWER)
            mt[i] = mt[(i + self.MM) % self.N] ^ (y >> 1) ^ (self.A if y & 1 else 0)
        self.i = 0

    def __call__(self):
        if self.i >= self.N:
            self.twist()
        y = self.mt[self.i]
        self.i += 1
        y ^= (y >> 29) & 0x5555555555555555
        y ^= (y << 17) & 0x71D67FFFEDA60000 & M64
        y ^= (y << 37) & 0xFFF7EEE000000000 & M64
        y ^= y >> 43
        return y


def f32(x):
    """The float nearest to the rational x, ties to even (normal range only)."""
    x = Fraction(x)
    if x == 0:
        return Fraction(0)
    sign = -1 if x < 0 else 1
    a = abs(x)
    e = a.numerator.bit_length() - a.denominator.bit_length() - 24
    while a / Fraction(2) ** e >= 1 << 24:
        e += 1
    while a / Fraction(2) ** e < 1 << 23:
        e -= 1
    scaled = a / Fraction(2) ** e
    m = scaled.numerator // scaled.denominator
    rest = scaled - m
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and m % 2 == 1):
        m += 1
    return sign * m * Fraction(2) ** e


def as_np(x):
    r = np.float32(float(x))
    assert Fraction(float(r)) == Fraction(x)
    return r


def canonical(z):
    c = f32(z) / Fraction(2) ** 64
    return c if c < 1 else 1 - Fraction(1, 1 << 24)


libm = ctypes.CDLL("libm.so.6")
libm.logf.restype = ctypes.c_float
libm.logf.argtypes = [ctypes.c_float]


def normals(gen):
    while True:
        u = f32(2 * canonical(gen()) - 1)
        v = f32(2 * canonical(gen()) - 1)
        s = f32(u * u + f32(v * v))
        if s > 1 or s == 0:
            continue
        sn = as_np(s)
        lg = np.float32(libm.logf(float(sn)))
        f = np.sqrt(np.float32(-2) * lg / sn)
        for w in (u, v):
            d = as_np(w) * f
            yield d + np.float32(0)


def bits(x):
    return int(np.float32(x).view(np.uint32))


def main():
    # Self-check against the published value of the 10000th output for the default seed.
    g = MT64.from_int(5489)
    for _ in range(9999):
        g()
    assert g() == 9981545732273789042
    for line in sys.stdin:
        first, second, count = (int(t) for t in line.split())
        uni = canonical(MT64.from_words([first, second])())
        gen = normals(MT64.from_words([first, second]))
        out = [bits(as_np(uni))] + [bits(next(gen)) for _ in range(count)]
        print(" ".join(str(o) for o in out))
    sys.stdout.flush()


main()
