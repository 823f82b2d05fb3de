// Dials: the uniforms, the one quad and the value text.
#include "ui/dial_view.h"

#include <cmath>

#include "base/repr.h"
#include "runtime/cell_vals.h"
#include "search/policy_terrain.h"
#include "ui/draw_trace.h"
#include "ui/view_helpers.h"

namespace {

ColorPair const dialBelowCol{{1.0f, 0.6392157f, 0.18431373f, 1}, {0.7039216f, 0.3925717f, 0.0f, 1}};
ColorPair const dialAboveCol{{0.24705882f, 0.9529412f, 1.0f, 1}, {0.0f, 0.6452206f, 0.6882353f, 1}};
ColorPair const dialTickCol{{0.53333336f, 0.53333336f, 0.53333336f, 1}, {0.36666667f, 0.36666667f, 0.36666667f, 1}};

Color col(ColorPair const &c)
{
  auto const &a = c.cur();
  return Color(a[0], a[1], a[2], a[3]);
}

// Maps a value to the dial's scale, with 0 as the neutral point. Linear dials give 1 at value =
// range. Exponential ones give 0 at value = range and 1 at range times e squared, and need value /
// range above zero for the logarithm.
float normalised(float value, float range, DistType dist)
{
  return dist == exponential ? 0.5f * std::log(value / range) : value / range;
}

// The quad of the dial with its uniforms in force; false (reported) when the shader's setup is not pul.
bool dialQuad(G8DrawList &dl, vec3 const &P, vec3 const &U, vec3 const &V, DialUniforms const &u)
{
  // The shader's setup is checked before anything is drawn; on false the callers leave out the
  // value text too.
  G8ShaderSetup &setup = dl.getSetup(&dialShader);
  if (setup.vertexType != G8VT_pul) {
    dl.badShader(&dialShader, "drawDialStd (pul)", {G8VT_pul});
    return false;
  }
  // Held in a local until the function returns, so the uniforms are still in force when the quad
  // is added.
  auto block = dl.withDialUniforms(u, &dialShader);
  // The quad reaches 10% past the dial on each side. Each corner's coordinates equal its factors
  // of U and V, so the shader sees (1, 0) at P + U whatever the dial's size.
  dl.addQuad(P - 1.1f * U - 1.1f * V, vec2(-1.1f, -1.1f), P + 1.1f * U - 1.1f * V, vec2(1.1f, -1.1f), P - 1.1f * U + 1.1f * V,
    vec2(-1.1f, 1.1f), P + 1.1f * U + 1.1f * V, vec2(1.1f, 1.1f), 0.1f, &dialShader);
  return true;
}

void dialText(G8DrawList &dl, vec3 const &P, vec3 const &V, float a, std::string const &text, Color const &c)
{
  ImFont const *font = drawTraceFont();
  if (!font) return;
  // Both text axes come from V alone: right is V turned a quarter clockwise in the xy plane. For V
  // = (0, 1, 0) they are (a, 0, 0) and (0, -a, 0), so the text scales and turns with the dial.
  vec3 right(a * V.y(), -a * V.x(), 0), down = -a * V;
  dl.addText(P, right, down, vec3(0, 0, 1), text, c, font, 0.5f, 0.5f, 0, &glowingTextShader);
}

} // namespace

DialUniforms dialUniformsReal(float value, float range, DistType dist, bool hovered, PolicyTerrainMap const *map)
{
  DialUniforms u;
  u.dialMode = 0;
  u.dialValue = normalised(value, range, dist);
  u.hovered = hovered ? 1 : 0;
  // The marks show the span the terrain map covers along its x variable, in dial units. On a
  // linear dial with xBase 3, range 2 and an x range of 0.5 they lie at 1 and 2. Without a map or
  // a valid x variable they keep their defaults.
  if (map && dimValid(map->spec.xVar)) {
    float m = map->xBase / range;
    if (dist == exponential) m = std::log(m);
    u.markLo = m - map->spec.xVar.range;
    u.markHi = m + map->spec.xVar.range;
  }
  return u;
}

