// Plain colour per vertex, no lighting. Vertices pcl.
#include "common.glsl"

#ifdef VERTEX_STAGE
layout(location = 0) in vec3 pos;
layout(location = 1) in vec4 col;
layout(location = 2) in float layer;
layout(location = 0) out vec4 vCol;
void vtx_main()
{
  gl_Position = globals.proj * globals.view * vec4(pos, 1.0);
  vCol = col;
}
#endif

#ifdef FRAGMENT_STAGE
layout(location = 0) in vec4 vCol;
layout(location = 0) out vec4 outColor;
void frg_main() { outColor = vCol; }
#endif
