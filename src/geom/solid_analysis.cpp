/*
 * Measures triangle solids in two ways: by exact integrals summed over the faces, and by rays shot
 * from Halton sample points. getStlMassProperties passes volume, mass, area, centre and inertia
 * about the origin to the StlMassProperties constructor, which derives the other fields. Scaling
 * and adding bodies go through that constructor too, so the derived fields follow. estimateVolume
 * and analyzeHole work from the hits of getIntersections instead.
 */
#include "geom/solid_analysis.h"

#include <algorithm>

#include <Eigen/Geometry>
#include <cmath>
#include <stdexcept>

#include "base/haltonseq.h"
#include "geom/stl_solid.h"

using Eigen::Matrix3d;
using Eigen::Vector3d;

StlMassProperties::StlMassProperties(double volume_, double mass_, double area_, Vector3d const &cm_,
  Matrix3d const &inertiaOrigin_)
  : volume(volume_), mass(mass_), area(area_), cm(cm_), inertiaOrigin(inertiaOrigin_)
{
  calcDerived();
}

void StlMassProperties::calcDerived()
{
  // Both values are divisors below or in later use, so an empty or massless body gets density 1
  // and zero derived inertia.
  if (volume == 0 || mass == 0) {
    density = 1;
    inertiaCm.setZero();
    inertiaOriginPerMass.setZero();
    inertiaCmPerMass.setZero();
    return;
  }
  double m = mass, cx = cm.x(), cy = cm.y(), cz = cm.z();
  density = m / volume;
  // Parallel axis theorem: mass 2 centred at (0, 0, 3) takes 18 off the xx and yy entries and
  // nothing off zz. The off-diagonal entries hold negated products, hence the additions.
  inertiaCm = inertiaOrigin;
  inertiaCm(0, 0) -= m * (cy * cy + cz * cz);
  inertiaCm(1, 1) -= m * (cx * cx + cz * cz);
  inertiaCm(2, 2) -= m * (cx * cx + cy * cy);
  inertiaCm(0, 1) += m * cx * cy;
  inertiaCm(1, 0) += m * cx * cy;
  inertiaCm(0, 2) += m * cx * cz;
  inertiaCm(2, 0) += m * cx * cz;
  inertiaCm(1, 2) += m * cy * cz;
  inertiaCm(2, 1) += m * cy * cz;
  inertiaOriginPerMass = inertiaOrigin.diagonal() / m;
  inertiaCmPerMass = inertiaCm.diagonal() / m;
}

StlMassProperties StlMassProperties::multiplyDensity(double f) const
{
  return StlMassProperties(volume, mass * f, area, cm, inertiaOrigin * f);
}

StlMassProperties operator+(StlMassProperties const &a, StlMassProperties const &b)
{
  // Massless sums keep a's centre rather than dividing by zero.
  double m = a.mass + b.mass;
  Vector3d cm = m != 0 ? Vector3d((a.cm * a.mass + b.cm * b.mass) / m) : a.cm;
  // The inertias can simply be added because both refer to the same origin, not to each body's own
  // centre.
  return StlMassProperties(a.volume + b.volume, m, a.area, cm, a.inertiaOrigin + b.inertiaOrigin);
}

template <>
std::string repr<StlMassProperties>(StlMassProperties const &m)
{
  return "StlMassProperties(volume=" + repr(m.volume) + ", mass=" + repr(m.mass) + ", area=" + repr(m.area) +
    ", cm=" + repr(m.cm) + ", inertiaOrigin=" + repr(m.inertiaOrigin) + ")";
}

StlMassProperties StlSolid::getStlMassProperties(double density) const
{
  double V = 0, Sx = 0, Sy = 0, Sz = 0, Qx = 0, Qy = 0, Qz = 0, Pxy = 0, Pyz = 0, Pzx = 0, A = 0;
  for (auto const &f : faces) {
    // The cross product is twice the face area long and points by the corner order. Faces wound
    // counter-clockwise seen from outside give a positive volume, reversed ones a negative volume.
    Vector3d d = (f.p1 - f.p0).cross(f.p2 - f.p0);
    double f1[3], f2[3], f3[3], g0[3], g1[3], g2[3];
    for (int w = 0; w < 3; w++) {
      double w0 = f.p0[w], w1 = f.p1[w], w2 = f.p2[w];
      // Polynomial sums of the surface integrals, per axis. With all three corners at w = 1 they
      // are f1 = 3, f2 = 6, f3 = 10 and each g = 10.
      f1[w] = w0 + w1 + w2;
      f2[w] = w0 * w0 + w0 * w1 + w1 * w1 + w2 * f1[w];
      f3[w] = w0 * w0 * w0 + w0 * w0 * w1 + w0 * w1 * w1 + w1 * w1 * w1 + w2 * f2[w];
      g0[w] = f2[w] + w0 * (f1[w] + w0);
      g1[w] = f2[w] + w1 * (f1[w] + w1);
      g2[w] = f2[w] + w2 * (f1[w] + w2);
    }
    V += d[0] * f1[0];
    Sx += d[0] * f2[0];
    Sy += d[1] * f2[1];
    Sz += d[2] * f2[2];
    Qx += d[0] * f3[0];
    Qy += d[1] * f3[1];
    Qz += d[2] * f3[2];
    Pxy += d[0] * (f.p0.y() * g0[0] + f.p1.y() * g1[0] + f.p2.y() * g2[0]);
    Pyz += d[1] * (f.p0.z() * g0[1] + f.p1.z() * g1[1] + f.p2.z() * g2[1]);
    Pzx += d[2] * (f.p0.x() * g0[2] + f.p1.x() * g1[2] + f.p2.x() * g2[2]);
    A += d.norm() / 2;
  }
  // Constant factors of the integrals. For a unit cube at the origin only the two triangles at x =
  // 1 add to the x sums: V = 6 / 6 = 1, Sx = 12 / 24 = 0.5, Qx = 20 / 60 = 1/3.
  V /= 6;
  Sx /= 24;
  Sy /= 24;
  Sz /= 24;
  Qx /= 60;
  Qy /= 60;
  Qz /= 60;
  Pxy /= 120;
  Pyz /= 120;
  Pzx /= 120;
  double rho = density;
  // A solid without volume has no centre; the origin stands in.
  Vector3d cm = V != 0 ? Vector3d(Vector3d(Sx, Sy, Sz) / V) : Vector3d(0, 0, 0);
  Matrix3d I;
  I << rho * (Qy + Qz), -rho * Pxy, -rho * Pzx, -rho * Pxy, rho * (Qx + Qz), -rho * Pyz, -rho * Pzx, -rho * Pyz,
    rho * (Qx + Qy);
  return StlMassProperties(V, V * rho, A, cm, I);
}

