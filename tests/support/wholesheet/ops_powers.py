# Square roots, squares, cube roots, cubes, ^, .^ and the polynomial basis in the whole-sheet tester.
# Values follow the operations' definitions in single precision: the constant exponents 2, 0.5, 3 and 1
# of ^ become the square, the square root, the cube and the base itself; the base e becomes the
# exponential; complex roots and powers use their defining formulas part by part.
import numpy as np

from ops import Op, OPS, elem_fn, is_f, is_mat, any_type
from sheet import F, Node, type_name, num_text

# Exponents of ^ and .^: the recognised constants, integers of both signs and others.
THIRD = float(np.float32(1.0 / 3.0))
EXPONENTS = [2.0, 0.5, 3.0, 1.0, THIRD, 0.0, -1.0, -2.0, 1.5, 2.5, -0.5, 4.0]


def literal(v):
    return Node('num', [], F, np.float32(v))


def pick_exponent(g, choices=EXPONENTS):
    return literal(g.rng.choice(choices))


def no_grad_at_zero(E, x, p):
    # (g * 0) * x^-1 at x = 0 is NaN while the value is constant 1: the gradient is not compared.
    if p == 0 and np.any(np.asarray(x) == 0):
        E.tie = True


def cube(x):
    return x * (x * x)


def real_power(E, x, p):
    """x ^ p for a literal exponent p, as the emitter resolves it."""
    if p == 2:
        return x * x
    if p == 0.5:
        return np.sqrt(x)
    if p == 3:
        return cube(x)
    if p == 1:
        return x
    if p == THIRD:
        return np.cbrt(x)
    no_grad_at_zero(E, x, p)
    return np.power(x, E.dtype(p))


# ---- sqrt, sqr, cbrt, cube ---------------------------------------------------------------------
elem_fn('sqrt', 'sqrt', 0.3, is_f, lambda E, x: np.sqrt(x), True)
elem_fn('sqrt_m', 'sqrt', 0.2, is_mat, lambda E, x: np.sqrt(x), False)
elem_fn('sqr', 'sqr', 0.3, is_f, lambda E, x: x * x, True)
elem_fn('sqr_m', 'sqr', 0.2, is_mat, lambda E, x: x * x, False)
# The library's cbrtf may differ from numpy's in the last bit: loose.
elem_fn('cbrt', 'cbrt', 0.2, is_f, lambda E, x: np.cbrt(x), True, loose=True)
elem_fn('cube', 'cube', 0.2, is_f, lambda E, x: cube(x), True)


# ---- ^ -----------------------------------------------------------------------------------------
def gen_pow(g, t, depth):
    # The exponent receives no gradient: a literal, so that finite differences agree.
    return Node('pow', [g.expr(t, depth + 1), pick_exponent(g, EXPONENTS if t == F else [2.0, 0.5])], t)


def ev_pow(E, n):
    (x, p), loose = E.args(n)
    p = float(p)
    with np.errstate(all='ignore'):
        v = np.asarray(real_power(E, np.asarray(x, dtype=E.dtype), p), dtype=E.dtype)
    general = p not in (2.0, 0.5, 3.0, 1.0)
    return (E.dtype(v) if v.ndim == 0 else v), max(loose, general)


fmt_pow = lambda n, a, ops: '(%s ^ %s)' % (a[0], a[1])
Op('pow', 0.4, is_f, gen_pow, fmt_pow, ev_pow)
# Element-wise forms of the constants 2 and 0.5 pass no gradient.
Op('pow_m', 0.2, is_mat, lambda g, t, d: Node('pow_m', gen_pow(g, t, d).args, t), fmt_pow, ev_pow, grad=False)


def ev_exp_e(E, n):
    (p,), loose = E.args(n)
    with np.errstate(all='ignore'):
        return E.dtype(np.exp(E.dtype(p))), True


