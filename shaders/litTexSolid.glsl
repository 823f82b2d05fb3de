// Lit, textured solids placed by the model matrix (binding 1); the image texture is group 1's
// binding 0, on unit 8 with the image sampler. Vertices pnul.
#include "common.glsl"

#include "model.glsl"

#ifdef VERTEX_STAGE
layout(location = 0) in vec3 pos;
layout(location = 1) in vec3 norm;
layout(location = 2) in vec2 uv;
layout(location = 3) in float layer;
layout(location = 0) out vec2 vUv;
layout(location = 1) out vec3 vNorm;
layout(location = 2) out vec3 vPos;
void vtx_main()
{
  vec4 w = modelU.model * vec4(pos, 1.0);
  gl_Position = globals.proj * globals.view * w;
  vUv = uv;
  vNorm = mat3(modelU.model) * norm;
  vPos = w.xyz;
}
#endif

#ifdef FRAGMENT_STAGE
layout(binding = 8) uniform sampler2D imageTex;
layout(location = 0) in vec2 vUv;
layout(location = 1) in vec3 vNorm;
layout(location = 2) in vec3 vPos;
layout(location = 0) out vec4 outColor;
void frg_main()
{
  vec4 t = texture(imageTex, vUv);
  outColor = vec4(shade(t.rgb, vNorm, vPos, 20.0), t.a);
}
#endif
