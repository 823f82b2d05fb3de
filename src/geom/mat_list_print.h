#pragma once
// The text of a list of parameter values, for undo descriptions and failed-check lines.
#include <iosfwd>
#include <vector>

#include <Eigen/Core>

// "[", each matrix as the matrix printer writes it, separated by one blank, "]".
std::ostream &operator<<(std::ostream &os, std::vector<Eigen::MatrixXf> const &v);
