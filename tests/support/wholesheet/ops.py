# The operations of the whole-sheet tester, one entry each: the types it makes (`makes`), its weight
# in the generator, how it builds its arguments (`gen`), its formula text (`fmt`) and its value
# (`ev`, written from the operation's definition, in single precision and in the defined order).
#
# Every operation family added to the compiler gets its entries here in the same change.
import pathlib
import re

import numpy as np

from sheet import F, Node, mat, is_mat, fixed, num_text
from evaluate import zero

OPS = {}


class Op:
    def __init__(self, name, weight, makes, gen, fmt, ev, grad=True):
        self.name, self.weight, self.makes, self.gen, self.fmt, self.ev = name, weight, makes, gen, fmt, ev
        # False where no gradient flows back (reads of the past).
        self.grad = grad
        # True where a small change of an argument can change the result by a step (see evaluate.py).
        self.jumps = False
        # True for a stateless function whose own result is loose (a library function's last bit).
        self.own_loose = False
        OPS[name] = self


def op(name, weight, makes, fmt, grad=True):
    def wrap(fns):
        gen, ev = fns
        return Op(name, weight, makes, gen, fmt, ev, grad)
    return wrap


def any_type(t):
    return True


def f32(E, x):
    return E.dtype(x)


def fma32(a, b, c):
    """The single-precision fused multiply-add a*b + c, rounded once."""
    a, b, c = np.float32(a), np.float32(b), np.float32(c)
    p = float(a) * float(b)  # exact in double
    s = p + float(c)
    # The rounding error of the double sum (TwoSum), so that s + e is exact.
    bb = s - p
    e = (p - (s - bb)) + (float(c) - bb)
    r = np.float32(s)
    if e != 0.0 and float(r) != s:
        lo = np.nextafter(r, np.float32(-np.inf)) if float(r) > s else r
        hi = np.nextafter(lo, np.float32(np.inf))
        mid = (float(lo) + float(hi)) / 2.0
        if s == mid:
            r = hi if e > 0 else lo
    return r


def fma_any(E, a, b, c):
    if E.dtype == np.float32:
        return fma32(a, b, c)
    return E.dtype(a * b + c)


# ---- leaves -----------------------------------------------------------------------------------

def gen_num(g, t, depth):
    return Node('num', [], t, g.literal(t))


def fmt_num(n, a, ops):
    v = n.data
    if n.t == F:
        return num_text(v)
    cols = ['[' + ', '.join(num_text(x) for x in v[:, j]) + ']' for j in range(v.shape[1])]
    return cols[0] if n.t[2] == 1 else '[' + ', '.join(cols) + ']'


def ev_num(E, n):
    return (E.dtype(n.data) if n.t == F else n.data.astype(E.dtype)), False


Op('num', 3, any_type, gen_num, fmt_num, ev_num)


def gen_param(g, t, depth):
    return Node('param', [], F, (g.scalar(), 0.125))


Op('param', 0.5, lambda t: t == F, gen_param,
   lambda n, a, ops: '(%s ~ %s)' % (num_text(n.data[0]), num_text(n.data[1])),
   lambda E, n: (E.params.get(n.id, E.dtype(n.data[0])), False))


Op('time', 1, lambda t: t == F, lambda g, t, d: Node('time', [], F),
   lambda n, a, ops: 'time', lambda E, n: (E.dtype(E.dt * E.dtype(E.step)), False))
Op('dt', 0.5, lambda t: t == F, lambda g, t, d: Node('dt', [], F),
   lambda n, a, ops: 'dt', lambda E, n: (E.dt, False))


def gen_ref(g, t, depth):
    name = g.pick_cell(t)
    return Node('ref', [], t, {'cell': name}) if name else None


Op('ref', 4, any_type, gen_ref, lambda n, a, ops: n.data['cell'],
   lambda E, n: E.cell_value(E.where[0], n.data['cell']))


def gen_local(g, t, depth):
    name = g.pick_local(t)
    return Node('local', [], t, name) if name else None


Op('local', 2, any_type, gen_local, lambda n, a, ops: n.data, lambda E, n: E.env[n.data])

# ---- element-wise arithmetic ------------------------------------------------------------------


def binop(name, sym, weight, fn, makes=any_type):
    def gen(g, t, depth):
        return Node(name, [g.expr(t, depth + 1), g.expr(t, depth + 1)], t)

    def ev(E, n):
        (a, b), loose = E.args(n)
        return fn(E, a, b), loose
    Op(name, weight, makes, gen, lambda n, a, ops: '(%s %s %s)' % (a[0], sym, a[1]), ev)


binop('add', '+', 3, lambda E, a, b: a + b)
binop('sub', '-', 2, lambda E, a, b: a - b)
binop('compadd', '.+', 0.5, lambda E, a, b: a + b)
binop('compsub', '.-', 0.5, lambda E, a, b: a - b)
binop('compmul', '.*', 1, lambda E, a, b: a * b)
binop('compdiv', './', 0.5, lambda E, a, b: a / b)


def over_loose(levels):
    # A loose divisor may be a cancellation near zero: its quotient is unknown, not loose.
    from evaluate import UNKNOWN
    return UNKNOWN if levels[1] else max(levels)


def ev_compdiv(E, n):
    (a, b), levels = E.args_each(n)
    return a / b, over_loose(levels)


OPS['compdiv'].ev = ev_compdiv

Op('neg', 1, any_type, lambda g, t, d: Node('neg', [g.expr(t, d + 1)], t),
   lambda n, a, ops: '(-%s)' % a[0], lambda E, n: (lambda v: (-v[0][0], v[1]))(E.args(n)))


def gen_scale(g, t, depth):
    if t == F:
        return Node('scale', [g.expr(F, depth + 1), g.expr(F, depth + 1)], F)
    if g.rng.random() < 0.5:
        return Node('scale', [g.expr(F, depth + 1), g.expr(t, depth + 1)], t)
    return Node('scale', [g.expr(t, depth + 1), g.expr(F, depth + 1)], t)


def ev_scale(E, n):
    (a, b), loose = E.args(n)
    return a * b, loose


Op('scale', 3, any_type, gen_scale, lambda n, a, ops: '(%s * %s)' % (a[0], a[1]), ev_scale)


def ev_div(E, n):
    (a, b), levels = E.args_each(n)
    loose = over_loose(levels)
    if n.t == F or fixed(n.t):
        return a / b, loose
    # Other shapes multiply by the divisor's reciprocal.
    return a * (E.dtype(1) / b), loose


Op('div', 1, any_type, lambda g, t, d: Node('div', [g.expr(t, d + 1), g.expr(F, d + 1)], t),
   lambda n, a, ops: '(%s / %s)' % (a[0], a[1]), ev_div)

# ---- products ---------------------------------------------------------------------------------


def dot_fixed(E, a, b):
    a, b = a.reshape(-1), b.reshape(-1)
    n = len(a)
    if n == 2:
        return a[0] * b[0] + a[1] * b[1]
    if n == 3:
        return fma_any(E, a[2], b[2], a[0] * b[0] + a[1] * b[1])
    return (a[0] * b[0] + a[1] * b[1]) + (a[2] * b[2] + a[3] * b[3])


def gen_dot(g, t, depth):
    v = mat(g.rng.randint(2, 6))
    return Node('dot', [g.expr(v, depth + 1), g.expr(v, depth + 1)], F)


def ev_dot(E, n):
    (a, b), loose = E.args(n)
    if n.args[0].t[1] <= 4:
        return dot_fixed(E, a, b), loose
    # Longer vectors add up in an order left open.
    return E.dtype(np.dot(a.reshape(-1).astype(np.float64), b.reshape(-1).astype(np.float64))), True


Op('dot', 1, lambda t: t == F, gen_dot, lambda n, a, ops: 'dot(%s, %s)' % (a[0], a[1]), ev_dot)


