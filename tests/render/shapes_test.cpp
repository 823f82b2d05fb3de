// Geometry the add operations write: counts, cached meshes and their reuse.
#include <fstream>

#include "geom/stl_solid.h"
#include "render_fixture.h"

namespace {

// Checks geometry by reading the staging buffers of a window directly, without looking at pixels.
// Each shader has numbered pairs of vertex and index buffers there: the primitives measured here
// go to pair 0, while boxes, cables and solids put meshes for reuse into pair 1. Buffers grow as
// shapes are added, so a test either takes the difference around one call or knows the running
// total. The command list shows the other half, namely how many draws were issued for those
// meshes.
struct Counts {
  size_t vertices, indices;
};

// Turns the byte sizes of one buffer pair into counts; an index takes 4 bytes. A pair that has not
// been created yet counts as empty, so this may be called before anything is drawn.
Counts written(RenderTest &t, G8ShaderGeneric const *s, int pair = 0)
{
  auto &sw = t.win->perShader[size_t(s->index)];
  if (sw.vtxBufs.size() <= size_t(pair)) return {0, 0};
  return {sw.vtxBufs[size_t(pair)].validSize() / s->getVertexSize(), sw.idxBufs[size_t(pair)].validSize() / 4};
}

TEST_F(RenderTest, PrimitiveSizes)
{
  struct Row {
    char const *what;
    G8ShaderGeneric const *shader;
    std::function<void()> draw;
    // What one call adds. The circle's 18 vertices are a centre and 17 rim points, the last
    // closing the ring, and its 48 indices make 16 triangles. The quarter annulus has 9 inner and
    // outer pairs, so 8 quads of 6 indices; the thin one falls to a single quad of 4 vertices and
    // 6 indices.
    size_t vertices, indices;
  } rows[] = {
    {"sphere", &litSolidShader, [&] { dl->addSphere(vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), red, 0, &litSolidShader); }, 114, 768},
    {"arrow", &litSolidShader, [&] { dl->addArrow(vec3(0, 0, 0), vec3(0, 0, 1), vec3(1, 0, 0), vec3(0, 1, 0), red, 0, &litSolidShader); }, 80, 288},
    {"capsule", &litSolidShader, [&] { dl->addCapsule(mat4::Identity(), red, vec3(1, 1, 2), 0, &litSolidShader); }, 1088, 1632},
    {"circle", &glowingTextShader, [&] { dl->addCircle(vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), red, 0, &glowingTextShader); }, 18, 48},
    {"quarter annulus", &litSolidShader, [&] { dl->addAnnulus(vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), 1, 2, 0, float(M_PI) / 2, red, 0, &litSolidShader); }, 18, 48},
    {"thin annulus", &litSolidShader, [&] { dl->addAnnulus(vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), 1, 2, 0, 0.01f, red, 0, &litSolidShader); }, 4, 6},
    {"two-point curve", &rawColorShader, [&] { dl->addThickCurve({vec3(0, 0, 0), vec3(1, 0, 0)}, vec3(0, 0, 1), red, 0.1f, 0, &rawColorShader); }, 4, 6},
    {"curve turning back", &rawColorShader, [&] { dl->addThickCurve({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 0, 0)}, vec3(0, 0, 1), red, 0.1f, 0, &rawColorShader); }, 10, 24},
    {"one-pair band", &glowingTextShader, [&] { dl->addBand({{vec3(0, 1, 0), vec3(0, 0, 0)}}, vec3(0, 0, 0), red, 0, &glowingTextShader); }, 2, 0},
    {"noodle", &litSolidShader, [&] { dl->addNoodle(vec3(0, 0, 0), red, vec3(0, 0, 1), red, 0.1f, 0, &litSolidShader); }, 32, 48},
    {"noodle of no length", &litSolidShader, [&] { dl->addNoodle(vec3(0, 0, 0), red, vec3(0, 0, 0), red, 0.1f, 0, &litSolidShader); }, 0, 0},
  };
  for (auto &row : rows) {
    // Rows share shaders and their buffers keep growing, so only the difference belongs to the
    // row. The arrow, for example, starts at the sphere's 114 vertices and ends at 194, which
    // gives 80.
    Counts before = written(*this, row.shader);
    row.draw();
    Counts after = written(*this, row.shader);
    EXPECT_EQ(after.vertices - before.vertices, row.vertices) << row.what;
    EXPECT_EQ(after.indices - before.indices, row.indices) << row.what;
  }
}

