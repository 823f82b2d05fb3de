#pragma once
// Small helpers over the UI library: icon glyphs from PNG pictures in the UI fonts, compact
// widgets, polylines drawn in smooth runs, filled bands, aligned text, window-operation icons,
// PNG pictures read as RGBA, and printers of UI vectors and rectangles.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

struct ImRect;

// One icon waiting to be copied into the font atlas.
struct VeskFontIcon {
  std::string path;
  int32_t codepoint = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> pixels; // RGBA, rows of width x 4 bytes
  int rectId = -1;             // the atlas's custom glyph rectangle
};

// The icons of an atlas being built: collected by addFontWithIcons, emptied by blitIconsIntoFont.
using FontIcons = std::vector<VeskFontIcon>;

// Adds the font at size pixels (and mergePath merged into it when not empty) with its missing-glyph
// box, then reserves a glyph for every picture in installDir + "/images" named by its code point in
// hexadecimal, "@h", the size ("%.7g") and ".png". The font, or null when the file could not be added.
ImFont *addFontWithIcons(FontIcons &icons, std::string const &fontPath, std::string const &mergePath, float size);
// Reads one icon picture and reserves its glyph in the atlas; logs and skips what cannot be read
// and a code point above U+FFFF (the glyph tables have 16-bit characters).
void loadPngForFont(FontIcons &icons, ImFont *font, std::string const &path, int32_t codepoint);
// Reserves the font's glyph for U+FFFD, which stands for every character the UI fonts cannot show
// (code points above U+FFFF among them): the font file's own missing-glyph box (its glyph 0) at
// size pixels, copied in with the icons. It becomes the font's fallback glyph too. Nothing when
// the file cannot be read as a font.
void addMissingGlyphBox(FontIcons &icons, ImFont *font, std::string const &fontPath, float size);
// Copies every pending icon (and missing-glyph box) into the built atlas and empties the list.
void blitIconsIntoFont(FontIcons &icons);
// The code point an icon file name stands for (a leading hexadecimal number directly followed by
// "@", the name ending in suffix), or -1 when the name is not an icon of that suffix.
int32_t iconCodepoint(std::string const &name, std::string const &suffix);
// "@h" + size printed with "%.7g" + ".png".
std::string iconSuffix(float size);

// A checkbox with frame padding (0, 2).
bool SmallCheckbox(char const *label, bool *flag);
// A selectable labelled name, shown selected while its popup is open; a click opens the popup.
// True while the popup is open this frame (then end it with EndPopup).
bool SelectablePopupMenu(char const *name);

// Points of a polyline drawn in runs that turn by 90 degrees or less (no spiky joins).
struct PolylineBuf {
  std::vector<std::pair<float, float>> points;
  void reserve(size_t n) { points.reserve(n); }
  // Draws the runs into the current window's draw list; `closed` changes nothing.
  void draw(ImU32 colour, bool closed, float thickness) const;
};
// The runs of a polyline as (first, last) point indexes: each run goes on while the dot product of
// its last segment and the next one is not negative; the next run starts at its last point.
std::vector<std::pair<size_t, size_t>> polylineRuns(std::vector<std::pair<float, float>> const &points);

// Samples (x, y1, y2) of a band between two curves.
struct PolybandBuf {
  std::vector<std::array<float, 3>> samples;
  void reserve(size_t n) { samples.reserve(n); }
  // Fills the band in the current window's draw list: one quad per pair of samples.
  void fill(ImU32 colour) const;
};

// Draws text at (x, y) moved by (-alignX x width, -alignY x height) into the current window.
void drawText(float x, float y, ImU32 colour, char const *text, float alignX, float alignY);
// Draws the glyph at (x, y); true when it was clicked this frame. Advances x by 1.25 font sizes.
bool drawWinopIcon(float &x, float y, ImU32 colour, char const *glyph);

// An RGBA picture in one allocation.
struct RgbaImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};
// Reads a PNG file as 8-bit RGBA; null (logged) when it cannot.
std::shared_ptr<RgbaImage> readGlfwImagePng(std::string const &path);

// "ImVec2(x,y)" and "ImRect(x0,y0 to x1,y1)".
std::ostream &operator<<(std::ostream &os, ImVec2 const &v);
std::ostream &operator<<(std::ostream &os, ImRect const &r);
