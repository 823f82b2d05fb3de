# numpy results for the matrix operations' oracle test. Each input line: an operation name, then
# matrices "rows cols v0 v1 ..." (column-major) separated by "|". Each output line: the result's
# elements, column-major, as %.9g.
import sys

import numpy as np


def parse(text):
    f = text.split()
    r, c = int(f[0]), int(f[1])
    return np.array([float(x) for x in f[2:]], dtype=np.float64).reshape((r, c), order='F')


def lstsq(a, b):
    return np.linalg.lstsq(a, b, rcond=None)[0]


OPS = {
    'norm': lambda a: np.array([[np.linalg.norm(a)]]),
    'distance': lambda a, b: np.array([[np.linalg.norm(a - b)]]),
    'det': lambda a: np.array([[np.linalg.det(a)]]),
    'inv': lambda a: np.linalg.inv(a),
    'lstsq': lstsq,
    'outer': lambda a, b: np.outer(a, b),
    'concat': lambda a, b: np.concatenate([a, b]),
    'vstack': lambda *m: np.vstack(m),
    'hstack': lambda *m: np.hstack(m),
    'sum': lambda a: np.array([[np.sum(a)]]),
    'prod': lambda a: np.array([[np.prod(a)]]),
    'transpose': lambda a: a.T,
}

for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    name, *mats = line.split('|')
    r = OPS[name.strip()](*[parse(m) for m in mats])
    print(' '.join('%.9g' % x for x in np.asarray(r).reshape(-1, order='F')))
