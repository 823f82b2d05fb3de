// The sheet's text in the real window, pk started on a sheet under a display of its own: the hover
// pop-out, the pointer moved onto a sub-expression of a formula with xdotool and the pop-out checked
// above the cell; a character the font cannot show drawn as its box, in the sheet and the editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/window_checks.h"
#include "render/g8.h"
#include "support/live_window.h"
#include "support/sheet_projector.h"
#include "ui/layout_sheet.h"
#include "ui/gl_utils.h"
#include "ui/layout_text.h"

namespace {

// The window's sheet font (20 points, with its missing-glyph box) in an atlas of the test's own, to
// lay the cell's text out as the window does and to measure the title.
struct SheetFont {
  ImGuiContext *ctx = ImGui::CreateContext();
  ImFont *font = nullptr;
  SheetFont()
  {
    std::string path = std::string(PK_BUILD_DIR) + "/src/assets/fonts/SourceSansPro-Regular.ttf";
    FILE *f = fopen(path.c_str(), "rb");
    if (f) fclose(f);
    auto &io = ImGui::GetIO();
    font = f ? io.Fonts->AddFontFromFileTTF(path.c_str(), 20) : io.Fonts->AddFontDefault();
    FontIcons icons;
    if (f) addMissingGlyphBox(icons, font, path, 20);
    io.Fonts->Build();
    blitIconsIntoFont(icons);
  }
  ~SheetFont() { ImGui::DestroyContext(ctx); }
  // The cell text laid out as the window lays it, at the window's font size.
  CellTextLayout layout(std::string const &text, uint32_t nameEnd) const
  {
    std::vector<std::array<float, 4>> colours(text.size(), {1, 1, 1, 1});
    CellTextInput in;
    in.text = text;
    in.colours = &colours;
    in.font = font;
    in.fontSize = fontSize;
    in.nameEnd = nameEnd;
    return layoutCellText(in);
  }
  static constexpr float fontSize = 0.202f;
  // Width of a text one sheet unit tall per font size, in sheet units at line height `size`.
  float width(std::string const &text, float size) const { return font->CalcTextSizeA(font->FontSize, 1e9f, 0, text.c_str()).x * size / font->FontSize; }
};

bool titleWhite(int r, int g, int b) { return r > 170 && g > 170 && b > 170; }

TEST(ScenesWindow, HoveringSinShowsItsOwnSparklineAboveTheCellTitledWithItsText)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  std::string const name = "a", formula = "2 * sin(time) + 1";
  win.writeFile("p.pk", "# Plenvik2\n\n#pos 0 0\n" + name + " = " + formula +
                          "\n\n#pos 40 0\ndt = 0.01\n\n#pos 40 -1\ntick_count = 1000\n\n"
                          "#ui\n  cursorPos: [2.5, 0.5, 0]\n  zoomScale: 0.4\n  visCursIndex: 100\n");
  ASSERT_TRUE(win.start({"p.pk"}));
  Image shot = win.waitUntil([](Image const &img) { return pixelsWhere(img, traceRed) > 200; }, "the cell's sparkline");
  ASSERT_FALSE(shot.empty());
  Projector at(2.5f, 0.5f, 0.4f, win.width(), win.height());

  // The pop-out's value area: above the cell's top edge (y = 0), from 0.3 + 0.025 h to 0.3 + 1.325 h
  // for a cell of height h = 1.
  float const centre = 0.3f + 0.675f, half = 0.65f;
  Rect above = at.rect(-0.5f, 0.1f, 6, centre + 1.6f * half);
  EXPECT_EQ(pixelsWhere(win.settle().crop(above), traceRed), 0) << "no pop-out before the pointer is on the cell";

  // The middle of "sin" as the window lays the text out.
  SheetFont sf;
  std::string text = name + " = " + formula;
  CellTextLayout l = sf.layout(text, uint32_t(name.size()));
  size_t s = text.find("sin");
  vec3 mid = (l.charPositions.at(s) + l.charPositions.at(s + 3)) / 2 + vec3(0, -0.5f * SheetFont::fontSize, 0);
  vec2 p = at.px(mid);
  ASSERT_TRUE(win.move(int(p.x()), int(p.y())));
  shot = win.waitUntil([&](Image const &img) { return pixelsWhere(img.crop(above), traceRed) > 100; }, "the pop-out");
  ASSERT_FALSE(shot.empty());
  shot = win.settle();
  ASSERT_FALSE(shot.empty());
  keepShot(shot, "sin");

  // sin's own values against sin's range: the curve comes near both edges of the area (the cell's
  // 2 sin(t) + 1 against its range would stay in the upper two thirds).
  EXPECT_GT(pixelsWhere(shot.crop(at.rect(0, centre + half, 5, centre + 0.7f * half)), traceRed), 20) << "near the top";
  EXPECT_GT(pixelsWhere(shot.crop(at.rect(0, centre - 0.7f * half, 5, centre - half)), traceRed), 20) << "near the bottom";

