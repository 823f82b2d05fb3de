/*
 * Places a cell's text as glyphs in sheet coordinates and finds the byte whose character lies
 * nearest to a point. One pass over the decoded characters moves a pen and records it for each
 * byte before the character is drawn; the block's size is then taken from the glyphs. Byte
 * positions are kept relative to the cell, so the search adds the cell's position back before
 * comparing.
 */
#include "ui/layout_text.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "base/color_pair.h"
#include "base/text.h"
#include "render/font_char.h"

namespace {

// The marker before the name of an API cell: ">" for inputs, "<" for outputs.
ColorPair const apiMarkerCol{{1, 0.53333336f, 0.53333336f, 1}, {0.61666667f, 0, 0, 1}};

ImFontGlyph const *glyphOf(ImFont const *font, uint32_t cp)
{
  if (cp == 0) return nullptr;
  return font->FindGlyphNoFallback(ImWchar(fontChar(cp)));
}

} // namespace

CellTextLayout layoutCellText(CellTextInput const &in)
{
  CellTextLayout out;
  vec3 const P = in.pos;
  float const fs = in.fontSize;
  size_t const n = in.text.size();
  out.charPositions.assign(n + 1, vec3(0, 0, 0));
  out.errorPos = P + vec3(0, -fs, 0);
  // Also guards the division below. charPositions already holds its n + 1 zero entries, so it can
  // be indexed even without a font.
  if (!in.font || !(in.font->FontSize > 0)) return out;
  float const unit = fs / in.font->FontSize;

  vec3 pen(P.x(), P.y() - 0.02f, P.z());
  vec3 lineStart(P.x() + 0.3f, P.y() - 0.02f, P.z());
  bool errorPlaced = in.errorAt < 0;
  auto chars = vbParseUtf8(in.text);
  // The last record stands for the end of the text.
  for (size_t k = 0; k + 1 < chars.size(); k++) {
    auto [cp, off] = chars[k];
    size_t nextOff = size_t(chars[k + 1].second);
    // A newline's byte gets the pen from before the line break, so it belongs to the end of the
    // line it closes.
    for (size_t b = size_t(off); b < nextOff && b < n; b++) out.charPositions[b] = pen - P;
    if (cp == '\n') {
      lineStart.y() -= 1.35f * fs;
      pen = lineStart;
    }
    if (!errorPlaced && int64_t(off) == in.errorAt) {
      out.errorPos = pen + vec3(0, -1.3f * fs, 0);
      errorPlaced = true;
    }
    if (in.apiDirection != 0 && uint32_t(off) == in.nameBegin && in.nameBegin < in.nameEnd) {
      uint32_t marker = in.apiDirection == 1 || in.apiDirection == 3 ? '>' : in.apiDirection == 2 ? '<' : 0;
      if (ImFontGlyph const *g = glyphOf(in.font, marker))
        out.glyphs.push_back({pen - vec3(0.7f * fs, 0, 0), g, apiMarkerCol.cur()});
    }
    if (cp == 0 || cp == '\n') continue;
    ImFontGlyph const *g = glyphOf(in.font, cp);
    if (!g) continue;
    bool bracket = cp == '(' || cp == ')';
    if (bracket) pen.x() += 0.07f * fs;
    std::array<float, 4> colour{1, 1, 1, 1};
    if (in.colours && size_t(off) < in.colours->size()) colour = (*in.colours)[size_t(off)];
    out.glyphs.push_back({pen, g, colour});
    pen.x() += g->AdvanceX * unit;
    if (bracket) pen.x() += 0.07f * fs;
  }
  out.charPositions[n] = pen - P;

  for (auto const &g : out.glyphs) {
    out.width = std::max(out.width, g.pos.x() - P.x() + fs);
    // The pen starts 0.02 below pos, so one line at size 0.202 is 1.35 * 0.202 + 0.02, about 0.293
    // high.
    out.height = std::max(out.height, 1.35f * fs + (P.y() - g.pos.y()));
  }
  return out;
}

uint32_t nearestCharIndex(std::vector<vec3> const &charPositions, vec3 const &pos, float fontSize, vec3 const &point,
  uint32_t current)
{
  float bestDx = 5, bestDy = fontSize;
  uint32_t best = current;
  for (size_t i = 0; i < charPositions.size(); i++) {
    vec3 const &c = charPositions[i];
    float dx = std::abs(c.x() + pos.x() - point.x());
    float dy = std::abs(c.y() + pos.y() - 0.5f * fontSize - point.y());
    if (dx < bestDx && dy < bestDy) {
      best = uint32_t(i);
      bestDx = dx;
      // The slack of a quarter font size lets a later character at about the same height win on x.
      // As dx must shrink strictly, the bytes of a multi-byte character resolve to its first.
      bestDy = dy + 0.25f * fontSize;
    }
  }
  return best;
}
