// The text block of a cell laid out from the glyph tables of a built font atlas, without a GPU.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <imgui.h>

#include "base/color_pair.h"
#include "ui/layout_text.h"

namespace {

// Checks where layoutCellText puts the characters, glyphs, error caret and API marker of a cell's
// text, and how nearestCharIndex turns a point back into a byte index. One ImGui context and font
// are set up before the first test and shared by the whole suite. Expected pen steps are summed
// from that font's own advances, so they fit whichever font was loaded. Character positions are
// relative to the block, while glyph and error positions include the block's own position.
class CellText : public testing::Test {
public:
  static inline ImGuiContext *ctx = nullptr;
  static inline ImFont *font = nullptr;

  static void SetUpTestSuite()
  {
    ctx = ImGui::CreateContext();
    auto &io = ImGui::GetIO();
    // Keeps ImGui from reading or writing its settings file during the tests.
    io.IniFilename = nullptr;
    std::string path = std::string(PK_INSTALL_TREE) + "/assets/fonts/SourceSansPro-Regular.ttf";
    // Probed first because AddFontFromFileTTF asserts on a missing file; the built-in font then
    // takes over.
    FILE *f = fopen(path.c_str(), "rb");
    if (f) {
      fclose(f);
      font = io.Fonts->AddFontFromFileTTF(path.c_str(), 20);
    }
    else {
      font = io.Fonts->AddFontDefault();
    }
    // Fills the glyph tables on the CPU; glyph lookups need this, a texture upload does not.
    io.Fonts->Build();
  }
  static void TearDownTestSuite()
  {
    ImGui::DestroyContext(ctx);
    ctx = nullptr;
  }

  static constexpr float fs = 0.202f;
  // A character's advance in sheet units.
  static float adv(char32_t c) { return font->FindGlyphNoFallback(ImWchar(c))->AdvanceX * fs / font->FontSize; }