  // The title "sin ∊ F", the text of the probe's token, stands on the area's top edge at its left
  // end, as wide as its text.
  std::string const title = "sin \u220a F";
  float top = centre + half;
  // Between the cursor line's end (the edge) and the panel's outline (0.16 above it), right of the
  // tick labels: the title's white pixels.
  Rect band = at.rect(-0.02f, top + 0.13f, 5, top + 0.02f);
  Image titleArea = shot.crop(band);
  int x0 = titleArea.width, x1 = -1;
  for (int y = 0; y < titleArea.height; y++)
    for (int x = 0; x < titleArea.width; x++) {
      Rgb c = titleArea.at(x, y);
      if (titleWhite(c.r, c.g, c.b)) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
      }
    }
  ASSERT_GE(x1, x0) << "no title";
  float want = at.px(vec3(sf.width(title, 0.15f), 0, 0)).x() - at.px(vec3(0, 0, 0)).x();
  EXPECT_NEAR(float(x1 - x0 + 1), want, 0.12f * want + 4) << "the title's width, " << want << " pixels for \"" << title << "\"";
  EXPECT_NEAR(float(band.x + x0), at.px(vec3(0, 0, 0)).x(), 6) << "the title's left end";

  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

// True when the lit pixels of the picture form a frame: the outer columns and rows of their bounds
// lit along most of their length, as the font's missing-glyph box is and no letter.
bool frameShaped(Image const &img)
{
  Rect b = litBounds(img, Rgb{0, 0, 0}, 100);
  if (b.w < 4 || b.h < 6) return false;
  auto lit = [&](int x, int y) {
    Rgb c = img.at(x, y);
    return std::max({c.r, c.g, c.b}) > 100;
  };
  auto along = [&](int x, int y, int dx, int dy, int n) {
    int k = 0;
    for (int i = 0; i < n; i++) k += lit(x + i * dx, y + i * dy) || lit(x + i * dx + dy, y + i * dy + dx);
    return k >= n * 7 / 10;
  };
  int const x1 = b.x + b.w - 1, y1 = b.y + b.h - 1;
  return along(b.x, b.y, 0, 1, b.h) && along(x1 - 1, b.y, 0, 1, b.h) && along(b.x, b.y, 1, 0, b.w) && along(b.x, y1 - 1, 1, 0, b.w);
}

// A character above U+FFFF, which the window's 16-bit glyph tables cannot name, shows as the font's
// missing-glyph box where the text lays it out, in the sheet and in the cell's editor, with the
// characters after it in their places; the file keeps its bytes.
TEST(ScenesWindow, ACharacterAboveUffffIsTheMissingGlyphBoxInTheSheetAndTheEditor)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  std::string const text = "s = '''a\xF0\x9F\x98\x80" "b'''"; // a raw string takes any byte
  std::string const page = "# Plenvik2\n\n#pos 0 0\n" + text + "\n\n#pos 40 0\ndt = 0.01\n\n#pos 40 -1\ntick_count = 100\n\n"
                           "#ui\n  cursorPos: [1, -0.3, 0]\n  zoomScale: 0.15\n";
  win.writeFile("p.pk", page);
  ASSERT_TRUE(win.start({"p.pk"}));
  ASSERT_TRUE(win.waitLog("Loaded ", 60));
  Projector at(1, -0.3f, 0.15f, win.width(), win.height());

  SheetFont sf;
  CellTextLayout l = sf.layout(text, 1);
  float const fs = SheetFont::fontSize;
  size_t const e = text.find('\xF0');
  vec3 const a = l.charPositions.at(e), b = l.charPositions.at(e + 4), end = l.charPositions.back();
  ASSERT_GT(b.x() - a.x(), 0.3f * fs) << "the box's advance";
  Rect box = at.rect(a.x(), a.y() + 0.02f, b.x(), a.y() - 1.1f * fs);
  Rect after = at.rect(b.x(), a.y() + 0.02f, end.x(), a.y() - 1.1f * fs);

  for (std::string where : {"sheet", "editor"}) {
    SCOPED_TRACE(where);
    if (where == "editor") {
      // A click selects the cell, a second one edits it with the text cursor at the name.
      vec2 p = at.px(vec3(0.02f, -0.1f, 0));
      ASSERT_TRUE(win.click(int(p.x()), int(p.y())));
      ASSERT_TRUE(win.click(int(p.x()), int(p.y())));
    }
    Image shot = win.settle();
    ASSERT_FALSE(shot.empty());
    EXPECT_TRUE(frameShaped(shot.crop(box)));
    EXPECT_GT(litPixels(shot.crop(after), Rgb{0, 0, 0}, 60), 20) << "b and the closing quotes";
    if (HasFailure()) keepShot(shot, where);
  }
  ASSERT_TRUE(win.key("Escape"));
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
  EXPECT_EQ(readBytes(win.workPath("p.pk")).value_or(""), page);
}

} // namespace
