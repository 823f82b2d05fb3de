# The whole-sheet tester's evaluator: runs a generated sheet step by step in numpy, each operation
# by its entry in the table (ops.py), in single precision in the order the operations define.
# Values are (value, loose) pairs: loose marks values that went through an operation whose order of
# rounding is left open (matrix products), which are compared within a tolerance. Through an
# operation that jumps (rounding, sign, comparisons, selections) a loose value becomes UNKNOWN: its last
# bits may fall on either side of the jump, so it is not compared at all.
import numpy as np

np.seterr(all='ignore')

from sheet import F, is_mat, elems, flow_refs

# The loose levels, in order: exact (False), loose (True), unknown.
UNKNOWN = 2


def zero(t, dtype):
    return dtype(0) if t == F else np.zeros((t[1], t[2]), dtype=dtype)


class Context:
    """A compile context: the root, or one made by a hypothetical binding."""

    def __init__(self, key, parent, injected, owned, inherited=frozenset()):
        self.key, self.parent, self.injected, self.owned = key, parent, injected, owned
        # Cells bound by enclosing contexts: they keep the value bound there.
        self.inherited = inherited


class Evaluator:
    def __init__(self, sheet, ops, dtype=np.float32, params=None, frozen=None):
        self.sheet, self.ops, self.dtype = sheet, ops, dtype
        self.cells = {c.name: c for c in sheet.cells if not c.fails}
        self.dt = dtype(sheet.step())
        self.params = params or {}
        # When given, the values of operations without gradients, shared between runs.
        self.frozen = frozen
        self.kid_levels = []
        self.readers = {}
        for c in self.cells.values():
            for r in flow_refs(c):
                self.readers.setdefault(r, set()).add(c.name)
        self.root = Context((), None, {}, None)
        self.contexts = {}
        # (context key, cell) -> list of per-step (value, loose); state slots by (key, cell, node id).
        self.history = {}
        self.state = {}
        self.step = 0
        self.memo = {}
        self.busy = set()
        self.iters = ()
        self.env = None
        self.where = None

    # -- steps --------------------------------------------------------------------------------
    def run(self, steps):
        for s in range(steps):
            self.step = s
            self.memo = {}
            self.pending = []
            for name in self.cells:
                self.cell_value(self.root, name)
            for key, v in self.pending:
                self.history.setdefault(key, []).append(v)
        return self

    def trace(self, name):
        return self.history.get(((), name), [])

    # -- cells --------------------------------------------------------------------------------
    def owner(self, ctx, name):
        while ctx.parent is not None:
            if name in ctx.injected:
                return ctx
            if name not in ctx.inherited and name in ctx.owned:
                return ctx
            ctx = ctx.parent
        return ctx

    def cell_value(self, ctx, name):
        ctx = self.owner(ctx, name)
        key = (ctx.key, name)
        if key in self.memo:
            return self.memo[key]
        if name in ctx.injected:
            v = ctx.injected[name]
        else:
            cell = self.cells[name]
            saved = (self.env, self.where)
            self.env, self.where = {}, (ctx, name)
            self.busy.add(key)
            for lname, e in cell.locals:
                self.env[lname] = self.eval(e)
            v = self.eval(cell.body)
            self.busy.discard(key)
            self.env, self.where = saved
        self.memo[key] = v
        self.pending.append((key, v))
        return v

    def past(self, ctx, name, back):
        """The value a cell had `back` steps ago in its owning context; zeros before the start."""
        ctx = self.owner(ctx, name)
        # A cell whose past is read is computed in that context every step, like any other.
        if (ctx.key, name) not in self.busy and name in self.cells:
            self.cell_value(ctx, name)
        h = self.history.get((ctx.key, name), [])
        s = self.step - back
        t = self.cells[name].t if name in self.cells else None
        if s < 0 or s >= len(h):
            return zero(t, self.dtype), False
        return h[s]

    def slot(self, node, value, back):
        """Expression form: stores this step's value, returns the one `back` steps ago."""
        ctx, name = self.where
        h = self.state.setdefault(self.site(node), {})
        s = self.step - back
        old = h.get(s, (zero(node.t, self.dtype), False))
        h[self.step] = value
        return old

    def site(self, node):
        """The key of a node's state: each compile of a node (per context and cell, per iteration of
        the loops around it) is a call site of its own."""
        ctx, name = self.where
        return (ctx.key, name, node.id, self.iters)

    def context(self, node, bindings):
        """The context of a hypothetical binding node in the current cell."""
        ctx, name = self.where
        key = ctx.key + ((name, node.id, self.iters),)
        c = self.contexts.get(key)
        if c is None:
            owned = set()
            inherited = set(ctx.inherited) | set(ctx.injected)
            todo = [b for b, _ in node.data[1]] + list(inherited)
            while todo:
                x = todo.pop()
                if x in owned:
                    continue
                owned.add(x)
                todo += list(self.readers.get(x, ()))
            c = Context(key, ctx, {}, owned, frozenset(inherited - {b for b, _ in node.data[1]}))
            self.contexts[key] = c
        c.injected = dict(bindings)
        for b, v in bindings:
            self.memo[(key, b)] = v
            self.pending.append(((key, b), v))
        return c

    # -- expressions --------------------------------------------------------------------------
    def eval(self, node):
        op = self.ops[node.op]
        # The worst level among the arguments this operation evaluates: an unknown argument makes
        # the result unknown, whatever level the operation itself gives.
        self.kid_levels.append(False)
        try:
            v = op.ev(self, node)
        finally:
            kids = self.kid_levels.pop()
        # Through a jump a loose value makes the result unknown. For a stateless function whose own
        # last bit is open (a library sine) only a loose argument does: its own rounding leaves the
        # result loose, compared within the tolerance.
        if kids == UNKNOWN or (op.jumps and (kids if op.own_loose else v[1])):
            v = (v[0], UNKNOWN)
        if not op.grad and self.frozen is not None:
            # Finite differences of the gradient pass: what passes no gradient back is held fixed.
            v = self.frozen.setdefault(self.site(node) + (self.step,), v)
        if self.kid_levels:
            self.kid_levels[-1] = max(self.kid_levels[-1], v[1])
        return v

    def args(self, node):
        vals, levels = self.args_each(node)
        return vals, max(levels, default=False)

    def args_each(self, node):
        vals = [self.eval(a) for a in node.args]
        return [v for v, _ in vals], [l for _, l in vals]


def equal_bits(a, b):
    a = np.asarray(a, dtype=np.float32).reshape(-1)
    b = np.asarray(b, dtype=np.float32).reshape(-1)
    if a.shape != b.shape:
        return False
    same = a.view(np.uint32) == b.view(np.uint32)
    return bool(np.all(same | (np.isnan(a) & np.isnan(b))))


def close(a, b, scale):
    a = np.asarray(a, dtype=np.float64).reshape(-1)
    b = np.asarray(b, dtype=np.float64).reshape(-1)
    if a.shape != b.shape:
        return False
    # Where the order of rounding is open, so is the sign of a zero, and of what it divides.
    # Near the float limit one order of rounding may overflow where another does not.
    huge = (~np.isfinite(a) | (np.abs(a) > 1e36)) & (~np.isfinite(b) | (np.abs(b) > 1e36))
    non_finite = huge | (np.isnan(a) & np.isnan(b))
    ok = np.abs(a - b) <= 1e-3 * (1.0 + scale)
    return bool(np.all(non_finite | ok))


__all__ = ['Evaluator', 'equal_bits', 'close', 'zero', 'elems', 'is_mat', 'UNKNOWN']
