// The tuning views drawn offscreen: dial uniforms and geometry for a table of values and ranges
// with the painted arc growing with the value, a terrain surface whose lowest and highest grid
// points (found by numpy) take the low and high colours where they project, and the particle and
// backprop search views drawing inside their cells.
#include <cmath>
#include <sstream>
#include <string>

#include <imgui.h>

#include "base/num_display.h"
#include "compiler/compiled_sheet.h"
#include "search/backprop_search.h"
#include "search/particle_search.h"
#include "search/policy_terrain.h"
#include "support/python.h"
#include "ui/view_dial.h"
#include "ui/view_terrain.h"
#include "window_fixture.h"

namespace {

TEST(DialUniforms, ValuesRangesAndKindsNormaliseAsTheGaugeShowsThem)
{
  struct Case {
    float value, range;
    DistType dist;
    float want;
    bool below;
  } const cases[] = {
    {0.5f, 2, linear, 0.25f, false},
    {0.5f, 2, exponential, 0.5f * std::log(0.25f), true},
    {-1, 2, linear, -0.5f, true},
    {3, 2, nonnegative, 1.5f, false},
    {4, 2, exponential, 0.5f * std::log(2.0f), false},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " range " << c.range << " dist " << c.dist);
    DialUniforms u = dialUniformsReal(c.value, c.range, c.dist, true, nullptr);
    EXPECT_EQ(u.dialMode, 0u);
    EXPECT_NEAR(u.dialValue, c.want, 1e-6f);
    EXPECT_FLOAT_EQ(dialAngle(c.value, c.range, c.dist), u.dialValue);
    EXPECT_EQ(u.dialValue2, 0);
    EXPECT_EQ(u.hovered, 1u);
    EXPECT_GT(u.markLo, u.markHi) << "no map, no mark";
    EXPECT_EQ(dialValueBelow(c.value, c.range, c.dist), c.below);
  }
  DialUniforms iv = dialUniformsInterval(1, 3, 4, false);
  EXPECT_EQ(iv.dialMode, 2u);
  EXPECT_FLOAT_EQ(iv.dialValue, 0.25f);
  EXPECT_FLOAT_EQ(iv.dialValue2, 0.75f);
  DialUniforms cv = dialUniformsComplex({1, -2}, 4, false);
  EXPECT_EQ(cv.dialMode, 1u);
  EXPECT_FLOAT_EQ(cv.dialValue, 0.25f);
  EXPECT_FLOAT_EQ(cv.dialValue2, -0.5f);
}

