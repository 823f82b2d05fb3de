// Policy-terrain surfaces: lit quads (pncl vertices) coloured by height. The surface spans world z
// from -0.75 to 0.75 about its frame's origin for the lowest to the highest metric value; low is
// deep blue, the middle green, high yellow, shaded by the light from the eye and tinted by the
// vertex colour.
#include "common.glsl"

#ifdef VERTEX_STAGE
layout(location = 0) in vec3 pos;
layout(location = 1) in vec3 norm;
layout(location = 2) in vec4 col;
layout(location = 3) in float layer;
layout(location = 0) out vec4 vCol;
layout(location = 1) out vec3 vNorm;
layout(location = 2) out vec3 vPos;
void vtx_main()
{
  gl_Position = globals.proj * globals.view * vec4(pos, 1.0);
  vCol = col;
  vNorm = norm;
  vPos = pos;
}
#endif

#ifdef FRAGMENT_STAGE
layout(location = 0) in vec4 vCol;
layout(location = 1) in vec3 vNorm;
layout(location = 2) in vec3 vPos;
layout(location = 0) out vec4 outColor;

vec3 heat(float t)
{
  vec3 low = vec3(0.05, 0.1, 0.85), mid = vec3(0.1, 0.75, 0.35), high = vec3(0.98, 0.9, 0.1);
  return t < 0.5 ? mix(low, mid, t * 2.0) : mix(mid, high, t * 2.0 - 1.0);
}

void frg_main()
{
  float t = clamp(0.5 + vPos.z / 1.5, 0.0, 1.0);
  outColor = vec4(shade(heat(t) * vCol.rgb, vNorm, vPos, 0.0), vCol.a);
}
#endif