DialUniforms dialUniformsComplex(std::complex<float> value, float range, bool hovered)
{
  DialUniforms u;
  u.dialMode = 1;
  u.dialValue = value.real() / range;
  u.dialValue2 = value.imag() / range;
  u.hovered = hovered ? 1 : 0;
  return u;
}

// Both ends are scaled linearly; intervals have no exponential form here.
DialUniforms dialUniformsInterval(float lo, float hi, float range, bool hovered)
{
  DialUniforms u;
  u.dialMode = 2;
  u.dialValue = lo / range;
  u.dialValue2 = hi / range;
  u.hovered = hovered ? 1 : 0;
  return u;
}

// Splits at the dial's neutral point, where normalised gives 0: the range itself for exponential
// dials, zero for linear ones. For a positive range the text colour therefore changes where the
// angle changes sign.
bool dialValueBelow(float value, float range, DistType dist) { return value < (dist == exponential ? range : 0.0f); }

// The angle is the normalised value taken as radians, from U towards V: 0 points along U and a
// linear value equal to its range about 57 degrees on. drawDialLabel relies on this to place its
// tick.
float dialAngle(float value, float range, DistType dist) { return normalised(value, range, dist); }

void drawDialStd(G8DrawList &dl, vec3 const &P, vec3 const &U, vec3 const &V, mat4 const &, float value, float range,
  DistType dist, bool hovered, PolicyTerrainMap const *map)
{
  if (!dialQuad(dl, P, U, V, dialUniformsReal(value, range, dist, hovered, map))) return;
  dialText(dl, P, V, 0.65f, repr_0_3g(value), col(dialValueBelow(value, range, dist) ? dialBelowCol : dialAboveCol));
}

void drawDialStd(G8DrawList &dl, vec3 const &P, vec3 const &U, vec3 const &V, mat4 const &, std::complex<float> value,
  float range, DistType, bool hovered)
{
  if (!dialQuad(dl, P, U, V, dialUniformsComplex(value, range, hovered))) return;
  // Two numbers share the dial here, hence a smaller text than the 0.65 of a single value.
  dialText(dl, P, V, 0.45f, fmtVal(value), col(dialAboveCol));
}

void drawDialInterval(G8DrawList &dl, vec3 const &P, vec3 const &U, vec3 const &V, mat4 const &, vec2 const &interval,
  float range, bool hovered)
{
  if (!dialQuad(dl, P, U, V, dialUniformsInterval(interval.x(), interval.y(), range, hovered))) return;
  dialText(dl, P, V, 0.45f, fmtVal(interval.x()) + " " + fmtVal(interval.y()), col(dialAboveCol));
}

// Adds only a tick just inside the rim and the label beyond it, at the value's angle; the dial
// itself is drawn separately. The label's axes are fixed, so unlike the value text it does not
// scale with U and V. Without a font the tick is still drawn.
void drawDialLabel(G8DrawList &dl, vec3 const &P, vec3 const &U, vec3 const &V, mat4 const &, float value, float range,
  DistType dist, std::string_view label)
{
  float th = dialAngle(value, range, dist);
  vec3 d = std::cos(th) * U + std::sin(th) * V;
  Color grey = col(dialTickCol);
  dl.addLine(P + 0.85f * d, grey, P + 0.95f * d, grey, 0, &rawColorShader);
  ImFont const *font = drawTraceFont();
  if (!font) return;
  dl.addText(P + 1.2f * d, vec3(0.12f, 0, 0), vec3(0, -0.12f, 0), vec3(0, 0, 1), label, col(fgPlainCol), font, 0.5f, 0.5f, 0,
    &glowingTextShader);
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpDial const *op)
{
  vec3 c(op->center[0], op->center[1], op->center[2]);
  // Dials drawn by a trace are linear, never hovered and without a terrain map, so they show no
  // marks.
  drawDialStd(dl, cmd.X(c), cmd.R(vec3(op->radius, 0, 0)), cmd.R(vec3(0, op->radius, 0)), *cmd.xform, op->value, op->range,
    linear, false, nullptr);
}
