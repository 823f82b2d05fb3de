// Matrix parameters: the matparam block (binding 1), the skin colours (binding 2) and the data
// (group 1 binding 0). The parameter view defines the records; until then the cells are drawn
// in skin colour 4.
#define SKIN_BINDING 2
#include "common.glsl"

layout(std140, binding = 1) uniform Matparam {
  vec4 a;
  vec4 b;
} matparamU;

#include "pul_vertex.glsl"

#ifdef FRAGMENT_STAGE
layout(std430, binding = 8) readonly buffer MatparamData { float data[]; };
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 outColor;
void frg_main() { outColor = skin.colors[4]; }
#endif
