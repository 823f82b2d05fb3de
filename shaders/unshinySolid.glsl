// Lit solids in world coordinates, without highlights. Vertices pncl.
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
void frg_main() { outColor = vec4(shade(vCol.rgb, vNorm, vPos, 0.0), vCol.a); }
#endif
