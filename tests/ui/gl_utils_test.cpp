// The widget helpers: icon file names, icons copied into the font atlas, polyline runs and bands.
#include <gtest/gtest.h>

#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "base/config.h"
#include "render/gpu_setup.h"
#include "support/tmp_dir.h"
#include "support/ui_frame.h"
#include "ui/gl_utils.h"
#include "ui/input_knobs.h"

namespace {

TEST(IconFont, FileNamesGiveCodePoints)
{
  std::string suffix = iconSuffix(40);
  EXPECT_EQ(suffix, "@h40.png");
  EXPECT_EQ(iconSuffix(20.5f), "@h20.5.png");
  struct Case {
    char const *name;
    int32_t want;
  } cases[] = {{"E001@h40.png", 0xE001}, {"e00b@h40.png", 0xE00B}, {"@h40.png", 0}, {"icon@h40.png", -1},
    {"e001x@h40.png", -1}, {"e001@h20.png", -1}, {"e001@h40.png.bak", -1}};
  for (auto const &c : cases) EXPECT_EQ(iconCodepoint(c.name, suffix), c.want) << c.name;
}

// A 6 x 4 picture of one colour (B, G, R) as images/name in the folder (BGRA in, RGBA PNG out).
bool writeIcon(std::string const &folder, std::string const &name, std::string const &bgr)
{
  std::string bgra;
  for (int i = 0; i < 24; i++) bgra += bgr + "\xff";
  return writePngBGRA(folder + "/images/" + name, 6, 4, bgra);
}

// The 40-pixel UI font with the icons of the install tree `install`, in a UI context of its own;
// what the adding logged.
struct TreeFont {
  ImGuiContext *ctx = ImGui::CreateContext();
  ImFont *font = nullptr;
  FontIcons fontIcons;
  std::string log;
  explicit TreeFont(std::string const &install)
  {
    ImGui::SetCurrentContext(ctx);
    std::string savedInstall = installDir;
    installDir = install;
    std::string path = std::string(PK_INSTALL_TREE) + "/assets/fonts/SourceSansPro-Regular.ttf";
    testing::internal::CaptureStderr();
    font = addFontWithIcons(fontIcons, path, "", 40);
    log = testing::internal::GetCapturedStderr();
    installDir = savedInstall;
  }
  ~TreeFont() { ImGui::DestroyContext(ctx); }
  TreeFont(TreeFont const &) = delete;
  TreeFont &operator=(TreeFont const &) = delete;
};

TEST(IconFont, PicturesBecomeGlyphsOfTheFont)
{
  UiFrameRig::gl();
  TmpDir dir;
  ASSERT_EQ(system(("mkdir '" + dir.path + "/images'").c_str()), 0);
  // A picture of one colour, a file that is not a PNG, another size.
  ASSERT_TRUE(writeIcon(dir.path, "e001@h40.png", "\x30\x20\x10"));
  dir.write("images/e002@h40.png", "not a picture");
  ASSERT_TRUE(writeIcon(dir.path, "e003@h20.png", "\x30\x20\x10"));
  TreeFont tf(dir.path);
  ImFont *f = tf.font;
  ASSERT_TRUE(f);
  EXPECT_NE(tf.log.find("PNG begin-read"), std::string::npos) << tf.log;
  // The font's missing-glyph box first, then the one readable picture of its size.
  ASSERT_EQ(tf.fontIcons.size(), 2u);
  EXPECT_EQ(tf.fontIcons[0].codepoint, 0xFFFD);
  EXPECT_EQ(tf.fontIcons[1].codepoint, 0xE001);
  int rect = tf.fontIcons[1].rectId;
  ImGui::GetIO().Fonts->Build();
  blitIconsIntoFont(tf.fontIcons);
  EXPECT_TRUE(tf.fontIcons.empty());
  unsigned char *tex = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&tex, &w, &h);
  auto const *r = ImGui::GetIO().Fonts->GetCustomRectByIndex(rect);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Width, 6);
  unsigned char const *px = tex + (size_t(r->Y + 2) * size_t(w) + r->X + 3) * 4;
  EXPECT_EQ(px[0], 0x10);
  EXPECT_EQ(px[1], 0x20);
  EXPECT_EQ(px[2], 0x30);
  ImFontGlyph const *g = f->FindGlyphNoFallback(0xE001);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->AdvanceX, 6.0f);
}

// The atlas's alpha at (x, y) of a glyph's rectangle.
int glyphAlpha(ImFontGlyph const &g, int x, int y)
{
  unsigned char *tex = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&tex, &w, &h);
  int u = int(std::lround(g.U0 * float(w))) + x, v = int(std::lround(g.V0 * float(h))) + y;
  return tex[(size_t(v) * size_t(w) + size_t(u)) * 4 + 3];
}

