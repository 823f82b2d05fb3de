# The matrix operations of the whole-sheet tester: norms, distances, outer products, transposes,
# determinants, inverses, sums and products, homogeneous coordinates and poses, pieces and joins,
# shifts and repetitions, constructors of a named size, element access and linear solves.
import math

import numpy as np

from ops import OPS, Op, fma32, f32
from sheet import F, Node, mat, is_mat, type_name


def is_f(t):
    return t == F


def random_mat(g):
    x = g.rng.random()
    if x < 0.45:
        return mat(g.rng.randint(2, 4))
    if x < 0.7:
        n = g.rng.randint(2, 4)
        return mat(n, n)
    if x < 0.85:
        return mat(g.rng.randint(5, 7))
    return mat(g.rng.randint(2, 5), g.rng.randint(2, 4))


def col_major(a):
    return np.asarray(a).reshape(-1, order='F')


def sum_squares(E, a):
    s = E.dtype(0)
    for x in col_major(a):
        s = E.dtype(s + E.dtype(x * x))
    return s


def call(fn):
    return lambda n, a, ops: '%s(%s)' % (fn, ', '.join(a))


def method(fn):
    """The method form on the node's type name, as in vec3.head(v)."""
    return lambda n, a, ops: '%s.%s(%s)' % (type_name(n.t), fn, ', '.join(a))


def well_conditioned(g, rows, cols, depth):
    """A literal with a dominant diagonal, scaled by a generated scalar: its conditioning is the
    literal's, whatever the scalar."""
    m = np.array([[g.rng.randint(-8, 8) / 8.0 for _ in range(cols)] for _ in range(rows)], dtype=np.float32)
    for i in range(min(rows, cols)):
        m[i, i] = np.float32(g.rng.choice([-1, 1]) * g.rng.randint(8, 16))
    lit = Node('num', [], mat(rows, cols), m)
    return Node('scale', [g.expr(F, depth + 1), lit], mat(rows, cols))


# ---- norms and distances ----------------------------------------------------------------------

def reduction(name, finish):
    def gen(g, t, depth):
        return Node(name, [g.expr(random_mat(g), depth + 1)], F)

    def ev(E, n):
        (a,), loose = E.args(n)
        return finish(E, a, sum_squares(E, a)), loose
    Op(name, 0.4, is_f, gen, call(name), ev)


def mean_sq(E, a, s):
    r, c = a.shape
    if c == 1 and r == 2:
        return E.dtype(s * E.dtype(0.5))
    if c == 1 and r == 4:
        return E.dtype(s * E.dtype(0.25))
    return E.dtype(s / E.dtype(r * c))


reduction('norm', lambda E, a, s: E.dtype(np.sqrt(s)))
reduction('normsq', lambda E, a, s: s)
reduction('meannormsq', mean_sq)


def ev_normalize(E, n):
    (a,), loose = E.args(n)
    s = sum_squares(E, a)
    if s > 0:
        return (a / E.dtype(np.sqrt(s))).astype(E.dtype), loose
    return a, loose


Op('normalize', 0.3, is_mat, lambda g, t, d: Node('normalize', [g.expr(t, d + 1)], t), call('normalize'),
   ev_normalize, grad=False)


def gen_distance(g, t, depth):
    m = random_mat(g)
    return Node('distance', [g.expr(m, depth + 1), g.expr(m, depth + 1)], F)


def ev_distance(E, n):
    (a, b), loose = E.args(n)
    s = E.dtype(0)
    for x, y in zip(col_major(a), col_major(b)):
        d = E.dtype(x - y)
        s = E.dtype(s + E.dtype(d * d))
    return E.dtype(np.sqrt(s)), loose


Op('distance', 0.4, is_f, gen_distance, call('distance'), ev_distance)

# ---- outer products, transposes, determinants, inverses, sums and products --------------------


def two_sided(t):
    return is_mat(t) and t[1] >= 2 and t[2] >= 2


