# Mass properties of a binary STL by a sum of signed tetrahedra from the origin (independent of
# the surface-integral method under test). Prints volume, area, cm (3), inertia about the origin
# (9, row-major) for density 1.
import sys
import numpy as np

data = open(sys.argv[1], 'rb').read()
n = int(np.frombuffer(data, '<u4', 1, 80)[0])
rec = np.dtype([('n', '<f4', 3), ('v', '<f4', (3, 3)), ('a', '<u2')])
tri = np.frombuffer(data, rec, n, 84)['v'].astype(np.float64)
a, b, c = tri[:, 0], tri[:, 1], tri[:, 2]
vol6 = np.einsum('ij,ij->i', a, np.cross(b, c))
vol = vol6.sum() / 6
area = 0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1).sum()
cm = ((a + b + c) / 4 * vol6[:, None] / 6).sum(0) / vol
# Second moments of each tetrahedron (0, a, b, c): integral of x_i x_j over it.
s = a + b + c
m2 = (np.einsum('ki,kj->kij', a, a) + np.einsum('ki,kj->kij', b, b) + np.einsum('ki,kj->kij', c, c)
      + np.einsum('ki,kj->kij', s, s)) / 20
m2 = (m2 * (vol6 / 6)[:, None, None]).sum(0)
inertia = np.trace(m2) * np.eye(3) - m2
print(' '.join('%.17g' % x for x in [vol, area, *cm, *inertia.ravel()]))
