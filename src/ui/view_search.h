#pragma once
// The search-state views: particle and NOMAD searches as paths through a star of parameter axes
// ending in score columns, backprop searches as loss and gradient plots; their status texts and
// the "Optimize" and "Set Params" items of the context popup.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "render/g8.h"

struct Sheet;

// The axis of a parameter in the particle and NOMAD views: a direction of length 0.5 in the plane
// and a colour, both fixed by the parameter's description.
struct ParticleSearchAxis {
  vec3 dir{0, 0, 0};
  Color color{1, 1, 1, 1};
};
ParticleSearchAxis getParticleSearchAxis(Sheet const &sheet, int32_t param);
// sign(t) |t|^0.4, element-wise.
Eigen::MatrixXf axis_nonlin(Eigen::MatrixXf const &t);
// The height of a score column: (1.6 - atan(score)) / 2.
float scoreColumnHeight(float score);
// The NOMAD view's status: "Optimizing from" the base value while running, "Optimized from" it
// to the best score once stopped, "Optimize from" it with no best yet; a non-empty message on a
// line of its own.
std::string nomadStatusText(bool running, float base, std::optional<double> best, std::string const &message);
// The backprop view's status: "Optimizing. loss=" the last loss ("?" before the first) and the
// pool size while running, else "Optimize"; a non-empty message on a line of its own.
std::string backpropStatusText(bool running, std::optional<double> lastLoss, size_t pool, std::string const &message);