def ev_outer(E, n):
    (a, b), loose = E.args(n)
    return (a.reshape(-1, 1) * b.reshape(1, -1)).astype(E.dtype), loose


Op('outerProduct', 0.3, two_sided,
   lambda g, t, d: Node('outerProduct', [g.expr(mat(t[1]), d + 1), g.expr(mat(t[2]), d + 1)], t),
   call('outerProduct'), ev_outer)

Op('transpose', 0.3, two_sided, lambda g, t, d: Node('transpose', [g.expr(mat(t[2], t[1]), d + 1)], t),
   call('transpose'), lambda E, n: (lambda v: (v[0][0].T.copy(), v[1]))(E.args(n)))


def gen_det(g, t, depth):
    k = g.rng.randint(2, 5)
    return Node('determinant', [well_conditioned(g, k, k, depth)], F)


def overflow_level(a, loose=False):
    # Products of n elements in float32 overflow or underflow where the double reference does not:
    # unknown there; so is a loose matrix that may be a cancellation to zero.
    from evaluate import UNKNOWN
    a = np.asarray(a, dtype=np.float64)
    k = a.shape[0] if a.ndim else 1
    top = float(np.max(np.abs(a))) if a.size else 0.0
    tiny = top ** k < 1e-30 and (loose or top > 0)
    return UNKNOWN if not np.isfinite(top) or top ** k > 1e36 or tiny else True


def ev_det(E, n):
    (a,), loose = E.args(n)
    return E.dtype(np.linalg.det(a.astype(np.float64))), overflow_level(a, loose)


Op('determinant', 0.3, is_f, gen_det, call('determinant'), ev_det, grad=False)


def ev_inverse(E, n):
    (a,), loose = E.args(n)
    try:
        return np.linalg.inv(a.astype(np.float64)).astype(E.dtype), overflow_level(a, loose)
    except np.linalg.LinAlgError:
        return np.full(a.shape, np.nan, dtype=E.dtype), overflow_level(a, loose)


Op('inverse', 0.3, lambda t: is_mat(t) and t[1] == t[2] and 2 <= t[1] <= 4,
   lambda g, t, d: Node('inverse', [well_conditioned(g, t[1], t[1], d)], t), call('inverse'), ev_inverse, grad=False)


def ev_sum(E, n):
    (a,), loose = E.args(n)
    # Added in an order left open: compared within the tolerance, unless the terms cancel so far that
    # float32 rounding in some order (and a loose term's last bits) may leave more than it allows.
    from evaluate import UNKNOWN
    a64 = a.astype(np.float64)
    r = np.sum(a64)
    spread = a64.size * 2.0 ** -24 * float(np.sum(np.abs(a64))) * (8 if loose else 1)
    return E.dtype(r), UNKNOWN if np.isfinite(r) and spread > 1e-4 * (1 + abs(r)) else True


def ev_prod(E, n):
    (a,), loose = E.args(n)
    return E.dtype(np.prod(a.astype(np.float64))), True


Op('sum', 0.4, is_f, lambda g, t, d: Node('sum', [g.expr(random_mat(g), d + 1)], F), call('sum'), ev_sum)
Op('prod', 0.2, is_f, lambda g, t, d: Node('prod', [g.expr(mat(g.rng.randint(2, 4)), d + 1)], F), call('prod'),
   ev_prod)

# ---- homogeneous coordinates and poses ---------------------------------------------------------


def ev_homogeneous(E, n):
    (a,), loose = E.args(n)
    if a.shape[1] == 1:
        return np.concatenate([a, np.ones((1, 1), dtype=E.dtype)]).astype(E.dtype), loose
    r = np.eye(4, dtype=E.dtype)
    r[:3, :3] = a
    return r, loose


Op('homogeneous', 0.3, lambda t: t in (mat(4), mat(4, 4)),
   lambda g, t, d: Node('homogeneous', [g.expr(mat(3) if t[2] == 1 else mat(3, 3), d + 1)], t),
   call('homogeneous'), ev_homogeneous, grad=False)

