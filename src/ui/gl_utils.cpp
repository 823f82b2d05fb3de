/*
 * Puts icon glyphs into the UI font atlas and supplies small widget, drawing and printing helpers.
 * Icons take two steps: while fonts are added, each picture or missing-glyph box reserves an atlas
 * rectangle and leaves its pixels in the caller's list; later blitIconsIntoFont finds the
 * rectangles by their ids and copies the pixels in. Both steps must therefore see the same atlas
 * and the same list. The drawing helpers append to the current ImGui window's draw list, so they
 * belong between that window's begin and end.
 */
#include "ui/gl_utils.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <ostream>

#include <imgui_internal.h>
#include <png.h>
#include <stb_truetype.h>

#include "base/config.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"

std::string iconSuffix(float size)
{
  char buf[64];
  // %g drops trailing zeros: 16 gives "@h16.png" and 13.5 gives "@h13.5.png", so picture names
  // must spell the size the same way.
  snprintf(buf, sizeof buf, "@h%.7g.png", double(size));
  return buf;
}

int32_t iconCodepoint(std::string const &name, std::string const &suffix)
{
  if (!endsWith(name, suffix)) return -1;
  char *end = nullptr;
  long cp = strtol(name.c_str(), &end, 16);
  if (cp < 0 || cp > 0x10FFFF || !end || *end != '@') return -1;
  return int32_t(cp);
}

namespace {

// Reads a PNG through libpng's simplified interface; false with the message logged.
bool readPngRgba(std::string const &path, FILE *f, int &w, int &h, std::vector<uint8_t> &px)
{
  png_image image;
  // libpng's simplified interface wants the struct zeroed apart from the version before the header
  // is read.
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, f)) {
    SyncLogger() << "PNG begin-read " << shellEscape(path) << " failed: " << image.message;
    return false;
  }
  // Set before sizing the buffer, since PNG_IMAGE_SIZE depends on the format; with RGBA a row
  // takes width x 4 bytes.
  image.format = PNG_FORMAT_RGBA;
  px.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, px.data(), int(image.width * 4), nullptr)) {
    SyncLogger() << "PNG read " << shellEscape(path) << " failed: " << image.message;
    png_image_free(&image);
    return false;
  }
  w = int(image.width);
  h = int(image.height);
  return true;
}

} // namespace

ImFont *addFontWithIcons(FontIcons &icons, std::string const &fontPath, std::string const &mergePath, float size)
{
  auto &io = ImGui::GetIO();
  ImFont *font = io.Fonts->AddFontFromFileTTF(fontPath.c_str(), size);
  if (!font) return nullptr;
  addMissingGlyphBox(icons, font, fontPath, size);
  if (!mergePath.empty()) {
    // Inclusive first-last pairs ended by 0. The array is static because the atlas keeps the
    // pointer and reads it when it is built.
    static ImWchar const ranges[] = {0x2000, 0x2BFF, 0xE000, 0xF8FF, 0};
    ImFontConfig cfg;
    // Merge mode adds the glyphs to the font added just before, so no other font may be added in
    // between.
    cfg.MergeMode = true;
    io.Fonts->AddFontFromFileTTF(mergePath.c_str(), size, &cfg, ranges);
  }
  std::string dir = installDir + "/images";
  DIR *d = opendir(dir.c_str());
  // Without the picture folder the font is still usable, just without icons.
  if (!d) return font;
  std::string suffix = iconSuffix(size);
  while (dirent *e = readdir(d)) {
    int32_t cp = iconCodepoint(e->d_name, suffix);
    if (cp >= 0) loadPngForFont(icons, font, dir + "/" + e->d_name, cp);
  }
  closedir(d);
  return font;
}

void loadPngForFont(FontIcons &icons, ImFont *font, std::string const &path, int32_t codepoint)
{
  if (codepoint < 0 || codepoint > 0xFFFF) {
    SyncLogger() << "Warning: " << path << " is an icon beyond U+FFFF, which the UI fonts cannot hold; skipped";
    return;
  }
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    SyncLogger() << "Warning: no " << path;
    return;
  }
  VeskFontIcon icon;
  bool ok = readPngRgba(path, f, icon.width, icon.height, icon.pixels);
  fclose(f);
  if (!ok) return;
  icon.path = path;
  icon.codepoint = codepoint;
  // The advance equals the picture's width, so the following character starts right after the
  // icon. The returned id is how the later copy finds the rectangle.
  icon.rectId = ImGui::GetIO().Fonts->AddCustomRectFontGlyph(font, ImWchar(codepoint), icon.width, icon.height,
    float(icon.width), ImVec2(0, 0));
  icons.push_back(std::move(icon));
}