TEST_F(RenderTest, SphereNormalsAndCircleRim)
{
  dl->addSphere(vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), red, 0, &litSolidShader);
  auto &vb = win->perShader[size_t(litSolidShader.index)].vtxBufs[0];
  // The cast has to name the vertex type of the shader, otherwise the stride is wrong and other
  // fields are read as normals.
  auto const *v = reinterpret_cast<G8Vtx_pncl const *>(vb.begin);
  for (int i = 0; i < 114; i++) EXPECT_NEAR(Eigen::Map<vec3 const>(v[i].norm).norm(), 1, 1e-5) << i;
  dl->addCircle(vec3(1, 1, 0), vec3(1, 0, 0), vec3(0, 1, 0), red, 0, &glowingTextShader);
  auto const *c = reinterpret_cast<G8Vtx_pucl const *>(win->perShader[size_t(glowingTextShader.index)].vtxBufs[0].begin);
  // With centre (1, 1) and radius 1 the rim starts at x = 1 + 1 = 2. Vertex 17 comes back to that
  // point after the full turn, so the ring has no gap.
  EXPECT_NEAR(c[1].pos[0], 2, 1e-6);
  EXPECT_NEAR(c[17].pos[0], 2, 1e-6);
  EXPECT_NEAR(c[17].pos[1], 1, 1e-5);
}

TEST_F(RenderTest, TextMeasureAndAlignment)
{
  vec3 right(1, 0, 0), down(0, -1, 0);
  auto [w1, h1] = dl->sizeText(right, down, "ab\nabcd", font);
  auto [w2, h2] = dl->sizeText(right, down, "abcd", font);
  EXPECT_FLOAT_EQ(w1.x(), w2.x()) << "the longer second line";
  EXPECT_FLOAT_EQ(h1.y(), -2) << "two lines of one em";
  // Empty text has no width but still the height of one line.
  auto [w0, h0] = dl->sizeText(right, down, "", font);
  EXPECT_EQ(w0.x(), 0);
  EXPECT_FLOAT_EQ(h0.y(), -1);
  vec3 pen(0, 0, 0);
  // The pen moves back by the given fraction of the text's size: half the width against right, and
  // half of one line against down. As down is (0, -1, 0), y rises to 0.5.
  dl->alignText(pen, right, down, "abcd", font, 0.5f, 0.5f);
  EXPECT_FLOAT_EQ(pen.x(), -w2.x() / 2);
  EXPECT_FLOAT_EQ(pen.y(), 0.5f);
  // The mask backing is drawn first, at draw order -0.1, even without alignment.
  {
    // The mask setting lasts as long as this guard, so the text must be added inside the block;
    // the checks after it expect the flag and the draw order to be back at their old values.
    auto g = dl->withAutoMaskText(true);
    dl->addText(vec3(0, 0, 0), right, down, vec3(0, 0, 0), "ab", red, font, 0, 0, 0, &glowingTextShader);
  }
  ASSERT_GE(dl->commands.size(), 2u);
  // Index 0 is the mask because measuring and aligning text above added no commands.
  EXPECT_EQ(dl->commands[0].setupIndex, maskShader.index);
  EXPECT_FLOAT_EQ(dl->commands[0].drawOrder, -0.1f);
  EXPECT_EQ(dl->drawOrder, 0);
  EXPECT_FALSE(dl->autoMaskText);
  // A null video texture adds nothing.
  size_t n = dl->commands.size();
  dl->addVideo(mat4::Identity(), GlTexture{}, 0, &videoShader);
  EXPECT_EQ(dl->commands.size(), n);
}

