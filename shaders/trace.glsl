// Trace strips: the trace block (binding 2), the skin colours (binding 3), the vis info (group 1
// binding 0) and the samples (group 1 binding 1) as storage buffers. The sheet window's trace
// textures define the records; until then the strip is drawn in skin colour 2.
#define SKIN_BINDING 3
#include "common.glsl"

layout(std140, binding = 2) uniform Trace {
  vec4 a;
  vec4 b;
} traceU;

#include "pul_vertex.glsl"

#ifdef FRAGMENT_STAGE
layout(std430, binding = 8) readonly buffer VisInfo { uint visInfo[]; };
layout(std430, binding = 9) readonly buffer Samples { float samples[]; };
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 outColor;
void frg_main() { outColor = skin.colors[2]; }
#endif
