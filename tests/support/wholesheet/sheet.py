# Sheets of the whole-sheet tester: types, expression trees, cells, and their formula text.
import numpy as np

F = 'F'


def mat(r, c=1):
    return ('M', r, c)


def is_mat(t):
    return isinstance(t, tuple) and t[0] == 'M'


def is_vec(t):
    return is_mat(t) and t[2] == 1


def elems(t):
    return 1 if t == F else t[1] * t[2]


def fixed(t):
    """vec2-4 and mat2-4: the shapes with kernels of their own."""
    return is_mat(t) and ((t[2] == 1 and 2 <= t[1] <= 4) or (t[1] == t[2] and 2 <= t[1] <= 4))


def type_name(t):
    if t == F:
        return 'F'
    r, c = t[1], t[2]
    if c == 1:
        return 'vec%d' % r
    if r == c and r <= 4:
        return 'mat%d' % r
    return 'mat%dx%d' % (r, c)


class Node:
    """One expression: an operation of the table, its argument nodes, its type and its own data."""
    __slots__ = ('op', 'args', 't', 'data', 'id')
    counter = 0

    def __init__(self, op, args, t, data=None):
        self.op, self.args, self.t, self.data = op, list(args), t, data
        Node.counter += 1
        self.id = Node.counter

    def walk(self):
        yield self
        for a in self.args:
            yield from a.walk()
        if self.op == 'bind':
            for _, e in self.data[1]:
                yield from e.walk()


class Cell:
    """A cell: name, type, local names (name, tree) in order, then the value's tree. `formula`
    overrides the text for cells built from text alone (failing cells)."""

    def __init__(self, name, t, body, locals_=(), formula=None, fails=False):
        self.name, self.t, self.body, self.locals = name, t, body, list(locals_)
        self.formula, self.fails = formula, fails

    def trees(self):
        for _, e in self.locals:
            yield e
        if self.body is not None:
            yield self.body

    def refs(self):
        """Names of the cells the formula reads."""
        out = set()
        for tr in self.trees():
            for n in tr.walk():
                if n.op in ('ref', 'prev', 'rel') and n.data and n.data.get('cell'):
                    out.add(n.data['cell'])
                if n.op == 'bind':
                    out.add(n.data[0])
                    for b, _ in n.data[1]:
                        out.add(b)
        return out


def flow_refs(cell):
    """The cells whose values of the same step the formula reads: reads of the past do not count,
    nor does the bound cell of a hypothetical binding."""
    out = set()

    def scan(n):
        if n.op == 'prev':
            return
        if n.op == 'ref':
            out.add(n.data['cell'])
        if n.op == 'bind':
            out.add(n.data[0])
            for _, e in n.data[1]:
                scan(e)
        for a in n.args:
            scan(a)
    for tr in cell.trees():
        scan(tr)
    return out


def num_text(x):
    x = float(np.float32(x))
    s = repr(x)
    if s.endswith('.0'):
        s = s[:-2]
    return '(%s)' % s if x < 0 else s


class Sheet:
    def __init__(self, cells, steps, dt=None, prefix=0):
        self.cells, self.steps, self.dt, self.prefix = cells, steps, dt, prefix

    def step(self):
        return np.float32(0.01 if self.dt is None else self.dt)

    def defs(self, ops):
        out = []
        for c in self.cells:
            out.append((c.name, c.formula if c.formula is not None else formula_text(c, ops)))
        return out

    def text(self, ops):
        """The sheet as a .pk file."""
        lines = ['# Plenvik2', '']
        for i, (n, f) in enumerate(self.defs(ops)):
            lines += ['#pos 0 %d' % i, '%s = %s' % (n, f), '']
        return '\n'.join(lines)


def expr_text(node, ops):
    return ops[node.op].fmt(node, [expr_text(a, ops) for a in node.args], ops)


def formula_text(cell, ops):
    parts = ['%s = %s' % (n, expr_text(e, ops)) for n, e in cell.locals]
    parts.append(expr_text(cell.body, ops))
    return '; '.join(parts)
