/*
 * Checks the parsing of colour literals and the RGB/HSL conversions. Literals go from text through
 * parseColorLiteral to a dark and a light RGBA, which expectColor compares component by component.
 * The conversions are held against hand-worked values and against Python's colorsys, whose output
 * is read back in the order the colours were written. The tests share no state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formula/ast_help.h"
#include "ops/colors.h"
#include "support/python.h"

namespace {

void expectColor(RGBA got, RGBA want, float tol, std::string const &what)
{
  for (int i = 0; i < 4; i++) EXPECT_NEAR(got[i], want[i], tol) << what << " component " << i;
}

// Reading stops at the first character that is not a hex digit: "f_" gives 15/255, while "_f" has
// no digit before the stop and gives 0.
TEST(ColorComponent, HexPairsAndStrtoulRules)
{
  struct Case {
    char const *text;
    float want;
  } cases[] = {
    {"ff", 1.0f}, {"00", 0.0f}, {"80", 128.0f / 255}, {"0a", 10.0f / 255}, {"f_", 15.0f / 255},
    {"_f", 0.0f}, {"__", 0.0f}, {"FF", 1.0f},
  };
  for (auto const &c : cases) EXPECT_FLOAT_EQ(parseColorComponent(c.text), c.want) << c.text;
  // Longer runs are clamped to 1.
  EXPECT_EQ(parseColorComponent("fff"), 1.0f);
}

TEST(ColorLiteral, DarkAndLightSchemes)
{
  // For a single colour the light values fit lightness l becoming 0.5 - l/4 with hue and
  // saturation kept: white goes from 1 to 0.25, black from 0 to 0.5, and red from 0.5 to 0.375,
  // which makes its red 0.75. #336699 has l = 0.4, which maps to itself.
  struct Case {
    char const *text;
    RGBA dark, light;
    float tol;
  } cases[] = {
    {"#ffffff", {1, 1, 1, 1}, {0.25f, 0.25f, 0.25f, 1}, 1e-6f},
    {"#000000", {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 1}, 1e-6f},
    {"#ff0000", {1, 0, 0, 1}, {0.75f, 0, 0, 1}, 1e-6f},
    {"#0000ff", {0, 0, 1, 1}, {0, 0, 0.75f, 1}, 1e-6f},
    {"#336699", {0.2f, 0.4f, 0.6f, 1}, {0.2f, 0.4f, 0.6f, 1}, 1e-5f},
    {"#ff000080", {1, 0, 0, 128.0f / 255}, {0.75f, 0, 0, 128.0f / 255}, 1e-6f},
    {"#11223344_aabbccdd",
     {17.0f / 255, 34.0f / 255, 51.0f / 255, 68.0f / 255},
     {170.0f / 255, 187.0f / 255, 204.0f / 255, 221.0f / 255},
     0.0f},
  };
  for (auto const &c : cases) {
    auto lit = parseColorLiteral(c.text);
    ASSERT_TRUE(lit) << c.text;
    expectColor(lit->dark, c.dark, c.tol, std::string(c.text) + " dark");
    expectColor(lit->light, c.light, c.tol, std::string(c.text) + " light");
  }
}

TEST(ColorLiteral, GreenShowsTheHueOffset)
{
  auto lit = parseColorLiteral("#00ff00");
  ASSERT_TRUE(lit);
  EXPECT_NEAR(lit->light[1], 0.75f, 1e-6f);
  // The 0.3333 offset leaves red and blue just above zero.
  EXPECT_GT(lit->light[0], 0.0f);
  // Green's hue is 1/3, and 1/3 - 0.3333 is about 0.0000333; times the hue slope 6 and the peak
  // 0.75 that gives 0.00015.
  EXPECT_NEAR(lit->light[0], 0.00015f, 0.00003f);
  EXPECT_GT(lit->light[2], 0.0f);
  EXPECT_NEAR(lit->light[2], 0.00015f, 0.00003f);
}

TEST(ColorLiteral, RejectsBadShapes)
{
  for (char const *t : {"#11223344-aabbccdd", "#1122334", "#12345", "112233", "", "#", "#11223344_aabbcc"}) {
    EXPECT_FALSE(parseColorLiteral(t)) << t;
  }
}

TEST(ColorSpaces, GreysAndClamping)
{
  HSLA g = rgb2hsl({0.3f, 0.3f, 0.3f, 0.5f});
  EXPECT_EQ(g[0], 0.0f);
  EXPECT_EQ(g[1], 0.0f);
  EXPECT_FLOAT_EQ(g[2], 0.3f);
  RGBA grey = hsl2rgb({0.7f, 0.0f, 0.4f, 1.0f});
  expectColor(grey, {0.4f, 0.4f, 0.4f, 1.0f}, 0.0f, "saturation 0");
  // Inputs outside 0..1 are clamped first.
  expectColor(rgb2hsl({2.0f, -1.0f, -1.0f, 3.0f}), rgb2hsl({1, 0, 0, 1}), 0.0f, "clamped rgb");
  expectColor(hsl2rgb({-1.0f, 2.0f, 0.5f, -2.0f}), hsl2rgb({0, 1, 0.5f, 0}), 0.0f, "clamped hsl");
}

// The conversions against Python's colorsys (double precision, exact thirds).
TEST(ColorSpaces, MatchColorsys)
{
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<RGBA> rgbs;
  for (int i = 0; i < 200; i++) rgbs.push_back({u(rng), u(rng), u(rng), u(rng)});
  // Pure corners tie two channels at the maximum or minimum, which random draws would hardly ever
  // do.
  rgbs.push_back({1, 0, 0, 1});
  rgbs.push_back({0, 1, 1, 1});
  rgbs.push_back({1, 0, 1, 1});
  std::ostringstream in;
  // Nine significant digits bring a float back exactly, so Python starts from the same values.
  in.precision(9);
  for (auto const &c : rgbs) in << c[0] << " " << c[1] << " " << c[2] << "\n";
  // rgb_to_hls returns lightness before saturation; the script prints h, s, l to match the
  // component order of HSLA.
  std::string out = runPython(R"(
import colorsys, sys
for line in sys.stdin:
    r, g, b = map(float, line.split())
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    print("%.9g %.9g %.9g" % (h, s, l))
)",
                              "", in.str());
  std::istringstream res(out);
  for (auto const &c : rgbs) {
    float h, s, l;
    ASSERT_TRUE(res >> h >> s >> l);
    HSLA got = rgb2hsl(c);
    // Hue 1 and 0 are the same angle.
    float dh = std::abs(got[0] - h);
    EXPECT_LT(std::min(dh, 1.0f - dh), 2e-5f) << c[0] << " " << c[1] << " " << c[2];
    EXPECT_NEAR(got[1], s, 2e-5f);
    EXPECT_NEAR(got[2], l, 2e-6f);
    EXPECT_EQ(got[3], c[3]);
    // Back again: the 0.3333 hue offset costs at most a few 1e-4.
    RGBA back = hsl2rgb(got);
    for (int k = 0; k < 4; k++) EXPECT_NEAR(back[k], c[k], 5e-4f);
  }
}

TEST(ColorLiteral, UsageText)
{
  EXPECT_EQ(AstHelp::help(AstType::color),
            "Usage:\n  #RRGGBBAA -- color as a vec4\n  #RRGGBB -- default a=FF\n  #RRGGBBAA_RRGGBBAA -- dark mode "
            "color and light mode color");
}

} // namespace
