#pragma once
// Float vectors and matrices of the drawing layer (column-major, as the shaders read them).
#include <Eigen/Core>

using vec2 = Eigen::Vector2f;
using vec3 = Eigen::Vector3f;
using vec4 = Eigen::Vector4f;
using mat3 = Eigen::Matrix3f;
using mat4 = Eigen::Matrix4f;
