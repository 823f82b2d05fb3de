/*
 * Collapses short edges of a triangle solid and exports the solid as an indexed mesh.
 * removeTinyFaces files a pointer to each face corner in an octree-backed map, so that replacePt
 * can move the corners found at one place together and neighbouring faces stay joined. Collapsed
 * faces are erased only after the map is gone, because erasing shifts the faces its pointers refer
 * to.
 */
#include <cstdio>
#include <map>

#include "base/log.h"
#include "geom/spatial_map.h"
#include "geom/stl_solid.h"

using Eigen::Vector3d;

OctreeNode::OctreeNode(Vector3d const &centre_, double halfSize_) : centre(centre_), halfSize(halfSize_) {}

OctreeNode *OctreeNode::lookup(Vector3d const &p, double size)
{
  OctreeNode *n = this;
  // A NaN point or a zero-sized root would descend forever; depth is bounded by the doubles.
  for (int depth = 0; !(n->halfSize < size) && depth < 1100; depth++) {
    // With the centre at the origin, point (1, -1, 1) gives 4 + 0 + 1 = 5; under a half size of 8,
    // that child has centre (4, -4, 4) and half size 4.
    int k = 4 * (p.x() >= n->centre.x()) + 2 * (p.y() >= n->centre.y()) + (p.z() >= n->centre.z());
    auto &child = n->children[size_t(k)];
    if (!child) {
      double h = n->halfSize / 2;
      Vector3d c = n->centre + Vector3d((k & 4) ? h : -h, (k & 2) ? h : -h, (k & 1) ? h : -h);
      child = std::make_unique<OctreeNode>(c, h);
    }
    n = child.get();
  }
  return n;
}

dvec3SpatialMap::dvec3SpatialMap(double tolerance_, double rootHalfSize) : tolerance(tolerance_), root(Vector3d(0, 0, 0), rootHalfSize) {}

std::vector<Vector3d *> &dvec3SpatialMap::findList(Vector3d const &p)
{
  auto &slot = cells[root.lookup(p, tolerance)];
  if (!slot) slot = std::make_unique<std::vector<Vector3d *>>();
  return *slot;
}

void dvec3SpatialMap::addPt(Vector3d *q) { findList(*q).push_back(q); }

void dvec3SpatialMap::replacePt(Vector3d from, Vector3d to)
{
  if (from == to) return;
  auto &list = findList(from);
  // addPt may append to this same list: re-read its size each step.
  for (size_t i = 0; i < list.size(); i++) {
    Vector3d *q = list[i];
    // Null marks an entry already moved. Skipping points equal to the target keeps those that
    // addPt just appended here from being moved again, so the loop ends.
    if (!q || *q == to || !((*q - from).norm() < tolerance)) continue;
    *q = to;
    list[i] = nullptr;
    addPt(q);
  }
}

std::vector<size_t> tinyFaceVisitOrder(size_t n)
{
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; i++) order[i] = i;
  // The seed depends on n alone, so equal face counts give equal orders. For n = 3 the seed is
  // 352, 352 % 3 = 1 swaps the first two, and the next step gives 1, 2, 0.
  uint32_t seed = uint32_t(n * 99 + 55);
  for (size_t j = 0; n - j >= 2; j++) {
    size_t r = n - j;
    size_t k = seed % r;
    if (k != 0) std::swap(order[j], order[j + k]);
    seed = seed * 1103515245u + 12345u;
  }
  return order;
}

void StlSolid::removeTinyFaces(double minEdge)
{
  {
    dvec3SpatialMap map(1e-6, getMaxScale());
    for (auto &f : faces) {
      map.addPt(&f.p0);
      map.addPt(&f.p1);
      map.addPt(&f.p2);
    }
    auto order = tinyFaceVisitOrder(faces.size());
    // Moving a corner changes the other edges that meet there, so later passes can find new short
    // ones.
    for (int pass = 0; pass < 3; pass++) {
      for (size_t fi : order) {
        auto &f = faces[fi];
        if (f.isDegenerate()) continue;
        Vector3d p0 = f.p0, p1 = f.p1, p2 = f.p2;
        if ((p1 - p0).norm() < minEdge) map.replacePt(p1, p0);
        else if ((p2 - p0).norm() < minEdge) map.replacePt(p2, p0);
        else if ((p2 - p1).norm() < minEdge) map.replacePt(p2, p1);
      }
    }
  }
  std::erase_if(faces, [](StlFace const &f) { return f.isDegenerate(); });
  calcBbox();
}

StlWebglMesh StlSolid::exportWebglMesh(double quantum) const
{
  StlWebglMesh mesh;
  std::map<std::string, uint32_t> index;
  for (auto const &f : faces) {
    for (Vector3d const *p : {&f.p0, &f.p1, &f.p2}) {
      // Rounded to zero, a negative number prints as "-0": such keys would keep corners apart.
      auto t = [](double x, char const *fmt) {
        std::string s = stringprintf(fmt, x);
        if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
        return s;
      };
      // Corners merge only if both rounded position and rounded normal agree, so sharp edges keep
      // separate vertices. With quantum 0.01, 1.004 and 0.998 both become "100".
      std::string key = t(p->x() / quantum, "%.0f") + " " + t(p->y() / quantum, "%.0f") + " " + t(p->z() / quantum, "%.0f") +
        " " + t(f.normal.x(), "%.3f") + " " + t(f.normal.y(), "%.3f") + " " + t(f.normal.z(), "%.3f");
      // The index is the vertex count before the push; for a known key, emplace keeps the earlier
      // index.
      auto [it, fresh] = index.emplace(key, uint32_t(mesh.positions.size()));
      if (fresh) {
        mesh.positions.push_back(*p);
        mesh.normals.push_back(f.normal);
      }
      mesh.indices.push_back(it->second);
    }
  }
  // Near-zero normals are left as they are, since normalizing them would only magnify rounding
  // noise.
  for (auto &n : mesh.normals)
    if (n.norm() >= 1e-6) n.normalize();
  return mesh;
}
