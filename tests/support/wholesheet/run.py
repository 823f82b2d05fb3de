#!/usr/bin/python3
"""The random whole-sheet tester: generates sheets (gen.py) over the operations of ops.py, runs
each through the C++ driver (tests/wholesheet/wholesheet_driver.cpp) and checks that

- every cell's trace equals the evaluator's (evaluate.py), bit for bit where the operations fix
  their rounding, within a tolerance where they leave it open;
- adding failing cells that read other cells leaves every other trace bit-identical, and the
  failing cells fail and get no values;
- widths 1, 4 and 8 with partial batches, and runs continued from a prefix, agree (the driver);
- editing one cell and recompiling equals loading the edited sheet (the driver);
- the gradient of a cell with respect to a parameter agrees with finite differences;
- with --reference-driver (another build's driver, main's say), every reply of the driver, traces,
  failures and gradients, equals the reference driver's byte for byte.

A failing sheet is shrunk (fewest steps and cells that still fail) and printed as a .pk file.

  run.py --driver PATH [--reference-driver PATH] [--first-seed N --sheets N | --seconds S | --seed N...]
         [--jobs J]
"""
import argparse
import copy
import multiprocessing
import os
import random
import signal
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sheet import F, Node, formula_text  # noqa: E402
from ops import OPS  # noqa: E402
from gen import Gen, log_uniform  # noqa: E402
from evaluate import Evaluator, equal_bits, close, UNKNOWN  # noqa: E402