void addMissingGlyphBox(FontIcons &icons, ImFont *font, std::string const &fontPath, float size)
{
  // Written as !(size > 0) so that NaN is refused as well.
  if (!font || !(size > 0)) return;
  std::string file;
  try {
    file = readFile(fontPath);
  }
  catch (std::exception const &) {
    return;
  }
  auto const *data = reinterpret_cast<unsigned char const *>(file.data());
  stbtt_fontinfo info;
  // Offset of the first font in the file, which may be a collection; negative when the data is not
  // a font.
  int const start = stbtt_GetFontOffsetForIndex(data, 0);
  if (start < 0 || !stbtt_InitFont(&info, data, start)) return;
  // Placed as the atlas places the font's own glyphs: scaled to the pixel height, the top of the
  // line at the rounded ascent above the baseline.
  float const scale = stbtt_ScaleForPixelHeight(&info, size);
  int ascent = 0, descent = 0, gap = 0, advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
  stbtt_GetGlyphHMetrics(&info, 0, &advance, &bearing);
  stbtt_GetGlyphBitmapBox(&info, 0, scale, scale, &x0, &y0, &x1, &y1);
  int const w = x1 - x0, h = y1 - y0;
  // An empty glyph 0 has nothing to copy, and an oversized box would waste atlas space: at size 16
  // the limit is 64 pixels a side.
  if (w <= 0 || h <= 0 || w > 4 * size || h > 4 * size) return;
  std::vector<unsigned char> alpha(size_t(w) * size_t(h));
  stbtt_MakeGlyphBitmap(&info, alpha.data(), w, h, w, scale, scale, 0);
  VeskFontIcon box;
  box.path = fontPath;
  box.codepoint = 0xFFFD;
  box.width = w;
  box.height = h;
  box.pixels.resize(alpha.size() * 4);
  // White pixels with the coverage as alpha, so the box takes on the text colour when drawn.
  for (size_t i = 0; i < alpha.size(); i++) {
    box.pixels[4 * i] = box.pixels[4 * i + 1] = box.pixels[4 * i + 2] = 255;
    box.pixels[4 * i + 3] = alpha[i];
  }
  // An ascent of 14.8 pixels gives floor(15.8) = 15. The box's y0 is negative above the baseline,
  // so with y0 = -11 it starts 4 pixels below the top of the line.
  float const top = std::floor(float(ascent) * scale + (ascent > 0 ? 1.0f : -1.0f));
  box.rectId = ImGui::GetIO().Fonts->AddCustomRectFontGlyph(font, ImWchar(0xFFFD), w, h, float(advance) * scale,
    ImVec2(float(x0), top + float(y0)));
  icons.push_back(std::move(box));
}

void blitIconsIntoFont(FontIcons &icons)
{
  auto *atlas = ImGui::GetIO().Fonts;
  unsigned char *tex = nullptr;
  int texW = 0, texH = 0;
  // Builds the atlas if that has not happened yet; the rectangles have no positions before then.
  atlas->GetTexDataAsRGBA32(&tex, &texW, &texH);
  for (auto &icon : icons) {
    ImFontAtlasCustomRect const *r = atlas->GetCustomRectByIndex(icon.rectId);
    if (!r || !tex) continue;
    for (int y = 0; y < r->Height && y < icon.height; y++) {
      if (r->Y + y >= texH) break;
      // Source rows are the picture's width apart, target rows the texture's, at 4 bytes a pixel:
      // in a 512-wide texture, x 10 and y 2 start at byte (2 x 512 + 10) x 4 = 4136.
      memcpy(tex + (size_t(r->Y + y) * size_t(texW) + r->X) * 4, icon.pixels.data() + size_t(y) * size_t(icon.width) * 4,
        size_t(std::min<int>(r->Width, icon.width)) * 4);
    }
  }
  // Frees the pixel copies; another call then has nothing to do until more icons are added.
  icons.clear();
}

bool SmallCheckbox(char const *label, bool *flag)
{
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 2));
  bool r = ImGui::Checkbox(label, flag);
  ImGui::PopStyleVar();
  return r;
}

bool SelectablePopupMenu(char const *name)
{
  // The name serves as both the label and the popup's id, so it must be the same in the open test,
  // OpenPopup and BeginPopup.
  bool open = ImGui::IsPopupOpen(name);
  // Select on click, span the available width, do not hold the active item (by name: the bit values
  // differ between versions of the library).
  ImGuiSelectableFlags flags = ImGuiSelectableFlags_SelectOnClick | ImGuiSelectableFlags_SpanAvailWidth |
    ImGuiSelectableFlags_NoHoldingActiveID;
  if (ImGui::Selectable(name, open, flags, ImVec2(0, 0))) ImGui::OpenPopup(name);
  return ImGui::BeginPopup(name);
}

