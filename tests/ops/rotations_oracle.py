# Oracle for transform matrices, numpy only: the rotation formulas are written out by hand
# (from_euler about one axis, from_quat with the scalar last). Angle derivatives come from the same
# by-rows matrices with (cos, sin, 1) replaced by (-sin, cos, 0) and (-cos, -sin, 0); quaternion
# gradients from central differences in double precision. One request per line, one line of
# column-major floats back.
#   rot AXIS N ANGLE          N x N rotation about AXIS (x, y, z; N = 2 for the plane rotation)
#   quat W X Y Z              homogeneous rotation of the quaternion, scalar given first
#   deriv AXIS ANGLE          element-wise d/da of the 4x4 rotation about AXIS
#   rotgrad AXIS N ANGLE G..  d/da of sum G_k R_k(a)
#   derivgrad AXIS ANGLE G..  d/da of sum G_k dR_k/da
#   quatgrad W X Y Z G..      gradient over (w, x, y, z) of sum G_k R_k(q / |q|)
import sys
import numpy as np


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


def by_rows(axis, n, c, s, one):
    # The rotation about `axis` by rows, with its cosine, sine and constant-one entries given.
    if n == 2:
        return np.array([[c, -s], [s, c]])
    m = {'x': [[one, 0, 0], [0, c, -s], [0, s, c]],
         'y': [[c, 0, s], [0, one, 0], [-s, 0, c]],
         'z': [[c, -s, 0], [s, c, 0], [0, 0, one]]}[axis]
    m = np.array(m, dtype=float)
    if n == 4:
        h = np.zeros((4, 4))
        h[:3, :3] = m
        h[3, 3] = one
        m = h
    return m


def rot_d1(axis, n, a):
    return by_rows(axis, n, -np.sin(a), np.cos(a), 0.0)


def rot_d2(axis, n, a):
    return by_rows(axis, n, -np.cos(a), -np.sin(a), 0.0)


def colmajor(m):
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
        out(colmajor(rot_d1(axis, 4, a)))
    elif f[0] == 'rotgrad':
        axis, n, a = f[1], int(f[2]), float(f[3])
        g = [float(v) for v in f[4:]]
        out([weighted(rot_d1(axis, n, a), g)])
    elif f[0] == 'derivgrad':
        axis, a = f[1], float(f[2])
        g = [float(v) for v in f[3:]]
        out([weighted(rot_d2(axis, 4, a), g)])
    elif f[0] == 'quatgrad':
        qv = np.array([float(v) for v in f[1:5]])
        g = [float(v) for v in f[5:]]

        def loss(q):
            w, x, y, z = q
            return weighted(homogeneous(from_quat_scalar_last(np.array([x, y, z, w]))), g)

        h = 1e-6
        grads = []
        for k in range(4):
            e = np.zeros(4)
            e[k] = h
            grads.append((loss(qv + e) - loss(qv - e)) / (2 * h))
        out(grads)
    else:
        sys.exit('unknown request ' + f[0])
