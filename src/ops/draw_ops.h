#pragma once
// Helpers of the drawing operations that tests and other families use.
#include <cstdint>
#include <string>

// The palette entry number of a graphColor index: truncated toward zero; negative or NaN gives 0,
// 2^64 and above give 2^64 - 1.
uint64_t graphColorIndex(float index);

#include <complex>
#include <span>

#include <Eigen/Core>

#include "ops/complex_elem.h"

// The texts of repr, one per value type (F with "%.7g", the others by the stream printers).
std::string reprValue(float x);
std::string reprValue(Cf z);
std::string reprValue(Eigen::Vector2f const &v);
std::string reprValue(Eigen::Vector3f const &v);
std::string reprValue(Eigen::Vector4f const &v);
std::string reprValue(Eigen::Matrix2f const &m);
std::string reprValue(Eigen::Matrix3f const &m);
std::string reprValue(Eigen::Matrix4f const &m);
std::string reprValue(Eigen::MatrixXf const &m);
std::string reprValue(Eigen::MatrixXcf const &m);

struct SigRow;
// The rows of repr over every value type but the string (a string is its own text).
std::span<SigRow const> reprSigRows();
