# The whole-sheet tester's generator: random sheets over the operations of ops.py.
import math

import numpy as np

from sheet import F, Cell, Node, Sheet, mat, is_mat


def log_uniform(rng, lo, hi):
    return int(round(math.exp(rng.uniform(math.log(lo), math.log(hi)))))


def random_type(rng):
    x = rng.random()
    if x < 0.5:
        return F
    if x < 0.75:
        return mat(rng.randint(2, 4))
    if x < 0.85:
        n = rng.randint(2, 4)
        return mat(n, n)
    if x < 0.93:
        return mat(rng.randint(5, 7))
    return mat(rng.randint(2, 5), rng.randint(2, 4))


class Gen:
    def __init__(self, rng, ops, max_depth=3):
        self.rng, self.ops, self.max_depth = rng, ops, max_depth
        self.cells = []          # cells made so far, in order of making
        self.by_name = {}
        self.cell_name = None    # the cell being made
        self.cell_type = None
        self.own_allowed = False
        self.locals = []         # (name, type) in scope
        self.past_ok = True      # x[-dt] reads the step before (not with a step of 0)

    # -- choices --------------------------------------------------------------------------------
    def scalar(self):
        return np.float32(self.rng.randint(-40, 40) / 8.0)

    def literal(self, t):
        if t == F:
            return self.scalar()
        return np.array([[self.rng.randint(-40, 40) / 8.0 for _ in range(t[2])] for _ in range(t[1])],
                        dtype=np.float32)

    def pick_cell(self, t, with_deps=False):
        names = [c.name for c in self.cells if c.t == t and not c.fails and (not with_deps or self.deps_of(c.name))]
        return self.rng.choice(names) if names else None

    def pick_local(self, t):
        names = [n for n, lt in self.locals if lt == t]
        return self.rng.choice(names) if names else None

    def type_of(self, name):
        return self.by_name[name].t

    def deps_of(self, name, seen=None):
        """Every cell the named cell reads, directly or not (its past included)."""
        seen = set() if seen is None else seen
        for r in self.by_name[name].refs():
            if r not in seen and r in self.by_name:
                seen.add(r)
                self.deps_of(r, seen)
        return seen

    def own_past_ok(self, t):
        return self.own_allowed and t == self.cell_type

    # -- expressions ----------------------------------------------------------------------------
    def expr(self, t, depth=0):
        leaf = depth >= self.max_depth or self.rng.random() < 0.25 + 0.2 * depth
        for _ in range(12):
            choices = [o for o in self.ops.values() if o.makes(t) and o.weight > 0 and
                       (not leaf or o.name in ('num', 'ref', 'local', 'time', 'dt', 'param'))]
            weights = [o.weight for o in choices]
            o = self.rng.choices(choices, weights)[0]
            n = o.gen(self, t, depth)
            if n is not None:
                return n
        return Node('num', [], t, self.literal(t))

    # -- cells ----------------------------------------------------------------------------------
    def cell(self, name, t):
        self.cell_name, self.cell_type = name, t
        self.locals = []
        self.own_allowed = self.rng.random() < 0.3 and self.past_ok
        if t == F and self.rng.random() < 0.08:
            body = Node('param', [], F, (self.scalar(), 0.125))
            return Cell(name, t, body)
        locs = []
        for i in range(self.rng.choice([0, 0, 0, 1, 2])):
            lt = random_type(self.rng) if self.rng.random() < 0.5 else t
            locs.append(('l%d' % i, self.expr(lt, 1)))
            self.locals.append(('l%d' % i, lt))
        if self.own_allowed:
            body = self.ops['own'].gen(self, t, 0)
        else:
            body = self.expr(t)
        return Cell(name, t, body, locs)

    def sheet(self, n_cells, steps):
        dt = None
        cells = []
        if self.rng.random() < 0.3:
            dt = self.rng.choice([0.01, 0.02, 0.005, 0.25, 0.0, -0.01, -0.25])
            cells.append(Cell('dt', F, Node('num', [], F, np.float32(dt))))
        # With a step of 0 a time offset points at no step (0 / 0): x[-dt] reads missing history and
        # fails its cell, so such sheets have no past. Below 0, -dt is still one step back.
        self.past_ok = dt != 0
        for i in range(n_cells):
            name = 'c%d' % i
            c = self.cell(name, random_type(self.rng))
            self.cells.append(c)
            self.by_name[name] = c
        order = list(self.cells)
        self.rng.shuffle(order)
        if cells:
            order.insert(self.rng.randint(0, len(order)), cells[0])
        prefix = self.rng.randint(1, steps - 1) if steps > 1 else 0
        return Sheet(order, steps, dt, prefix)

    # -- failing cells --------------------------------------------------------------------------
    def failing(self, k):
        """Cells that fail to compile, each reading some of the other cells."""
        out = []
        names = [c.name for c in self.cells]
        for i in range(k):
            reads = self.rng.sample(names, min(len(names), self.rng.randint(1, 3)))
            refs = ' + '.join('dot(%s, %s)' % (r, r) if is_mat(self.by_name[r].t) else r for r in reads)
            kind = self.rng.choice(['undefined', 'mismatch', 'unknown', 'cycle', 'self'] if self.past_ok else
                                   ['undefined', 'mismatch', 'unknown', 'self'])
            base = 'bad%d' % i
            if kind == 'undefined':
                out.append(Cell(base, None, None, formula='%s + nosuchcell' % refs, fails=True))
            elif kind == 'mismatch':
                out.append(Cell(base, None, None, formula='[%s, 1] + [1, 2, %s]' % (refs, refs), fails=True))
            elif kind == 'unknown':
                out.append(Cell(base, None, None, formula='nosuchop(%s)' % refs, fails=True))
            elif kind == 'self':
                out.append(Cell(base, None, None, formula='%s + %s' % (base, refs), fails=True))
            else:
                out.append(Cell(base + 'a', None, None, formula='%sb + %s' % (base, refs), fails=True))
                out.append(Cell(base + 'b', None, None, formula='%sa[-dt] * %s' % (base, refs), fails=True))
        return out