Op('hnormalized', 0.3, lambda t: t == mat(3), lambda g, t, d: Node('hnormalized', [g.expr(mat(4), d + 1)], t),
   call('hnormalized'), lambda E, n: (lambda v: ((v[0][0][:3] / v[0][0][3]).astype(E.dtype), v[1]))(E.args(n)),
   grad=False)


def quaternion(E, m):
    """The rotation-matrix-to-quaternion conversion: (x, y, z, w) of the upper-left 3x3 block."""
    d = E.dtype
    t = d(d(m[0, 0] + m[1, 1]) + m[2, 2])
    q = [d(0)] * 4  # x, y, z, w
    if t > 0:
        t = d(np.sqrt(d(t + d(1))))
        q[3] = d(d(0.5) * t)
        t = d(d(0.5) / t)
        q[0] = d(d(m[2, 1] - m[1, 2]) * t)
        q[1] = d(d(m[0, 2] - m[2, 0]) * t)
        q[2] = d(d(m[1, 0] - m[0, 1]) * t)
    else:
        i = 0
        if m[1, 1] > m[0, 0]:
            i = 1
        if m[2, 2] > m[i, i]:
            i = 2
        j, k = (i + 1) % 3, (i + 2) % 3
        t = d(np.sqrt(d(d(d(m[i, i] - m[j, j]) - m[k, k]) + d(1))))
        q[i] = d(d(0.5) * t)
        t = d(d(0.5) / t)
        q[3] = d(d(m[k, j] - m[j, k]) * t)
        q[j] = d(d(m[j, i] + m[i, j]) * t)
        q[k] = d(d(m[k, i] + m[i, k]) * t)
    return q


def ev_posquat(E, n):
    (m,), loose = E.args(n)
    v = [m[0, 3], m[1, 3], m[2, 3]] + quaternion(E, m)
    return np.array(v, dtype=E.dtype).reshape(7, 1), True


Op('posquat', 0.2, lambda t: t == mat(7), lambda g, t, d: Node('posquat', [g.expr(mat(4, 4), d + 1)], t),
   call('posquat'), ev_posquat, grad=False)

# ---- pieces and joins ----------------------------------------------------------------------------


def block(name, written, grad, grow_rows, grow_cols, cut):
    def gen(g, t, depth):
        if not is_mat(t):
            return None
        r = t[1] + (g.rng.randint(0, 2) if grow_rows else 0)
        c = t[2] + (g.rng.randint(0, 2) if grow_cols else 0)
        return Node(name, [g.expr(mat(r, c), depth + 1)], t)

    def ev(E, n):
        (a,), loose = E.args(n)
        return cut(a, n.t[1], n.t[2]).copy(), loose
    Op(name, 0.3, is_mat, gen, method(written), ev, grad)


def top_left(a, r, c):
    return a[:r, :c]


def bottom_right(a, r, c):
    return a[a.shape[0] - r:, a.shape[1] - c:]


block('headMat', 'head', False, True, True, top_left)
block('tailMat', 'tail', False, True, True, bottom_right)
block('leftcols', 'leftcols', True, False, True, top_left)
block('rightcols', 'rightcols', True, False, True, bottom_right)
block('toprows', 'toprows', True, True, False, top_left)
block('botrows', 'botrows', True, True, False, bottom_right)


def split(g, n, least):
    """n split into parts of at least `least`, in order."""
    parts = []
    while n >= 2 * least and g.rng.random() < 0.6:
        k = g.rng.randint(least, n - least)
        parts.append(k)
        n -= k
    return parts + [n]


def gen_concat(g, t, depth):
    if not is_mat(t) or t[2] != 1 or t[1] < 4:
        return None
    k = g.rng.randint(2, t[1] - 2)
    return Node('concat', [g.expr(mat(k), depth + 1), g.expr(mat(t[1] - k), depth + 1)], t)


Op('concat', 0.3, is_mat, gen_concat, call('concat'),
   lambda E, n: (lambda v: (np.concatenate(v[0]).astype(E.dtype), v[1]))(E.args(n)), grad=False)