class Driver:
    """The C++ driver, one process answering one sheet after another."""

    def __init__(self, path):
        self.path = path
        self.start()

    def start(self):
        self.p = subprocess.Popen([self.path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)

    def ask(self, defs, steps, prefix, edit=None, grad=None):
        req = ['sheet %d %d %d' % (steps, prefix, len(defs))]
        req += ['%s\t%s' % d for d in defs]
        if edit:
            req.append('edit %d\t%s' % edit)
        if grad:
            req.append('grad %s %s 0' % grad)
        req.append('end')
        try:
            self.p.stdin.write(('\n'.join(req) + '\n').encode())
            self.p.stdin.flush()
            return self.read()
        except (BrokenPipeError, EOFError) as e:
            rc = self.p.wait()
            self.start()
            return {'crash': 'driver died (exit %s): %s' % (rc, e)}

    def read(self):
        out = {'cells': {}, 'bad': [], 'grad': None, 'order': []}
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise EOFError('no reply')
            line = line.decode().rstrip('\n')
            if line.startswith('cell '):
                f = line.split(' ', 6)
                out['cells'][f[1]] = (int(f[2]), int(f[3]), int(f[4]), f[5] == '1', f[6] if len(f) > 6 else '')
                out['order'].append(f[1])
            elif line.startswith('bad '):
                out['bad'].append(line[4:])
            elif line.startswith('grad '):
                out['grad'] = float(line[5:])
            elif line.startswith('data '):
                n = int(line[5:])
                buf = b''
                while len(buf) < n:
                    chunk = self.p.stdout.read(n - len(buf))
                    if not chunk:
                        raise EOFError('short data')
                    buf += chunk
                out['data'] = np.frombuffer(buf, dtype=np.float32)
                return out


def differs(reply, ref):
    """How a reply differs from the reference driver's reply to the same request, or None."""
    for key in ('crash', 'bad', 'cells', 'order', 'grad'):
        a, b = reply.get(key), ref.get(key)
        if a != b and not (key == 'grad' and a is not None and b is not None and np.isnan(a) and np.isnan(b)):
            return '%s: %r, reference %r' % (key, a, b)
    a, b = reply.get('data'), ref.get('data')
    if (a is None) != (b is None) or (a is not None and a.tobytes() != b.tobytes()):
        at = '' if a is None or b is None or len(a) != len(b) else \
            ' (first at float %d)' % int(np.flatnonzero(a.view(np.uint32) != b.view(np.uint32))[0])
        return 'data differs from the reference driver%s' % at
    return None


def traces(reply, steps):
    """Per exported cell, its values as an array of steps x elements."""
    out, pos = {}, 0
    for name in reply['order']:
        kind, rows, cols, failed, _ = reply['cells'][name]
        if failed or kind not in (2, 5):
            continue
        n = 1 if kind == 2 else rows * cols
        out[name] = reply['data'][pos:pos + steps * n].reshape(steps, n)
        pos += steps * n
    return out


def kind_of(t):
    return (2, 0, 0) if t == F else (5, t[1], t[2])


def flat(v):
    return np.asarray(v, dtype=np.float32).reshape(-1, order='F')


def by_name(sheet, name):
    return next(c for c in sheet.cells if c.name == name)


def check(drv, sheet, seed, stats=None):
    """The failures of one sheet, as lines of text; counts what was checked into stats."""
    stats = {} if stats is None else stats

    def count(what, n=1):
        stats[what] = stats.get(what, 0) + n
    rng = random.Random(seed)
    steps = sheet.steps
    real = [c for c in sheet.cells if not c.fails]
    grad = None
    # Pure parameter cells: their one slot is the root one, which every gradient reaches.
    params = [c for c in real if c.body is not None and c.body.op == 'param' and not c.locals]
    if params:
        p = rng.choice(params)
        readers = [c for c in real if c.t == F and p.name in sheet.deps.get(c.name, ())]
        if readers:
            grad = (p.name, rng.choice(readers).name)
    reply = drv.ask(sheet.defs(OPS), steps, sheet.prefix, sheet.edit, grad)
    if 'crash' in reply:
        return [reply['crash']]
    fails = ['driver: ' + b for b in reply['bad']]
    if _reference:
        d = differs(reply, _reference.ask(sheet.defs(OPS), steps, sheet.prefix, sheet.edit, grad))
        if d:
            fails.append(d)
        count('sheets compared with the reference driver')
    got = traces(reply, steps)
    count('sheets')
    count('cell steps', len(real) * steps)
    if sheet.edit:
        count('edits')

    E = Evaluator(sheet, OPS).run(steps)
    for c in real:
        k = reply['cells'].get(c.name)
        if k is None:
            fails.append('%s: no reply' % c.name)
        elif k[3]:
            fails.append('%s failed to compile: %s' % (c.name, k[4]))
        elif k[:3] != kind_of(c.t):
            fails.append('%s has type %s, wanted %s' % (c.name, k[:3], kind_of(c.t)))
        else:
            want = E.trace(c.name)
            g = got[c.name]
            finite = [np.abs(flat(v)[np.isfinite(flat(v))]) for v, _ in want]
            scale = max([float(x.max()) for x in finite if x.size] + [0.0])
            for s in range(steps):
                v, loose = want[s]
                if loose == UNKNOWN:
                    count('unknown cell steps')
                    continue
                count('loose cell steps' if loose else 'exact cell steps')
                if loose and equal_bits(g[s], flat(v)):
                    count('loose cell steps equal')
                if not (close(g[s], flat(v), scale) if loose else equal_bits(g[s], flat(v))):
                    fails.append('%s at step %d: got %s, want %s%s' % (
                        c.name, s, g[s].tolist(), flat(v).tolist(), ' (within tolerance)' if loose else ''))
                    break
    if fails:
        return fails

    if grad and reply['grad'] is not None:
        pcell = by_name(sheet, grad[0])
        x = float(pcell.body.data[0])
        frozen = {}
        tie = getattr(Evaluator(sheet, OPS, np.float64, {}, frozen).run(1), 'tie', False)

        def at(v):
            E64 = Evaluator(sheet, OPS, np.float64, {pcell.body.id: np.float64(v)}, frozen).run(1)
            # setgrad's additions reach the parameter whichever cell the gradient starts from; they
            # are differenced apart from the cell, which may be small beside them.
            return np.array([float(np.asarray(E64.trace(grad[1])[0][0])), getattr(E64, 'extra', 0.0)])

        def slope(hi, lo, width):
            return float(np.sum((hi - lo) / width))

        h = 1e-3 * max(1.0, abs(x))
        fd = slope(at(x + h), at(x - h), 2 * h)
        fd2 = slope(at(x + h / 2), at(x - h / 2), h)
        a = reply['grad']
        # Where differences of two widths disagree the cell is not smooth there (0.5 / x at 0); where
        # the one-sided differences disagree it has a kink there (relu at 0).
        x0 = at(x)
        left, right = slope(x0, at(x - h), h), slope(at(x + h), x0, h)
        smooth = (np.isfinite(fd) and abs(fd - fd2) <= 1e-3 * max(1.0, abs(fd)) and abs(fd) < 1e6
                  and abs(left - right) <= 1e-2 * max(1.0, abs(fd)) and not tie)
        # The float64 rounding of a huge value, divided by the step, may exceed the tolerance (a small
        # term beside a huge one differences to nothing): such a difference shows no gradient.
        top = float(np.max(np.abs(x0))) if np.all(np.isfinite(x0)) else float('inf')
        resolved = 2.3e-16 * top / h <= 1e-3 * max(1.0, abs(a), abs(fd))
        count('gradients' if smooth and resolved else
              'gradients skipped (not smooth)' if not smooth else 'gradients skipped (below rounding)')
        if smooth and resolved and abs(a - fd) > 1e-2 * max(1.0, abs(fd)):
            fails.append('gradient d %s / d %s at step 0: %r, finite differences %r' % (grad[1], grad[0], a, fd))

    # The same sheet with failing cells among its cells.
    g = Gen(rng, OPS)
    g.past_ok = sheet.dt != 0
    g.cells = [c for c in real if c.name != 'dt']
    g.by_name = {c.name: c for c in g.cells}
    if not g.cells:
        return fails
    bad = g.failing(rng.randint(1, 3))
    with_bad = copy.copy(sheet)
    with_bad.cells = list(sheet.cells)
    for b in bad:
        with_bad.cells.insert(rng.randint(0, len(with_bad.cells)), b)
    reply2 = drv.ask(with_bad.defs(OPS), steps, 0)
    if 'crash' in reply2:
        return fails + [reply2['crash'] + ' (with failing cells)']
    if _reference:
        d = differs(reply2, _reference.ask(with_bad.defs(OPS), steps, 0))
        if d:
            fails.append(d + ' (with failing cells)')
    got2 = traces(reply2, steps)
    count('failing cells', len(bad))
    for b in bad:
        k = reply2['cells'].get(b.name)
        if not k or not k[3]:
            fails.append('failing cell %s = %s compiled' % (b.name, b.formula))
        if b.name in got2:
            fails.append('failing cell %s has values' % b.name)
    for c in real:
        if c.name not in got2 or not equal_bits(got2[c.name], got[c.name]):
            fails.append('%s changed when failing cells %s were added' %
                         (c.name, ', '.join('%s = %s' % (b.name, b.formula) for b in bad)))
            break
    return fails


def make(seed):
    rng = random.Random(seed)
    g = Gen(rng, OPS)
    sheet = g.sheet(log_uniform(rng, 5, 200), log_uniform(rng, 1, 500))
    sheet.deps = {c.name: g.deps_of(c.name) for c in g.cells}
    sheet.edit = None
    if g.cells and rng.random() < 0.5:
        i = rng.randrange(len(g.cells))
        old = g.cells[i]
        keep, g.cells = g.cells, g.cells[:i]
        new = g.cell(old.name, old.t)
        g.cells = keep
        sheet.edit = (sheet.cells.index(old), formula_text(new, OPS))
    return sheet


def without(sheet, name):
    """The sheet without one cell: what read it reads a literal of its type instead."""
    s = copy.deepcopy(sheet)
    s.cells = [c for c in s.cells if c.name != name]

    def lit(t):
        return np.float32(0.5) if t == F else np.full((t[1], t[2]), 0.5, dtype=np.float32)

    def fix(n):
        uses = (n.op in ('ref', 'prev') and n.data.get('cell') == name) or \
               (n.op == 'bind' and (n.data[0] == name or any(b == name for b, _ in n.data[1])))
        if uses:
            return Node('num', [], n.t, lit(n.t))
        n.args = [fix(a) for a in n.args]
        if n.op == 'bind':
            n.data = (n.data[0], [(b, fix(e)) for b, e in n.data[1]])
        return n
    for c in s.cells:
        c.locals = [(ln, fix(e)) for ln, e in c.locals]
        if c.body is not None:
            c.body = fix(c.body)
    if name == 'dt':
        s.dt = None
    s.deps = {k: v - {name} for k, v in sheet.deps.items() if k != name}
    s.edit = None
    return s


def shrink(drv, sheet, seed):
    """Fewest steps, then fewest cells, that still fail."""
    tries = 0
    while sheet.steps > 1 and tries < 40:
        tries += 1
        s = copy.deepcopy(sheet)
        s.steps = max(1, sheet.steps // 2)
        s.prefix = min(sheet.prefix, s.steps - 1) if s.steps > 1 else 0
        if not check(drv, s, seed):
            break
        sheet = s
    progress = True
    while progress and tries < 400:
        progress = False
        for c in list(reversed(sheet.cells)):
            tries += 1
            s = without(sheet, c.name)
            if check(drv, s, seed):
                sheet, progress = s, True
    return sheet


def report(seed, sheet, fails):
    lines = ['whole-sheet failure, seed %d, %d steps (continued after %d):' % (seed, sheet.steps, sheet.prefix)]
    lines += ['  ' + f for f in fails[:10]]
    if sheet.edit is not None:
        lines.append('  edit: cell %d becomes %s' % sheet.edit)
    lines.append(sheet.text(OPS))
    return '\n'.join(lines)


_driver = None
_reference = None


def init(path, reference=None):
    global _driver, _reference
    # The parent stops the workers; they do not handle signals themselves.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    _driver = Driver(path)
    _reference = Driver(reference) if reference else None


def one(seed):
    sheet = make(seed)
    stats = {}
    fails = check(_driver, sheet, seed, stats)
    if not fails:
        return seed, None, stats
    small = shrink(_driver, sheet, seed)
    return seed, report(seed, small, check(_driver, small, seed) or fails), stats


def stop(signum, frame):
    """The first SIGINT or SIGTERM ends the run with its summary; later ones are ignored."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    raise KeyboardInterrupt


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--driver', required=True)
    ap.add_argument('--reference-driver', help='a driver whose replies must be equal byte for byte')
    ap.add_argument('--first-seed', type=int, default=1)
    ap.add_argument('--sheets', type=int, default=300)
    ap.add_argument('--seconds', type=float, default=0)
    ap.add_argument('--jobs', type=int, default=2)
    ap.add_argument('--seed', type=int, action='append', help='run only these seeds')
    a = ap.parse_args()
    t0 = time.time()
    if a.seed:
        seeds = iter(a.seed)
    elif a.seconds > 0:
        base = random.SystemRandom().randrange(1 << 40)
        print('fresh seeds from %d' % base, flush=True)
        seeds = (base + i for i in range(1 << 62))
    else:
        seeds = iter(range(a.first_seed, a.first_seed + a.sheets))
    tried = failed = 0
    totals = {}
    with multiprocessing.Pool(a.jobs, init, (a.driver, a.reference_driver)) as pool:
        signal.signal(signal.SIGTERM, stop)
        signal.signal(signal.SIGINT, stop)
        try:
            for seed, text, st in pool.imap_unordered(one, seeds, chunksize=1):
                tried += 1
                for k, v in st.items():
                    totals[k] = totals.get(k, 0) + v
                if text:
                    failed += 1
                    print(text, flush=True)
                if a.seconds > 0 and time.time() - t0 > a.seconds:
                    break
                if failed >= 5 and not a.seconds:
                    break
        except KeyboardInterrupt:
            print('interrupted', flush=True)
        pool.terminate()
    print('whole-sheet tester: %d sheets in %.0f s; %s' % (tried, time.time() - t0,
          ', '.join('%s %d' % kv for kv in sorted(totals.items()))))
    print('%d passed, %d failed' % (tried - failed, failed), flush=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