def gen_matmul(g, t, depth):
    if t == F:
        return None
    r, c = t[1], t[2]
    k = r if g.rng.random() < 0.6 and 2 <= r <= 4 else g.rng.randint(2, 5)
    return Node('matmul', [g.expr(mat(r, k), depth + 1), g.expr(mat(k, c), depth + 1)], t)


def ev_matmul(E, n):
    (a, b), loose = E.args(n)
    # The order of the sums is left open, so the value is compared within a tolerance; it is
    # computed in the order the products are described in: column j of the result is b[0, j] times
    # the first column of a, plus b[1, j] times the second, and so on.
    r = a[:, 0:1] * b[0:1, :]
    for k in range(1, a.shape[1]):
        r = r + a[:, k:k + 1] * b[k:k + 1, :]
    return r.astype(E.dtype), True


Op('matmul', 1, is_mat, gen_matmul, lambda n, a, ops: '(%s * %s)' % (a[0], a[1]), ev_matmul)

# ---- vector and matrix literals ---------------------------------------------------------------


def gen_vector(g, t, depth):
    if not is_mat(t) or (t[2] == 1 and t[1] < 2):
        return None
    r, c = t[1], t[2]
    if c == 1:
        return Node('vector', [g.expr(F, depth + 1) for _ in range(r)], t)
    return Node('vector', [g.expr(mat(r), depth + 1) for _ in range(c)], t)


def ev_vector(E, n):
    vals, loose = E.args(n)
    if n.t[2] == 1:
        return np.array(vals, dtype=E.dtype).reshape(n.t[1], 1), loose
    return np.concatenate([v.reshape(-1, 1) for v in vals], axis=1).astype(E.dtype), loose


Op('vector', 2, is_mat, gen_vector, lambda n, a, ops: '[%s]' % ', '.join(a), ev_vector)

# ---- the past: previous steps and relative time -----------------------------------------------


def gen_prev(g, t, depth):
    """x[-dt] or x[-k*dt] of another cell, or of an expression (the expression form)."""
    if not g.past_ok:
        return None
    back = 1 if g.rng.random() < 0.6 else g.rng.randint(2, 4)
    if g.rng.random() < 0.6:
        name = g.pick_cell(t)
        if name:
            return Node('prev', [], t, {'cell': name, 'back': back})
    return Node('prev', [g.expr(t, depth + 1)], t, {'cell': None, 'back': back})


def fmt_back(back):
    return '-dt' if back == 1 else '-%d*dt' % back


def ev_prev(E, n):
    back = n.data['back']
    if n.data['cell']:
        return E.past(E.where[0], n.data['cell'], back)
    v = E.eval(n.args[0])
    return E.slot(n, v, back)


Op('prev', 2, any_type, gen_prev,
   lambda n, a, ops: '%s[%s]' % (n.data['cell'] or '(%s)' % a[0], fmt_back(n.data['back'])), ev_prev, grad=False)


def gen_own(g, t, depth):
    """The cell's own past, in a sum that keeps it bounded."""
    if not g.own_past_ok(t):
        return None
    back = 1 if g.rng.random() < 0.7 else g.rng.randint(2, 3)
    past = Node('prev', [], t, {'cell': g.cell_name, 'back': back})
    g.own_allowed = False
    coef = Node('num', [], F, np.float32(g.rng.choice([0.5, 0.25, -0.5, 0.875, 1.0])))
    return Node('add', [Node('scale', [coef, past], t), g.expr(t, depth + 1)], t)


Op('own', 3, any_type, gen_own, None, None, grad=False)

# ---- hypothetical bindings --------------------------------------------------------------------


def gen_bind(g, t, depth):
    target = g.pick_cell(t, with_deps=True)
    if not target:
        return None
    deps = g.deps_of(target)
    if not deps:
        return None
    bound = g.rng.choice(sorted(deps))
    return Node('bind', [], t, (target, [(bound, g.expr(g.type_of(bound), depth + 1))]))


def fmt_bind(n, a, ops):
    from sheet import expr_text
    target, bindings = n.data
    return '%s{%s}' % (target, ', '.join('%s = %s' % (b, expr_text(e, ops)) for b, e in bindings))


def ev_bind(E, n):
    target, bindings = n.data
    vals = [(b, E.eval(e)) for b, e in bindings]
    ctx = E.context(n, vals)
    return E.cell_value(ctx, target)


Op('bind', 1, any_type, gen_bind, fmt_bind, ev_bind)

# ---- casts to fixed shapes --------------------------------------------------------------------


def gen_cast(g, t, depth):
    if not fixed(t):
        return None
    r, c = t[1], t[2]
    if c == 1 or (r == 2 and g.rng.random() < 0.5):
        return Node('cast', [g.expr(F, depth + 1) for _ in range(r * c)], t)
    return Node('cast', [g.expr(mat(r), depth + 1) for _ in range(c)], t)


def fmt_cast(n, a, ops):
    from sheet import type_name
    return '%s(%s)' % (type_name(n.t), ', '.join(a))


def ev_cast(E, n):
    vals, loose = E.args(n)
    flat = np.concatenate([np.asarray(v, dtype=E.dtype).reshape(-1, order='F') for v in vals])
    return flat.reshape(n.t[1], n.t[2], order='F'), loose


# Casts pass no gradient back to their components.
Op('cast', 1, fixed, gen_cast, fmt_cast, ev_cast, grad=False)

# ---- scale and translation matrices -----------------------------------------------------------


def gen_scale_mat(g, t, depth):
    if not (is_mat(t) and t[1] == t[2] and 2 <= t[1] <= 4):
        return None
    n = t[1]
    if n == 4 and g.rng.random() < 0.4:
        if g.rng.random() < 0.5:
            return Node('translate', [g.expr(F, depth + 1) for _ in range(3)], t)
        return Node('translate', [g.expr(mat(g.rng.choice([3, 4])), depth + 1)], t)
    k = 1 if n == 2 or g.rng.random() < 0.5 else 3
    return Node('scalemat', [g.expr(F, depth + 1) for _ in range(k)], t)


def ev_scale_mat(E, n):
    vals, loose = E.args(n)
    k = n.t[1]
    m = np.zeros((k, k), dtype=E.dtype)
    for i in range(min(k, 3)):
        m[i, i] = vals[i] if len(vals) == 3 else vals[0]
    if k == 4:
        m[3, 3] = 1
    return m, loose


def ev_translate(E, n):
    vals, loose = E.args(n)
    xyz = vals if len(vals) == 3 else list(np.asarray(vals[0]).reshape(-1)[:3])
    m = np.eye(4, dtype=E.dtype)
    m[0:3, 3] = xyz
    return m, loose


Op('scalemat', 0.5, lambda t: False, gen_scale_mat,
   lambda n, a, ops: 'mat%d.scale(%s)' % (n.t[1], ', '.join(a)), ev_scale_mat)
Op('translate', 0, lambda t: False, None, lambda n, a, ops: 'mat4.translate(%s)' % ', '.join(a), ev_translate)
OPS['scalemat'].makes = lambda t: is_mat(t) and t[1] == t[2] and 2 <= t[1] <= 4

# ---- filters: state from the previous step ----------------------------------------------------


def gen_lpfilter1(g, t, depth):
    period = Node('num', [], F, np.float32(g.rng.choice([0.0, 0.02, 0.05, 0.2, 1.0])))
    return Node('lpfilter1', [period if g.rng.random() < 0.7 else g.expr(F, depth + 1), g.expr(t, depth + 1)], t)


