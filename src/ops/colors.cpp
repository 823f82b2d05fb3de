/*
 * Turns hexadecimal colour literals into vec4 constants. A literal yields a dark and a light
 * colour; when just one is written, the light one is derived by going through HSL and changing the
 * lightness. The emitter then folds the colour of the scheme in effect into constant memory.
 */
#include "ops/colors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formula/ast_help.h"
#include "compiler/compile_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"

float parseColorComponent(std::string_view s)
{
  // The copy supplies the terminating zero that strtoul needs and a string_view lacks.
  std::string z(s);
  float v = float(std::strtoul(z.c_str(), nullptr, 16)) / 255.0f;
  return v > 1.0f ? 1.0f : v;
}

namespace {

float clamp01(float x)
{
  return std::clamp(x, 0.0f, 1.0f);
}

float channel(float p, float q, float t)
{
  if (t < 0.0f) t += 1.0f;
  if (t > 1.0f) t -= 1.0f;
  if (t < 1.0f / 6.0f) return p + (q - p) * 6.0f * t;
  if (t < 0.5f) return q;
  if (t < 2.0f / 3.0f) return p + (2.0f / 3.0f - t) * (q - p) * 6.0f;
  return p;
}

RGBA components(std::string_view t)
{
  return {parseColorComponent(t.substr(0, 2)), parseColorComponent(t.substr(2, 2)),
          parseColorComponent(t.substr(4, 2)), parseColorComponent(t.substr(6, 2))};
}

} // namespace

HSLA rgb2hsl(RGBA c)
{
  float r = clamp01(c[0]), g = clamp01(c[1]), b = clamp01(c[2]), a = clamp01(c[3]);
  float mx = std::max({r, g, b});
  float mn = std::min({r, g, b});
  float l = (mx + mn) * 0.5f;
  // Greys leave here, so d and both saturation divisors below are above zero.
  if (mx == mn) return {0.0f, 0.0f, l, a};
  float d = mx - mn;
  float s = l > 0.5f ? d / (2.0f - mx - mn) : d / (mx + mn);
  float h;
  // Hue in sixths of the circle, by the largest channel; the 6 keeps it from going negative. For
  // (1, 0, 0.5) it is -0.5 + 6 = 5.5, stored as about 0.917.
  if (mx == r) h = (g - b) / d + (g < b ? 6.0f : 0.0f);
  else if (mx == g) h = (b - r) / d + 2.0f;
  else h = (r - g) / d + 4.0f;
  return {h / 6.0f, s, l, a};
}

RGBA hsl2rgb(HSLA c)
{
  float h = clamp01(c[0]), s = clamp01(c[1]), l = clamp01(c[2]), a = clamp01(c[3]);
  if (s == 0.0f) return {l, l, l, a};
  float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
  float p = 2.0f * l - q;
  return {channel(p, q, h + 0.3333f), channel(p, q, h), channel(p, q, h - 0.3333f), a};
}

RGBA lightFromDark(RGBA dark)
{
  HSLA hsl = rgb2hsl(dark);
  // Black (L = 0) becomes a mid grey of 0.5 and white (L = 1) a dark grey of 0.25; hue, saturation
  // and alpha stay.
  hsl[2] = clamp01(std::fma(-0.25f, hsl[2], 0.5f));
  return hsl2rgb(hsl);
}

std::optional<ColorLiteral> parseColorLiteral(std::string_view t)
{
  if (t.empty() || t[0] != '#') return std::nullopt;
  if (t.size() == 7) {
    RGBA dark = {parseColorComponent(t.substr(1, 2)), parseColorComponent(t.substr(3, 2)),
                 parseColorComponent(t.substr(5, 2)), 1.0f};
    return ColorLiteral{dark, lightFromDark(dark)};
  }
  if (t.size() == 9) {
    RGBA dark = components(t.substr(1, 8));
    return ColorLiteral{dark, lightFromDark(dark)};
  }
  if (t.size() == 18 && t[9] == '_') return ColorLiteral{components(t.substr(1, 8)), components(t.substr(10, 8))};
  return std::nullopt;
}

std::string AstHelp::help_color(AstNode *)
{
  return "Usage:\n  #RRGGBBAA -- color as a vec4\n  #RRGGBB -- default a=FF\n  #RRGGBBAA_RRGGBBAA -- dark mode color "
         "and light mode color";
}

TypeTag CellTypeAnalyzer::eval_color(AstNode *)
{
  return typeVec4;
}

ValSuite NodeEmitter::emit_color()
{
  auto lit = parseColorLiteral(node->data.s ? std::string_view(node->data.s) : std::string_view());
  if (!lit) return setError("Invalid color");
  ValSuite r = allocResult(typeVec4, ValScope::constant);
  // The scheme is read while compiling, so the emitted constant keeps this choice.
  RGBA const &c = ColorPair::uiLight.load() ? lit->light : lit->dark;
  std::memcpy(st.constPtr(r), c.data(), sizeof c);
  return r;
}
