// Text and flat UI shapes: the font atlas (binding 2, with the font sampler) times the colour.
// Vertices pucl; shapes use the atlas's white pixel.
#include "common.glsl"

#ifdef VERTEX_STAGE
layout(location = 0) in vec3 pos;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 col;
layout(location = 3) in float layer;
layout(location = 0) out vec2 vUv;
layout(location = 1) out vec4 vCol;
void vtx_main()
{
  gl_Position = globals.proj * globals.view * vec4(pos, 1.0);
  vUv = uv;
  vCol = col;
}
#endif

#ifdef FRAGMENT_STAGE
layout(binding = 2) uniform sampler2D fontTex;
layout(location = 0) in vec2 vUv;
layout(location = 1) in vec4 vCol;
layout(location = 0) out vec4 outColor;
void frg_main() { outColor = vCol * texture(fontTex, vUv); }
#endif