def gen_vstack(g, t, depth):
    if not is_mat(t) or t[1] < 2:
        return None
    return Node('vstack', [g.expr(mat(k, t[2]), depth + 1) for k in split(g, t[1], 2)], t)


def gen_hstack(g, t, depth):
    if not is_mat(t) or t[1] < 2:
        return None
    return Node('hstack', [g.expr(mat(t[1], k), depth + 1) for k in split(g, t[2], 1)], t)


Op('vstack', 0.3, is_mat, gen_vstack, call('vstack'),
   lambda E, n: (lambda v: (np.vstack(v[0]).astype(E.dtype), v[1]))(E.args(n)), grad=False)
Op('hstack', 0.3, is_mat, gen_hstack, call('hstack'),
   lambda E, n: (lambda v: (np.hstack(v[0]).astype(E.dtype), v[1]))(E.args(n)), grad=False)

# ---- shifts and repetitions ----------------------------------------------------------------------


def ev_shiftleft(E, n):
    (a,), loose = E.args(n)
    k, c = n.data, a.shape[1]
    cols = [a[:, j + k] if j + k < c else a[:, c - 1] for j in range(c)]
    return np.stack(cols, axis=1).astype(E.dtype), loose


Op('shiftleft', 0.3, is_mat, lambda g, t, d: Node('shiftleft', [g.expr(t, d + 1)], t, g.rng.randint(0, t[2])),
   lambda n, a, ops: 'shiftleft(%s, %d)' % (a[0], n.data), ev_shiftleft, grad=False)

Op('colwise', 0.3, is_mat, lambda g, t, d: Node('colwise', [g.expr(mat(t[1]), d + 1)], t), method('colwise'),
   lambda E, n: (lambda v: (np.repeat(v[0][0].reshape(-1, 1), n.t[2], axis=1).astype(E.dtype), v[1]))(E.args(n)),
   grad=False)


def gen_rowwise(g, t, depth):
    if not is_mat(t) or t[2] < 2:
        return None
    return Node('rowwise', [Node('transpose', [g.expr(mat(t[2]), depth + 1)], mat(1, t[2]))], t)


Op('rowwise', 0.3, is_mat, gen_rowwise, method('rowwise'),
   lambda E, n: (lambda v: (np.repeat(v[0][0].reshape(1, -1), n.t[1], axis=0).astype(E.dtype), v[1]))(E.args(n)),
   grad=False)

# ---- constructors of a named size ----------------------------------------------------------------


def linspace(E, t, lo, hi):
    d = E.dtype
    n = t[1]
    span = d(1) if n == 1 else d(n - 1)
    low = hi if n == 1 else lo
    step = d(0) if n == 1 else d(d(hi - lo) / d(n - 1))
    flip = abs(hi) < abs(low)
    fma = fma32 if d == np.float32 else (lambda a, b, c: d(a * b + c))
    out = np.zeros((t[1], t[2]), dtype=d)
    for i in range(n):
        fi = d(i)
        if not flip:
            out[i, 0] = hi if fi == span else fma(fi, step, low)
        else:
            out[i, 0] = low if i == 0 else fma(-(span - fi), step, hi)
    return out


def gen_linspaced(g, t, depth):
    k = g.rng.randint(0, 2)
    return Node('linspacedMat', [g.expr(F, depth + 1) for _ in range(k)], t)


def ev_linspaced(E, n):
    vals, loose = E.args(n)
    lo, hi = E.dtype(0), E.dtype(n.t[1] - 1)
    if len(vals) == 1:
        hi = vals[0]
    elif len(vals) == 2:
        lo, hi = vals
    return linspace(E, n.t, lo, hi), loose


Op('linspacedMat', 0.3, is_mat, gen_linspaced, method('linspaced'), ev_linspaced, grad=False)

Op('onesMat', 0.1, is_mat, lambda g, t, d: Node('onesMat', [], t), method('ones'),
   lambda E, n: (np.ones((n.t[1], n.t[2]), dtype=E.dtype), False), grad=False)