  static CellTextLayout lay(std::string const &text, vec3 pos = vec3(0, 0, 0), int64_t errorAt = -1, uint32_t nameEnd = 1,
    uint32_t apiDirection = 0)
  {
    CellTextInput in;
    in.text = text;
    in.pos = pos;
    in.fontSize = fs;
    in.font = font;
    in.errorAt = errorAt;
    in.nameEnd = nameEnd;
    in.apiDirection = apiDirection;
    return layoutCellText(in);
  }
};

void expectNear(vec3 const &got, vec3 const &want, char const *what)
{
  EXPECT_NEAR(got.x(), want.x(), 1e-5f) << what;
  EXPECT_NEAR(got.y(), want.y(), 1e-5f) << what;
  EXPECT_NEAR(got.z(), want.z(), 1e-5f) << what;
}

TEST_F(CellText, OnePositionPerBytePlusTheEndAdvancingByTheGlyphs)
{
  vec3 P(2, -3, 0);
  auto t = lay("x = 1", P);
  ASSERT_EQ(t.charPositions.size(), 6u);
  float x = 0;
  std::string s = "x = 1";
  for (size_t i = 0; i < s.size(); i++) {
    expectNear(t.charPositions[i], vec3(x, -0.02f, 0), ("byte " + std::to_string(i)).c_str());
    x += adv(char32_t(s[i]));
  }
  expectNear(t.charPositions[5], vec3(x, -0.02f, 0), "after the text");
  ASSERT_EQ(t.glyphs.size(), 5u) << "spaces are glyphs too";
  expectNear(t.glyphs[4].pos, P + t.charPositions[4], "glyphs in sheet coordinates");
  // The width counts a full font size for the last character, not its advance.
  EXPECT_NEAR(t.width, t.charPositions[4].x() + fs, 1e-5f);
  EXPECT_NEAR(t.height, 1.35f * fs + 0.02f, 1e-5f);
}

TEST_F(CellText, NewlineIndentsContinuationLines)
{
  std::string s = "a = b\nc\nd";
  // Bytes 5 and 7 are the newlines, so the lines start at bytes 0, 6 and 8, and 9 is the end.
  auto t = lay(s);
  float lineEnd = adv('a') + adv(' ') + adv('=') + adv(' ') + adv('b');
  expectNear(t.charPositions[5], vec3(lineEnd, -0.02f, 0), "the newline sits at the end of its line");
  // The indent is a fixed 0.3 whatever the font size; y is -0.02 - 1.35 * 0.202 = -0.2927.
  expectNear(t.charPositions[6], vec3(0.3f, -0.02f - 1.35f * fs, 0), "second line");
  expectNear(t.charPositions[8], vec3(0.3f, -0.02f - 2.7f * fs, 0), "third line");
  expectNear(t.charPositions[9], vec3(0.3f + adv('d'), -0.02f - 2.7f * fs, 0), "after the text");
  EXPECT_EQ(t.glyphs.size(), 7u) << "newlines draw nothing";
  EXPECT_NEAR(t.height, 1.35f * fs + 0.02f + 2.7f * fs, 1e-5f);
}

TEST_F(CellText, BracketsArePaddedOnBothSides)
{
  auto t = lay("f = (1)");
  float open = t.charPositions[4].x();
  // The character position stays before the padding and only the glyph shifts, by 0.07 * 0.202 =
  // 0.01414.
  EXPECT_NEAR(t.glyphs[4].pos.x(), open + 0.07f * fs, 1e-5f) << "the glyph moves right first";
  float one = open + 0.07f * fs + adv('(') + 0.07f * fs;
  EXPECT_NEAR(t.charPositions[5].x(), one, 1e-5f);
  float close = one + adv('1');
  EXPECT_NEAR(t.charPositions[6].x(), close, 1e-5f);
  EXPECT_NEAR(t.charPositions[7].x(), close + 0.14f * fs + adv(')'), 1e-5f);
}

TEST_F(CellText, ErrorCaretGoesUnderItsCharacterOrToTheBlockStart)
{
  vec3 P(1, 1, 0);
  struct Case {
    char const *text;
    int64_t errorAt;
    vec3 want; // relative to P
  } cases[] = {
    // Under the "+" of "b = (1 +": its pen a line and a bit lower.
    {"b = (1 +", 7, vec3(0, 0, 0)},
    // At the end of the text or beyond it, no character is reached: the start of the block, a line down.
    {"b = (1 +", 8, vec3(0, -fs, 0)},
    {"b = (1 +", 100, vec3(0, -fs, 0)},
    // No error: the default place.
    {"b = 1", -1, vec3(0, -fs, 0)},
  };
  for (auto const &c : cases) {
    auto t = lay(c.text, P, c.errorAt);
    vec3 want = c.want;
    // The caret's x depends on the font's advances, so it is taken from the layout; y comes to
    // -0.02 - 1.3 * 0.202 = -0.2826.
    if (c.errorAt == 7) want = t.charPositions[7] + vec3(0, -1.3f * fs, 0);
    expectNear(t.errorPos, P + want, c.text);
  }
  // An error on a later line follows the pen there.
  auto t = lay("c = 1 +\n  x", P, 10);
  expectNear(t.errorPos, P + t.charPositions[10] + vec3(0, -1.3f * fs, 0), "second line");
}

TEST_F(CellText, MultiByteCharactersTakeOnePositionAtTheirFirstByte)
{
  // "é" is two bytes, "€" three and has no glyph in the font's ranges: nothing is drawn for it.
  std::string s = "x = \xc3\xa9\xe2\x82\xac" "1";
  ASSERT_EQ(s.size(), 10u);
  auto t = lay(s);
  ASSERT_EQ(t.charPositions.size(), 11u);
  float e = t.charPositions[4].x();
  EXPECT_EQ(t.charPositions[5], t.charPositions[4]) << "the second byte of é";
  float euro = e + adv(U'\u00e9');
  EXPECT_NEAR(t.charPositions[6].x(), euro, 1e-5f);
  EXPECT_EQ(t.charPositions[7], t.charPositions[6]);
  EXPECT_EQ(t.charPositions[8], t.charPositions[6]);
  ASSERT_EQ(font->FindGlyphNoFallback(ImWchar(0x20ac)), nullptr) << "the case needs a character the font lacks";
  EXPECT_NEAR(t.charPositions[9].x(), euro, 1e-5f) << "a character without a glyph does not move the pen";
  EXPECT_NEAR(t.charPositions[10].x(), euro + adv('1'), 1e-5f);
  // Ten bytes give six glyphs: x, space, =, space, é and 1.
  EXPECT_EQ(t.glyphs.size(), 6u);
  // Characters beyond the 16-bit glyph table are skipped, not folded onto other glyphs.
  auto emoji = lay("x = \xf0\x9f\x98\x80");
  // The emoji is U+1F600; cut to 16 bits it would look up U+F600 instead.
  EXPECT_EQ(emoji.glyphs.size(), 4u);
}

TEST_F(CellText, ColoursComeFromTheBytesAndApiCellsGetAMarker)
{
  std::string s = "r = 2";
  // One RGBA colour per byte of the text, handed over by pointer.
  std::vector<std::array<float, 4>> colours(s.size(), {0.5f, 0.5f, 0.5f, 1});
  colours[4] = {0, 1, 0, 1};
  CellTextInput in;
  in.text = s;
  in.colours = &colours;
  in.fontSize = fs;
  in.font = font;
  in.nameEnd = 1;
  auto plain = layoutCellText(in);
  ASSERT_EQ(plain.glyphs.size(), 5u);
  EXPECT_EQ(plain.glyphs[4].colour, (std::array<float, 4>{0, 1, 0, 1}));
  EXPECT_EQ(plain.glyphs[0].colour, colours[0]);

  struct Case {
    uint32_t dir;
    ImWchar marker;
  } cases[] = {{1, '>'}, {3, '>'}, {2, '<'}};
  // Direction 3 has both bits set and shows the same marker as 1.
  for (bool light : {false, true}) {
    ColorPair::uiLight = light;
    for (auto const &c : cases) {
      in.apiDirection = c.dir;
      auto t = layoutCellText(in);
      // The marker comes first in the list, so the text's own glyphs move up by one index.
      ASSERT_EQ(t.glyphs.size(), 6u) << c.dir;
      EXPECT_EQ(t.glyphs[0].glyph, font->FindGlyphNoFallback(c.marker)) << c.dir;
      expectNear(t.glyphs[0].pos, vec3(-0.7f * fs, -0.02f, 0), "left of the name");
      std::array<float, 4> want = light ? std::array<float, 4>{0.61666667f, 0, 0, 1} : std::array<float, 4>{1, 0.53333336f, 0.53333336f, 1};
      // Compared exactly, so the literals must round to the very floats the layout produces.
      EXPECT_EQ(t.glyphs[0].colour, want);
      EXPECT_EQ(t.charPositions, plain.charPositions) << "the marker does not move the pen";
    }
  }
  // The flag is static and would otherwise carry over into later tests.
  ColorPair::uiLight = false;
}

TEST_F(CellText, AClickTakesTheNearestPositionOrKeepsTheCursor)
{
  vec3 P(0, 0, 0);
  auto t = lay("abc = 12", P);
  float mid = -0.5f * fs; // positions are tested half a line below their pen
  struct Case {
    vec3 point;
    // 99 is passed as the current cursor; it lies beyond the valid indices 0 to 8, so getting it
    // back proves that nothing was picked.
    uint32_t want;
  } cases[] = {
    {vec3(t.charPositions[2].x() + 0.001f, mid, 0), 2},
    {vec3(t.charPositions[8].x() + 1.0f, mid, 0), 8}, // past the end: the end of the text
    {vec3(t.charPositions[3].x(), mid - 3 * fs, 0), 99}, // lines below: nothing near, unchanged
    {vec3(20, mid, 0), 99},
  };
  for (auto const &c : cases)
    EXPECT_EQ(nearestCharIndex(t.charPositions, P, fs, c.point, 99), c.want) << c.point.transpose();
}

} // namespace
