// Mass properties, volume estimates and hole axes of closed solids.
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>

#include "geom/solid_analysis.h"
#include "solid_fixtures.h"
#include "support/python.h"

namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

// Reference values for density 1. The inertia is taken about the origin, so it is compared with
// inertiaOrigin after multiplying by the density.
struct Oracle {
  double volume, area;
  Vector3d cm;
  Matrix3d inertia;
};

// Hands the solid to a Python script as a binary STL and parses the numbers it prints: volume,
// area, centre, then the inertia row by row. The file stores floats, so corners that are not exact
// floats must go through asFloats first, or the two sides would measure different solids.
Oracle numpyOracle(StlSolid const &s)
{
  TempPath path(".stl");
  FILE *fp = fopen(path.path.c_str(), "wb");
  s.writeBinaryFile(fp, 1.0);
  // Closing flushes the buffered bytes, so it has to come before the script opens the file.
  fclose(fp);
  std::istringstream in(runPythonScript(std::string(PK_SOURCE_DIR) + "/tests/geom/mass_oracle.py", path.path));
  Oracle o{};
  in >> o.volume >> o.area >> o.cm.x() >> o.cm.y() >> o.cm.z();
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) in >> o.inertia(i, j);
  // A failed read leaves the stream in its failed state, so one check at the end covers all the
  // reads above.
  EXPECT_FALSE(in.fail()) << "oracle output";
  return o;
}

// Rounds corners to floats, as the oracle reads them from a binary file.
StlSolid asFloats(StlSolid s)
{
  // Going through float and back drops the digits that the file can't hold.
  auto rounded = [](Vector3d const &p) { return Vector3d(double(float(p.x())), double(float(p.y())), double(float(p.z()))); };
  for (auto &f : s.faces) {
    f.p0 = rounded(f.p0);
    f.p1 = rounded(f.p1);
    f.p2 = rounded(f.p2);
  }
  return s;
}

TEST(SolidAnalysis, MassPropertiesMatchTetrahedraSums)
{
  // Relative tolerance of the inertia: the sphere's thousands of faces sum with more rounding.
  struct Row {
    char const *what;
    StlSolid solid;
    double rel = 1e-9;
  } rows[] = {
    {"unit cube", makeBox(Vector3d(0, 0, 0), Vector3d(1, 1, 1))},
    {"offset box", makeBox(Vector3d(-1, 2, 3), Vector3d(0.5, 2.25, 7))},
    {"tetrahedron", asFloats(makeTetrahedron(Vector3d(0.1, 0.2, 0.3), Vector3d(2, 0, 0), Vector3d(0, 3, 0.5), Vector3d(0.5, 0.5, 4)))},
    {"sphere", asFloats(makeSphere(Vector3d(1, -2, 0.5), 1.5, 24, 48)), 1e-7},
  };
  double density = 7.5;
  for (auto &row : rows) {
    auto mp = row.solid.getStlMassProperties(density);
    Oracle o = numpyOracle(row.solid);
    // The tolerance grows with the largest inertia entry but never falls below rel. For the unit
    // cube that entry is 2/3, times 7.5 is 5, so tol is 5e-9.
    double tol = row.rel * std::max(1.0, std::abs(o.inertia.maxCoeff()) * density);
    EXPECT_NEAR(mp.volume, o.volume, 1e-10) << row.what;
    EXPECT_NEAR(mp.mass, o.volume * density, 1e-9) << row.what;
    EXPECT_NEAR(mp.area, o.area, 1e-9) << row.what;
    EXPECT_TRUE(mp.cm.isApprox(o.cm, 1e-10)) << row.what << ": " << mp.cm.transpose() << " vs " << o.cm.transpose();
    EXPECT_LT((mp.inertiaOrigin - o.inertia * density).cwiseAbs().maxCoeff(), tol) << row.what << "\n" << mp.inertiaOrigin;
  }
}

