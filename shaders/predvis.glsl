// Prediction panels: one quad whose uv is (column, v), v from -1 at the bottom edge to 1 at the top.
// Row i of the R x C matrix (group 1 binding 1, column-major: element (i, j) at j x R + i) owns the
// band of height G = 1.9 / R centred at G (i + 0.5) - 1, and its value w at column u lies at
// G (i + 0.5) - 1 + G (w / range) sparkHalf. The block (binding 1) gives the range, the spark height
// and the shape; the skin block (binding 2) the series colours.
#define SKIN_BINDING 2
#include "common.glsl"

layout(std140, binding = 1) uniform Predvis {
  float limitA; // range
  float limitB; // -range
  float limitAbs;
  float sparkHalf;
  uint nRows;
  uint nCols;
  uint reserved0;
  uint reserved1;
} predvisU;

#include "pul_vertex.glsl"

#ifdef FRAGMENT_STAGE
layout(std430, binding = 9) readonly buffer PredvisData { float data[]; };
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 outColor;

vec4 acc = vec4(0.0);
void over(vec3 rgb, float a)
{
  acc.rgb = rgb * a + acc.rgb * (1.0 - a);
  acc.a = a + acc.a * (1.0 - a);
}

// Element (i, j), 0 past the buffer.
float element(uint i, int j)
{
  uint k = uint(j) * predvisU.nRows + i;
  if (k >= uint(data.length())) return 0.0;
  return data[k];
}

// The height in v of row i's value at column j.
float rowV(uint i, int j, float G)
{
  float w = element(i, j) / predvisU.limitA;
  if (isnan(w) || isinf(w)) w = 0.0;
  return G * (float(i) + 0.5) - 1.0 + G * w * predvisU.sparkHalf;
}

void frg_main()
{
  uint R = predvisU.nRows;
  int C = int(predvisU.nCols);
  if (R == 0u || C <= 0) discard;
  float G = 1.9 / float(R);
  float du = max(fwidth(vUv.x), 1e-6); // columns per pixel
  float dv = max(fwidth(vUv.y), 1e-6); // v per pixel
  float u = clamp(vUv.x, 0.0, float(C - 1));
  if (vUv.x > float(C - 1) + 0.5 * du || vUv.x < -0.5 * du) discard;
  // Only the rows whose band (with room for a full spark) reaches this fragment.
  int first = int(floor((vUv.y + 1.0) / G - 1.0));
  for (int i = max(first, 0); i <= min(first + 2, int(R) - 1); i++) {
    float centre = G * (float(i) + 0.5) - 1.0;
    // The band's centre line, faint.
    float dc = abs(vUv.y - centre) / dv;
    if (dc < 0.5) over(skin.graph[uint(i) % 37u].rgb, 0.12);
    float d;
    if (du > 1.0) {
      // Several columns under one pixel: the band between their least and greatest value.
      int c0 = clamp(int(floor(u - 0.5 * du)), 0, C - 1);
      int c1 = clamp(int(ceil(u + 0.5 * du)), 0, C - 1);
      int step = max(1, (c1 - c0) / 8);
      float lo = 1e30, hi = -1e30;
      for (int c = c0; c <= c1; c += step) {
        float y = rowV(uint(i), c, G);
        lo = min(lo, y);
        hi = max(hi, y);
      }
      d = (vUv.y < lo ? lo - vUv.y : (vUv.y > hi ? vUv.y - hi : 0.0)) / dv;
    } else {
      int c0 = int(floor(u));
      int c1 = min(c0 + 1, C - 1);
      float y0 = rowV(uint(i), c0, G), y1 = rowV(uint(i), c1, G);
      float y = mix(y0, y1, u - float(c0));
      float slope = c1 > c0 ? (y1 - y0) * du / dv : 0.0;
      d = abs(vUv.y - y) / dv / sqrt(1.0 + slope * slope);
    }
    float a = clamp(1.25 - d, 0.0, 1.0);
    if (a > 0.0) over(skin.graph[uint(i) % 37u].rgb, a);
  }
  if (acc.a <= 0.0) discard;
  outColor = vec4(acc.rgb / acc.a, acc.a);
}
#endif
