// Parameter dials: the dial block (binding 2) and the skin colours (binding 3). The block's
// fields are the dial drawing's; until it fills them the face is drawn in skin colour 1.
#define SKIN_BINDING 3
#include "common.glsl"

layout(std140, binding = 2) uniform Dial {
  vec4 a;
  vec4 b;
} dial;

#include "pul_vertex.glsl"

#ifdef FRAGMENT_STAGE
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 outColor;
void frg_main()
{
  // A disk on the unit square of uv.
  float r = length(vUv * 2.0 - 1.0);
  if (r > 1.0) discard;
  outColor = skin.colors[1];
}
#endif
