// Rays, the interior test, transforms and the printers of solids.
#include <gtest/gtest.h>

#include "geom/stl_solid.h"
#include "solid_fixtures.h"

namespace {

using Eigen::Vector3d;

TEST(SolidGeometry, RayAndTriangle)
{
  StlFace f(Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0));
  double t = -1;
  // The plane is 1 away and the direction has length 2, hence t = 0.5.
  EXPECT_TRUE(f.rayIntersects(Vector3d(0.2, 0.2, 1), Vector3d(0, 0, -2), t));
  EXPECT_DOUBLE_EQ(t, 0.5); // in units of the direction's length
  t = -1;
  EXPECT_FALSE(f.rayIntersects(Vector3d(0.2, 0.2, 1), Vector3d(0, 0, 1), t)); // behind
  // A miss leaves t untouched, so the -1 set above must survive.
  EXPECT_DOUBLE_EQ(t, -1);
  EXPECT_FALSE(f.rayIntersects(Vector3d(-1, 0.2, 0), Vector3d(1, 0, 0), t)); // in the plane
  EXPECT_FALSE(f.rayIntersects(Vector3d(0.2, 0.2, 0), Vector3d(0, 0, 1), t)); // starts on it
  EXPECT_FALSE(f.rayIntersects(Vector3d(0.8, 0.8, 1), Vector3d(0, 0, -1), t)); // outside u + v <= 1
}

TEST(SolidGeometry, InteriorAndIntersections)
{
  StlSolid cube = makeBox(Vector3d(-1, -1, -1), Vector3d(1, 1, 1));
  // An odd number of hits along +x means inside. The unequal y and z keep the ray off the diagonal
  // that the two triangles of a side share, where a hit could count twice.
  EXPECT_TRUE(cube.isInterior(Vector3d(0, 0.3, 0.1)));
  EXPECT_FALSE(cube.isInterior(Vector3d(-2, 0.3, 0.1))); // two hits
  EXPECT_FALSE(cube.isInterior(Vector3d(2, 0.3, 0.1)));  // none
  auto hits = cube.getIntersections(Vector3d(0, 0.3, 0.1), Vector3d(2, 0, 0));
  ASSERT_EQ(hits.size(), 2u);
  // The side at x = -1 lies behind the start but is listed too, with t given as 0.
  EXPECT_EQ(hits[0].t, 0);
  EXPECT_EQ(hits[0].face.normal, Vector3d(-1, 0, 0));
  EXPECT_DOUBLE_EQ(hits[1].t, 0.5);
  EXPECT_EQ(hits[1].face.normal, Vector3d(1, 0, 0));
  EXPECT_TRUE(cube.rayIntersects(Vector3d(-5, 0, 0.5), Vector3d(1, 0, 0)));
  EXPECT_FALSE(cube.rayIntersects(Vector3d(-5, 0, 5), Vector3d(1, 0, 0)));
}

TEST(SolidGeometry, TransformMovesCornersAndBoxButTurnsNormalsOnly)
{
  StlSolid s;
  s.faces.emplace_back(Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0));
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.col(3).head<3>() = Vector3d(1, 2, 3);
  // The box was never computed for this solid, so the checks below also show that transform brings
  // it up to date.
  s.transform(m);
  EXPECT_EQ(s.faces[0].p1, Vector3d(2, 2, 3));
  EXPECT_EQ(s.faces[0].normal, Vector3d(0, 0, 1));
  EXPECT_EQ(s.bboxLo, Vector3d(1, 2, 3));
  EXPECT_EQ(s.bboxHi, Vector3d(2, 3, 3));
  // The largest absolute coordinate of the box, here 3; a box reaching down to -2.5 gives 2.5 in
  // the printer test.
  EXPECT_DOUBLE_EQ(s.getMaxScale(), 3);
  StlSolid other = makeBox(Vector3d(-4, 0, 0), Vector3d(0, 1, 1));
  s.merge(&other);
  // One triangle plus the 12 of the box, and the bounds grow to hold both.
  EXPECT_EQ(s.faces.size(), 13u);
  EXPECT_EQ(s.bboxLo, Vector3d(-4, 0, 0));
}

TEST(SolidGeometry, Printers)
{
  StlSolid empty;
  // With no faces the box must still come out finite, or maxScale would not print as 0.
  empty.calcBbox();
  EXPECT_EQ(repr(empty), "StlSolid(nFaces=0 maxScale=0)");
  EXPECT_EQ(repr(makeBox(Vector3d(-2.5, 0, 0), Vector3d(1, 1, 1))), "StlSolid(nFaces=12 maxScale=2.5)");
  Eigen::Matrix3d m;
  m << 1, 2, 3, 4, 5, 6, 7, 8, 10;
  // Columns are right-aligned to the widest entry, so the 10 pads the single digits.
  EXPECT_EQ(repr(m), " 1  2  3\n 4  5  6\n 7  8 10");
}

} // namespace
