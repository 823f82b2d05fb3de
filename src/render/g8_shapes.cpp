/*
 * Turns flat primitives (triangles, quads, circles, rings, video rectangles and text) into
 * vertices and indices for a chosen shader. The builders that write geometry fetch the shader's
 * setup, stop if its vertex layout is not accepted, open an index writer, emit vertices through a
 * lambda and finish with addCmd on that writer. The counts passed before writing equal what the
 * lambda emits, so the two must change together. Text takes the same path: measure sizes the
 * block, addText aligns it, addTextAdvance walks the characters and addGlyph emits a quad for each
 * visible one.
 */
#include <cmath>

#include <Eigen/Geometry>
#include <imgui.h>

#include "base/text.h"
#include "render/font_char.h"
#include "render/g8_write.h"
#include "render/gpu_setup.h"

namespace {

#define LIT_TYPES {G8VT_pncl, G8VT_pnucl, G8VT_pucl, G8VT_pcl}
#define QUAD_TYPES {G8VT_pcl, G8VT_pncl, G8VT_pucl, G8VT_pnucl}

// The winding decides the side: (0,0,0), (1,0,0), (0,1,0) face +z, and swapping the last two turns
// the normal to -z.
vec3 faceNormal(vec3 const &p0, vec3 const &p1, vec3 const &p2) { return g8UnitOrSame((p1 - p0).cross(p2 - p0)); }

// Width and height of the text in font pixels.
std::pair<float, float> measure(std::string_view text, ImFont const *font)
{
  // Height starts at one line, so empty text still measures one line tall. With a font size of 13
  // and advances of 7, "ab", a newline and "c" measure 14 by 26: the widest line counts, and the
  // newline adds a line.
  float w = 0, line = 0, h = font->FontSize;
  for (auto [cp, off] : vbParseUtf8(text)) {
    if (off >= int32_t(text.size())) break;
    if (cp == 0 || cp == 13) continue;
    if (cp == 10) {
      line = 0;
      h += font->FontSize;
      continue;
    }
    // The lookup must stay the same as in addTextAdvance, or alignment and masks would no longer
    // fit the glyphs drawn.
    if (auto const *g = font->FindGlyph(ImWchar(fontChar(cp)))) line += g->AdvanceX;
    w = std::max(w, line);
  }
  return {w, h};
}

} // namespace

void G8DrawList::addTriangle(vec3 const &p0, vec3 const &n0, Color const &c0, vec3 const &p1, vec3 const &n1, Color const &c1,
  vec3 const &p2, vec3 const &n2, Color const &c2, float l, G8ShaderGeneric const *shader)
{
  auto &setup = getSetup(shader);
  if (!checkType(setup, "addTriangle (pnc)", LIT_TYPES)) return;
  // One NaN corner drops the whole triangle before the index writer is opened, so no partial shape
  // is queued.
  if (g8HasNan(p0) || g8HasNan(p1) || g8HasNan(p2)) return;
  G8IdxBlaster ix(setup, 3);
  g8WriteVertices(setup, 3, [&](auto &put, uint32_t n) {
    put(G8VtxFields{p0, n0, {0, 0}, c0, l});
    put(G8VtxFields{p1, n1, {0, 0}, c1, l});
    put(G8VtxFields{p2, n2, {0, 0}, c2, l});
    ix.tri(n, n + 1, n + 2);
  });
  addCmd(ix);
}

void G8DrawList::addTriangle(vec3 const &p0, Color const &c0, vec3 const &p1, Color const &c1, vec3 const &p2, Color const &c2, float l,
  G8ShaderGeneric const *shader)
{
  vec3 n = faceNormal(p0, p1, p2);
  addTriangle(p0, n, c0, p1, n, c1, p2, n, c2, l, shader);
}

// Corners run row by row, not round the edge: p3 lies diagonally opposite p0, as in (0,0), (1,0),
// (0,1), (1,1). Corners given in perimeter order would fold the quad over itself.
void G8DrawList::addQuad(vec3 const &p0, vec3 const &n0, Color const &c0, vec3 const &p1, vec3 const &n1, Color const &c1,
  vec3 const &p2, vec3 const &n2, Color const &c2, vec3 const &p3, vec3 const &n3, Color const &c3, float l,
  G8ShaderGeneric const *shader)
{
  auto &setup = getSetup(shader);
  if (!checkType(setup, "addQuad (pnc)", QUAD_TYPES)) return;
  if (g8HasNan(p0) || g8HasNan(p1) || g8HasNan(p2) || g8HasNan(p3)) return;
  // Shaders that sample the font atlas (the text shader) read its white pixel.
  vec2 const white = g8WhiteUv();
  G8IdxBlaster ix(setup, 6);
  g8WriteVertices(setup, 4, [&](auto &put, uint32_t n) {
    put(G8VtxFields{p0, n0, white, c0, l});
    put(G8VtxFields{p1, n1, white, c1, l});
    put(G8VtxFields{p2, n2, white, c2, l});
    put(G8VtxFields{p3, n3, white, c3, l});
    ix.quad(n, n + 1, n + 2, n + 3);
  });
  addCmd(ix);
}

