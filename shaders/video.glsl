// Video frames: the image texture (group 1 binding 0, unit 8) on a quad. Vertices pul.
#include "common.glsl"

#include "pul_vertex.glsl"

#ifdef FRAGMENT_STAGE
layout(binding = 8) uniform sampler2D imageTex;
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 outColor;
void frg_main() { outColor = texture(imageTex, vUv); }
#endif