def ev_lpfilter1(E, n):
    (p, x), loose = E.args(n)
    h = E.state.setdefault(E.site(n), {})
    if E.step == 0:
        y = x
    else:
        y1, l1 = h.get(E.step - 1, (zero(n.t, E.dtype), False))
        loose = max(loose, l1)
        d = E.dt if not (E.dt < E.dtype(0.00001)) else E.dtype(0.00001)
        p = E.dtype(0) if (p < 0 or np.isnan(p)) else p
        a = E.dtype(1) / (p / d + E.dtype(1))
        y = a * x + (E.dtype(1) - a) * y1
    h[E.step] = (y, loose)
    return y, loose


Op('lpfilter1', 1, any_type, gen_lpfilter1, lambda n, a, ops: 'lpfilter1(%s, %s)' % (a[0], a[1]), ev_lpfilter1,
   grad=False)


def gen_clampslew(g, t, depth):
    if t != F:
        return None
    lo = Node('num', [], F, np.float32(g.rng.choice([-8.0, -1.0, -0.5, 0.0])))
    hi = Node('num', [], F, np.float32(g.rng.choice([0.0, 0.5, 1.0, 8.0])))
    return Node('clampslew', [g.expr(F, depth + 1), lo, hi], F)


def ev_clampslew(E, n):
    (x, rlo, rhi), loose = E.args(n)
    h = E.state.setdefault(E.site(n), {})
    if E.step == 0:
        y = x
    else:
        y1, l1 = h.get(E.step - 1, (E.dtype(0), False))
        loose = max(loose, l1)
        lo = y1 + rlo * E.dt
        hi = y1 + rhi * E.dt
        y = lo if x < lo else (hi if x > hi else x)
    h[E.step] = (y, loose)
    return y, loose


Op('clampslew', 0.5, lambda t: t == F, gen_clampslew,
   lambda n, a, ops: 'clampslew(%s, %s, %s)' % tuple(a), ev_clampslew, grad=False)


def stateful(name, weight, makes, arity_gen, fmt, step, first=None, keep_input=False):
    """An operation whose state is its previous step's input (keep_input) or output; `first`
    gives the value at the first step, else the state reads as zeros there."""
    def ev(E, n):
        vals, loose = E.args(n)
        h = E.state.setdefault(E.site(n), {})
        prev, l1 = h.get(E.step - 1, (zero(n.t, E.dtype), False))
        if E.step == 0 and first is not None:
            y = first(E, *vals)
        else:
            y = step(E, prev, *vals)
            loose = max(loose, l1)
        h[E.step] = ((vals[-1] if keep_input else y), loose)
        return y, loose
    Op(name, weight, makes, arity_gen, fmt, ev, grad=False)


def fmt_call(fn):
    return lambda n, a, ops: '%s(%s)' % (fn, ', '.join(a))


def small_period(g):
    return Node('num', [], F, np.float32(g.rng.choice([0.0, 0.05, 0.5, 2.0])))


stateful('vel', 0.5, any_type, lambda g, t, d: Node('vel', [g.expr(t, d + 1)], t), fmt_call('vel'),
         lambda E, xp, x: (x - xp) / E.dt, first=lambda E, x: zero_like(E, x), keep_input=True)
stateful('lookahead', 0.5, lambda t: t == F or is_mat(t),
         lambda g, t, d: Node('lookahead', [small_period(g), g.expr(t, d + 1)], t), fmt_call('lookahead'),
         lambda E, xp, p, x: x + (p * (x - xp)) / E.dt, first=lambda E, p, x: x, keep_input=True)
stateful('hysteresis', 0.3, lambda t: t == F, lambda g, t, d: Node('hysteresis', [g.expr(F, d + 1)], F),
         fmt_call('hysteresis'), lambda E, y1, x: E.dtype(1) if x + E.dtype(0.5) * y1 >= 0 else E.dtype(-1))
stateful('integrate', 0.5, any_type, lambda g, t, d: Node('integrate', [g.expr(t, d + 1)], t),
         fmt_call('integrate'), lambda E, y1, x: y1 + x * E.dt)
stateful('latch', 0.3, any_type, lambda g, t, d: Node('latch', [g.expr(t, d + 1), g.expr(F, d + 1)], t),
         fmt_call('latch'), lambda E, y1, a, b: a if b != 0 else y1)


def zero_like(E, x):
    return E.dtype(0) if np.ndim(x) == 0 else np.zeros_like(x, dtype=E.dtype)

# ---- rotation matrices (sine and cosine are the library's: compared within a tolerance) -------

ROTATIONS = {
    # name: (written as, size, stored elements column by column from s and c, has a gradient)
    'rotMat2': ('mat2.rot', 2, lambda s, c: [c, s, -s, c], False),
    'rotMat3X': ('mat3.rotx', 3, lambda s, c: [1, 0, 0, 0, c, s, 0, -s, c], True),
    'rotMat3Y': ('mat3.roty', 3, lambda s, c: [c, 0, -s, 0, 1, 0, s, 0, c], True),
    'rotMat3Z': ('mat3.rotz', 3, lambda s, c: [c, s, 0, -s, c, 0, 0, 0, 1], True),
    'rotMat4X': ('mat4.rotx', 4, lambda s, c: [1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1], True),
    'rotMat4Y': ('mat4.roty', 4, lambda s, c: [c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1], True),
    'rotMat4Z': ('mat4.rotz', 4, lambda s, c: [c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], True),
    'rotMat4Xderiv': ('mat4.rotxderiv', 4, lambda s, c: [0, 0, 0, 0, 0, -s, c, 0, 0, -c, -s, 0, 0, 0, 0, 0], False),
    'rotMat4Yderiv': ('mat4.rotyderiv', 4, lambda s, c: [-s, 0, -c, 0, 0, 0, 0, 0, c, 0, -s, 0, 0, 0, 0, 0], False),
    'rotMat4Zderiv': ('mat4.rotzderiv', 4, lambda s, c: [-s, c, 0, 0, -c, -s, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], False),
}


def rotation(name, written, n, layout, grad):
    def gen(g, t, depth):
        return Node(name, [g.expr(F, depth + 1)], t)

    def ev(E, node):
        (a,), loose = E.args(node)
        s, c = E.dtype(np.sin(a)), E.dtype(np.cos(a))
        m = np.array([E.dtype(v) for v in layout(s, c)], dtype=E.dtype).reshape(n, n, order='F')
        return m, True
    Op(name, 0.15, lambda t, n=n: t == mat(n, n), gen, lambda node, a, ops: '%s(%s)' % (written, a[0]), ev, grad)


for _name, (_written, _n, _layout, _grad) in ROTATIONS.items():
    rotation(_name, _written, _n, _layout, _grad)

# ---- loops, reductions and comprehensions over constant ranges --------------------------------


def loop_range(g, n=None):
    """A constant range: a literal of two to four numbers (others are not constants)."""
    return [np.float32(g.rng.randint(-16, 16) / 4.0) for _ in range(n or g.rng.randint(2, 4))]


def with_var(g, body_type, depth, n=None):
    """A body generated with a fresh loop variable in scope; (variable, range, body)."""
    var = 'i%d' % len([n for n, _ in g.locals if n.startswith('i')])
    g.locals.append((var, F))
    body = g.expr(body_type, depth + 1)
    g.locals.pop()
    return var, loop_range(g, n), body


def fmt_range(r):
    return '[%s]' % ', '.join(num_text(v) for v in r)


def run_body(E, n, var, rng):
    saved = E.env.get(var)
    out = []
    iters = E.iters
    for k, v in enumerate(rng):
        E.env[var] = (E.dtype(v), False)
        E.iters = iters + ((n.id, k),)
        out.append(E.eval(n.args[0]))
    E.iters = iters
    # The variable stays bound to the last element, as the compiler leaves it.
    if saved is not None:
        E.env[var] = saved
    return out


def gen_comprehension(g, t, depth):
    if not is_mat(t):
        return None
    n = t[1] if t[2] == 1 else t[2]
    if not 2 <= n <= 4:
        return None
    var, rng, body = with_var(g, F if t[2] == 1 else mat(t[1]), depth, n)
    return Node('comprehension', [body], t, (var, rng))


