// Welding short edges away and exporting indexed meshes.
#include <gtest/gtest.h>

#include "geom/spatial_map.h"
#include "geom/stl_solid.h"
#include "solid_fixtures.h"

namespace {

using Eigen::Vector3d;

TEST(Weld, VisitOrderDependsOnlyOnTheCount)
{
  EXPECT_EQ(tinyFaceVisitOrder(3), (std::vector<size_t>{1, 2, 0}));
  EXPECT_EQ(tinyFaceVisitOrder(1), (std::vector<size_t>{0}));
  auto o = tinyFaceVisitOrder(50);
  std::sort(o.begin(), o.end());
  for (size_t i = 0; i < 50; i++) EXPECT_EQ(o[i], i);
}

TEST(Weld, ShortSharedEdgeCollapsesBothTriangles)
{
  // Two slivers with sides 0.5, 2, 2 sharing the 0.5 edge from (0, 0, 0) to (0.5, 0, 0).
  double h = std::sqrt(4 - 0.0625);
  StlSolid s;
  s.faces.emplace_back(Vector3d(0, 0, 0), Vector3d(0.5, 0, 0), Vector3d(0.25, h, 0));
  s.faces.emplace_back(Vector3d(0.5, 0, 0), Vector3d(0, 0, 0), Vector3d(0.25, -h, 0));
  StlSolid kept = s;
  kept.removeTinyFaces(0);
  EXPECT_EQ(kept.faces.size(), 2u);
  EXPECT_TRUE(kept.faces[0] == s.faces[0]);
  s.removeTinyFaces(1);
  EXPECT_TRUE(s.faces.empty());
}

TEST(Weld, WeldMovesEveryCornerAtThePointAndDropsOnlyDegenerateFaces)
{
  // A fan of three triangles around a centre with a tiny edge from the centre to a neighbour.
  Vector3d c(0, 0, 0), near(1e-4, 0, 0);
  StlSolid s;
  s.faces.emplace_back(c, near, Vector3d(0, 1, 0)); // becomes degenerate
  s.faces.emplace_back(c, Vector3d(0, 1, 0), Vector3d(-1, 0, 0));
  s.faces.emplace_back(near, Vector3d(0, -1, 0), Vector3d(1, 0, 0));
  s.faces.emplace_back(Vector3d(5, 5, 0), Vector3d(6, 5, 0), Vector3d(5, 6, 0));
  s.removeTinyFaces(0.01);
  ASSERT_EQ(s.faces.size(), 3u);
  // The far end of the tiny edge was welded onto one point, wherever it occurred.
  Vector3d a = s.faces[0].p0, b = s.faces[1].p0;
  EXPECT_EQ(a, b);
  EXPECT_TRUE(a == c || a == near);
  EXPECT_EQ(s.faces[2].p0, Vector3d(5, 5, 0));
}

TEST(Weld, ReplaceOnlySearchesTheOwnLeaf)
{
  Vector3d p(0.5, 0.5, 0.5), q(0.5 + 1e-7, 0.5, 0.5), far(0.9, 0.9, 0.9);
  dvec3SpatialMap map(1e-6, 1.0);
  map.addPt(&p);
  map.addPt(&q);
  map.addPt(&far);
  map.replacePt(Vector3d(0.5, 0.5, 0.5), Vector3d(0.25, 0.25, 0.25));
  EXPECT_EQ(p, Vector3d(0.25, 0.25, 0.25));
  EXPECT_EQ(far, Vector3d(0.9, 0.9, 0.9));
  // Indexed again under the new place: a second move finds it there.
  map.replacePt(Vector3d(0.25, 0.25, 0.25), Vector3d(0, 0, 0));
  EXPECT_EQ(p, Vector3d(0, 0, 0));
  OctreeNode root(Vector3d(0, 0, 0), 1.0);
  EXPECT_EQ(root.lookup(Vector3d(0.3, -0.3, 0.3), 2.0), &root);
  OctreeNode *leaf = root.lookup(Vector3d(0.3, -0.3, 0.3), 0.3);
  EXPECT_EQ(leaf->halfSize, 0.25);
  EXPECT_EQ(leaf->centre, Vector3d(0.25, -0.25, 0.25));
}

TEST(Weld, ExportSharesCornersOnlyWithinOneNormal)
{
  auto mesh = makeBox(Vector3d(0, 0, 0), Vector3d(1, 1, 1)).exportWebglMesh(0.001);
  EXPECT_EQ(mesh.positions.size(), 24u);
  EXPECT_EQ(mesh.indices.size(), 36u);
  StlSolid two;
  two.faces.emplace_back(Vector3d(0, 0, 0), Vector3d(3, 0, 0), Vector3d(0, 3, 0));
  two.faces.emplace_back(Vector3d(0.2, 0, 0), Vector3d(3, 3, 0), Vector3d(0, 3, 0));
  auto m2 = two.exportWebglMesh(1);
  EXPECT_EQ(m2.positions.size(), 4u);
  EXPECT_EQ(m2.indices[3], 0u);
  EXPECT_EQ(m2.positions[0], Vector3d(0, 0, 0));
  EXPECT_EQ(m2.normals[0], Vector3d(0, 0, 1));
}

} // namespace
