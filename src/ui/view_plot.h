#pragma once
// Plots of drawing values: the range of a series fitted into the box from -2 to 2 on each axis, and
// the line, band and scatter plots with their markers, labels, axes and regression line.
#include <optional>
#include <string>
#include <vector>

#include "render/g8_math.h"
#include "ui/view_draw_trace.h"

// The ranges of a plot's axes and the centre and scale that map each onto [-2, 2].
struct RangeSpec {
  vec2 xRange{0, 0}, yRange{0, 0}, zRange{0, 0};
  float xCenter = 0, xScale = 0;
  float yCenter = 0, yScale = 0; // in the log space for yMode 2
  float zCenter = 0, zScale = 0;
  int yMode = 0; // 0 plain, 1 cube root, 2 natural logarithm

  // "min_range_x/y/z", "log_y", "cbrt_y".
  void setOptionsPre(DrawTraceCmd const &cmd);
  // Widens the ranges over the points.
  void accumPts(std::vector<DrawTracePlotPt> const &pts);
  // "range_x/y/z".
  void setOptionsPost(DrawTraceCmd const &cmd);
  // Centres and scales from the ranges.
  void finalize();
  // A data point in the plot box, before the command's transform.
  vec3 normalize(vec3 const &p) const;
  // A data point through the box and the command's transform.
  vec3 map(DrawTraceCmd const &cmd, vec3 const &p) const;
};

// The least-squares line y = a x + b through the points; nothing for fewer than 2 points or a
// vertical line.
struct LeastSquares {
  double a = 0, b = 0;
};
std::optional<LeastSquares> leastSquares(std::vector<DrawTracePlotPt> const &pts);
// "y = " a "x + " b, the numbers in "%0.3g".
std::string regressionText(LeastSquares const &l);

// The finalised range of one series, and of several series together.
RangeSpec autoRange(std::vector<DrawTracePlotPt> const &pts, DrawTraceCmd const &cmd);
RangeSpec autoRange(std::vector<std::vector<DrawTracePlotPt> const *> const &series, DrawTraceCmd const &cmd);