def ev_comprehension(E, n):
    var, rng = n.data
    vals = run_body(E, n, var, rng)
    loose = max([l for _, l in vals], default=False)
    if n.t[2] == 1:
        return np.array([v for v, _ in vals], dtype=E.dtype).reshape(-1, 1), loose
    return np.concatenate([np.asarray(v, dtype=E.dtype).reshape(-1, 1) for v, _ in vals], axis=1), loose


# The collectors pass gradients back to the body's values, as the bracket literal does.
Op('comprehension', 0.5, is_mat, gen_comprehension,
   lambda n, a, ops: '[%s for %s in %s]' % (a[0], n.data[0], fmt_range(n.data[1])), ev_comprehension)

REDUCE_OPS = {'+': lambda a, b: a + b, '-': lambda a, b: a - b, '.*': lambda a, b: a * b, '*': lambda a, b: a * b}


def gen_reduce(g, t, depth):
    var, rng, body = with_var(g, t, depth)
    op = g.rng.choice(['+', '-', '.*'] + (['*'] if t == F else []))
    return Node('reduce', [body], t, (var, rng, op))


def ev_reduce(E, n):
    var, rng, op = n.data
    vals = run_body(E, n, var, rng)
    acc, loose = vals[0]
    for v, l in vals[1:]:
        acc, loose = REDUCE_OPS[op](acc, v), max(loose, l)
    return acc, loose


Op('reduce', 0.5, any_type, gen_reduce,
   lambda n, a, ops: 'reduce %s(%s for %s in %s)' % (n.data[2], a[0], n.data[0], fmt_range(n.data[1])), ev_reduce)


def gen_forloop(g, t, depth):
    var, rng, body = with_var(g, t, depth)
    return Node('forloop', [body], t, (var, rng))


def ev_forloop(E, n):
    var, rng = n.data
    return run_body(E, n, var, rng)[-1]


Op('forloop', 0.3, any_type, gen_forloop,
   lambda n, a, ops: 'for %s in %s { %s }' % (n.data[0], fmt_range(n.data[1]), a[0]), ev_forloop)

# ---- drawing family: graph series colours -------------------------------------------------------

# The dark-scheme palette (the driver runs with the dark scheme), components over 255.
GRAPH_DARK = [
    (241, 88, 84), (93, 165, 218), (250, 164, 58), (96, 189, 104), (241, 124, 176), (178, 145, 47),
    (178, 118, 178), (222, 207, 63), (0, 204, 0), (0, 102, 179), (255, 128, 0), (255, 204, 0), (102, 68, 187),
    (153, 0, 153), (204, 255, 0), (255, 0, 0), (128, 128, 128), (0, 143, 0), (0, 72, 125), (179, 90, 0),
    (179, 143, 0), (107, 0, 107), (143, 179, 0), (179, 0, 0), (190, 190, 190), (128, 255, 128), (128, 201, 255),
    (255, 192, 128), (255, 230, 128), (170, 128, 255), (238, 0, 204), (255, 128, 128), (102, 102, 0),
    (255, 191, 255), (0, 255, 204), (204, 102, 153), (153, 153, 0),
]


def graph_color_index(x):
    # Truncation toward zero; negative and NaN give 0, 2^64 and above saturate.
    if not x > 0:
        return 0
    if x >= 2.0 ** 64:
        return 2 ** 64 - 1
    return int(x)


def gen_graph_color(g, t, depth):
    if t != mat(4):
        return None
    return Node('graphColor', [g.expr(F, depth + 1)], t)


def ev_graph_color(E, n):
    vals, loose = E.args(n)
    x = float(np.asarray(vals[0], dtype=np.float32).reshape(-1)[0])
    d = GRAPH_DARK[graph_color_index(x) % 37]
    out = [np.float32(c) / np.float32(255) for c in d] + [np.float32(1)]
    return np.array(out, dtype=E.dtype).reshape(4, 1), loose


Op('graphColor', 1, lambda t: t == mat(4), gen_graph_color, lambda n, a, ops: 'graphColor(%s)' % a[0], ev_graph_color,
   grad=False)
# The matrix operations register themselves in OPS.
import ops_matrix  # noqa: E402,F401
# ---- logic: comparisons, equality, and/or, negation, the conditional ---------------------------
# Truth values are stored as 1.0 or 0.0; conditions read an F as true from 0.5 up (NaN false).

LOGIC_OPERAND_TYPES = [F, F, mat(2), mat(3), mat(4), mat(2, 2), mat(3, 3), mat(4, 4), mat(5), mat(2, 3)]


def truth(E, x):
    return E.dtype(1.0 if x else 0.0)


def as_number(text):
    """A truth value inside an expression: arithmetic takes no bool operands, so it is made a number."""
    return '((%s) ? 1 : 0)' % text


def holds(x):
    return bool(x >= 0.5)


CMP_FNS = {'<': lambda a, b: a < b, '<=': lambda a, b: a <= b, '>': lambda a, b: a > b, '>=': lambda a, b: a >= b}


def gen_chain(g, t, depth):
    k = g.rng.choice([2, 2, 3])
    ops_ = [g.rng.choice(list(CMP_FNS)) for _ in range(k - 1)]
    return Node('chain', [g.expr(F, depth + 1) for _ in range(k)], F, ops_)


def ev_chain(E, n):
    vals, loose = E.args(n)
    ok = all(CMP_FNS[o](vals[i], vals[i + 1]) for i, o in enumerate(n.data))
    return truth(E, ok), loose


Op('chain', 0.6, lambda t: t == F, gen_chain,
   lambda n, a, ops: as_number(''.join(a[0:1] + [' %s %s' % (o, x) for o, x in zip(n.data, a[1:])])), ev_chain, False)


def grade32(E, d):
    g = fma_any(E, d, E.dtype(-100.0), E.dtype(1.0))
    if g > 1:
        g = E.dtype(1.0)
    if g < 0:
        g = E.dtype(0.0)
    return E.dtype(g)


def l1_ordered(E, a, b, t):
    e = [E.dtype(abs(E.dtype(x) - E.dtype(y))) for x, y in zip(np.asarray(a).reshape(-1, order='F'),
                                                            np.asarray(b).reshape(-1, order='F'))]
    if t == F:
        return e[0]
    if t == mat(2):
        return e[0] + e[1]
    if t == mat(3):
        return (e[0] + e[1]) + e[2]
    if t in (mat(4), mat(2, 2)):
        return (e[0] + e[1]) + (e[2] + e[3])
    if t == mat(3, 3):
        return (((e[0] + e[2]) + (e[4] + e[6])) + ((e[1] + e[3]) + (e[5] + e[7]))) + e[8]
    if t == mat(4, 4):
        s = [(e[j] + e[4 + j]) + (e[8 + j] + e[12 + j]) for j in range(4)]
        return (s[0] + s[1]) + (s[2] + s[3])
    acc = E.dtype(0.0)
    for x in e:
        acc = E.dtype(acc + x)
    return acc


def gen_sim(g, t, depth):
    ot = g.rng.choice(LOGIC_OPERAND_TYPES)
    return Node('sim', [g.expr(ot, depth + 1), g.expr(ot, depth + 1)], F, ot)


def ev_sim(E, n):
    (a, b), loose = E.args(n)
    return grade32(E, l1_ordered(E, a, b, n.data)), loose


Op('sim', 0.4, lambda t: t == F, gen_sim, lambda n, a, ops: '(%s ~~ %s)' % (a[0], a[1]), ev_sim, False)


