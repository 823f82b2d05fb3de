#pragma once
// Triangle solids from STL files: faces with colours, bounding box, rays, transforms, the
// binary and ASCII readers and writers, and the process-wide cache of named solids.
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "base/repr.h"

using StlColor = std::array<float, 4>;

// One triangle: corners counter-clockwise seen from outside, unit normal, RGBA colour.
struct StlFace {
  Eigen::Vector3d p0{0, 0, 0}, p1{0, 0, 0}, p2{0, 0, 0};
  Eigen::Vector3d normal{0, 0, 0};
  StlColor color{1, 1, 1, 1};

  StlFace() = default;
  // Computes the normal from the corners; white.
  StlFace(Eigen::Vector3d const &p0, Eigen::Vector3d const &p1, Eigen::Vector3d const &p2);
  // Stores the normal scaled to unit length (unchanged when its length is 0).
  StlFace(Eigen::Vector3d const &p0, Eigen::Vector3d const &p1, Eigen::Vector3d const &p2,
    Eigen::Vector3d const &normal, StlColor const &color);

  // Sets the normal to the unit cross product of the edges (left as is when of length 0).
  void calcNormal();
  // p1 - p0.
  Eigen::Vector3d getE1() const { return p1 - p0; }
  // p2 - p0.
  Eigen::Vector3d getE2() const { return p2 - p0; }
  // Half the length of the edges' cross product.
  double getArea() const;
  // The mean of the corners.
  Eigen::Vector3d getCentroid() const;
  // Some edge is shorter than 1e-9.
  bool isDegenerate() const;
  // Corners through M with the perspective divide; normal through M's upper 3x3, not renormalised.
  void transform(Eigen::Matrix4d const &m);
  // Moller-Trumbore: true for a hit at t >= 1e-10 along dir; t is stored whenever the ray meets
  // the triangle's interior.
  bool rayIntersects(Eigen::Vector3d const &origin, Eigen::Vector3d const &dir, double &t) const;
  // Normals and corners compared exactly; colours ignored.
  bool operator==(StlFace const &o) const;
};

// A ray's hit: distance in units of the direction's length and the face hit.
struct StlIntersection {
  double t = 0.0;
  StlFace face;
  bool operator<(StlIntersection const &o) const { return t < o.t; }
};

struct StlMassProperties;
struct StlWebglMesh;

// A triangle soup with its bounding box.
struct StlSolid {
  Eigen::Vector3d bboxLo{0, 0, 0};
  Eigen::Vector3d bboxHi{0, 0, 0};
  std::vector<StlFace> faces;

  // Appends the faces of a binary STL file; false with one line on standard error on failure.
  // Counts are checked against the bytes the file holds before anything is allocated.
  bool readBinaryFile(FILE *fp, double scale, std::string const &name);
  // Appends the facets of an ASCII STL file ("solid ... facet normal ... endsolid").
  bool readAsciiFile(FILE *fp, double scale, std::string const &name);
  // Binary or ASCII by the file's contents: ASCII when it starts with "solid" and its size is
  // not that of a binary file of the count it would hold.
  bool readFile(FILE *fp, double scale, std::string const &name);
  // Binary STL with corners divided by scale; throws std::runtime_error on a short write.
  void writeBinaryFile(FILE *fp, double scale) const;
  // ASCII STL; throws std::runtime_error on a failed write.
  void writeAsciiFile(FILE *fp, double scale, std::string const &solidName) const;

  // Recomputes the box from the corners; (0, 0, 0) twice without faces.
  void calcBbox();
  // Appends copies of other's faces.
  void merge(StlSolid const *other);
  // Every face through M, then the box.
  void transform(Eigen::Matrix4d const &m);
  // The largest absolute box coordinate.
  double getMaxScale() const;
  // Some face is hit.
  bool rayIntersects(Eigen::Vector3d const &origin, Eigen::Vector3d const &dir) const;
  // An odd number of faces hit along +x.
  bool isInterior(Eigen::Vector3d const &p) const;
  // Every hit, plus an entry at distance 0 when their count is odd, sorted by distance.
  std::vector<StlIntersection> getIntersections(Eigen::Vector3d const &origin, Eigen::Vector3d const &dir) const;

  // Exact mass properties of a closed, outward-oriented mesh.
  StlMassProperties getStlMassProperties(double density) const;
  // 300 Halton rays along z: (volume, centroid).
  std::pair<double, Eigen::Vector3d> estimateVolume() const;
  // Mean direction of the walls near the coordinate axis `axis` (0, 1, 2); (0, 0, 0) when too few.
  Eigen::Vector3d analyzeHole(int axis) const;
  // Welds the ends of edges shorter than minEdge, then drops degenerate faces.
  void removeTinyFaces(double minEdge);
  // Indexed mesh sharing corners with the same quantised position and the same normal.
  StlWebglMesh exportWebglMesh(double quantum) const;

  // The cached solid of (file, scale, M); an empty solid when the file could not be read.
  static std::shared_ptr<StlSolid> getNamedSolid(std::string const &file, double scale, Eigen::Matrix4d const &m);
};

// Indexed triangles: one position and normal per vertex, three indices per face.
struct StlWebglMesh {
  std::vector<Eigen::Vector3d> positions;
  std::vector<Eigen::Vector3d> normals;
  std::vector<uint32_t> indices;
};

// "StlSolid(nFaces=N maxScale=S)".
template <>
std::string repr<StlSolid>(StlSolid const &s);
// Eigen's default stream layout of a vector or matrix.
template <>
std::string repr<Eigen::Vector3d>(Eigen::Vector3d const &v);
template <>
std::string repr<Eigen::Matrix3d>(Eigen::Matrix3d const &m);
template <>
std::string repr<Eigen::Matrix4d>(Eigen::Matrix4d const &m);