void G8DrawList::addQuad(vec3 const &p0, Color const &c0, vec3 const &p1, Color const &c1, vec3 const &p2, Color const &c2,
  vec3 const &p3, Color const &c3, float l, G8ShaderGeneric const *shader)
{
  // Only the first three corners set the normal, so a bent quad is lit as if p3 lay in their
  // plane.
  vec3 n = faceNormal(p0, p1, p2);
  addQuad(p0, n, c0, p1, n, c1, p2, n, c2, p3, n, c3, l, shader);
}

void G8DrawList::addQuad(vec3 const &p0, vec2 const &uv0, Color const &c0, vec3 const &p1, vec2 const &uv1, Color const &c1,
  vec3 const &p2, vec2 const &uv2, Color const &c2, vec3 const &p3, vec2 const &uv3, Color const &c3, float l,
  G8ShaderGeneric const *shader)
{
  auto &setup = getSetup(shader);
  if (!checkType(setup, "addQuad (pucl)", {G8VT_pucl})) return;
  if (g8HasNan(p0) || g8HasNan(p1) || g8HasNan(p2) || g8HasNan(p3)) return;
  G8IdxBlaster ix(setup, 6);
  g8WriteVertices(setup, 4, [&](auto &put, uint32_t n) {
    put(G8VtxFields{p0, {0, 0, 1}, uv0, c0, l});
    put(G8VtxFields{p1, {0, 0, 1}, uv1, c1, l});
    put(G8VtxFields{p2, {0, 0, 1}, uv2, c2, l});
    put(G8VtxFields{p3, {0, 0, 1}, uv3, c3, l});
    ix.quad(n, n + 1, n + 2, n + 3);
  });
  addCmd(ix);
}

void G8DrawList::addQuad(vec3 const &p0, vec2 const &uv0, vec3 const &p1, vec2 const &uv1, vec3 const &p2, vec2 const &uv2,
  vec3 const &p3, vec2 const &uv3, float l, G8ShaderGeneric const *shader)
{
  auto &setup = getSetup(shader);
  if (!checkType(setup, "addQuad (pul)", {G8VT_pul})) return;
  if (g8HasNan(p0) || g8HasNan(p1) || g8HasNan(p2) || g8HasNan(p3)) return;
  G8IdxBlaster ix(setup, 6);
  g8WriteVertices(setup, 4, [&](auto &put, uint32_t n) {
    put(G8VtxFields{p0, {0, 0, 1}, uv0, {1, 1, 1, 1}, l});
    put(G8VtxFields{p1, {0, 0, 1}, uv1, {1, 1, 1, 1}, l});
    put(G8VtxFields{p2, {0, 0, 1}, uv2, {1, 1, 1, 1}, l});
    put(G8VtxFields{p3, {0, 0, 1}, uv3, {1, 1, 1, 1}, l});
    ix.quad(n, n + 1, n + 2, n + 3);
  });
  addCmd(ix);
}

// The half axes a and b span the disc, so unequal lengths give an ellipse; their cross product
// sets the normal, and swapping them turns the disc over.
void G8DrawList::addCircle(vec3 const &centre, vec3 const &a, vec3 const &b, Color const &col, float l, G8ShaderGeneric const *shader)
{
  auto &setup = getSetup(shader);
  if (!checkType(setup, "addCircle", {G8VT_pncl, G8VT_pnucl, G8VT_pucl})) return;
  if (g8HasNan(centre) || g8HasNan(a) || g8HasNan(b)) return;
  vec3 n = g8UnitOrSame(a.cross(b));
  vec2 const white = g8WhiteUv();
  G8IdxBlaster ix(setup, 48);
  g8WriteVertices(setup, 18, [&](auto &put, uint32_t c) {
    put(G8VtxFields{centre, n, white, col, l});
    // The rim has 17 points, the last repeating the first at a full turn, so the fan closes
    // without wrapping an index: the final triangle is c, c + 16, c + 17. With the centre that
    // makes 18 vertices, and 16 triangles make 48 indices.
    for (int i = 0; i <= 16; i++) {
      float th = float(i) * float(M_PI) / 8;
      put(G8VtxFields{centre + std::cos(th) * a + std::sin(th) * b, n, white, col, l});
    }
    for (uint32_t i = 0; i < 16; i++) ix.tri(c, c + 1 + i, c + 2 + i);
  });
  addCmd(ix);
}

