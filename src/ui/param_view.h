#pragma once
// Parameter cells and knobs: the arithmetic of the parameter commands, the wheel edit and the knob
// turns, the range limits, the row of dials above a cell and the knob bindings. The SheetUi
// commands built on these live in param_view.cpp.
#include <cstdint>
#include <functional>
#include <vector>

#include <Eigen/Core>

#include "formula/formula_doc.h"
#include "render/g8.h"
#include "ui/pick_item.h"
#include "values/type_tag.h"

// Parameter ranges stay within these: a range grown or shrunk by the keys stops here, so that it
// stays finite and its literal reads back.
inline constexpr float maxParamRange = 1e6f;
inline constexpr float minParamRange = 1e-6f;

// The range after one step up (x 1.9, then up to 1, 2 or 5 times a power of ten) or down (/ 1.9,
// then down), within [minParamRange, maxParamRange]; a range that is not a positive finite number
// becomes 1.
float paramRangeUp(float range);
float paramRangeDown(float range);
// Every element to step times the integer nearest to element / step (halves away from zero),
// step = range / steps; unchanged for a step that is not a positive finite number.
Eigen::MatrixXf quantizeParamValue(Eigen::MatrixXf const &value, float range, float steps);
// The value after a Shift+wheel turn (H horizontal, V vertical) over the parameter's dial.
Eigen::MatrixXf paramWheelValue(Eigen::MatrixXf const &value, TypeTag type, ParamInterp interp, DistType dist, float range,
  float H, float V);
// An F parameter's value after a knob turn of `detents`: moved by 2% of the range per detent, and
// 0 where it would cross zero.
float paramKnobValue(float value, float range, int32_t detents);
// A rows x cols Glorot-uniform value: sqrt(6 range / (rows + cols)) u, u from the low 23 bits of
// `rnd` as the mantissa of a float in [2, 4), minus 3.
Eigen::MatrixXf initParamValue(int64_t rows, int64_t cols, float range, std::function<int()> const &rnd);
// Where the dials of a cell stand: from x = pos.x + r, each at least at its literal's x and 0.72
// after the previous one; packed 0.72 apart from the left edge when the row would reach 5 units.
std::vector<vec3> paramDialRow(vec3 const &pos, float r, std::vector<float> const &anchorX);
// Binds the first free knob to the parameter, or frees the knob bound to it; nothing when all are taken.
void toggleParamAttachment(std::vector<PickItem> &knobs, uint32_t param);
// The outline of the rectangle a (lower left), b (lower right), c (upper left), d (upper right).
void addFrame(G8DrawList &list, vec3 const &a, vec3 const &b, vec3 const &c, vec3 const &d, Color const &col,
  G8ShaderGeneric const *shader, float width, float layer);
