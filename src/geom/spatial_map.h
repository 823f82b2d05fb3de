#pragma once
// An octree over points that lets a weld move every corner at one place at once.
#include <array>
#include <map>
#include <memory>
#include <vector>

#include <Eigen/Core>

// A cubic cell; child k covers the octant 4*(x >= centre.x) + 2*(y >= centre.y) + (z >= centre.z).
struct OctreeNode {
  Eigen::Vector3d centre{0, 0, 0};
  double halfSize = 0;
  std::array<std::unique_ptr<OctreeNode>, 8> children;

  OctreeNode(Eigen::Vector3d const &centre, double halfSize);
  // This node when its halfSize is below size, else the descendant containing p whose halfSize
  // is first below size (made on the way).
  OctreeNode *lookup(Eigen::Vector3d const &p, double size);
};

// Pointers to points indexed by their octree leaf; the points must not move in memory.
struct dvec3SpatialMap {
  double tolerance;
  OctreeNode root;
  std::map<OctreeNode *, std::unique_ptr<std::vector<Eigen::Vector3d *>>> cells;

  // Root at the origin with the given half size.
  dvec3SpatialMap(double tolerance, double rootHalfSize);
  // The point list of p's leaf, made empty on first use.
  std::vector<Eigen::Vector3d *> &findList(Eigen::Vector3d const &p);
  // Indexes q under its current position.
  void addPt(Eigen::Vector3d *q);
  // Moves every point of from's leaf within the tolerance of from to `to`.
  void replacePt(Eigen::Vector3d from, Eigen::Vector3d to);
};

// The shuffled visit order of n faces used by the tiny-face removal.
std::vector<size_t> tinyFaceVisitOrder(size_t n);