def equality(name, sym, neg):
    def gen(g, t, depth):
        ot = g.rng.choice(LOGIC_OPERAND_TYPES)
        return Node(name, [g.expr(ot, depth + 1), g.expr(ot, depth + 1)], F, ot)

    def ev(E, n):
        (a, b), loose = E.args(n)
        eq = bool(np.all(np.asarray(a) == np.asarray(b)))
        return truth(E, eq != neg), loose
    Op(name, 0.4, lambda t: t == F, gen, lambda n, a, ops: as_number('%s %s %s' % (a[0], sym, a[1])), ev, False)


equality('eq', '==', False)
equality('neq', '!=', True)

ELEM_CMP = {'compeq': ('.==', np.equal), 'compneq': ('.!=', np.not_equal), 'compge': ('.>=', np.greater_equal),
            'compgt': ('.>', np.greater), 'comple': ('.<=', np.less_equal), 'complt': ('.<', np.less)}


def elem_cmp(name, sym, fn):
    def gen(g, t, depth):
        return Node(name, [g.expr(t, depth + 1), g.expr(t, depth + 1)], t)

    def ev(E, n):
        (a, b), loose = E.args(n)
        r = fn(np.asarray(a), np.asarray(b)).astype(E.dtype)
        return (E.dtype(r) if n.t == F else r), loose
    Op(name, 0.2, any_type, gen, lambda n, a, ops: '(%s %s %s)' % (a[0], sym, a[1]), ev, False)


for _name, (_sym, _fn) in ELEM_CMP.items():
    elem_cmp(_name, _sym, _fn)


def logic_bin(name, sym, fn):
    def gen(g, t, depth):
        return Node(name, [g.expr(F, depth + 1), g.expr(F, depth + 1)], F)

    def ev(E, n):
        (a, b), loose = E.args(n)
        return truth(E, fn(holds(a), holds(b))), loose
    Op(name, 0.3, lambda t: t == F, gen, lambda n, a, ops: as_number('%s %s %s' % (a[0], sym, a[1])), ev, False)


logic_bin('and', '&&', lambda a, b: a and b)
logic_bin('or', '||', lambda a, b: a or b)

Op('not', 0.3, lambda t: t == F, lambda g, t, d: Node('not', [g.expr(F, d + 1)], F),
   lambda n, a, ops: as_number('!%s' % a[0]), lambda E, n: (lambda v: (truth(E, not holds(v[0][0])), v[1]))(E.args(n)), False)


def gen_switch(g, t, depth, name='switch'):
    return Node(name, [g.expr(F, depth + 1), g.expr(t, depth + 1), g.expr(t, depth + 1)], t)


def ev_switch(E, n):
    (c, a, b), loose = E.args(n)
    return (a if holds(c) else b), loose


# F and the fixed sizes pass no gradient through the select; other sizes pass it to the chosen value.
Op('switch', 0.5, lambda t: t == F or fixed(t), gen_switch,
   lambda n, a, ops: '(%s ? %s : %s)' % (a[0], a[1], a[2]), ev_switch, False)
Op('switchmat', 0.5, lambda t: is_mat(t) and not fixed(t), lambda g, t, d: gen_switch(g, t, d, 'switchmat'),
   lambda n, a, ops: '(%s ? %s : %s)' % (a[0], a[1], a[2]), ev_switch, True)

# a ~~~ b is a itself; the match only flags the cell.
Op('mbs', 0.3, any_type, lambda g, t, d: Node('mbs', [g.expr(t, d + 1), g.expr(t, d + 1)], t),
   lambda n, a, ops: '(%s ~~~ %s)' % (a[0], a[1]), lambda E, n: (lambda v: (v[0][0], v[1]))(E.args(n)))
# ---- element functions: rounding, sign, min/max/clamp, complex parts ---------------------------
# Forms without a gradient kernel (vector and matrix forms, the rounding family) are separate entries
# with grad=False, so finite differences hold them fixed as the gradient lists do.


def is_small_vec(t):
    return is_mat(t) and t[2] == 1 and 2 <= t[1] <= 4


def other_mat(t):
    return is_mat(t) and not is_small_vec(t)


def read_elem_table(path=pathlib.Path(__file__).resolve().parents[3] / 'src/formula/ast_types.def'):
    """Name -> (fewest, most arguments) of every element-wise operation's row of the kinds' table."""
    rows = re.findall(r'^AST_ELEM_OP\((\w+), \d+, \w+, \w+, (\d+), (\d+),', path.read_text(), re.M)
    return {n: (int(lo), int(hi)) for n, lo, hi in rows}


ELEM_TABLE = read_elem_table()


def table_arity(name, written, arity=None):
    """The number of arguments entry `name` calls the table's operation `written` with: `arity`, which its
    row must allow, or by default the fewest the row takes."""
    lo, hi = ELEM_TABLE[written]
    arity = lo if arity is None else arity
    if not lo <= arity <= hi:
        raise ValueError('%s: %s takes %d to %d arguments, not %d' % (name, written, lo, hi, arity))
    return arity


def elem_fn(name, written, weight, makes, fn, grad, arity=None, loose=False, fmt=None):
    """An entry calling `written` with `arity` arguments (by default the fewest its table row takes), or
    writing its formula by `fmt` with `arity` arguments of its own."""
    if fmt is None and written in ELEM_TABLE:
        arity = table_arity(name, written, arity)
    elif arity is None:
        arity = 1

    def gen(g, t, depth):
        return Node(name, [g.expr(t, depth + 1) for _ in range(arity)], t)

    def ev(E, n):
        args, lo = E.args(n)
        with np.errstate(all='ignore'):
            v = fn(E, *[np.asarray(a, dtype=E.dtype) for a in args])
        v = np.asarray(v, dtype=E.dtype)
        return (E.dtype(v) if v.ndim == 0 else v), max(lo, loose)
    Op(name, weight, makes, gen, fmt or fmt_call(written), ev, grad).own_loose = loose


def round_away(E, x):
    t = np.trunc(x)
    return np.where(np.abs(x - t) >= E.dtype(0.5), t + np.copysign(E.dtype(1), x), t)


def note_tie(E, a, b):
    # The kernels give both arguments of a tie the full gradient (max(x, x) gives x twice), which
    # finite differences cannot agree with: the evaluator notes the tie, the gradient is not compared.
    if np.any(np.asarray(a) == np.asarray(b)):
        E.tie = True


def max_el(E, a, b):
    note_tie(E, a, b)
    return np.where(np.isnan(a), a, np.where(np.isnan(b), b, np.where(a < b, b, a)))


def min_el(E, a, b):
    note_tie(E, a, b)
    return np.where(np.isnan(a), a, np.where(np.isnan(b), b, np.where(b < a, b, a)))


def clamp_f(E, x, lo, hi):
    return np.where(x < lo, lo, np.where(hi < x, hi, x))


def clamp_each(E, x, lo, hi):
    m = np.where(x < lo, lo, x)
    return np.where(hi < m, hi, m)


is_f = lambda t: t == F
elem_fn('abs', 'abs', 0.4, lambda t: t == F or is_small_vec(t), lambda E, x: np.abs(x), True)
elem_fn('abs_m', 'abs', 0.2, other_mat, lambda E, x: np.abs(x), False)
elem_fn('sign', 'sign', 0.3, is_f, lambda E, x: np.copysign(E.dtype(1), x), True)
elem_fn('sign_m', 'sign', 0.2, is_mat, lambda E, x: np.copysign(E.dtype(1), x), False)
for _n, _fn in (('floor', lambda E, x: np.floor(x)), ('ceil', lambda E, x: np.ceil(x)),
                ('round', round_away), ('fract', lambda E, x: x - np.floor(x))):
    elem_fn(_n, _n, 0.2, any_type, _fn, False)