struct Views : WindowFixture {
  std::unique_ptr<G8DrawList> list;
  void SetUp() override
  {
    list = rig.listLookingDown(vec3(0, 0, 0), 10, 0.5f);
    ImGui::NewFrame();
  }
  void TearDown() override
  {
    ImGui::EndFrame();
    list.reset();
    WindowFixture::TearDown();
  }
  void render()
  {
    rig.win.cleanupGpuResources();
    rig.render(*list);
    rig.win.frameCount += 1;
    rig.dump(testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // Pixels near a colour (RGB 0-255) within the ring between radii r0 and r1 (sheet units) around c.
  int ringPixels(vec3 c, float r, float r0, float r1, std::array<int, 3> rgb)
  {
    vec2 cp = list->projectToScreen(c), ep = list->projectToScreen(c + vec3(r, 0, 0));
    float rp = (ep - cp).norm();
    int n = 0;
    for (int y = int(cp.y() - rp) - 1; y <= int(cp.y() + rp) + 1; y++)
      for (int x = int(cp.x() - rp) - 1; x <= int(cp.x() + rp) + 1; x++) {
        if (x < 0 || y < 0 || x >= rig.win.width || y >= rig.win.height) continue;
        float d = std::hypot(x + 0.5f - cp.x(), y + 0.5f - cp.y()) / rp;
        if (d < r0 || d > r1) continue;
        auto p = rig.px(x, y);
        if (std::abs(p[2] - rgb[0]) < 40 && std::abs(p[1] - rgb[1]) < 40 && std::abs(p[0] - rgb[2]) < 40) n++;
      }
    return n;
  }
};

TEST_F(Views, TheDialsArcGrowsWithTheValueAndItsQuadSpansTheRadius)
{
  float const r = 1.5f;
  int last = -1;
  for (float v : {0.5f, 1.0f, 2.0f, 4.0f, 6.0f}) {
    SCOPED_TRACE(v);
    list->clear();
    list->setProjView();
    drawDialStd(*list, {vec3(0, 0, 0), vec3(r, 0, 0), vec3(0, r, 0)}, {v, 1, linear}, false, nullptr);
    render();
    // The value's arc in the dark scheme's value colour, away from the text in the middle.
    int n = ringPixels(vec3(0, 0, 0), r, 0.8f, 0.95f, {63, 243, 255});
    EXPECT_GT(n, last);
    last = n;
    // Nothing beyond the quad's corners (1.1 radius).
    EXPECT_EQ(rig.litIn(UiFrameRig::rectOf(*list, vec3(1.2f * r, -1.2f * r, 0), vec3(3, 1.2f * r, 0))), 0);
  }
  // A negative value paints the other way, in the below colour.
  list->clear();
  list->setProjView();
  drawDialStd(*list, {vec3(0, 0, 0), vec3(r, 0, 0), vec3(0, r, 0)}, {-1, 1, linear}, false, nullptr);
  render();
  EXPECT_GT(ringPixels(vec3(0, 0, 0), r, 0.8f, 0.95f, {255, 163, 47}), 50);
}

TEST_F(Views, TerrainSurfaceLowestAndHighestPointsTakeTheirColoursWhereNumpySays)
{
  // A 9 x 9 grid with one minimum and one maximum off-centre.
  int const n = 9;
  Eigen::MatrixXf g(n, n);
  std::ostringstream text;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      g(i, j) = std::sin(0.7f * float(i)) * std::cos(0.45f * float(j)) + 0.1f * float(j);
      text << g(i, j) << (j + 1 < n ? " " : "\n");
    }
  std::string out = runPython(R"(
import sys, numpy as np
g = np.loadtxt(sys.stdin).reshape(9, 9)
u = np.linspace(-1, 1, 9)
lo = np.unravel_index(np.argmin(g), g.shape); hi = np.unravel_index(np.argmax(g), g.shape)
print(lo[0], lo[1], hi[0], hi[1], 2 * u[lo[1]], 2 * u[lo[0]], 2 * u[hi[1]], 2 * u[hi[0]])
)", "", text.str());
  std::istringstream res(out);
  int li, lj, hi_, hj;
  float lx, ly, hx, hy;
  ASSERT_TRUE(res >> li >> lj >> hi_ >> hj >> lx >> ly >> hx >> hy) << out;
  std::vector<std::pair<float, Eigen::MatrixXf>> xs, ys;
  for (int k = 0; k < n; k++) {
    float u = 2.0f * float(k) / float(n - 1) - 1;
    xs.push_back({u, Eigen::MatrixXf::Constant(1, 1, u)});
    ys.push_back({u, Eigen::MatrixXf::Constant(1, 1, u)});
  }
  float centre = g.mean(), spread = (g.array() - centre).abs().maxCoeff();
  ParamSurface s = mkParamSurface(g, mat4::Identity(), xs, ys, vec2(0, 0), {centre, spread});
  ASSERT_EQ(s.rows, 11);
  ASSERT_EQ(s.cols, 11);
  list->clear();
  list->setProjView();
  drawParamSurface(*list, s, Color(1, 1, 1, 1));
  render();
  // The grid points numpy found stand where their positions say, lowest and highest in z.
  vec3 const L = s.at(li + 1, lj + 1), Hp = s.at(hi_ + 1, hj + 1);
  EXPECT_NEAR(L.x(), lx, 1e-5f);
  EXPECT_NEAR(L.y(), ly, 1e-5f);
  EXPECT_NEAR(Hp.x(), hx, 1e-5f);
  EXPECT_NEAR(Hp.y(), hy, 1e-5f);
  EXPECT_NEAR(L.z(), 0.75f * softclamp((g.minCoeff() - centre) / spread), 1e-5f);
  auto colourAt = [&](vec3 const &p3) {
    vec2 p = list->projectToScreen(p3);
    return rig.px(int(p.x()), int(p.y()));
  };
  auto lo = colourAt(L), hi = colourAt(Hp);
  // Low is blue (B over R and G), high is yellow (R and G over B).
  EXPECT_GT(lo[0], lo[2] + 60) << "low point B,G,R = " << lo[0] << "," << lo[1] << "," << lo[2];
  EXPECT_GT(lo[0], lo[1] + 30);
  EXPECT_GT(hi[2], hi[0] + 60) << "high point B,G,R = " << hi[0] << "," << hi[1] << "," << hi[2];
  EXPECT_GT(hi[1], hi[0] + 60);
  // The hover test covers exactly the 8 x 8 quads: a ray through the surface hits, one beside it not.
  list->pickValid = true;
  list->pickOrigin = vec3(lx + 0.01f, ly + 0.01f, 5);
  list->pickDir = vec3(0, 0, -1);
  auto hit = hitTestParamSurface(*list, s);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->x(), lx + 0.01f, 1e-4f);
  EXPECT_NEAR(hit->z(), L.z(), 0.05f);
  list->pickOrigin = vec3(2.3f, 0, 5);
  EXPECT_FALSE(hitTestParamSurface(*list, s));
}

