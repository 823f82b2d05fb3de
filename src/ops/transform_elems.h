#pragma once
// Per-lane arithmetic of rotation, scale and translation matrices and their angle gradients, shared by
// folds and kernels. Matrices are column-major: element (row r, column c) of an n x n matrix is c*n + r.
#include <cmath>

namespace xform {

// The axis of a rotation about a coordinate axis.
enum class Axis { x, y, z };

// The 2x2 rotation by the angle whose sine and cosine are s and c.
inline void rot2(float *r, float s, float c)
{
  r[0] = c, r[1] = s, r[2] = -s, r[3] = c;
}

// Gradient of rot2 with respect to the angle, given the result's gradient g.
inline float rot2Grad(float const *g, float s, float c)
{
  return ((-s * g[0] + c * g[1]) - c * g[2]) - s * g[3];
}

// The element indexes (in an n x n matrix) of the 2x2 block an axis rotation mixes: (i, i), (j, i),
// (i, j), (j, j) with i, j the two axes other than `axis`, in right-handed order.
inline void axisBlock(Axis axis, int n, int idx[4])
{
  int i = axis == Axis::x ? 1 : axis == Axis::y ? 2 : 0;
  int j = axis == Axis::x ? 2 : axis == Axis::y ? 0 : 1;
  idx[0] = i * n + i, idx[1] = i * n + j, idx[2] = j * n + i, idx[3] = j * n + j;
}

// The n x n (3 or 4) rotation about `axis` by the angle whose sine and cosine are s and c.
inline void rotAxis(float *r, Axis axis, int n, float s, float c)
{
  for (int k = 0; k < n * n; k++) r[k] = 0.0f;
  for (int k = 0; k < n; k++) r[k * n + k] = 1.0f;
  int idx[4];
  axisBlock(axis, n, idx);
  // Block by rows: c, -s; s, c over the axes (i, j): element (j, i) = s and (i, j) = -s.
  r[idx[0]] = c, r[idx[1]] = s, r[idx[2]] = -s, r[idx[3]] = c;
}

// The element-wise derivative of the 4x4 rotation about `axis` with respect to the angle.
inline void rotAxisDeriv(float *r, Axis axis, float s, float c)
{
  for (int k = 0; k < 16; k++) r[k] = 0.0f;
  int idx[4];
  axisBlock(axis, 4, idx);
  r[idx[0]] = -s, r[idx[1]] = c, r[idx[2]] = -c, r[idx[3]] = -s;
}

// Gradient of rotAxis with respect to the angle: the documented sums, in their order.
inline float rotAxisGrad(float const *g, Axis axis, int n, float s, float c)
{
  int idx[4];
  axisBlock(axis, n, idx);
  float gii = g[idx[0]], gji = g[idx[1]], gij = g[idx[2]], gjj = g[idx[3]];
  if (axis == Axis::y) return ((c * gji - s * gjj) - c * gij) - s * gii;
  return ((-c * gij - s * gii) + c * gji) - s * gjj;
}

// Gradient of rotAxisDeriv with respect to the angle (its second derivative against g).
inline float rotAxisDerivGrad(float const *g, Axis axis, float s, float c)
{
  int idx[4];
  axisBlock(axis, 4, idx);
  return ((-c * g[idx[0]] - s * g[idx[1]]) + s * g[idx[2]]) - c * g[idx[3]];
}

// The homogeneous rotation of the quaternion q read as (w, x, y, z), normalised when its norm is
// positive.
inline void quatMat(float *r, float const *q)
{
  float w = q[0], x = q[1], y = q[2], z = q[3];
  float n2 = (x * x + y * y) + (z * z + w * w);
  if (n2 > 0.0f) {
    float n = std::sqrt(n2);
    w /= n, x /= n, y /= n, z /= n;
  }
  float tx = 2 * x, ty = 2 * y, tz = 2 * z;
  float twx = tx * w, twy = ty * w, twz = tz * w;
  float txx = tx * x, txy = ty * x, txz = tz * x;
  float tyy = ty * y, tyz = tz * y, tzz = tz * z;
  r[0] = 1 - (tyy + tzz), r[1] = txy + twz, r[2] = txz - twy, r[3] = 0;
  r[4] = txy - twz, r[5] = 1 - (txx + tzz), r[6] = tyz + twx, r[7] = 0;
  r[8] = txz + twy, r[9] = tyz - twx, r[10] = 1 - (txx + tyy), r[11] = 0;
  r[12] = 0, r[13] = 0, r[14] = 0, r[15] = 1;
}

// Gradient of quatMat: adds into gq (w, x, y, z order) the derivative of the result against g,
// through the normalisation when it applies.
inline void quatMatGrad(float const *g, float const *q, float *gq)
{
  float w = q[0], x = q[1], y = q[2], z = q[3];
  float n2 = (x * x + y * y) + (z * z + w * w);
  float n = 1.0f;
  if (n2 > 0.0f) {
    n = std::sqrt(n2);
    w /= n, x /= n, y /= n, z /= n;
  }
  // Derivatives of the nine rotation elements with respect to the unit quaternion's parts.
  float g00 = g[0], g10 = g[1], g20 = g[2], g01 = g[4], g11 = g[5], g21 = g[6], g02 = g[8], g12 = g[9], g22 = g[10];
  float dw = 2 * (z * (g10 - g01) + y * (g02 - g20) + x * (g21 - g12));
  float dx = 2 * (y * (g10 + g01) + z * (g20 + g02) + w * (g21 - g12)) - 4 * x * (g11 + g22);
  float dy = 2 * (x * (g10 + g01) + z * (g21 + g12) + w * (g02 - g20)) - 4 * y * (g00 + g22);
  float dz = 2 * (x * (g20 + g02) + y * (g21 + g12) + w * (g10 - g01)) - 4 * z * (g00 + g11);
  if (n2 > 0.0f) {
    // Through u = q / |q|: dL/dq = (dL/du - u (u . dL/du)) / |q|.
    float p = (w * dw + x * dx) + (y * dy + z * dz);
    dw = (dw - w * p) / n, dx = (dx - x * p) / n, dy = (dy - y * p) / n, dz = (dz - z * p) / n;
  }
  gq[0] += dw, gq[1] += dx, gq[2] += dy, gq[3] += dz;
}

// The n x n (2 or 3) scale diag(x, y[, z]).
inline void scaleDiag(float *r, int n, float x, float y, float z)
{
  for (int k = 0; k < n * n; k++) r[k] = 0.0f;
  float d[3] = {x, y, z};
  for (int k = 0; k < n; k++) r[k * n + k] = d[k];
}

// The 4x4 homogeneous scale diag(x, y, z, 1).
inline void scale4(float *r, float x, float y, float z)
{
  for (int k = 0; k < 16; k++) r[k] = 0.0f;
  r[0] = x, r[5] = y, r[10] = z, r[15] = 1.0f;
}

// The 4x4 homogeneous translation by (x, y, z).
inline void translate4(float *r, float x, float y, float z)
{
  for (int k = 0; k < 16; k++) r[k] = 0.0f;
  r[0] = r[5] = r[10] = r[15] = 1.0f;
  r[12] = x, r[13] = y, r[14] = z;
}

} // namespace xform