std::pair<double, Vector3d> StlSolid::estimateVolume() const
{
  Vector3d lo = bboxLo, hi = bboxHi;
  Vector3d dir(0, 0, (hi.z() - lo.z()) / std::abs(hi.z() - lo.z()));
  double sum = 0, sx = 0, sy = 0, sz = 0;
  for (uint32_t i = 0; i < 300; i++) {
    double x = lo.x() + unipolarHaltonAxis(i, 3) * (hi.x() - lo.x());
    double y = lo.y() + unipolarHaltonAxis(i, 5) * (hi.y() - lo.y());
    auto hits = getIntersections(Vector3d(x, y, lo.z()), dir);
    // Two successive hits bound one stretch inside the solid, which relies on hits ordered along
    // the ray; an unpaired last hit is ignored.
    for (size_t k = 0; k + 1 < hits.size(); k += 2) {
      double t1 = hits[k].t, t2 = hits[k + 1].t, L = t2 - t1;
      sum += L;
      sx += x * L;
      sy += y * L;
      sz += (lo.z() + (t1 + t2) / 2) * L;
    }
  }
  // Base area times mean inside length: a 2 by 3 base with sum 1200 gives 6 * 1200 / 300 = 24.
  double vol = (hi.x() - lo.x()) * (hi.y() - lo.y()) * sum / 300;
  return {vol, Vector3d(sx, sy, sz) / sum};
}

// Shoots rays at right angles from points on the coordinate axis through the origin, and averages
// the wall directions that run closest to that axis.
Vector3d StlSolid::analyzeHole(int axis) const
{
  if (axis < 0 || axis > 2) throw std::runtime_error("analyzeHole: bad axis");
  Vector3d a = Vector3d::Zero();
  a[axis] = 1;
  Vector3d lo = bboxLo.array() - 0.001, hi = bboxHi.array() + 0.001;
  std::vector<Vector3d> cands;
  auto unitOrSame = [](Vector3d const &v) { return v.norm() > 0 ? Vector3d(v.normalized()) : v; };
  for (uint32_t i = 0; i < 300 && cands.size() <= 19; i++) {
    double th = 2 * M_PI * unipolarHaltonAxis(i, 3), s = unipolarHaltonAxis(i, 5);
    Vector3d origin = Vector3d::Zero(), dir;
    origin[axis] = lo[axis] + (hi[axis] - lo[axis]) * s;
    if (axis == 0) dir = Vector3d(0, std::cos(th), std::sin(th));
    else if (axis == 1) dir = Vector3d(std::cos(th), 0, std::sin(th));
    else dir = Vector3d(std::cos(th), std::sin(th), 0);
    auto hits = getIntersections(origin, dir);
    for (size_t k = 0; k < hits.size() && k < 2; k++) {
      auto const &f = hits[k].face;
      if (!(f.getArea() > 0)) continue;
      // u lies in the face at right angles to the axis, and -w is the axis projected into the
      // face. For axis z and normal x: u = y, w = -z, candidate = z.
      Vector3d u = unitOrSame(a.cross(f.normal));
      Vector3d w = unitOrSame(u.cross(f.normal));
      Vector3d cand = -w;
      // Keeps directions within about 26 degrees of the axis; a face square to the axis yields a
      // zero vector and drops out.
      if (a.dot(cand) > 0.9) cands.push_back(cand);
    }
  }
  if (cands.size() < 10) return Vector3d::Zero();
  std::stable_sort(cands.begin(), cands.end(), [&a](Vector3d const &x, Vector3d const &y) { return a.dot(x) > a.dot(y); });
  // Keeps the best-aligned seven tenths, 14 of 20. The minimum of 10 above makes keep at least 7,
  // so the division is defined.
  size_t keep = 7 * cands.size() / 10;
  Vector3d mean = Vector3d::Zero();
  for (size_t k = 0; k < keep; k++) mean += cands[k];
  // The mean of unit vectors is not normalized again, so it can be shorter than 1.
  return mean / double(keep);
}
