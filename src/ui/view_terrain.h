#pragma once
// The policy terrain view: a map of a metric over two parameters as a lit surface with a grid in a
// cell's 3D view, a picked point written back as the parameters, and the small and enlarged curves
// (squiggles) of one-parameter maps beside the parameter dials.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/LU>

#include "render/g8.h"

struct CellVals;
struct PolicySearchDim;
struct PolicyTerrainMap;
struct Sheet;

// A grid of points: the map's values in rows 1..rows-2 and columns 1..cols-2, inside a ring of copies.
struct ParamSurface {
  int rows = 0, cols = 0;
  std::vector<vec3> pts;
  vec3 &at(int r, int c) { return pts[size_t(r) * size_t(cols) + size_t(c)]; }
  vec3 const &at(int r, int c) const { return pts[size_t(r) * size_t(cols) + size_t(c)]; }
};

// How a grid value becomes a height: by its distance from centre in units of spread (at least 0.01).
struct SurfaceHeight {
  float centre = 0, spread = 1;
};
// The surface of grid (rows along ys, columns along xs) placed by transform: point (i, j) is
// transform * (2 softclamp(u_j + offset.x), 2 softclamp(u_i + offset.y), 0.75 softclamp((v - centre) /
// max(spread, 0.01)), 1); empty when the grid's shape disagrees with the lists.
ParamSurface mkParamSurface(Eigen::MatrixXf const &grid, mat4 const &transform, std::vector<std::pair<float, Eigen::MatrixXf>> const &xs,
  std::vector<std::pair<float, Eigen::MatrixXf>> const &ys, vec2 offset, SurfaceHeight height);
// The surface of the map's first metric; none (with a reason) when the map names a parameter the
// sheet no longer has, lacks a dimension or its grid does not match its resolution.
std::optional<ParamSurface> mkParamSurface(Sheet const &sheet, PolicyTerrainMap const &map, mat4 const &transform,
  std::string *why = nullptr);
// The lit quads, the grid lines, and the nearest hit of the pick ray with the quads.
void drawParamSurface(G8DrawList &dl, ParamSurface const &s, Color const &col);
void drawParamGrid(G8DrawList &dl, ParamSurface const &s, Color const &col);
std::optional<vec3> hitTestParamSurface(G8DrawList const &dl, ParamSurface const &s);
// a x b normalised; unchanged when its squared length is not above 0.
vec3 crossnorm(vec3 const &a, vec3 const &b);
// Cube root, element-wise.
float emphSmall(float x);
Eigen::VectorXf emphSmall(Eigen::VectorXf const &x);

// The small and the enlarged curve of a one-parameter map at P (frames only without a map);
// `vals` holds the metrics' normalisers (the enlarged curve uses each entry's spread without one).
// Returns why the map's curve could not be drawn (a parameter gone, positions out of step), or
// nothing.
std::string drawSquiggle(G8DrawList &dl, Sheet const &sheet, vec3 const &P, PolicyTerrainMap *map, bool done, CellVals const *vals);
std::string drawBlownupSquiggle(G8DrawList &dl, Sheet const &sheet, vec3 const &P, PolicyTerrainMap *map, bool done,
  CellVals const *vals);

// The sheet window's context popup "pickItem" opened again for a view's items, its text echoed with
// `echo` (echoPickMenuPart); call ImGui::EndPopup when true.
bool beginPickItem(bool echo);
// True when the parameter exists in the sheet (a live parameter with a cell).
bool paramAlive(Sheet const &sheet, PolicySearchDim const &d);
// The float at ref in vals, when the reference lies inside them (else reported and none).
std::optional<float> cellValF(CellVals const *vals, struct BoxedRef const &ref);
