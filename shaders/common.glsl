// Blocks every shader may read: the globals (binding 0) and the skin colours.
layout(std140, binding = 0) uniform Globals {
  mat4 proj;
  mat4 view;
  float depthK0; // -15000
  float depthK1; // 25000
  float depthK2; // 50000
  uint lightMode;
} globals;

#ifdef SKIN_BINDING
layout(std140, binding = SKIN_BINDING) uniform Skin {
  uint lightMode;
  vec4 colors[11];
  vec4 graph[40];
} skin;
#endif

// Diffuse light from the eye with an ambient floor; shininess 0 turns the highlight off.
vec3 shade(vec3 base, vec3 worldNormal, vec3 worldPos, float shininess)
{
  vec3 eye = (inverse(globals.view) * vec4(0, 0, 0, 1)).xyz;
  vec3 n = normalize(worldNormal);
  vec3 toEye = normalize(eye - worldPos);
  float diff = abs(dot(n, toEye));
  vec3 c = base * (0.35 + 0.65 * diff);
  if (shininess > 0.0) c += vec3(0.25) * pow(diff, shininess);
  return min(c, vec3(1.0));
}
