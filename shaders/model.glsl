// The model block of solids placed by a matrix (binding 1).
layout(std140, binding = 1) uniform Model {
  mat4 model;
  vec4 extra;
} modelU;