elem_fn('max', 'max', 0.3, is_f, max_el, True)
elem_fn('max_m', 'max', 0.2, is_mat, max_el, False)
elem_fn('min', 'min', 0.3, is_f, min_el, True)
elem_fn('min_m', 'min', 0.2, is_mat, min_el, False)
elem_fn('clamp', 'clamp', 0.3, is_f, clamp_f, True)
# lo and hi receive no gradient: literal bounds, so that finite differences agree.
OPS['clamp'].gen = lambda g, t, d: Node('clamp', [g.expr(F, d + 1), gen_num(g, F, d), gen_num(g, F, d)], F)
elem_fn('clamp_v', 'clamp', 0.2, is_small_vec, clamp_each, False)


def gen_clamp_m(g, t, depth):
    return Node('clamp_m', [g.expr(t, depth + 1), g.expr(F, depth + 1), g.expr(F, depth + 1)], t)


def ev_clamp_m(E, n):
    (x, lo, hi), loose = E.args(n)
    return clamp_each(E, np.asarray(x, dtype=E.dtype), lo, hi).astype(E.dtype), loose


Op('clamp_m', 0.2, is_mat, gen_clamp_m, fmt_call('clamp'), ev_clamp_m, grad=False)

elem_fn('real', 'real', 0.2, is_f, lambda E, x: x, True)
elem_fn('imag', 'imag', 0.2, is_f, lambda E, x: x * E.dtype(0), True)
elem_fn('arg', 'arg', 0.1, is_f, lambda E, x: x * E.dtype(0), False)
# |a + b im| through hypotf: the complex value is built by the F x CF product and the sum.
elem_fn('abs_cx', 'abs', 0.3, is_f, lambda E, a, b: np.hypot(a + b * E.dtype(0), b), True, 2, loose=True,
        fmt=lambda n, a, ops: 'abs(%s + %s * im)' % (a[0], a[1]))
# conj and polar between F cells: imag(conj(a + b im)) is -b; real(polar(m, t)) is m cos t, with the
# library's cosine. Neither has a gradient kernel.
elem_fn('conj_cx', 'conj', 0.1, is_f, lambda E, a, b: -b, False, 2,
        fmt=lambda n, a, ops: 'imag(conj(%s + %s * im))' % (a[0], a[1]))
elem_fn('polar_re', 'polar', 0.1, is_f, lambda E, m, t: m * np.cos(t), False, 2, loose=True,
        fmt=lambda n, a, ops: 'real(polar(%s, %s))' % (a[0], a[1]))

# ---- trigonometric, hyperbolic, exponential, logarithm and activation functions ---------------
# The library's float functions may differ from numpy's in the last bits: loose.
for _n in ('sin', 'cos', 'tan', 'sinh', 'cosh', 'tanh'):
    _fn = (lambda f: lambda E, x: f(x))(getattr(np, _n))
    elem_fn(_n, _n, 0.2, is_f, _fn, True, loose=True)
    elem_fn(_n + '_m', _n, 0.1, is_mat, _fn, False, loose=True)
elem_fn('exp', 'exp', 0.2, is_f, lambda E, x: np.exp(x), True, loose=True)
# Logarithms of |x| + 1, so that most arguments are in the domain.
elem_fn('log', 'log', 0.2, is_f, lambda E, x: np.log(np.abs(x) + E.dtype(1)), True, 1, loose=True,
        fmt=lambda n, a, ops: 'log(abs(%s) + 1)' % a[0])
elem_fn('log10', 'log10', 0.1, is_f, lambda E, x: np.log10(np.abs(x) + E.dtype(1)), True, 1, loose=True,
        fmt=lambda n, a, ops: 'log10(abs(%s) + 1)' % a[0])


def elu_el(E, x, a=None):
    e = np.exp(x) - E.dtype(1)
    return np.where(x >= 0, x, e if a is None else e * a)


def lrelu_el(E, x, a=None):
    if a is None:
        return np.where(x >= 0, x, x * E.dtype(0.01))
    return x * np.where(x >= 0, E.dtype(1), a)


elem_fn('relu', 'relu', 0.3, any_type, lambda E, x: np.where(x < 0, E.dtype(0), x), True)
elem_fn('elu', 'elu', 0.2, any_type, elu_el, True, loose=True)
elem_fn('lrelu', 'lrelu', 0.2, any_type, lrelu_el, True)


def alpha_act(name, written, fn, loose):
    table_arity(name, written, 2)

    def gen(g, t, depth):
        # alpha receives no gradient: a literal, so that finite differences agree.
        return Node(name, [g.expr(t, depth + 1), gen_num(g, F, depth)], t)

    def ev(E, n):
        (x, a), lo = E.args(n)
        with np.errstate(all='ignore'):
            v = np.asarray(fn(E, np.asarray(x, dtype=E.dtype), E.dtype(a)), dtype=E.dtype)
        return (E.dtype(v) if v.ndim == 0 else v), max(lo, loose)
    Op(name, 0.2, any_type, gen, fmt_call(written), ev)


alpha_act('elu_a', 'elu', elu_el, True)
alpha_act('lrelu_a', 'lrelu', lrelu_el, False)
# tan near its poles magnifies the last-bit differences of loose arguments: arguments held in [-1, 1].
for _n in ('tan', 'tan_m'):
    _ev = OPS[_n].ev
    OPS[_n].fmt = lambda n, a, ops: 'tan(clamp(%s, -1, 1))' % a[0]
    OPS[_n].ev = (lambda ev0: lambda E, n: ev0(_Clamped(E), n))(_ev)


class _Clamped:
    """An evaluator view whose arguments come out clamped to [-1, 1], as the tan entries write them."""
    def __init__(self, E):
        self.E, self.dtype = E, E.dtype

    def args(self, n):
        vals, loose = self.E.args(n)
        return [clamp_each(self.E, np.asarray(v, dtype=self.dtype), self.dtype(-1), self.dtype(1)) for v in vals], loose

# ---- interpolation and easing (no gradients) ---------------------------------------------------


def smoothstep_el(E, t0, t1, x):
    d = (x - t0) / (t1 - t0)
    c = np.where(d > 1, E.dtype(1), d)
    c = np.where(d < 0, E.dtype(0), c)
    return (c * c) * fma_any(E, c, E.dtype(-2), E.dtype(3))


def easein_el(E, x):
    a = x * E.dtype(3.14159274)
    c = E.dtype(np.cos(np.float32(a)))  # cosf: loose
    return np.where(x <= 0, E.dtype(0), np.where(x >= 1, E.dtype(1), (E.dtype(1) - c) * E.dtype(0.5)))


elem_fn('step', 'step', 0.2, is_f, lambda E, t, x: np.where(t > x, E.dtype(0), E.dtype(1)), False)
elem_fn('smoothstep', 'smoothstep', 0.2, is_f, smoothstep_el, False)
elem_fn('easein', 'easein', 0.2, is_f, easein_el, False, loose=True)
elem_fn('easeout', 'easeout', 0.2, is_f, lambda E, x: E.dtype(1) - easein_el(E, x), False, loose=True)


def gen_lerp(g, t, depth):
    return Node('lerp', [g.expr(t, depth + 1), g.expr(t, depth + 1), g.expr(F, depth + 1)], t)


def ev_lerp(E, n):
    (a, b, t), loose = E.args(n)
    with np.errstate(all='ignore'):
        if n.t == F:
            return fma_any(E, t, E.dtype(b - a), a), loose
        a, b = np.asarray(a, dtype=E.dtype), np.asarray(b, dtype=E.dtype)
        return (a + E.dtype(t) * (b - a)).astype(E.dtype), loose


Op('lerp', 0.3, any_type, gen_lerp, fmt_call('lerp'), ev_lerp, grad=False)

# ---- angle normalisation and atan2 --------------------------------------------------------------


def wrap_angle(E, a, T):
    pi, two_pi = E.dtype(np.float32(np.pi)), E.dtype(np.float32(2 * np.pi))
    up = np.fmod(a + pi, two_pi) + (-pi)
    down = -(np.fmod(pi - a, two_pi) + (-pi))
    return np.where(a > T, up, np.where(a < -T, down, a))