# e ^ x: the exponential, its gradient into the exponent.
Op('pow_e', 0.2, is_f, lambda g, t, d: Node('pow_e', [g.expr(F, d + 1)], F),
   lambda n, a, ops: '(e ^ %s)' % a[0], ev_exp_e)


# ---- .^ ----------------------------------------------------------------------------------------
def ev_comppow(E, n):
    (x, p), loose = E.args(n)
    with np.errstate(all='ignore'):
        x = np.asarray(x, dtype=E.dtype)
        if n.args[1].t == F and n.args[1].op == 'num':
            no_grad_at_zero(E, x, float(p))
        v = np.asarray(np.power(x, np.asarray(p, dtype=E.dtype)), dtype=E.dtype)
    return (E.dtype(v) if v.ndim == 0 else v), True


fmt_comppow = lambda n, a, ops: '(%s .^ %s)' % (a[0], a[1])
# Two operands of one shape: no gradient.
Op('comppow_mm', 0.2, is_mat, lambda g, t, d: Node('comppow_mm', [g.expr(t, d + 1), g.expr(t, d + 1)], t),
   fmt_comppow, ev_comppow, grad=False)
# A shared exponent, a literal: the gradient goes into the base.
Op('comppow', 0.3, any_type, lambda g, t, d: Node('comppow', [g.expr(t, d + 1), pick_exponent(g)], t),
   fmt_comppow, ev_comppow)


# ---- vecN.polybasis ----------------------------------------------------------------------------
def ev_polybasis(E, n):
    (x,), loose = E.args(n)
    r, c = n.t[1], n.t[2]
    v = np.zeros((r, c), dtype=E.dtype)
    v[0, 0] = E.dtype(1)
    with np.errstate(all='ignore'):
        for k in range(1, r):
            v[k, 0] = v[k - 1, 0] * E.dtype(x)
    return v, loose


Op('polybasis', 0.3, is_mat, lambda g, t, d: Node('polybasis', [g.expr(F, d + 1)], t),
   lambda n, a, ops: '%s.polybasis(%s)' % (type_name(n.t), a[0]), ev_polybasis, grad=False)


# ---- complex roots, squares and powers, seen through real and imag -----------------------------
class Cx:
    """Complex arithmetic part by part in the evaluator's precision."""

    def __init__(self, E):
        self.d = E.dtype

    def mul(self, x, y):
        # The library product: the plain formula, recomputed on a NaN result with infinite factors.
        d = self.d
        a, b = x
        c, e = y
        ac, bd, ae, bc = a * c, b * e, a * e, b * c
        re, im = ac - bd, ae + bc
        if np.isnan(re) and np.isnan(im):
            fix = False
            one = lambda v: d(np.copysign(d(1) if np.isinf(v) else d(0), v))
            nz = lambda v: d(np.copysign(d(0), v)) if np.isnan(v) else v
            if np.isinf(a) or np.isinf(b):
                a, b, c, e, fix = one(a), one(b), nz(c), nz(e), True
            if np.isinf(c) or np.isinf(e):
                c, e, a, b, fix = one(c), one(e), nz(a), nz(b), True
            if not fix and any(np.isinf(v) for v in (ac, bd, ae, bc)):
                a, b, c, e, fix = nz(a), nz(b), nz(c), nz(e), True
            if fix:
                inf = d(np.inf)
                re, im = inf * (a * c - b * e), inf * (a * e + b * c)
        return d(re), d(im)

    def sqrt(self, z):
        d = self.d
        a, b = z
        if np.isinf(b):
            return d(np.inf), b
        if a == np.inf:
            return d(np.inf), d(0) * abs(b)
        if a == -np.inf:
            return d(0) * abs(b), d(np.inf)
        if a == 0 and b == 0:
            return d(0), b
        if np.isnan(a) or np.isnan(b):
            return d(np.nan), d(np.nan)
        w = d(np.sqrt(d(d(abs(a) + d(np.hypot(a, b))) / d(2))))
        if not a < 0:
            return w, d(b / d(d(2) * w))
        return d(abs(b) / d(d(2) * w)), d(np.copysign(w, b))

    def exp(self, z):
        d = self.d
        a, b = z
        if b == 0:
            return d(np.exp(a)), b
        wild = np.isinf(b) or np.isnan(b)
        if a == -np.inf and wild:
            b = d(1)
        elif a == np.inf and wild:
            return d(np.inf), d(np.nan)
        e = d(np.exp(a))
        return d(e * d(np.cos(b))), d(e * d(np.sin(b)))

    def log(self, z):
        a, b = z
        return self.d(np.log(self.d(np.hypot(a, b)))), self.d(np.arctan2(b, a))

    def power(self, z, w):
        return self.exp(self.mul(w, self.log(z)))