Op('zeroMat', 0.1, is_mat, lambda g, t, d: Node('zeroMat', [], t), method('zero'),
   lambda E, n: (np.zeros((n.t[1], n.t[2]), dtype=E.dtype), False), grad=False)
Op('identityMat', 0.1, lambda t: is_mat(t) and t[1] == t[2], lambda g, t, d: Node('identityMat', [], t),
   method('identity'), lambda E, n: (np.eye(n.t[1], dtype=E.dtype), False), grad=False)
Op('constantMat', 0.2, is_mat, lambda g, t, d: Node('constantMat', [g.expr(F, d + 1)], t), method('constant'),
   lambda E, n: (lambda v: (np.full((n.t[1], n.t[2]), v[0][0], dtype=E.dtype), v[1]))(E.args(n)), grad=False)


def index_of(x):
    if math.isnan(float(x)):
        return 0
    f = math.floor(float(x))
    return f


def ev_unit(E, n):
    vals, loose = E.args(n)
    r, c = n.t[1], n.t[2]
    out = np.zeros((r, c), dtype=E.dtype)
    k = index_of(vals[0]) if np.isfinite(vals[0]) or math.isnan(float(vals[0])) else -1
    m = 0
    if len(vals) == 2:
        m = index_of(vals[1]) if np.isfinite(vals[1]) or math.isnan(float(vals[1])) else -1
    if 0 <= k < r and 0 <= m < c:
        out[k, m] = 1
    return out, loose


Op('unitMat', 0.2, is_mat,
   lambda g, t, d: Node('unitMat', [g.expr(F, d + 1) for _ in range(g.rng.randint(1, 2))], t),
   method('unit'), ev_unit, grad=False)
# A loose index may fall on either side of a whole number.
OPS['unitMat'].jumps = True

# ---- element access and solves -------------------------------------------------------------------


def gen_element(g, t, depth):
    m = random_mat(g)
    k = g.rng.randint(1, 2)
    return Node('element', [g.expr(m, depth + 1)] + [g.expr(F, depth + 1) for _ in range(k)], F)


def ev_element(E, n):
    vals, loose = E.args(n)
    a = vals[0]
    idx = [index_of(v) if np.isfinite(v) or math.isnan(float(v)) else -1 for v in vals[1:]]
    r = idx[0]
    c = idx[1] if len(idx) == 2 else 0
    if 0 <= r < a.shape[0] and 0 <= c < a.shape[1]:
        return E.dtype(a[r, c]), loose
    return E.dtype(0), loose


Op('element', 0.4, is_f, gen_element, lambda n, a, ops: '(%s)(%s)' % (a[0], ', '.join(a[1:])), ev_element,
   grad=False)

SOLVE_METHODS = ['svd', 'jacobi_svd', 'bdc_svd', 'full_piv_lu', 'householder_qr', 'cod']


def gen_solve(g, t, depth):
    if not is_mat(t) or t[2] != 1 or t[1] > 5:
        return None
    rows = t[1] + g.rng.randint(0, 2)
    meth = g.rng.choice(SOLVE_METHODS if rows == t[1] else ['svd', 'jacobi_svd', 'bdc_svd', 'householder_qr', 'cod'])
    # A constant of full column rank: the methods then agree on the least-squares solution.
    a = well_conditioned(g, rows, t[1], depth).args[1]
    return Node('solve', [a, g.expr(mat(rows), depth + 1)], t, meth)


def ev_solve(E, n):
    (a, b), loose = E.args(n)
    a64, b64 = a.astype(np.float64), b.astype(np.float64)
    if not (np.all(np.isfinite(a64)) and np.all(np.isfinite(b64))):
        return np.full((n.t[1], 1), np.nan, dtype=E.dtype), True
    x = np.linalg.lstsq(a64, b64, rcond=None)[0]
    return x.astype(E.dtype), True


Op('solve', 0.3, is_mat, gen_solve, lambda n, a, ops: 'solve.%s(%s)' % (n.data, ', '.join(a)), ev_solve, grad=False)
