// Pick rays from the pointer, hit tests, and pick lists choosing the item under a pixel.
#include "render_fixture.h"

namespace {

// The bounds include both ends: x = 160 and y = 120 give a valid ray, while x = 161 or y = -1
// clears pickValid.
TEST_F(RenderTest, PickRayEdgesAreInclusive)
{
  auto &io = ImGui::GetIO();
  struct Row {
    float x, y;
    bool valid;
  } rows[] = {{float(W), float(H), true}, {0, 0, true}, {float(W) + 1, float(H) / 2, false}, {float(W) / 2, -1, false}};
  for (auto const &r : rows) {
    io.MousePos = ImVec2(r.x, r.y);
    dl->setPickRay();
    EXPECT_EQ(dl->pickValid, r.valid) << r.x << "," << r.y;
  }
  // Through the centre: along the view direction, from the eye's side.
  io.MousePos = ImVec2(W / 2.0f, H / 2.0f);
  dl->setPickRay();
  ASSERT_TRUE(dl->pickValid);
  EXPECT_TRUE(dl->pickDir.isApprox(vec3(0, 0, -1), 1e-5f));
  vec3 hit;
  float t;
  EXPECT_TRUE(dl->hitTestPlane(vec3(0, 0, 0), vec3(0, 0, 1), hit, t));
  EXPECT_NEAR(hit.norm(), 0, 1e-4);
  // The central ray runs along -z, inside the direction of a plane whose normal is x. Such a miss
  // also resets t and hit to zero, so no values from the earlier hit remain.
  EXPECT_FALSE(dl->hitTestPlane(vec3(0, 0, 0), vec3(1, 0, 0), hit, t)) << "parallel";
  EXPECT_EQ(t, 0);
  EXPECT_EQ(hit, vec3(0, 0, 0));
  dl->clearPickRay();
  EXPECT_FALSE(dl->hitTestPlane(vec3(0, 0, 0), vec3(0, 0, 1), hit, t));
}

TEST_F(RenderTest, PickListFindsTheShapeUnderThePixel)
{
  auto &io = ImGui::GetIO();
  // Three squares drawn and made pickable; each reports its id when hovered.
  struct Sq {
    int id;
    float x, y, z;
  } squares[] = {{1, 30, 30, 0}, {2, 100, 60, 0}, {3, 100, 60, 2}};
  // The pick ray is set before the list is filled, and hovered is read only after finish(). The
  // ids start at 1, so 0 means that nothing was hit.
  auto pickAt = [&](float mx, float my) {
    io.MousePos = ImVec2(mx, my);
    dl->setPickRay();
    G8PickList pl(*dl);
    int hovered = 0;
    for (auto const &s : squares) {
      vec3 a = worldAt(s.x - 10, s.y - 10), d = worldAt(s.x + 10, s.y + 10);
      // worldAt gives points on z = 0, so the corners get their height here. At z = 2 square 3
      // appears 10/8 larger about the screen centre, spanning x from 92.5 to 117.5, and still
      // covers pixel (100, 60).
      vec3 b(d.x(), a.y(), s.z), c(a.x(), d.y(), s.z);
      a.z() = d.z() = s.z;
      // Corners top-left, top-right, bottom-left, bottom-right.
      pl.add(a, b, c, d, 0, [&hovered, id = s.id](bool on) { if (on) hovered = id; }, [](vec3) {});
    }
    pl.finish();
    return hovered;
  };
  EXPECT_EQ(pickAt(30, 30), 1);
  EXPECT_EQ(pickAt(100, 60), 3) << "the nearer of two overlapping squares";
  EXPECT_EQ(pickAt(5, 110), 0) << "nothing outside the shapes";
}

TEST_F(RenderTest, NearestTiesBiasAndModifiedClicks)
{
  auto &io = ImGui::GetIO();
  io.MousePos = ImVec2(W / 2.0f, H / 2.0f);
  dl->setPickRay();
  vec3 a(-1, 1, 0), b(1, 1, 0), c(-1, -1, 0), d(1, -1, 0);
  auto run = [&](float bias0, float bias1, bool shift, int &clicked) {
    G8PickList pl(*dl);
    int hovered = -1;
    pl.add(a, b, c, d, bias0, [&](bool on) { if (on) hovered = 0; }, [&](vec3) { clicked = 0; });
    // Swapping left and right corners keeps the same rectangle but reverses its winding, so both
    // quads lie at the same distance and only order or bias can decide.
    pl.add(b, a, d, c, bias1, [&](bool on) { if (on) hovered = 1; }, [&](vec3) { clicked = 1; }); // facing away
    io.KeyShift = shift;
    // ImGui derives a click from the change in MouseDown at NewFrame, so the button must go down
    // before it and finish() must run inside that frame.
    io.MouseDown[0] = true;
    ImGui::NewFrame();
    pl.finish();
    ImGui::EndFrame();
    // The extra frame lets ImGui see the release. Without it the next run's press would look like
    // a button still held and give no click.
    io.MouseDown[0] = false;
    ImGui::NewFrame();
    ImGui::EndFrame();
    io.KeyShift = false;
    return hovered;
  };
  int clicked = -1;
  EXPECT_EQ(run(0, 0, false, clicked), 0) << "a tie goes to the first";
  EXPECT_EQ(clicked, 0);
  clicked = -1;
  EXPECT_EQ(run(0, 0.5f, false, clicked), 1) << "the bias wins, and a quad facing away is hit too";
  EXPECT_EQ(clicked, 1);
  clicked = -1;
  EXPECT_EQ(run(0, 0, true, clicked), 0);
  // Shift suppresses only the click; the hover callback still ran, as the result 0 shows.
  EXPECT_EQ(clicked, -1) << "no click with Shift held";
}

TEST_F(RenderTest, TriangleBehindTheOriginIsHitWithNegativeDistance)
{
  vec2 bary;
  float t;
  // The triangle lies at z = -2 and the ray points to +z, so t is -2. A caller that wants only
  // hits ahead of the origin has to check the sign itself.
  EXPECT_TRUE(intersectRayTriangle(vec3(0, 0, 0), vec3(0, 0, 1), vec3(-1, -1, -2), vec3(1, -1, -2), vec3(0, 1, -2), bary, t));
  EXPECT_FLOAT_EQ(t, -2);
  // A ray along x is parallel to the triangle's plane and can't meet it.
  EXPECT_FALSE(intersectRayTriangle(vec3(0, 0, 0), vec3(1, 0, 0), vec3(-1, -1, -2), vec3(1, -1, -2), vec3(0, 1, -2), bary, t));
}

TEST_F(RenderTest, CentredTextLabelIsPickedAroundItsPosition)
{
  auto &io = ImGui::GetIO();
  vec3 right(0.5f, 0, 0), down(0, -0.5f, 0);
  vec3 pos(0, 0, 0);
  auto hoverAt = [&](float mx, float my) {
    io.MousePos = ImVec2(mx, my);
    dl->setPickRay();
    G8PickList pl(*dl);
    auto &vb = win->perShader[size_t(glowingTextShader.index)].vtxBufs;
    // The shader may have no vertex buffer before its first text is drawn, so an empty list counts
    // as size 0. The text adds the same amount in each call, which leaves the highlight as the
    // difference.
    size_t before = vb.empty() ? 0 : vb[0].validSize();
    pl.addText(pos, right, down, vec3(0, 0, 0), "Label", Color(1, 1, 1, 1), font, 0.5f, 0.5f, 0, [](vec3) {});
    pl.finish();
    return vb[0].validSize() - before; // the highlight quad adds four vertices
  };
  vec2 centre = dl->projectToScreen(pos);
  size_t hovered = hoverAt(centre.x(), centre.y());
  size_t away = hoverAt(2, 2);
  EXPECT_GT(hovered, away) << "hovered at the label's centre, drawn with a highlight";
  auto [w, h] = dl->sizeText(right, down, "Label", font);
  // Alignment 0.5 centres the label on pos, so it reaches half its width to each side; 0.45 of the
  // width is just inside the right edge.
  vec2 edge = dl->projectToScreen(pos + w * 0.45f);
  EXPECT_GT(hoverAt(edge.x(), edge.y()), away);
}

} // namespace