// What a UI font cannot show (code points above U+FFFF reach the font as U+FFFD, as do bad UTF-8
// bytes) is its own missing-glyph box, a frame sitting on the baseline, which is the font's fallback
// glyph too. An icon named for a code point above U+FFFF is refused with a warning: a 16-bit glyph
// table would file it under its low 16 bits, in place of the icon of that code point.
TEST(IconFont, WhatTheFontCannotShowIsItsMissingGlyphBox)
{
  UiFrameRig::gl();
  TmpDir dir;
  ASSERT_EQ(system(("mkdir '" + dir.path + "/images'").c_str()), 0);
  ASSERT_TRUE(writeIcon(dir.path, "e001@h40.png", "\x30\x20\x10"));
  ASSERT_TRUE(writeIcon(dir.path, "1e001@h40.png", "\xf0\xe0\xd0"));
  TreeFont tf(dir.path);
  ImFont *f = tf.font;
  ASSERT_TRUE(f);
  EXPECT_NE(tf.log.find("1e001@h40.png"), std::string::npos) << tf.log;
  ImGui::GetIO().Fonts->Build();
  blitIconsIntoFont(tf.fontIcons);

  int icons = 0;
  for (auto const &g : f->Glyphs) icons += g.Codepoint == 0xE001;
  EXPECT_EQ(icons, 1);
  ImFontGlyph const *icon = f->FindGlyphNoFallback(0xE001);
  ASSERT_TRUE(icon);
  unsigned char *tex = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&tex, &w, &h);
  EXPECT_EQ(tex[(size_t(std::lround(icon->V0 * float(h))) * size_t(w) + size_t(std::lround(icon->U0 * float(w)))) * 4], 0x10)
    << "U+E001 keeps its own picture";

  ImFontGlyph const *box = f->FindGlyphNoFallback(0xFFFD);
  ASSERT_TRUE(box) << "no missing-glyph box";
  EXPECT_EQ(f->FallbackGlyph, box);
  ImFontGlyph const *A = f->FindGlyphNoFallback('A');
  ASSERT_TRUE(A);
  EXPECT_NEAR(box->Y1, A->Y1, 1) << "on the baseline";
  EXPECT_GT(box->Y1 - box->Y0, 0.5f * (A->Y1 - A->Y0));
  EXPECT_GT(box->AdvanceX, box->X1 - box->X0);
  // A frame: its outer rows and columns inked along most of their length.
  int const bw = int(box->X1 - box->X0), bh = int(box->Y1 - box->Y0);
  auto inked = [&](int x0, int y0, int dx, int dy, int n) {
    int k = 0;
    for (int i = 0; i < n; i++) k += glyphAlpha(*box, x0 + i * dx, y0 + i * dy) > 96;
    return k;
  };
  for (int edge : {0, 1}) {
    SCOPED_TRACE(edge);
    EXPECT_GT(inked(edge ? bw - 1 : 0, 0, 0, 1, bh), bh * 8 / 10) << "a side";
    EXPECT_GT(inked(0, edge ? bh - 1 : 0, 1, 0, bw), bw * 8 / 10) << "the top or bottom";
  }
}

// The knob labels drawn beside bound cells and in the knob menus are icons of the install tree: each
// of the four window fonts must have a glyph for every one (without one it draws "?").
TEST(IconFont, EveryKnobLabelIsAGlyphOfEachWindowFont)
{
  UiFrameRig::gl();
  std::string savedInstall = installDir;
  installDir = PK_INSTALL_TREE;
  ImGuiContext *ctx = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx);
  std::string font = std::string(PK_INSTALL_TREE) + "/assets/fonts/SourceSansPro-Regular.ttf";
  std::vector<std::pair<float, ImFont *>> fonts;
  FontIcons pending;
  for (float size : {20.0f, 32.0f, 40.0f, 64.0f}) fonts.emplace_back(size, addFontWithIcons(pending, font, "", size));
  installDir = savedInstall;
  ImGui::GetIO().Fonts->Build();
  blitIconsIntoFont(pending);
  for (auto [size, f] : fonts) {
    ASSERT_TRUE(f);
    for (char const *label : knobLabelTexts()) {
      unsigned int cp = 0;
      ASSERT_GT(ImTextCharFromUtf8(&cp, label, nullptr), 0) << label;
      ImFontGlyph const *g = f->FindGlyphNoFallback(ImWchar(cp));
      ASSERT_TRUE(g) << std::hex << cp << " at " << size;
      EXPECT_EQ(g->AdvanceX, size) << std::hex << cp << ": the picture is as wide as the font is high";
    }
  }
  ImGui::DestroyContext(ctx);
}

TEST(Polyline, RunsBreakOnlyAtTurnsBeyondNinetyDegrees)
{
  using P = std::vector<std::pair<float, float>>;
  using R = std::vector<std::pair<size_t, size_t>>;
  EXPECT_EQ(polylineRuns(P{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}}), (R{{0, 4}}));
  EXPECT_EQ(polylineRuns(P{{0, 0}, {1, 0}, {0, 0}}), (R{{0, 1}, {1, 2}}));
  EXPECT_EQ(polylineRuns(P{{0, 0}}), R{});
  EXPECT_EQ(polylineRuns(P{{0, 0}, {1, 0}, {1.5f, 1}, {0, 0.5f}, {2, 0}}), (R{{0, 2}, {2, 3}, {3, 4}}));
}

TEST(Polyband, OneQuadPerPairOfSamplesAndNoneForOne)
{
  UiFrameRig rig(200, 100);
  ImGui::SetCurrentContext(rig.imgui);
  ImGui::NewFrame();
  ImGui::Begin("band");
  auto *dl = ImGui::GetWindowDrawList();
  int before = dl->VtxBuffer.Size;
  PolybandBuf one;
  one.samples = {{0, 1, 2}};
  one.fill(0xffffffff);
  EXPECT_EQ(dl->VtxBuffer.Size, before);
  PolybandBuf three;
  three.samples = {{0, 1, 2}, {1, 1, 3}, {2, 0, 2}};
  three.fill(0xffffffff);
  EXPECT_EQ(dl->VtxBuffer.Size, before + 8);
  ImGui::End();
  ImGui::EndFrame();
}

} // namespace