TEST(SolidAnalysis, TessellatedSphereApproachesTheBall)
{
  double r = 1.5;
  // The corners lie on the sphere and the flat faces cut inside it, so volume and area agree only
  // to about the mesh size. The centre is far more exact because the errors cancel by symmetry.
  auto mp = makeSphere(Vector3d(1, -2, 0.5), r, 96, 192).getStlMassProperties(1.0);
  double v = 4.0 / 3.0 * M_PI * r * r * r;
  EXPECT_NEAR(mp.volume / v, 1.0, 2e-3);
  EXPECT_NEAR(mp.area / (4 * M_PI * r * r), 1.0, 2e-3);
  EXPECT_TRUE(mp.cm.isApprox(Vector3d(1, -2, 0.5), 1e-9));
  // A solid ball has an inertia of 0.4 r² per unit mass, here 0.9.
  for (int k = 0; k < 3; k++) EXPECT_NEAR(mp.inertiaCmPerMass[k] / (0.4 * r * r), 1.0, 3e-3);
}

TEST(SolidAnalysis, CubeOfDensity1000)
{
  auto cube = makeBox(Vector3d(0, 0, 0), Vector3d(1, 1, 1));
  auto mp = cube.getStlMassProperties(1000);
  EXPECT_NEAR(mp.volume, 1, 1e-12);
  EXPECT_NEAR(mp.mass, 1000, 1e-9);
  EXPECT_NEAR(mp.area, 6, 1e-12);
  EXPECT_TRUE(mp.cm.isApprox(Vector3d(0.5, 0.5, 0.5)));
  EXPECT_NEAR(mp.density, 1000, 1e-9);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      EXPECT_NEAR(mp.inertiaCm(i, j), i == j ? 1000.0 / 6 : 0.0, 1e-9);
      // Parallel axis theorem: about the centre the cube has 1000/6, and moving to the origin adds
      // 1000 * (0.25 + 0.25) = 500, which makes 2000/3. Off the diagonal it is -1000 * 0.5 * 0.5 =
      // -250.
      EXPECT_NEAR(mp.inertiaOrigin(i, j), i == j ? 2000.0 / 3 : -250.0, 1e-9);
    }
    EXPECT_NEAR(mp.inertiaCmPerMass[i], 1.0 / 6, 1e-12);
  }
  // Moved: the same inertia about the centre, another about the origin.
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m(0, 3) = 10;
  cube.transform(m);
  auto moved = cube.getStlMassProperties(1000);
  EXPECT_LT((moved.inertiaCm - mp.inertiaCm).cwiseAbs().maxCoeff(), 1e-7);
  // The centre goes from x = 0.5 to 10.5, so the y and z moments grow by 1000 * (110.25 - 0.25) =
  // 110000, well above this bound.
  EXPECT_GT((moved.inertiaOrigin - mp.inertiaOrigin).cwiseAbs().maxCoeff(), 1e4);

  auto twice = mp + mp;
  EXPECT_NEAR(twice.volume, 2, 1e-12);
  EXPECT_NEAR(twice.mass, 2000, 1e-9);
  EXPECT_NEAR(twice.area, 6, 1e-12);
  EXPECT_TRUE(twice.cm.isApprox(mp.cm));
  auto denser = mp.multiplyDensity(2);
  EXPECT_NEAR(denser.density, 2000, 1e-9);
  // Centre and inertia per mass are both divided by the mass, so a change of density cancels out
  // of them.
  EXPECT_TRUE(denser.cm.isApprox(mp.cm));
  EXPECT_TRUE(denser.inertiaCmPerMass.isApprox(mp.inertiaCmPerMass));

  // An empty solid: density 1, zero derived fields, no division by zero.
  auto none = StlSolid().getStlMassProperties(1000);
  EXPECT_EQ(none.density, 1);
  EXPECT_EQ(none.cm, Vector3d(0, 0, 0));
  EXPECT_EQ(none.inertiaCmPerMass, Vector3d(0, 0, 0));
  // Searching backwards from position 0 can only match at the start, so this compares a prefix and
  // leaves the printing of the inertia open.
  EXPECT_EQ(repr(none).rfind("StlMassProperties(volume=0, mass=0, area=0, cm=0\n0\n0, inertiaOrigin=", 0), 0u) << repr(none);
}