TEST_F(RenderTest, BoxesAndCablesShareCachedMeshes)
{
  dl->addBox(mat4::Identity(), red, vec3(1, 2, 3), 0, &litSolidShader);
  Counts one = written(*this, &litSolidShader, 1);
  // Six faces with 4 corners of their own, and 6 x 2 triangles x 3 indices.
  EXPECT_EQ(one.vertices, 24u);
  EXPECT_EQ(one.indices, 36u);
  // The size is not part of what identifies a cached mesh, so a box of other proportions reuses
  // the same vertices and differs only in its command.
  dl->addBox(mat4::Identity(), red, vec3(5, 5, 5), 0, &litSolidShader);
  EXPECT_EQ(written(*this, &litSolidShader, 1).vertices, 24u) << "same colour, l and shader: reused";
  EXPECT_EQ(dl->commands.size(), 2u) << "one command per box, never merged";
  dl->addBox(mat4::Identity(), green, vec3(1, 1, 1), 0, &litSolidShader);
  EXPECT_EQ(written(*this, &litSolidShader, 1).vertices, 48u);
  // Cables of length 1.0 and 1.1 share bucket 0; 1.3 takes bucket 1.
  for (float len : {1.0f, 1.1f, 1.3f}) dl->addCatenary(vec3(0, 0, 0), red, vec3(len, 0, 0), red, vec3(0, 0, 1), 1, 1.5f, 0.01f, 0, &litSolidShader);
  // Two buckets give two meshes of 264 vertices for three cables, on top of the 48 of the two box
  // colours.
  EXPECT_EQ(written(*this, &litSolidShader, 1).vertices, 48u + 2 * 264u);
  // Cached meshes are written to pair 1. If the setup stayed there, shapes drawn next would land
  // among the meshes kept for reuse.
  EXPECT_EQ(dl->getSetup(&litSolidShader).viBufIndex, 0) << "pair restored";
  // The box spans its size along the axes: render it and look.
  render();
}

TEST_F(RenderTest, NamedSolidsFromFiles)
{
  char dir[] = "/tmp/pk_solids_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string stl = std::string(dir) + "/cube.stl", obj = std::string(dir) + "/three.obj", mixed = std::string(dir) + "/cube.Stl";
  StlSolid cube;
  // The bits of i are the coordinates: corner(3) is (1, 1, 0). The two faces below therefore form
  // just the z = 0 square, which is 6 vertices.
  auto corner = [](int i) { return Eigen::Vector3d(i & 1, (i >> 1) & 1, (i >> 2) & 1); };
  cube.faces.emplace_back(corner(0), corner(1), corner(3));
  cube.faces.emplace_back(corner(0), corner(3), corner(2));
  FILE *f = fopen(stl.c_str(), "wb");
  cube.writeBinaryFile(f, 1.0);
  fclose(f);
  // Moves the first copy away and writes the solid again under the old name, so the two files
  // differ only in the case of their extension.
  rename(stl.c_str(), mixed.c_str());
  FILE *g = fopen(stl.c_str(), "wb");
  cube.writeBinaryFile(g, 1.0);
  fclose(g);
  std::ofstream(obj) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\n"
                     << "o a\nf 1//1 2//1 3//1\no b\nf 1//1 3//1 2//1\no c\nf 2//1 3//1 1//1\n";
  mat4 a = mat4::Identity(), b = mat4::Identity();
  b(0, 3) = 3;
  dl->addSolid(stl, a, red, 0);
  dl->addSolid(stl, b, red, 0);
  // 2 triangles x 3 corners, written by the first call; the second call adds a command but no
  // vertices.
  EXPECT_EQ(written(*this, &litSolidShader, 1).vertices, 6u) << "vertices written once";
  ASSERT_EQ(dl->commands.size(), 2u);
  EXPECT_NE(dl->commands[0].dynOffsets[1], dl->commands[1].dynOffsets[1]) << "each with its own model uniforms";
  dl->addSolid(*dl->getNamedSolid(stl), a, green, 0, &litSolidShader);
  EXPECT_EQ(written(*this, &litSolidShader, 1).vertices, 12u) << "a new colour builds a second entry";
  dl->addSolid(mixed, a, red, 0);
  EXPECT_EQ(dl->commands.size(), 3u) << "a mixed-case extension draws nothing";
  dl->addSolid(obj, a, red, 0);
  EXPECT_EQ(dl->commands.size(), 6u) << "three shapes, three commands";
  // The three objects of the OBJ file have one triangle each: 12 + 3 x 3 = 21.
  EXPECT_EQ(written(*this, &litSolidShader, 1).vertices, 21u);
  render();
  system((std::string("rm -rf ") + dir).c_str());
}

} // namespace
