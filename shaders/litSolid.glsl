// Lit solids placed by the model matrix (binding 1). Vertices pncl.
#include "common.glsl"

#include "model.glsl"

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
  vec4 w = modelU.model * vec4(pos, 1.0);
  // A tube written as its centre line (a cable) carries its thickness in extra.x: each vertex moves
  // out by half of it along its normal, taken perpendicular to the placed centre line.
  if (modelU.extra.x != 0.0) {
    vec3 out_ = transpose(inverse(mat3(modelU.model))) * norm;
    float len = length(out_);
    if (len > 0.0) w.xyz += out_ * (0.5 * modelU.extra.x / len);
  }
  gl_Position = globals.proj * globals.view * w;
  vCol = col;
  vNorm = mat3(modelU.model) * norm;
  vPos = w.xyz;
}
#endif

#ifdef FRAGMENT_STAGE
layout(location = 0) in vec4 vCol;
layout(location = 1) in vec3 vNorm;
layout(location = 2) in vec3 vPos;
layout(location = 0) out vec4 outColor;
void frg_main() { outColor = vec4(shade(vCol.rgb, vNorm, vPos, 20.0), vCol.a); }
#endif
