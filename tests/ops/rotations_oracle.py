# Oracle for transform matrices; scipy is not available here, so the rotation formulas are written
# out by hand in numpy (from_euler about one axis, from_quat with the scalar last), and derivatives
# come from sympy. One request per line, one line of column-major floats back.
#   rot AXIS N ANGLE          N x N rotation about AXIS (x, y, z; N = 2 for the plane rotation)
#   quat W X Y Z              homogeneous rotation of the quaternion, scalar given first
#   deriv AXIS ANGLE          sympy: element-wise d/da of the 4x4 rotation about AXIS
#   rotgrad AXIS N ANGLE G..  sympy: d/da of sum G_k R_k(a)
#   derivgrad AXIS ANGLE G..  sympy: d/da of sum G_k dR_k/da
#   quatgrad W X Y Z G..      sympy: gradient over (w, x, y, z) of sum G_k R_k(q / |q|)
import sys
import numpy as np
import sympy as sp


def euler_one_axis(axis, a):
    # Hand-written Rotation.from_euler(axis, a).as_matrix().
    c, s = np.cos(a), np.sin(a)
    if axis == 'x':
        return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])
    if axis == 'y':
        return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def from_quat_scalar_last(q):
    # Hand-written Rotation.from_quat([x, y, z, w]).as_matrix(), normalising first.
    x, y, z, w = q / np.linalg.norm(q)
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
        [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
        [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)],
    ])


def homogeneous(m3):
    m = np.eye(4)
    m[:3, :3] = m3
    return m


a_s = sp.Symbol('a', real=True)


def sym_rot(axis, n):
    c, s = sp.cos(a_s), sp.sin(a_s)
    if n == 2:
        return sp.Matrix([[c, -s], [s, c]])
    m = {'x': sp.Matrix([[1, 0, 0], [0, c, -s], [0, s, c]]),
         'y': sp.Matrix([[c, 0, s], [0, 1, 0], [-s, 0, c]]),
         'z': sp.Matrix([[c, -s, 0], [s, c, 0], [0, 0, 1]])}[axis]
    if n == 4:
        m = sp.diag(m, 1)
    return m


def colmajor(m):
    m = sp.Matrix(m) if not isinstance(m, np.ndarray) else m
    rows, cols = m.shape
    return [float(m[r, c]) for c in range(cols) for r in range(rows)]


def out(vals):
    print(' '.join(repr(float(v)) for v in vals))


def weighted(m, g):
    rows, cols = m.shape
    return sum(g[c * rows + r] * m[r, c] for c in range(cols) for r in range(rows))


for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    if f[0] == 'rot':
        axis, n, a = f[1], int(f[2]), float(f[3])
        if n == 2:
            m = euler_one_axis('z', a)[:2, :2]
        else:
            m = euler_one_axis(axis, a)
            if n == 4:
                m = homogeneous(m)
        out(colmajor(m))
    elif f[0] == 'quat':
        w, x, y, z = map(float, f[1:5])
        out(colmajor(homogeneous(from_quat_scalar_last(np.array([x, y, z, w])))))
    elif f[0] == 'deriv':
        axis, a = f[1], float(f[2])
        out(colmajor(sym_rot(axis, 4).diff(a_s).subs(a_s, a).evalf()))
    elif f[0] == 'rotgrad':
        axis, n, a = f[1], int(f[2]), float(f[3])
        g = [float(v) for v in f[4:]]
        out([weighted(sym_rot(axis, n), g).diff(a_s).subs(a_s, a).evalf()])
    elif f[0] == 'derivgrad':
        axis, a = f[1], float(f[2])
        g = [float(v) for v in f[3:]]
        out([weighted(sym_rot(axis, 4).diff(a_s), g).diff(a_s).subs(a_s, a).evalf()])
    elif f[0] == 'quatgrad':
        qv = [float(v) for v in f[1:5]]
        g = [float(v) for v in f[5:]]
        w, x, y, z = sp.symbols('w x y z', real=True)
        n = sp.sqrt(w * w + x * x + y * y + z * z)
        u = [w / n, x / n, y / n, z / n]
        uw, ux, uy, uz = u
        r3 = sp.Matrix([
            [1 - 2 * (uy ** 2 + uz ** 2), 2 * (ux * uy - uz * uw), 2 * (ux * uz + uy * uw)],
            [2 * (ux * uy + uz * uw), 1 - 2 * (ux ** 2 + uz ** 2), 2 * (uy * uz - ux * uw)],
            [2 * (ux * uz - uy * uw), 2 * (uy * uz + ux * uw), 1 - 2 * (ux ** 2 + uy ** 2)],
        ])
        loss = weighted(sp.diag(r3, 1), g)
        subs = dict(zip((w, x, y, z), qv))
        out([sp.diff(loss, v).subs(subs).evalf() for v in (w, x, y, z)])
    else:
        sys.exit('unknown request ' + f[0])