_PI32 = np.float32(np.pi)
elem_fn('normangle', 'normangle', 0.2, is_f, lambda E, a: wrap_angle(E, a, E.dtype(_PI32)), True)
elem_fn('normangle2', 'normangle2', 0.2, is_f, lambda E, a: wrap_angle(E, a, E.dtype(np.float32(3) * _PI32)), True)
elem_fn('atan2', 'atan2', 0.2, is_f, lambda E, y, x: np.arctan2(y, x), False, loose=True)

# ---- gradient shapers ---------------------------------------------------------------------------
# setgrad(a, g) and stopgrad(a) pass a forwards unchanged. No gradient reaches a through stopgrad;
# setgrad drops the gradient that reaches its result and adds g to the gradient of a instead, and
# none flows into g. Both are held fixed in finite differences (grad=False); setgrad also adds
# g * a, g held fixed, to the run's `extra`, whose derivative is what the gradient pass adds to a.


def gen_setgrad(g, t, depth):
    return Node('setgrad', [g.expr(t, depth + 1), g.expr(t, depth + 1)], t)


def ev_setgrad(E, n):
    (a, gr), loose = E.args(n)
    if E.frozen is not None:
        gr = E.frozen.setdefault(E.site(n) + (E.step, 'grad'), gr)
        E.extra = getattr(E, 'extra', 0.0) + float(np.sum(np.asarray(gr, dtype=np.float64) *
                                                         np.asarray(a, dtype=np.float64)))
    return a, loose


def ev_stopgrad(E, n):
    (a,), loose = E.args(n)
    return a, loose


Op('setgrad', 0.3, lambda t: t == F or is_mat(t), gen_setgrad, fmt_call('setgrad'), ev_setgrad, grad=False)
Op('stopgrad', 0.3, lambda t: t == F or is_mat(t), lambda g, t, d: Node('stopgrad', [g.expr(t, d + 1)], t),
   fmt_call('stopgrad'), ev_stopgrad, grad=False)

# Operations whose result jumps (atan2 and arg at their branch cut), magnifies its argument's error
# (vel by 1 / dt; sine, cosine, tangent and the rotation matrices of large arguments; smoothstep by
# 1 / (t1 - t0)): a loose argument makes their result unknown.
for _n in ('and', 'or', 'not', 'chain', 'eq', 'neq', 'compeq', 'compneq', 'complt', 'comple', 'compgt', 'compge',
           'switch', 'switchmat', 'sign', 'sign_m', 'floor', 'ceil', 'round', 'fract', 'step', 'smoothstep',
           'normangle', 'normangle2', 'graphColor', 'hysteresis', 'latch', 'element', 'vel', 'atan2', 'arg', 'sin', 'sin_m',
           'cos', 'cos_m', 'tan', 'tan_m', 'polar_re') + tuple(n for n in OPS if n.startswith('rotMat')):
    OPS[_n].jumps = True

# ---- square roots and powers: their own file --------------------------------------------------
import ops_powers  # noqa: E402,F401
# ---- bases, normal distribution and windows (no gradients) --------------------------------------
import math  # noqa: E402

from sheet import type_name  # noqa: E402


def cheb_basis(E, x, t):
    """vecN.chebbasis(x) in the result's first column, zeros elsewhere: T0 = 1, T1 = x,
    Tj = fma(x + x, T(j-1), -T(j-2))."""
    out = np.zeros((t[1], t[2]), dtype=E.dtype)
    col = [E.dtype(1), E.dtype(x)]
    x2 = E.dtype(x) + E.dtype(x)
    while len(col) < t[1]:
        col.append(E.dtype(fma_any(E, x2, col[-1], -col[-2])))
    out[:, 0] = col[:t[1]]
    return out


def gen_cheb(g, t, depth):
    return Node('chebbasis', [g.expr(F, depth + 1)], t)


def ev_cheb(E, n):
    (x,), loose = E.args(n)
    with np.errstate(all='ignore'):
        return cheb_basis(E, x, n.t), loose


Op('chebbasis', 0.3, is_mat, gen_cheb, lambda n, a, ops: '%s.chebbasis(%s)' % (type_name(n.t), a[0]), ev_cheb,
   grad=False)


def fourier_sum(E, theta, n):
    """The sum of cvecN.fourierbasis(theta): 1, e^(i theta), e^(-i theta), ... with each harmonic from
    cosf and sinf of the float product theta * k (library bits: loose)."""
    re, im = 1.0, 0.0
    for i in range(1, n):
        k = (i + 1) // 2
        phi = float(np.float32(theta) * np.float32(k)) if E.dtype == np.float32 else float(theta) * k
        re += math.cos(phi) if math.isfinite(phi) else math.nan
        im += (1 if i % 2 else -1) * (math.sin(phi) if math.isfinite(phi) else math.nan)
    return re, im


def fourier_op(name, part):
    def gen(g, t, depth):
        return Node(name, [g.expr(F, depth + 1)], F, g.rng.randint(1, 7))

    def ev(E, n):
        # Periodic in a loose angle: unknown then (its error grows with k theta).
        from evaluate import UNKNOWN
        (x,), lo = E.args(n)
        return E.dtype(fourier_sum(E, x, n.data)[part]), UNKNOWN if lo else True
    Op(name, 0.2, is_f, gen,
       lambda n, a, ops: '%s(sum(cvec%d.fourierbasis(%s)))' % (('real', 'imag')[part], n.data, a[0]), ev, grad=False)


fourier_op('fourier_re', 0)
fourier_op('fourier_im', 1)

_SQRT2PI, _SQRT2 = np.float32(2.50662827), np.float32(1.41421354)


def normal_args(E, n):
    (x, m, s), loose = E.args(n)
    # std as written: abs(s) + 0.5, in float.
    return E.dtype(x), E.dtype(m), np.abs(E.dtype(s)) + E.dtype(0.5), loose


def normal_op(name, fn):
    arity = table_arity(name, name)

    def gen(g, t, depth):
        return Node(name, [g.expr(F, depth + 1) for _ in range(arity)], F)

    def ev(E, n):
        x, m, s, _ = normal_args(E, n)
        with np.errstate(all='ignore'):
            return E.dtype(fn(E, x, m, s)), True
    Op(name, 0.2, is_f, gen, lambda n, a, ops: '%s(%s, %s, abs(%s) + 0.5)' % (name, a[0], a[1], a[2]), ev, grad=False)


def normal_pdf(E, x, m, s):
    z = (x - m) / s
    c = E.dtype(1) / (s * E.dtype(_SQRT2PI))
    return c * np.exp((z * z) * E.dtype(-0.5))


def normal_logpdf(E, x, m, s):
    z = (x - m) / s
    return fma_any(E, z * z, E.dtype(-0.5), -np.log(s * E.dtype(_SQRT2PI)))


def normal_cdf(E, x, m, s):
    t = (x - m) / (s * E.dtype(_SQRT2))
    e = E.dtype(math.erf(float(t))) if math.isfinite(float(t)) else E.dtype(np.sign(t) if not np.isnan(t) else t)
    return (e + E.dtype(1)) * E.dtype(0.5)


normal_op('normalpdf', normal_pdf)
normal_op('normallogpdf', normal_logpdf)
normal_op('normalcdf', normal_cdf)


def win_rect(x):
    return 0.0 if x < 0 or x > 1 else 1.0


def win_nuttall(x):
    if x < 0 or x > 1:
        return 0.0
    p = math.pi * x
    return 0.355768 - 0.487396 * math.cos(2 * p) + 0.144232 * math.cos(4 * p) - 0.012604 * math.cos(6 * p)


