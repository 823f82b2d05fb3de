#pragma once
// The search-state views: particle and NOMAD searches as paths through a star of parameter axes
// ending in score columns, backprop searches as loss and gradient plots; their status texts and
// the "Optimize" and "Set Params" items of the context popup.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "render/g8.h"

struct PolicySearchDim;
struct Sheet;

// Parameter values a view asks to write: applied after the frame by the SetParams action, only
// into the sheet, compiled sheet and parameter values the search started from.
struct ParamWriteRequest {
  std::vector<unsigned> params;
  std::vector<Eigen::MatrixXf> values;
  Sheet const *sheet = nullptr;
  uint64_t paramHash = 0;          // the parameters' hash the search started from
  uint64_t compiledSheetEpoch = 0; // and the compiled sheet's epoch
  std::string what;                // the menu item, for the log
  std::function<void()> after;     // run once written (stop and clear the search)
};

// Writes the values as one undo step (the open step is closed first and after); refuses with a red
// log line, writing nothing, when the sheet changed since the search started or a parameter is gone.
bool applyParamWrite(Sheet &sheet, ParamWriteRequest const &w);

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