TEST(SolidAnalysis, VolumeEstimateOfTheUnitCube)
{
  // The estimate may fall short by up to one part in 300 but may not exceed the true volume. The
  // centroid is held to 0.5 in z but only to within 0.02 in x and y.
  auto [vol, centroid] = makeBox(Vector3d(0, 0, 0), Vector3d(1, 1, 1)).estimateVolume();
  EXPECT_GE(vol, 299.0 / 300);
  EXPECT_LE(vol, 1.0);
  EXPECT_DOUBLE_EQ(centroid.z(), 0.5);
  EXPECT_NEAR(centroid.x(), 0.5, 0.02);
  EXPECT_NEAR(centroid.y(), 0.5, 0.02);
  // A ball: the estimate converges on its volume.
  auto [bv, bc] = makeSphere(Vector3d(0, 0, 0), 1, 48, 96).estimateVolume();
  EXPECT_NEAR(bv, 4.0 / 3 * M_PI, 0.05);
  EXPECT_NEAR(bc.z(), 0, 1e-9);
}

// A square tube around the z axis: four walls of a hole, outer walls further out.
StlSolid squareTube(double inner, double outer, double h)
{
  // Only walls are built, with no caps at z = -h and h: four sides, two quads each, two triangles
  // per quad, 16 faces in all.
  StlSolid s;
  auto quad = [&s](Vector3d a, Vector3d b, Vector3d c, Vector3d d) {
    s.faces.emplace_back(a, b, c);
    s.faces.emplace_back(a, c, d);
  };
  for (int side = 0; side < 4; side++) {
    // Both walls are written down for the +x side and turned by a quarter turn for each of the
    // others.
    double ang = side * M_PI / 2;
    auto rot = [ang](double x, double y, double z) {
      return Vector3d(x * std::cos(ang) - y * std::sin(ang), x * std::sin(ang) + y * std::cos(ang), z);
    };
    // Inner wall faces the axis, outer wall faces away.
    quad(rot(inner, inner, -h), rot(inner, inner, h), rot(inner, -inner, h), rot(inner, -inner, -h));
    quad(rot(outer, -outer, -h), rot(outer, -outer, h), rot(outer, outer, h), rot(outer, outer, -h));
  }
  s.calcBbox();
  return s;
}

TEST(SolidAnalysis, HoleAxis)
{
  // The argument is an axis index, 2 for z, and 3 is out of range and throws. The result is
  // compared along +z, so its sign matters too.
  Vector3d axis = squareTube(0.5, 1, 2).analyzeHole(2);
  EXPECT_GT(axis.z(), 0.999) << axis.transpose();
  EXPECT_THROW(squareTube(0.5, 1, 2).analyzeHole(3), std::runtime_error);
  // An octahedron's faces lie 35 degrees off any axis: no wall runs along one.
  StlSolid octa;
  for (int sx : {-1, 1})
    for (int sy : {-1, 1})
      for (int sz : {-1, 1}) {
        Vector3d a(sx, 0, 0), b(0, sy, 0), c(0, 0, sz);
        // Mirroring an octant reverses the winding. With an odd number of negative signs, such as
        // (-1, 1, 1), two corners are swapped to keep the normal pointing outward.
        if (sx * sy * sz < 0) std::swap(a, b);
        octa.faces.emplace_back(a, b, c);
      }
  octa.calcBbox();
  EXPECT_NEAR(octa.getStlMassProperties(1).volume, 4.0 / 3, 1e-12); // outward faces
  // The zero vector means that no axis was found; this case does not throw.
  EXPECT_EQ(octa.analyzeHole(2), Vector3d(0, 0, 0));
}

} // namespace
