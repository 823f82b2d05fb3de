# Independent reference for element-wise arithmetic in single precision, written out with numpy float32
# arrays (every operation rounded to float32; complex numbers handled as pairs of parts by hand).
# Input: blocks of three lines: "op types", the hex bits of the left operand's floats, the hex bits of
# the right operand's floats ("-" for unary operations). Complex operands list real, imaginary, ...
# Output: one line per block, the hex bits of the result's floats.
# Operations: add sub mul div recip neg; cdiv prints the exact complex quotient of finite operands as
# pairs of doubles (real, imaginary) computed with rationals. Types: two letters F or C for left and right ("F" for neg).
import sys
from fractions import Fraction

import numpy as np


def floats(line):
    if line.strip() == "-":
        return np.zeros(0, dtype=np.float32)
    return np.array([int(w, 16) for w in line.split()], dtype=np.uint32).view(np.float32)


def parts(x, kind):
    if kind == "F":
        return x, None
    return x[0::2], x[1::2]


def negate(x):
    return (x.view(np.uint32) ^ np.uint32(0x80000000)).view(np.float32)


def join(re, im):
    if im is None:
        return re
    out = np.empty(2 * len(re), dtype=np.float32)
    out[0::2] = re
    out[1::2] = im
    return out


def compute(op, types, a, b):
    ar, ai = parts(a, types[0])
    if op == "neg":
        return join(negate(ar), None if ai is None else negate(ai))
    br, bi = parts(b, types[1])
    if op == "add":
        re = ar + br
        if ai is None and bi is None:
            return re
        if ai is None:
            return join(re, bi)
        if bi is None:
            return join(re, ai)
        return join(re, ai + bi)
    if op == "sub":
        re = ar - br
        if ai is None and bi is None:
            return re
        if ai is None:
            return join(re, negate(bi))
        if bi is None:
            return join(re, ai)
        return join(re, ai - bi)
    if op == "mul":
        if ai is None and bi is None:
            return ar * br
        if ai is None:
            return join(ar * br, ar * bi)
        if bi is None:
            return join(ar * br, ai * br)
        return join(ar * br - ai * bi, ar * bi + ai * br)
    if op == "div":
        if ai is not None:
            return join(ar / br, ai / br)
        return ar / br
    if op == "recip":
        return ar * (np.float32(1) / br)
    raise SystemExit("unknown op " + op)


def exact_quotients(a, b, types):
    # Exact complex quotients of finite operands with a nonzero divisor, as doubles.
    ar, ai = parts(a, types[0])
    br, bi = parts(b, types[1])
    out = []
    for k in range(len(ar)):
        zr, zi = Fraction(float(ar[k])), Fraction(0 if ai is None else float(ai[k]))
        wr, wi = Fraction(float(br[k])), Fraction(0 if bi is None else float(bi[k]))
        den = wr * wr + wi * wi
        out.append(repr(float((zr * wr + zi * wi) / den)))
        out.append(repr(float((zi * wr - zr * wi) / den)))
    return " ".join(out)


def main():
    lines = sys.stdin.read().split("\n")
    with np.errstate(all="ignore"):
        for i in range(0, len(lines) - 2, 3):
            op, types = lines[i].split()
            a = floats(lines[i + 1])
            b = floats(lines[i + 2])
            if op == "cdiv":
                print(exact_quotients(a, b, types))
                continue
            r = compute(op, types, a, b)
            print(" ".join("%08x" % w for w in r.view(np.uint32)))


main()