void G8DrawList::addAnnulus(vec3 const &centre, vec3 const &a, vec3 const &b, float r1, float r2, float th0, float th1, Color const &col,
  float l, G8ShaderGeneric const *shader)
{
  auto &setup = getSetup(shader);
  if (!checkType(setup, "addAnnulus", {G8VT_pncl})) return;
  if (g8HasNan(centre) || g8HasNan(a) || g8HasNan(b)) return;
  vec3 n = g8UnitOrSame(a.cross(b));
  // Sixteen segments per half turn, rounded up: a quarter turn gives 8 segments, 18 vertices and
  // 48 indices. The absolute value lets th1 lie below th0, in which case the arc is walked
  // backwards.
  float span = std::abs(th1 - th0) * 16 / float(M_PI);
  // A NaN or infinite angle would make the segment count meaningless: draw nothing.
  if (!std::isfinite(span)) return;
  // Equal angles would give zero segments and a division by zero below, so at least one is kept.
  int s = std::max(1, int(std::ceil(span)));
  G8IdxBlaster ix(setup, size_t(6 * s));
  g8WriteVertices(setup, size_t(2 * (s + 1)), [&](auto &put, uint32_t base) {
    for (int i = 0; i <= s; i++) {
      float th = th0 + float(i) * (th1 - th0) / float(s);
      vec3 dir = std::cos(th) * a + std::sin(th) * b;
      put(G8VtxFields{centre + r2 * dir, n, {0, 0}, col, l});
      put(G8VtxFields{centre + r1 * dir, n, {0, 0}, col, l});
      // Each step writes one pair, the r2 rim and then the r1 rim, and neighbouring quads share a
      // pair. The quad names the pair of the next step before it is written, so the last pair must
      // not start one.
      if (i < s) {
        uint32_t K = base + uint32_t(2 * i);
        ix.quad(K, K + 1, K + 2, K + 3);
      }
    }
  });
  addCmd(ix);
}

// Maps the square from -1 to 1 through m, with uv (0, 0) at the corner (-1, 1). A null texture
// draws nothing.
void G8DrawList::addVideo(mat4 const &m, GlTexture texture, float l, G8ShaderGeneric const *shader)
{
  if (!texture) return;
  auto &setup = getSetup(shader);
  if (!checkType(setup, "addVideo", {G8VT_pul})) return;
  // The guard has to stay a named variable: it must live until addCmd so that the command is
  // queued while the texture is selected.
  auto g = withImgTex(texture, shader);
  // The fourth component is dropped without a division, so m must be affine; a projective matrix
  // would misplace the corners.
  auto at = [&m](float x, float y) { return vec3((m * Eigen::Vector4f(x, y, 0, 1)).head<3>()); };
  G8IdxBlaster ix(setup, 6);
  g8WriteVertices(setup, 4, [&](auto &put, uint32_t n) {
    put(G8VtxFields{at(-1, 1), {0, 0, 1}, {0, 0}, {1, 1, 1, 1}, l});
    put(G8VtxFields{at(1, 1), {0, 0, 1}, {1, 0}, {1, 1, 1, 1}, l});
    put(G8VtxFields{at(-1, -1), {0, 0, 1}, {0, 1}, {1, 1, 1, 1}, l});
    put(G8VtxFields{at(1, -1), {0, 0, 1}, {1, 1}, {1, 1, 1, 1}, l});
    ix.quad(n, n + 1, n + 2, n + 3);
  });
  addCmd(ix);
}

