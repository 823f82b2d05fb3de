// What a person would see: frames rendered offscreen and read back pixel by pixel.
#include <cmath>
#include <sstream>

#include "render_fixture.h"
#include "support/python.h"

namespace {

TEST_F(RenderTest, LineCoversItsPixelsAndNoOthers)
{
  // A horizontal segment along the centre of pixel row 40, from column 20 to column 120.
  vec3 a = worldAt(20.5f, 40.5f), b = worldAt(120.5f, 40.5f);
  dl->addLine(a, red, b, red, 0, &rawColorShader);
  auto &sw = win->perShader[size_t(rawColorShader.index)];
  EXPECT_EQ(sw.idxBufs[0].validSize() / 4 % 3, 0u) << "indices form whole triangles";
  render();
  int onRow = 0;
  for (int x = 0; x < W; x++) {
    auto p = px(x, 40);
    if (p[2] == 255 && p[1] == 0 && p[0] == 0) onRow++;
  }
  EXPECT_GE(onRow, 99);
  EXPECT_LE(onRow, 101);
  EXPECT_EQ(litCount(), onRow) << "nothing off the line is drawn";
  EXPECT_FALSE(isBlack(70, 40));
  EXPECT_TRUE(isBlack(70, 39));
  EXPECT_TRUE(isBlack(70, 41));
  EXPECT_TRUE(isBlack(10, 40));
}

TEST_F(RenderTest, DepthTestHidesTheFarSolid)
{
  // Two overlapping boxes: red nearer the eye, green behind it; drawn far one last.
  mat4 nearM = mat4::Identity(), farM = mat4::Identity();
  nearM.col(3).head<3>() = vec3(-0.5f, 0, 1);
  farM.col(3).head<3>() = vec3(0.5f, 0, -1);
  dl->addBox(nearM, red, vec3(1, 1, 1), 0, &litSolidShader);
  dl->addBox(farM, green, vec3(1, 1, 1), 0, &litSolidShader);
  render();
  vec2 overlap = dl->projectToScreen(vec3(0, 0, 2));
  // Lit colours carry a grey highlight: compare the channels.
  auto p = px(int(overlap.x()), int(overlap.y()));
  EXPECT_GT(p[2], p[1] + 80) << "red in front";
  EXPECT_EQ(p[1], p[0]) << "green hidden: only the highlight's grey";
  // Where only the far box is, it shows.
  vec2 farOnly = dl->projectToScreen(vec3(1.3f, 0, 0));
  auto q = px(int(farOnly.x()), int(farOnly.y()));
  EXPECT_GT(q[1], q[2] + 80);
  EXPECT_EQ(q[2], q[0]);
}

TEST_F(RenderTest, ProjectionPutsWorldPointsWhereNumpySays)
{
  dl->eyepos = vec3(3, -4, 6);
  dl->lookat = vec3(0.5f, 0.25f, 0);
  dl->up = vec3(0, 0, 1);
  dl->fov = 0.9f;
  dl->zNear = 0.5f;
  dl->zFar = 50;
  dl->setProjView();
  struct P {
    vec3 w;
    Color c;
  } pts[] = {{vec3(0.5f, 0.25f, 0), red}, {vec3(1.5f, 0, 0.5f), green}, {vec3(-1, 1, -0.5f), blue}};
  // numpy: the perspective and look-at matrices, then the viewport map with y down.
  std::ostringstream prog;
  prog << "import numpy as np\n"
       << "def persp(f,a,n,fa):\n h=np.tan(f/2); m=np.zeros((4,4)); m[0,0]=1/(h*a); m[1,1]=1/h; m[2,2]=-(n+fa)/(fa-n); m[3,2]=-1; "
          "m[2,3]=-2*fa*n/(fa-n); return m\n"
       << "def look(e,c,u):\n f=c-e; f=f/np.linalg.norm(f); s=np.cross(f,u); s=s/np.linalg.norm(s); u2=np.cross(s,f)\n"
       << " return np.array([[*s,-s@e],[*u2,-u2@e],[*-f,f@e],[0,0,0,1]])\n"
       << "P=persp(0.9," << W << "/" << H << ",0.5,50); V=look(np.array([3.,-4,6]),np.array([0.5,0.25,0]),np.array([0.,0,1]))\n"
       << "for p in [(0.5,0.25,0),(1.5,0,0.5),(-1,1,-0.5)]:\n"
       << " c=P@V@np.array([*p,1.]); n=c[:2]/c[3]\n"
       << " print((0.5+0.5*n[0])*" << W << ", " << H << "+(0.5+0.5*n[1])*(0-" << H << "))\n";
  std::istringstream in(runPython(prog.str()));
  for (auto const &pt : pts) {
    float ex, ey;
    in >> ex >> ey;
    ASSERT_FALSE(in.fail());
    vec2 got = dl->projectToScreen(pt.w);
    EXPECT_NEAR(got.x(), ex, 1e-3) << pt.w.transpose();
    EXPECT_NEAR(got.y(), ey, 1e-3) << pt.w.transpose();
    dl->addDot(pt.w, pt.c, 0, &rawColorShader);
    // Dots are 0.002 wide: widen them to a few pixels with a small quad instead.
    float s = dl->sizeForPixels(pt.w, 3);
    dl->addQuad(pt.w + vec3(-s, -s, 0), pt.c, pt.w + vec3(s, -s, 0), pt.c, pt.w + vec3(-s, s, 0), pt.c, pt.w + vec3(s, s, 0), pt.c,
      0, &rawColorShader);
  }
  render();
  std::istringstream again(runPython(prog.str()));
  for (auto const &pt : pts) {
    float ex, ey;
    again >> ex >> ey;
    auto p = px(int(ex), int(ey));
    EXPECT_EQ(p[2], int(pt.c.x() * 255)) << "pixel at " << ex << "," << ey;
    EXPECT_EQ(p[1], int(pt.c.y() * 255)) << "pixel at " << ex << "," << ey;
    EXPECT_EQ(p[0], int(pt.c.z() * 255)) << "pixel at " << ex << "," << ey;
  }
}

TEST_F(RenderTest, QuadFillsItsRectangleAndCircleItsDisk)
{
  // Top left, top right, bottom left, bottom right.
  dl->addQuad(worldAt(10, 10), red, worldAt(50, 10), red, worldAt(10, 40), red, worldAt(50, 40), red, 0, &rawColorShader);
  dl->addCircle(worldAt(110, 60), (worldAt(130, 60) - worldAt(110, 60)), (worldAt(110, 40) - worldAt(110, 60)), green, 0,
    &glowingTextShader);
  render();
  int inside = 0;
  for (int y = 10; y < 40; y++)
    for (int x = 10; x < 50; x++) inside += px(x, y)[2] == 255;
  EXPECT_EQ(inside, 40 * 30);
  EXPECT_TRUE(isBlack(9, 20));
  EXPECT_TRUE(isBlack(50, 20));
  EXPECT_GT(px(110, 60)[1], 200);
  EXPECT_GT(px(110 + 17, 60)[1], 200);
  EXPECT_TRUE(isBlack(110 + 23, 60));
  EXPECT_TRUE(isBlack(110 + 16, 60 - 16)) << "the corner of the square around the disk";
}

TEST_F(RenderTest, ZeroWidthViewportRecordsNothing)
{
  dl->addQuad(worldAt(10, 10), red, worldAt(50, 10), red, worldAt(10, 40), red, worldAt(50, 40), red, 0, &rawColorShader);
  dl->viewport = {0, 0, 0, H};
  render();
  EXPECT_EQ(litCount(), 0);
}

TEST_F(RenderTest, ViewportPartlyOutsideIsClamped)
{
  // A viewport hanging off the right edge still draws into the part that is on screen.
  dl->viewport = {W / 2, 0, W + W / 2, H};
  dl->setProjView();
  float halfH = 10 * std::tan(dl->fov / 2), halfW = halfH * float(W) / float(H);
  dl->addQuad(vec3(-halfW, halfH, 0), red, vec3(halfW, halfH, 0), red, vec3(-halfW, -halfH, 0), red, vec3(halfW, -halfH, 0), red, 0,
    &rawColorShader);
  render();
  EXPECT_TRUE(isBlack(W / 2 - 1, H / 2));
  EXPECT_FALSE(isBlack(W / 2 + 1, H / 2));
  EXPECT_FALSE(isBlack(W - 1, H / 2));
}

TEST_F(RenderTest, TextRendersInThePackagedFont)
{
  if (!haveFile(packagedFontPath())) {
    if (getenv("CI")) FAIL() << "the UI font is missing on CI: " << packagedFontPath();
    GTEST_SKIP() << "UI font not installed (install-deps could not fetch source-sans-pro; no network?): " << packagedFontPath();
  }
  ASSERT_NE(font, nullptr);
  EXPECT_NE(std::string(font->GetDebugName()).find("SourceSansPro-Regular.ttf"), std::string::npos);
  // "I" in the font: one upright stem. Draw it 60 pixels tall at the centre.
  vec3 right = worldAt(61, 0) - worldAt(1, 0), down = worldAt(0, 61) - worldAt(0, 1);
  dl->addText(worldAt(80, 60), right, down, vec3(0, 0, 0), "I", Color(1, 1, 1, 1), font, 0.5f, 0.5f, 0, &glowingTextShader);
  render();
  // The stem is a narrow vertical bar: lit along the middle column, dark a few pixels beside.
  int lit = 0, litWide = 0;
  for (int y = 45; y < 75; y++) lit += px(80, y)[2] > 128;
  for (int x = 60; x < 100; x++) litWide += px(x, 60)[2] > 128;
  EXPECT_GT(lit, 25);
  EXPECT_GE(litWide, 3);
  EXPECT_LE(litWide, 12);
  // The glyph's stem width in the font, at this size, against the pixels.
  ImFontGlyph const *g = font->FindGlyph('I');
  ASSERT_NE(g, nullptr);
  float stem = (g->X1 - g->X0) * 60 / font->FontSize;
  EXPECT_NEAR(float(litWide), stem, 4.0f);
}

TEST_F(RenderTest, ThickCurveIsAsWideAsItsThickness)
{
  // A ribbon 10 pixels thick across the screen, facing the viewer (zero facing vector).
  float t = dl->sizeForPixels(vec3(0, 0, 0), 10);
  dl->addThickCurve({worldAt(20, 60), worldAt(80, 60), worldAt(140, 60)}, vec3(0, 0, 0), red, t, 0, &rawColorShader);
  render();
  int rows = 0;
  for (int y = 40; y < 80; y++) rows += px(80, y)[2] == 255;
  float perUnit = dl->projectToScreen(vec3(0, 0, 0)).y() - dl->projectToScreen(vec3(0, 1, 0)).y();
  EXPECT_NEAR(float(rows), t * perUnit, 1.0f);
}

TEST_F(RenderTest, CatenaryIsAsThickAsAsked)
{
  // A cable across the screen hanging away from the eye (up is +z, the eye looks down -z): seen
  // from above it is a band as wide as its thickness, and its colour runs from one end to the other.
  float t = dl->sizeForPixels(vec3(0, 0, 0), 8);
  dl->addCatenary(worldAt(20, 60), red, worldAt(140, 60), blue, vec3(0, 0, 1), 0.5f, 1.5f, t, 0, &litSolidShader);
  render();
  int rows = 0;
  for (int y = 40; y < 80; y++) rows += !isBlack(80, y);
  float perUnit = dl->projectToScreen(vec3(0, 0, 0)).y() - dl->projectToScreen(vec3(0, 1, 0)).y();
  EXPECT_NEAR(float(rows), t * perUnit, 1.5f);
  EXPECT_GT(px(30, 60)[2], px(30, 60)[0]) << "red near the first end";
  EXPECT_GT(px(130, 60)[0], px(130, 60)[2]) << "blue near the second";
  EXPECT_TRUE(isBlack(10, 60)) << "nothing past the ends";
  EXPECT_TRUE(isBlack(150, 60));
}

} // namespace
