// Dials: one quad with uv from -1.1 to 1.1, the gauge the unit circle in uv. The dial block
// (binding 2) gives the mode, the normalised value(s) as angles in radians from the quad's right
// vector towards its up vector, the terrain mark and the hovered flag; skin colours at binding 3.
#define SKIN_BINDING 3
#include "common.glsl"

layout(std140, binding = 2) uniform Dial {
  uint dialMode;
  float markLo;
  float markHi;
  uint hovered;
  float dialValue;
  float dialValue2;
  uint pad0;
  uint pad1;
} dial;

#include "pul_vertex.glsl"

#ifdef FRAGMENT_STAGE
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 outColor;

const float TAU = 6.28318530718;

// True when angle a (any turn) lies on the arc from angle lo to angle hi (lo <= hi, at most a turn).
bool onArc(float a, float lo, float hi)
{
  if (!(hi >= lo)) return false;
  if (hi - lo >= TAU) return true;
  float t = mod(a - lo, TAU);
  return t <= hi - lo;
}

// Distance from p to the segment from the centre to q.
float segDist(vec2 p, vec2 q)
{
  float l2 = dot(q, q);
  if (l2 <= 0.0) return length(p);
  float t = clamp(dot(p, q) / l2, 0.0, 1.0);
  return length(p - t * q);
}

void frg_main()
{
  float r = length(vUv);
  if (r > 1.06) discard;
  float a = atan(vUv.y, vUv.x);
  vec4 c = vec4(0.0);
  // The face, brighter while hovered.
  if (r <= 1.0) {
    c = skin.colors[1];
    if (dial.hovered != 0u) c.rgb = mix(c.rgb, vec3(1.0 - float(skin.lightMode)), 0.25);
  }
  // The terrain mark outside the rim.
  if (r > 0.98 && dial.markLo <= dial.markHi && onArc(a, dial.markLo, dial.markHi)) c = skin.colors[4];
  bool ring = r > 0.74 && r <= 0.98;
  if (dial.dialMode == 0u) {
    float th = clamp(dial.dialValue, -TAU, TAU);
    bool neg = th < 0.0;
    if (ring && (neg ? onArc(a, th, 0.0) : onArc(a, 0.0, th))) c = neg ? skin.colors[3] : skin.colors[2];
    if (r <= 0.98 && segDist(vUv, 0.95 * vec2(cos(th), sin(th))) < 0.035) c = vec4(skin.colors[2].rgb, 1.0);
  }
  else if (dial.dialMode == 1u) {
    vec2 z = vec2(dial.dialValue, dial.dialValue2);
    float n = length(z);
    if (n > 0.9) z *= 0.9 / n;
    if (r <= 0.98 && segDist(vUv, z) < 0.03) c = vec4(skin.colors[2].rgb, 1.0);
    if (length(vUv - z) < 0.1) c = vec4(skin.colors[2].rgb, 1.0);
  }
  else {
    float lo = clamp(min(dial.dialValue, dial.dialValue2), -TAU, TAU);
    float hi = clamp(max(dial.dialValue, dial.dialValue2), -TAU, TAU);
    if (ring && onArc(a, lo, hi)) c = skin.colors[2];
  }
  if (c.a <= 0.0) discard;
  outColor = c;
}
#endif