TEST_F(Views, AStaleMapNamingADeadParameterIsSkippedNotFatal)
{
  // The window runs frames of its own here.
  ImGui::EndFrame();
  open("#pos 0 0\ndt = 0.01\ntick_count = 5\n#pos 0 -2\na = 0.5~1\n#pos 0 -3\nb = 2~1\n", vec3(2.5f, -2, 0));
  unsigned pa = sheet().cellParams.at(cell("a")).at(0);
  PolicyTerrainSpec spec;
  spec.xVar = PolicySearchDim{int32_t(pa), typeF, 0.25f};
  spec.yVar = PolicySearchDim{int32_t(pa + 7), typeF, 0.25f}; // no such parameter
  spec.rMetrics = {BoxedRef(typeF, 0, 0)};
  PolicyTerrainMap map(sheet().compiled, spec, 3, 3);
  map.grids.push_back({Eigen::MatrixXf::Zero(3, 3), 0, 0});
  std::string why;
  EXPECT_FALSE(mkParamSurface(sheet(), map, mat4::Identity(), &why));
  EXPECT_NE(why.find("Dead param"), std::string::npos) << why;
  // A one-parameter map whose parameter was deleted: the squiggle draws its frame only.
  PolicyTerrainSpec one;
  one.xVar = PolicySearchDim{int32_t(pa), typeF, 0.25f};
  one.rMetrics = spec.rMetrics;
  PolicyTerrainMap line(sheet().compiled, one, 5, 1);
  line.grids.push_back({Eigen::MatrixXf::Ones(1, 5), 0, 1});
  sheet().setFormula(cell("a"), "1");
  settle();
  ImGui::NewFrame();
  ASSERT_FALSE(sheet().liveParams.has(pa));
  list->clear();
  list->setProjView();
  drawSquiggle(*list, sheet(), vec3(0, 0, 0), &line, true, nullptr);
  drawBlownupSquiggle(*list, sheet(), vec3(0, 0, 0), &line, true, nullptr);
  EXPECT_FALSE(list->commands.empty()) << "the frames";
}

struct SearchViews : WindowFixture {
  // Lit pixels inside the drawing cell's 5 x 5 value area and in the empty strip right of it.
  std::pair<int, int> litInAndBeside(std::string const &name)
  {
    auto const &p = sheet().cellPos.at(cell(name));
    float top = p.y() - 0.25f;
    int inside = rig.litIn(UiFrameRig::rectOf(ui->drawList, vec3(p.x(), top, 0), vec3(p.x() + 5, top - 5, 0)));
    int beside = rig.litIn(UiFrameRig::rectOf(ui->drawList, vec3(p.x() + 5.6f, top, 0), vec3(p.x() + 8, top - 5, 0)));
    return {inside, beside};
  }
};

TEST_F(SearchViews, ParticleAndBackpropSearchesDrawInsideTheirCells)
{
  open("#pos 0 0\ndt = 0.01\ntick_count = 10\n#pos 0 -1\na = 0.5~1\n#pos 0 -2\ncost = (a - 0.3) * (a - 0.3) * time\n"
       "#pos 0 -4\ns = minimize.particle(cost, a)\n#pos 0 -11\nbp = minimize.backprop(cost, a)\n",
    vec3(4, -9, 0));
  ui->data.view.zoomScale = 1.0f;
  settle();
  auto [pIn0, pOut0] = litInAndBeside("s");
  auto [bIn0, bOut0] = litInAndBeside("bp");
  auto &preg = ParticleSearchState::registry();
  auto &breg = BackpropSearchState::registry();
  std::shared_ptr<ParticleSearchState> ps;
  std::shared_ptr<BackpropSearchState> bs;
  for (auto &[k, st] : preg.stateCacheBySpec)
    if (st && st->compiledSheet == sheet().compiled) ps = st;
  for (auto &[k, st] : breg.stateCacheBySpec)
    if (st && st->compiledSheet == sheet().compiled) bs = st;
  ASSERT_TRUE(ps && bs) << "the views did not look their searches up";
  ps->start();
  bs->start();
  for (int i = 0; i < 300 && (ps->generationCount < 3 || bs->lossHistory.size() < 3); i++) settle();
  ps->stop();
  bs->stop();
  for (int i = 0; i < 100 && (ps->generationsInFlight > 0 || bs->roundsInFlight > 0); i++) settle();
  ASSERT_GE(ps->generationCount, 3);
  ASSERT_GE(bs->lossHistory.size(), 2u) << "the backprop search took no steps";
  settle();
  auto [pIn, pOut] = litInAndBeside("s");
  auto [bIn, bOut] = litInAndBeside("bp");
  EXPECT_GT(pIn, pIn0 + 100) << "the particles' columns and spheres";
  EXPECT_EQ(pOut, pOut0);
  EXPECT_GT(bIn, bIn0 + 50) << "the loss curve";
  EXPECT_EQ(bOut, bOut0);
}

} // namespace