def cx_arg(E, a, b):
    # a + b * im: the F x CF product (b * 0, b), then the sum.
    return E.dtype(a + b * E.dtype(0)), E.dtype(b)


def cx_entry(name, fn, part, loose, jumps, exponents=None):
    def gen(g, t, depth):
        args = [g.expr(F, depth + 1), g.expr(F, depth + 1)]
        return Node(name, args + ([pick_exponent(g, exponents)] if exponents else []), F)

    def fmt(n, a, ops):
        inner = '(%s + %s * im)' % (a[0], a[1])
        return '%s(%s)' % (part, fn(None, inner, a[2] if exponents else None))

    def ev(E, n):
        vals, lo = E.args(n)
        with np.errstate(all='ignore'):
            z = cx_arg(E, E.dtype(vals[0]), E.dtype(vals[1]))
            if z[0] == 0 and z[1] == 0:
                E.tie = True  # the derivative is infinite or undefined at 0
            r = fn(Cx(E), z, float(vals[2]) if exponents else None)
        return E.dtype(r[0] if part == 'real' else r[1]), max(lo, loose)
    o = Op(name, 0.15, is_f, gen, fmt, ev)
    o.jumps = jumps
    # The roots' own rounding stays small; the general power's log, product and exp can magnify a
    # last-bit difference of atan2 (cos near a multiple of pi / 2), so its own looseness is unknown there.
    o.own_loose = loose and fn is not cx_pow


def cx_sqrt(C, z, p):
    return 'sqrt(%s)' % z if C is None else C.sqrt(z)


def cx_sqr(C, z, p):
    if C is None:
        return 'sqr(%s)' % z
    a, b = z
    return C.d(a * a - b * b), C.d(C.d(C.d(2) * a) * b)


def cx_pow(C, z, p):
    if C is None:
        return '%s ^ %s' % (z, p)
    if p == 2:
        return cx_sqr(C, z, p)
    if p == 0.5:
        return C.sqrt(z)
    if p == 1:
        return z
    return C.power(z, (C.d(p), C.d(0)))


# hypotf may differ from numpy's hypot in the last bit: loose; the imaginary part of a root flips sign
# across the negative real axis.
cx_entry('sqrt_cx_re', cx_sqrt, 'real', True, False)
cx_entry('sqrt_cx_im', cx_sqrt, 'imag', True, True)
cx_entry('sqr_cx_re', cx_sqr, 'real', False, False)
cx_entry('sqr_cx_im', cx_sqr, 'imag', False, False)
cx_entry('pow_cx_re', cx_pow, 'real', True, True, [2.0, 0.5, 1.0, 3.0, -1.0, 1.5, 2.5, -0.5])
cx_entry('pow_cx_im', cx_pow, 'imag', True, True, [2.0, 0.5, 1.0, 3.0, -1.0, 1.5, 2.5, -0.5])

# A loose base near zero may land on either side of the domain's edge (NaN for a negative base);
# the cube root's slope is unbounded there.
for _n in ('sqrt', 'sqrt_m', 'cbrt', 'pow', 'pow_m', 'comppow', 'comppow_mm'):
    OPS[_n].jumps = True
