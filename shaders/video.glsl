// Video frames: the image texture (group 1 binding 0, unit 8) on a quad. Vertices pul.
#include "common.glsl"

#ifdef VERTEX_STAGE
layout(location = 0) in vec3 pos;
layout(location = 1) in vec2 uv;
layout(location = 2) in float layer;
layout(location = 0) out vec2 vUv;
void vtx_main()
{
  gl_Position = globals.proj * globals.view * vec4(pos, 1.0);
  vUv = uv;
}
#endif

#ifdef FRAGMENT_STAGE
layout(binding = 8) uniform sampler2D imageTex;
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 outColor;
void frg_main() { outColor = texture(imageTex, vUv); }
#endif
