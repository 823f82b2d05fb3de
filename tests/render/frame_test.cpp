// The draw list's frame: setups and uniform slots, the merge rule, draw order, binders and guards.
#include "render_fixture.h"

namespace {

// A small quad at column x of the screen (so the draws can be told apart).
void quadAt(RenderTest &t, float x, G8ShaderGeneric const *shader = &rawColorShader)
{
  t.dl->addQuad(t.worldAt(x, 10), red, t.worldAt(x + 4, 10), red, t.worldAt(x, 14), red, t.worldAt(x + 4, 14), red, 0, shader);
}

TEST_F(RenderTest, MergeRuleAndDrawOrder)
{
  quadAt(*this, 0);
  quadAt(*this, 10);
  quadAt(*this, 20);
  // A list of one command is never extended: 2 commands, the second covering two quads.
  ASSERT_EQ(dl->commands.size(), 2u);
  EXPECT_EQ(dl->commands[1].elemIndex, 6u);
  EXPECT_EQ(dl->commands[1].elemCount, 12u);
  {
    auto g = dl->withDrawOrder(1);
    quadAt(*this, 30);
  }
  EXPECT_EQ(dl->drawOrder, 0);
  quadAt(*this, 40);
  ASSERT_EQ(dl->commands.size(), 4u);
  EXPECT_EQ(dl->commands[2].drawOrder, 1);
  render();
  // Stable: the order-1 command last, equal orders in insertion order.
  EXPECT_EQ(dl->commands.back().drawOrder, 1);
  EXPECT_EQ(dl->commands[2].elemIndex, 24u);
  EXPECT_FALSE(isBlack(42, 12));
  EXPECT_FALSE(isBlack(32, 12));
}

TEST_F(RenderTest, UniformSlotsPerShaderAndFrame)
{
  auto &staging = win->resources.uniformStaging;
  size_t before = staging.validSize();
  auto &s1 = dl->getSetup(&rawColorShader);
  EXPECT_EQ(staging.validSize(), before + 256) << "globals only";
  dl->getSetup(&rawColorShader);
  EXPECT_EQ(staging.validSize(), before + 256) << "a second getSetup writes nothing";
  auto &s2 = dl->getSetup(&litSolidShader);
  EXPECT_EQ(staging.validSize(), before + 768) << "globals and the default model block";
  EXPECT_NE(s1.dynOffsets[0], s2.dynOffsets[0]);
  // The global block: proj, view, the three constants, the light flag.
  float k[3];
  memcpy(k, staging.begin + s2.dynOffsets[0] + 128, 12);
  EXPECT_EQ(k[0], -15000.0f);
  EXPECT_EQ(k[1], 25000.0f);
  EXPECT_EQ(k[2], 50000.0f);
  float m[16];
  memcpy(m, staging.begin + s2.dynOffsets[1], 64);
  EXPECT_EQ(Eigen::Map<mat4>(m), mat4::Identity());

  // Binders: an empty guard where the shader lacks the block, a restoring one where it has it.
  ModelUniforms mu;
  auto none = dl->withModelUniforms(mu, &rawColorShader);
  EXPECT_TRUE(none.empty());
  uint32_t old = s2.dynOffsets[1];
  {
    auto g = dl->withModelUniforms(mu, &litSolidShader);
    EXPECT_FALSE(g.empty());
    EXPECT_NE(s2.dynOffsets[1], old);
  }
  EXPECT_EQ(s2.dynOffsets[1], old);
  struct Block32 {
    float v[8];
  } b{};
  EXPECT_TRUE(dl->withDialUniforms(b, &rawColorShader).empty());
  EXPECT_FALSE(dl->withDialUniforms(b, &dialShader).empty());
  EXPECT_EQ(win->perShader[size_t(dialShader.index)].dynSlotCount, 2u);
}

TEST_F(RenderTest, ImageTextureBinding)
{
  GlTexture a, b;
  glCreateTextures(GL_TEXTURE_2D, 1, &a.id);
  glCreateTextures(GL_TEXTURE_2D, 1, &b.id);
  auto &s = dl->getSetup(&videoShader);
  auto &frame = win->perShader[size_t(videoShader.index)].frameTextures;
  {
    auto g1 = dl->withImgTex(a, &videoShader);
    EXPECT_FALSE(g1.empty());
    auto g2 = dl->withImgTex(a, &videoShader);
    EXPECT_TRUE(g2.empty()) << "already bound";
    EXPECT_EQ(frame.size(), 1u);
    {
      auto g3 = dl->withImgTex(b, &videoShader);
      EXPECT_EQ(frame.size(), 2u);
      EXPECT_EQ(s.bindKey[0], 1u);
    }
    EXPECT_EQ(s.bindKey[0], 0u) << "restored to the first texture";
  }
  EXPECT_EQ(s.bindKey[0], 0xFFFFFFFFu);
  EXPECT_THROW((void)dl->withImgTex(GlTexture{}, &videoShader), std::runtime_error);
  glDeleteTextures(1, &a.id);
  glDeleteTextures(1, &b.id);
}

TEST_F(RenderTest, WrongShaderTypesAreReportedAndDrawNothing)
{
  struct Row {
    char const *expect;
    std::function<void()> draw;
  } rows[] = {
    {"addDot: bad shader litSolid expecting vertex type pncl but this draw routine only supports types [ pcl]",
      [&] { dl->addDot(vec3(0, 0, 0), red, 0, &litSolidShader); }},
    {"AddBox: bad shader rawColor expecting vertex type pcl but this draw routine only supports types [ pncl]",
      [&] { dl->addBox(mat4::Identity(), red, vec3(1, 1, 1), 0, &rawColorShader); }},
    {"addLine: bad shader video expecting vertex type pul but this draw routine only supports types [ pcl pucl pncl]",
      [&] { dl->addLine(vec3(0, 0, 0), red, vec3(1, 0, 0), red, 0, &videoShader); }},
  };
  for (auto const &row : rows) {
    testing::internal::CaptureStderr();
    row.draw();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, std::string(row.expect) + "\n");
  }
  EXPECT_TRUE(dl->commands.empty());
  // NaN positions draw nothing, silently.
  float nan = std::nanf("");
  dl->addDot(vec3(nan, 0, 0), red, 0, &rawColorShader);
  dl->addLine(vec3(0, 0, 0), red, vec3(0, nan, 0), red, 0, &rawColorShader);
  EXPECT_TRUE(dl->commands.empty());
}

TEST_F(RenderTest, WriterOfTheWrongSizeAborts)
{
  // The GL driver runs threads: re-execute the test binary rather than fork it bare.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
    {
      auto &s = dl->getSetup(&litSolidShader);
      G8VtxBlaster<G8Vtx_pcl> w(s, 1);
    },
    "G8VtxBlaster checking setup.shader->getVertexSize\\(\\) == sizeof\\(VertexT\\): shader=litSolid "
    "setup.shader->getVertexSize\\(\\)=44");
  EXPECT_DEATH(
    {
      auto &s = dl->getSetup(&rawColorShader);
      G8VtxBlaster<G8Vtx_pcl> w(s, 1);
      G8Vtx_pcl v{};
      w(v);
      w(v);
    },
    "overrun.  p - startp=2 maxAdd=1");
}

} // namespace
