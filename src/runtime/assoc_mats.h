#pragma once
// Option look-ups that give fixed-size vectors and matrices.
#include <memory>
#include <optional>
#include <string_view>

#include <Eigen/Core>

#include "runtime/assoc.h"

// The vec2 option, or nothing.
std::optional<Eigen::Vector2f> assoc_vec2(Assoc const *list, std::string_view key);
// The vec4 option, or nothing.
std::optional<Eigen::Vector4f> assoc_vec4(Assoc const *list, std::string_view key);
// A vec4 option as red, green, blue and alpha, or nothing.
std::optional<Eigen::Vector4f> assoc_rgba(Assoc const *list, std::string_view key);
// The mat4 option, or nothing.
std::optional<Eigen::Matrix4f> assoc_mat4(Assoc const *list, std::string_view key);
// The mat4 option of a shared list, or nothing.
std::optional<Eigen::Matrix4f> assoc_mat4(std::shared_ptr<AssocValue> list, std::string_view key);