def win_tukey(x, a=0.5):
    # A NaN position gives NaN (the base library's windows keep it).
    if x < 0 or x > 1:
        return 0.0
    if math.isnan(x):
        return x
    if x < a / 2:
        return 0.5 * (math.cos(math.pi * (2 * x / a - 1)) + 1)
    if x > 1 - a / 2:
        return 0.5 * (math.cos(math.pi * (2 * (1 - x) / a - 1)) + 1)
    return 1.0


def win_lanczos(x):
    if x < 0 or x > 1:
        return 0.0
    u = (x - 0.5) * 2 * math.pi
    return 1.0 if -1e-6 < u < 1e-6 else math.sin(u) / u


def window_op(name, written, fn, arity, exact):
    table_arity(name, written, arity)

    # The position as written: x * 0.125 + 0.5 in float, so that most arguments fall inside [0, 1].
    def gen(g, t, depth):
        return Node(name, [g.expr(F, depth + 1) for _ in range(arity)], F)

    def ev(E, n):
        args, lo = E.args(n)
        with np.errstate(all='ignore'):
            t = E.dtype(args[0]) * E.dtype(0.125) + E.dtype(0.5)
            return E.dtype(fn(float(t), *[float(a) for a in args[1:]])), lo if exact else True

    def fmt(n, a, ops):
        return '%s(%s)' % (written, ', '.join(['%s * 0.125 + 0.5' % a[0]] + list(a[1:])))
    o = Op(name, 0.15, is_f, gen, fmt, ev, grad=False)
    # The rectangular window is exact and steps at its ends.
    o.jumps = exact


window_op('rectangularWindow', 'rectangularWindow', win_rect, 1, True)
window_op('nuttallWindow', 'nuttallWindow', win_nuttall, 1, False)
window_op('lanczosWindow', 'lanczosWindow', win_lanczos, 1, False)
window_op('tukeyWindow', 'tukeyWindow', win_tukey, 1, False)
window_op('tukeyWindow_a', 'tukeyWindow', win_tukey, 2, False)
# ---- behaviours: trees of run, success, failure, cond, fallback, seq, par and piggyback, read back
# by issuccess, isfailure and isrunning (with a set, and with the time held) -------------------------
# A tree is ('run', symbols) | ('success',) | ('failure',) | ('cond', k) | (composite, thresh, [trees]),
# where k indexes the node's F arguments; par's thresh is an argument index, or None for the others.
# piggyback's first tree is its main behaviour.
BEH_SYMBOLS = ('a', 'b', 'c')
RUNNING, FAIL, SUCCESS = 0, 1, 2


def gen_symbols(g):
    return tuple(sorted(set(g.rng.sample(BEH_SYMBOLS, g.rng.randint(0, 2)))))


def fmt_symbols(s):
    return ' | '.join("'" + x for x in s) if s else "'nil"


def gen_tree(g, args, depth, level):
    x = g.rng.random()
    if level >= 2 or x < 0.45:
        leaf = g.rng.choice(['run', 'run', 'success', 'failure', 'cond', 'cond'])
        if leaf == 'run':
            return ('run', gen_symbols(g))
        if leaf == 'cond':
            args.append(g.expr(F, depth + 1))
            return ('cond', len(args) - 1)
        return (leaf,)
    kind = g.rng.choice(['fallback', 'seq', 'par', 'piggyback'])
    thresh = None
    if kind == 'par':
        args.append(g.expr(F, depth + 1) if g.rng.random() < 0.5 else
                    Node('num', [], F, np.float32(g.rng.choice([0, 1, 1.5, 2, 3]))))
        thresh = len(args) - 1
    lo = 1 if kind == 'piggyback' else 0
    kids = [gen_tree(g, args, depth, level + 1) for _ in range(g.rng.randint(lo, 3))]
    return (kind, thresh, kids)


def fmt_tree(tree, a):
    k = tree[0]
    if k == 'run':
        return 'run(%s)' % fmt_symbols(tree[1])
    if k in ('success', 'failure'):
        return k + '()'
    if k == 'cond':
        return 'cond(%s)' % a[tree[1]]
    parts = ([a[tree[1]]] if k == 'par' else []) + [fmt_tree(t, a) for t in tree[2]]
    return '%s(%s)' % (k, ', '.join(parts))


def ev_tree(E, tree, vals):
    k = tree[0]
    if k == 'run':
        return RUNNING, frozenset(tree[1])
    if k == 'success':
        return SUCCESS, frozenset()
    if k == 'failure':
        return FAIL, frozenset()
    if k == 'cond':
        return (SUCCESS if holds(vals[tree[1]]) else FAIL), frozenset()
    kids = [ev_tree(E, t, vals) for t in tree[2]]
    if k in ('fallback', 'seq'):
        skip = FAIL if k == 'fallback' else SUCCESS
        for st, s in kids:
            if st != skip:
                return st, s
        return skip, frozenset()
    if k == 'par':
        t = E.dtype(vals[tree[1]])
        ok = sum(1 for st, _ in kids if st == SUCCESS)
        bad = sum(1 for st, _ in kids if st == FAIL)
        s = frozenset().union(*[s for _, s in kids])
        if E.dtype(ok) >= t:
            return SUCCESS, s
        if E.dtype(bad) > E.dtype(E.dtype(len(kids)) - t):
            return FAIL, s
        return RUNNING, s
    st, s = kids[0]
    if st == RUNNING:
        s = s.union(*[o for _, o in kids[1:]])
    return st, s


BEH_TESTS = ('issuccess', 'isfailure', 'isrunning', 'isrunning_set', 'isrunning_held')


def gen_behtest(g, t, depth):
    args = []
    test = g.rng.choice(BEH_TESTS)
    symbols = gen_symbols(g) if test in ('isrunning_set', 'isrunning_held') else None
    if test == 'isrunning_held' and g.rng.random() < 0.6:
        # Runs with a shared action except in the steps where a condition holds: held times of every
        # length.
        args.append(g.expr(F, depth + 1))
        tree = ('fallback', None, [('cond', 0), ('run', tuple(sorted(set(symbols) | {'a'})))])
        symbols = symbols or ('a',)
    else:
        tree = gen_tree(g, args, depth, 0)
    if test == 'isrunning_held':
        args.append(g.expr(F, depth + 1) if g.rng.random() < 0.3 else
                    Node('num', [], F, np.float32(g.rng.choice([-1, 0, 0.01, 0.02, 0.05, 0.1, 0.5, 1]))))
    return Node('behtest', args, F, (test, tree, symbols))


def fmt_behtest(n, a, ops):
    test, tree, symbols = n.data
    b = fmt_tree(tree, a)
    if test in ('issuccess', 'isfailure'):
        return '%s(%s)' % (test, b)
    if test == 'isrunning':
        return as_number('isrunning(%s)' % b)
    if test == 'isrunning_set':
        return as_number('isrunning(%s, %s)' % (b, fmt_symbols(symbols)))
    return 'isrunning(%s, %s, %s)' % (b, fmt_symbols(symbols), a[-1])


def ev_behtest(E, n):
    vals, loose = E.args(n)
    test, tree, symbols = n.data
    st, s = ev_tree(E, tree, vals)
    if test == 'issuccess':
        return truth(E, st == SUCCESS), loose
    if test == 'isfailure':
        return truth(E, st == FAIL), loose
    shares = st == RUNNING and bool(s & frozenset(symbols or ()))
    if test == 'isrunning':
        return truth(E, st == RUNNING), loose
    if test == 'isrunning_set':
        return truth(E, shares), loose
    # The time held, summed in single precision in the cell's step values.
    h = E.state.setdefault(E.site(n), {})
    held = E.dtype(h.get(E.step - 1, E.dtype(0)) + E.dt) if shares else E.dtype(0)
    h[E.step] = held
    return truth(E, held >= vals[-1]), loose


Op('behtest', 0.4, lambda t: t == F, gen_behtest, fmt_behtest, ev_behtest, False)
OPS['behtest'].jumps = True