// Here right and down are the steps for one font pixel, not for a whole font size, and g must not
// be null. With right (0.1, 0, 0), X0 1, X1 7 and AdvanceX 8, the quad spans 0.1 to 0.7 from the
// pen, and the pen moves by 0.8.
void G8DrawList::addGlyph(vec3 &pen, vec3 const &right, vec3 const &down, vec3 const &, Color const &col, ImFontGlyph const *g,
  float l, G8ShaderGeneric const *shader)
{
  auto &setup = getSetup(shader);
  if (!checkType(setup, "addGlyph", {G8VT_pul, G8VT_pucl})) return;
  if (g->Visible) {
    G8IdxBlaster ix(setup, 6);
    g8WriteVertices(setup, 4, [&](auto &put, uint32_t n) {
      put(G8VtxFields{pen + right * g->X0 + down * g->Y0, {0, 0, 1}, {g->U0, g->V0}, col, l});
      put(G8VtxFields{pen + right * g->X1 + down * g->Y0, {0, 0, 1}, {g->U1, g->V0}, col, l});
      put(G8VtxFields{pen + right * g->X0 + down * g->Y1, {0, 0, 1}, {g->U0, g->V1}, col, l});
      put(G8VtxFields{pen + right * g->X1 + down * g->Y1, {0, 0, 1}, {g->U1, g->V1}, col, l});
      ix.quad(n, n + 1, n + 2, n + 3);
    });
    addCmd(ix);
  }
  // An invisible glyph such as a space emits no quad but still moves the pen.
  pen += right * g->AdvanceX;
}

// The vectors right and down span one font size, hence the division: with right (2, 0, 0), a font
// size of 20 and a text 50 pixels wide, the first result is (5, 0, 0).
std::pair<vec3, vec3> G8DrawList::sizeText(vec3 const &right, vec3 const &down, std::string_view text, ImFont const *font) const
{
  auto [w, h] = measure(text, font);
  return {right / font->FontSize * w, down / font->FontSize * h};
}

// Moves the pen back by a fraction of the measured block: 0 leaves it at the start, 0.5 centres
// the text on it and 1 puts the end there.
void G8DrawList::alignText(vec3 &pen, vec3 const &right, vec3 const &down, std::string_view text, ImFont const *font, float ax,
  float ay) const
{
  auto [w, h] = measure(text, font);
  pen -= right / font->FontSize * w * ax + down / font->FontSize * h * ay;
}

// Leaves the pen behind the last glyph, so a further call continues the same line, though a
// newline in that call returns to where that call began.
void G8DrawList::addTextAdvance(vec3 &pen, vec3 const &right, vec3 const &down, vec3 const &fourth, std::string_view text,
  Color const &col, ImFont const *font, float l, G8ShaderGeneric const *shader)
{
  vec3 r = right / font->FontSize, d = down / font->FontSize;
  vec3 lineStart = pen;
  for (auto [cp, off] : vbParseUtf8(text)) {
    if (off >= int32_t(text.size())) break;
    if (cp == 0 || cp == 13) continue;
    if (cp == 10) {
      pen = lineStart + down;
      lineStart = pen;
      continue;
    }
    if (auto const *g = font->FindGlyph(ImWchar(fontChar(cp)))) addGlyph(pen, r, d, fourth, col, g, l, shader);
  }
}

void G8DrawList::addText(vec3 const &pos, vec3 const &right, vec3 const &down, vec3 const &fourth, std::string_view text, Color const &col,
  ImFont const *font, float ax, float ay, float l, G8ShaderGeneric const *shader)
{
  vec3 start = pos;
  // Measuring walks the whole text, so it is skipped when neither alignment nor a mask needs it.
  // Alignment shifts the block as a whole: shorter lines still start at its left edge.
  if (ax != 0 || ay != 0 || autoMaskText) {
    auto [w, h] = measure(text, font);
    start -= right / font->FontSize * w * ax + down / font->FontSize * h * ay;
    if (autoMaskText) {
      vec3 W = right / font->FontSize * w, H = down / font->FontSize * h;
      Color mask = ColorPair::uiLight ? Color(1, 1, 1, 0.53333336f) : Color(0, 0, 0, 0.53333336f);
      // The lowered draw order covers the mask quad alone; the guard ends with this block, so the
      // glyphs added below keep the order that was in force.
      auto g = withDrawOrder(-0.1f);
      addQuad(start, mask, start + W, mask, start + H, mask, start + W + H, mask, 0, &maskShader);
    }
  }
  addTextAdvance(start, right, down, fourth, text, col, font, l, shader);
}

void G8DrawList::addLoading(vec3 const &pos, float size, float l, G8ShaderGeneric const *shader)
{
  Color col = ColorPair::uiLight ? Color(0.75f, 0, 0, 0.8f) : Color(1, 0, 0, 0.8f);
  // Font slot 3 may be empty, and measuring needs a font, so ImGui's current one steps in.
  ImFont const *font = uiFonts[3] ? uiFonts[3] : ImGui::GetFont();
  addText(pos, vec3(size, 0, 0), vec3(0, -size, 0), vec3(0, 0, 0), "Loading", col, font, 0.5f, 0.5f, l, shader);
}