std::vector<std::pair<size_t, size_t>> polylineRuns(std::vector<std::pair<float, float>> const &p)
{
  std::vector<std::pair<size_t, size_t>> runs;
  if (p.size() < 2) return runs;
  size_t start = 0;
  while (start + 1 < p.size()) {
    size_t end = start + 1;
    while (end + 1 < p.size()) {
      float ax = p[end].first - p[end - 1].first, ay = p[end].second - p[end - 1].second;
      float bx = p[end + 1].first - p[end].first, by = p[end + 1].second - p[end].second;
      // For x = 0, 1, 2, 1 on a level line, the products are 1 and then -1, giving the runs (0, 2)
      // and (2, 3). A repeated point gives 0 and does not end the run.
      if (ax * bx + ay * by < 0) break;
      end++;
    }
    runs.emplace_back(start, end);
    start = end;
  }
  return runs;
}

void PolylineBuf::draw(ImU32 colour, bool, float thickness) const
{
  auto *dl = ImGui::GetWindowDrawList();
  std::vector<ImVec2> pts;
  for (auto [a, b] : polylineRuns(points)) {
    pts.clear();
    // Both ends are included, so neighbouring runs share a point and the line shows no gap.
    for (size_t i = a; i <= b; i++) pts.emplace_back(points[i].first, points[i].second);
    dl->AddPolyline(pts.data(), int(pts.size()), colour, ImDrawFlags(0), thickness);
  }
}

void PolybandBuf::fill(ImU32 colour) const
{
  // Also keeps the unsigned size() - 1 below from wrapping around on an empty band.
  if (samples.size() < 2) return;
  auto *dl = ImGui::GetWindowDrawList();
  size_t n = samples.size() - 1;
  // Each quad takes 6 indices and 4 vertices; the reservation must match exactly what the loop
  // writes.
  dl->PrimReserve(int(6 * n), int(4 * n));
  ImVec2 uv = ImGui::GetIO().Fonts->TexUvWhitePixel;
  for (size_t i = 0; i < n; i++) {
    auto const &s0 = samples[i], &s1 = samples[i + 1];
    // The corners go along the y2 curve from left to right and back along y1. The white pixel's
    // coordinates make the fill a plain colour.
    dl->PrimQuadUV(ImVec2(s0[0], s0[2]), ImVec2(s1[0], s1[2]), ImVec2(s1[0], s1[1]), ImVec2(s0[0], s0[1]), uv, uv, uv, uv, colour);
  }
}

void drawText(float x, float y, ImU32 colour, char const *text, float alignX, float alignY)
{
  ImVec2 at(x, y);
  // The text is measured just when it is aligned horizontally: with alignX 1, a 40-pixel text at x
  // 100 starts at 60. With alignX 0 the vertical shift counts a single line, even for text of
  // several lines.
  if (alignX != 0) {
    ImVec2 sz = ImGui::CalcTextSize(text);
    at.x -= alignX * sz.x;
    at.y -= alignY * sz.y;
  }
  else if (alignY != 0) at.y -= alignY * ImGui::GetTextLineHeight();
  ImGui::GetWindowDrawList()->AddText(at, colour, text);
}

bool drawWinopIcon(float &x, float y, ImU32 colour, char const *glyph)
{
  float fs = ImGui::GetFontSize();
  ImGui::GetWindowDrawList()->AddText(ImVec2(x, y), colour, glyph);
  // Tested before x moves on. At font size 16 the hit area spans x - 2 to x + 16 and the next
  // icon's begins at x + 18, so neighbours do not overlap.
  bool clicked = ImGui::IsMouseHoveringRect(ImVec2(x - 2, y), ImVec2(x + fs, y + ImGui::GetTextLineHeight())) &&
    ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  x += 1.25f * fs;
  return clicked;
}

std::shared_ptr<RgbaImage> readGlfwImagePng(std::string const &path)
{
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    SyncLogger() << "Warning: no " << path;
    return nullptr;
  }
  auto img = std::make_shared<RgbaImage>();
  // The result is kept so that the file is closed on failure too; a partly read picture is
  // dropped.
  bool ok = readPngRgba(path, f, img->width, img->height, img->pixels);
  fclose(f);
  return ok ? img : nullptr;
}

std::ostream &operator<<(std::ostream &os, ImVec2 const &v) { return os << "ImVec2(" << v.x << "," << v.y << ")"; }

std::ostream &operator<<(std::ostream &os, ImRect const &r)
{
  return os << "ImRect(" << r.Min.x << "," << r.Min.y << " to " << r.Max.x << "," << r.Max.y << ")";
}
