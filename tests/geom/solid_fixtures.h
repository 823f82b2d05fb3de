#pragma once
// Small closed solids for the geometry tests.
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

#include <Eigen/Geometry>

#include "geom/stl_solid.h"

// The box from lo to hi as 12 outward-facing triangles.
inline StlSolid makeBox(Eigen::Vector3d lo, Eigen::Vector3d hi)
{
  StlSolid s;
  auto corner = [&](int i) { return Eigen::Vector3d(i & 1 ? hi.x() : lo.x(), i & 2 ? hi.y() : lo.y(), i & 4 ? hi.z() : lo.z()); };
  // Each face as four corners counter-clockwise seen from outside.
  int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (auto &q : quads) {
    s.faces.emplace_back(corner(q[0]), corner(q[1]), corner(q[2]));
    s.faces.emplace_back(corner(q[0]), corner(q[2]), corner(q[3]));
  }
  s.calcBbox();
  return s;
}

// The tetrahedron with the given corners, faces turned outward.
inline StlSolid makeTetrahedron(Eigen::Vector3d a, Eigen::Vector3d b, Eigen::Vector3d c, Eigen::Vector3d d)
{
  StlSolid s;
  auto add = [&](Eigen::Vector3d p, Eigen::Vector3d q, Eigen::Vector3d r, Eigen::Vector3d opposite) {
    if ((q - p).cross(r - p).dot(opposite - p) > 0) std::swap(q, r);
    s.faces.emplace_back(p, q, r);
  };
  add(a, b, c, d);
  add(a, b, d, c);
  add(a, c, d, b);
  add(b, c, d, a);
  s.calcBbox();
  return s;
}

// A UV sphere of radius r about c: nLat bands, nLon segments, outward faces.
inline StlSolid makeSphere(Eigen::Vector3d c, double r, int nLat, int nLon)
{
  StlSolid s;
  auto pt = [&](int i, int j) {
    double th = M_PI * i / nLat, ph = 2 * M_PI * j / nLon;
    return Eigen::Vector3d(c + r * Eigen::Vector3d(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)));
  };
  for (int i = 0; i < nLat; i++) {
    for (int j = 0; j < nLon; j++) {
      auto a = pt(i, j), b = pt(i + 1, j), cc = pt(i + 1, j + 1), d = pt(i, j + 1);
      if (i != 0) s.faces.emplace_back(a, b, d);
      if (i != nLat - 1) s.faces.emplace_back(b, cc, d);
    }
  }
  s.calcBbox();
  return s;
}

// A temporary file name, removed by the destructor.
struct TempPath {
  std::string path;
  explicit TempPath(char const *suffix)
  {
    char tmpl[] = "/tmp/pk_geom_XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    unlink(tmpl);
    path = std::string(tmpl) + suffix;
  }
  ~TempPath() { unlink(path.c_str()); }
};
