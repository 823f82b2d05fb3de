// The vertex stage of the pul shaders: position through the camera, uv passed on.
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
