/*
 * Joins two drawing handles into one and turns a handle into text. The stream operator reads the
 * kind code at the start of the record, casts to the layout for that kind and writes its fields,
 * with helpers for points, matrices and search dimensions. Nested drawings are not followed: a
 * union or transform shows just whether its children exist. A printer registered during static
 * initialization leads DrawOp values to the same operator. The sheet, when given, supplies
 * parameter names.
 */
#include "runtime/draw_op_handle.h"

#include <algorithm>
#include <new>
#include <ostream>

#include <Eigen/Core>

#include "base/text.h"
#include "geom/mat_print.h"
#include "runtime/arena.h"
#include "runtime/value_print.h"

// When one side has no record, the other handle comes back as it is, options included, and the
// empty side's options are dropped; with both empty the result is b. Otherwise the new record
// holds copies of both handles, so each side keeps its own options while the union's are null.
DrawOpHandle op_union(Arena *arena, DrawOpHandle a, DrawOpHandle b)
{
  if (!a.op) return b;
  if (!b.op) return a;
  auto *u = arena->mk<DrawOpUnion>(DK_union, a, b);
  return DrawOpHandle{u, nullptr};
}

namespace {

// p must point at three readable floats; they are copied into a dynamic matrix, the same type the
// 4x4 matrices are printed through.
void printVec3(std::ostream &os, float const *p)
{
  os << Eigen::MatrixXf(Eigen::Map<Eigen::Vector3f const>(p));
}

// Matrix-map form: precision 3; nothing for no columns, "[a, b]" for one, "[[..], [..]]" for several.
void printMat(std::ostream &os, DrawMatView const &m)
{
  if (m.cols <= 0) return;
  // Null data counts as zero rows, so no element is read: one column then prints "[]" and two
  // print "[[], []]".
  int64_t rows = m.data ? std::max<int64_t>(m.rows, 0) : 0;
  // The precision stays set on the stream after the return, so numbers written later are shortened
  // too.
  os.precision(3);
  auto column = [&](int64_t c) {
    os << "[";
    // Column c starts at c * rows: with 2 rows, 2 columns and data 1 2 3 4, column 1 reads indices
    // 2 and 3, and the whole prints "[[1, 2], [3, 4]]".
    for (int64_t r = 0; r < rows; r++) os << (r ? ", " : "") << m.data[c * rows + r];
    os << "]";
  };
  if (m.cols == 1) {
    column(0);
    return;
  }
  os << "[";
  for (int64_t c = 0; c < m.cols; c++) {
    if (c) os << ", ";
    column(c);
  }
  os << "]";
}

// Without a sheet the name becomes "?": a range of 0.5 prints "dim(?+-0.5)".
void printDim(std::ostream &os, SheetNames const *sheet, PolicySearchDim const &d)
{
  os << "dim(" << (sheet ? sheet->getParamDesc(unsigned(d.param)) : std::string("?")) << "+-" << d.range << ")";
}

// Shows presence only, which keeps the output short however deep drawings nest.
char const *has(DrawOpHandle const &h)
{
  return h.op ? "1" : "0";
}

// value must point at a DrawOpHandle; the tag is ignored because the registration below ties this
// function to one kind.
void printDrawOp(std::ostream &os, SheetNames const *sheet, TypeTag, void const *value)
{
  os << withSheet(*static_cast<DrawOpHandle const *>(value), sheet);
}

// Initializing this constant makes the registration call; the comma expression just gives it a
// value to hold.
[[maybe_unused]] bool const registered = (setKindPrinter(TK_DrawOp, printDrawOp), true);

} // namespace

std::ostream &operator<<(std::ostream &os, WithSheet<DrawOpHandle> const &h)
{
  void const *op = h.it.op;
  if (!op) return os << "null";
  // This code alone decides which struct the record is read through, so a kind that disagrees with
  // the real layout would make the casts below read wrong fields.
  switch (*static_cast<int32_t const *>(op)) {
    case DK_union: {
      auto const *r = static_cast<DrawOpUnion const *>(op);
      return os << has(r->a) << " | " << has(r->b);
    }
    case DK_transform: {
      auto const *r = static_cast<DrawOpTransform const *>(op);
      os << Eigen::MatrixXf(Eigen::Map<Eigen::Matrix4f const>(r->m));
      return os << " * (" << has(r->content) << ")";
    }
    case DK_colorize: {
      auto const *r = static_cast<DrawOpColorize const *>(op);
      os << Eigen::MatrixXf(Eigen::Map<Eigen::Matrix4f const>(r->m));
      return os << " * (" << has(r->content) << ")";
    }
    case DK_sweep: {
      auto const *r = static_cast<DrawOpSweep const *>(op);
      return os << "sweep(" << r->range << ", " << has(r->content) << ")";
    }
    case DK_line: {
      auto const *r = static_cast<DrawOpLine const *>(op);
      os << "line(";
      printVec3(os, r->p0);
      os << ", ";
      printVec3(os, r->p1);
      return os << ")";
    }
    case DK_lines: {
      os << "line(";
      printMat(os, static_cast<DrawOpLines const *>(op)->pts);
      return os << ")";
    }
    case DK_spline: {
      os << "spline(";
      printMat(os, static_cast<DrawOpSpline const *>(op)->controlPoints);
      return os << ")";
    }
    case DK_tube: {
      auto const *r = static_cast<DrawOpTube const *>(op);
      os << "tube(";
      printMat(os, r->pts);
      return os << ")";
    }
    case DK_arrow: {
      auto const *r = static_cast<DrawOpArrow const *>(op);
      os << "arrow(";
      printVec3(os, r->origin);
      os << ", ";
      printVec3(os, r->dir);
      return os << ")";
    }
    case DK_arcArrow: {
      auto const *r = static_cast<DrawOpArcArrow const *>(op);
      os << "arcArrow(";
      printVec3(os, r->center);
      os << ", ";
      // Prints floats 6 to 8 of basis; the first six are left out.
      printVec3(os, r->basis + 6);
      return os << ", " << r->radius << ", " << r->arcFrom << ", " << r->arcTo << ")";
    }
    case DK_rect: {
      auto const *r = static_cast<DrawOpRect const *>(op);
      os << "rect(";
      printVec3(os, r->center);
      os << ", ";
      printVec3(os, r->xdir);
      os << ", ";
      printVec3(os, r->ydir);
      return os << ")";
    }
    case DK_sphere: {
      auto const *r = static_cast<DrawOpSphere const *>(op);
      os << "sphere(";
      printVec3(os, r->center);
      return os << ", " << r->radius << ")";
    }
    case DK_linePlot: {
      auto const *r = static_cast<DrawOpLinePlot const *>(op);
      return os << "linePlot(" << r->x << ", " << r->y << ", " << r->z << ")";
    }
    case DK_scatterPlot: {
      auto const *r = static_cast<DrawOpScatterPlot const *>(op);
      return os << "scatterPlot(" << r->x << ", " << r->y << ", " << r->z << ")";
    }
    case DK_bandPlot: {
      auto const *r = static_cast<DrawOpBandPlot const *>(op);
      return os << "bandPlot(" << r->x << ", " << r->y0 << ", " << r->y1 << ", " << r->z << ")";
    }
    case DK_epicycles: {
      auto const *r = static_cast<DrawOpEpicycles const *>(op);
      os << "epicycles(";
      os.precision(3);
      os << "[";
      // Null data is tested before the count, so such a record prints "[]" whatever n says.
      for (int64_t i = 0; r->pts.data && i < r->pts.n; i++) os << (i ? ", " : "") << r->pts.data[i];
      return os << "], " << r->realRange << ", " << r->imagRange << ")";
    }
    case DK_predvis: {
      auto const *r = static_cast<DrawOpPredvis const *>(op);
      os << "predvis(";
      if (r->hasM) printMat(os, r->m);
      return os << ")";
    }
    case DK_disk: {
      auto const *r = static_cast<DrawOpDisk const *>(op);
      os << "disk(";
      printVec3(os, r->center);
      return os << ", " << r->radius << ")";
    }
    case DK_text: {
      auto const *r = static_cast<DrawOpText const *>(op);
      os << "text(";
      printVec3(os, r->pos);
      return os << ", " << r->size << ", " << cppEscape(r->text.sv()) << ")";
    }
    // The folder is not printed, so equal file names from different folders look the same.
    case DK_solid: return os << "solid(" << cppEscape(static_cast<DrawOpSolid const *>(op)->filename.sv()) << ")";
    case DK_axisArrows: return os << "axisArrows()";
    case DK_dial: {
      auto const *r = static_cast<DrawOpDial const *>(op);
      os << "dial(";
      printVec3(os, r->center);
      return os << ", " << r->radius << ", " << r->value << ", " << r->range << ")";
    }
    case DK_label: {
      auto const *r = static_cast<DrawOpLabel const *>(op);
      return os << "label(" << r->value << ", " << cppEscape(r->text.sv()) << ")";
    }
    case DK_policyTerrain: {
      auto const *r = static_cast<DrawOpPolicyTerrain const *>(op);
      os << "policyTerrain(, ";
      printDim(os, h.sheet, r->xVar);
      os << ", ";
      printDim(os, h.sheet, r->yVar);
      return os << ", " << WithSheet<BoxedRef>{r->rMetric, h.sheet} << ")";
    }
    case DK_particleSearch: {
      auto const *r = static_cast<DrawOpParticleSearch const *>(op);
      return os << "particleSearch(" << r->alg << ", " << WithSheet<BoxedRef>{r->rMetric, h.sheet} << ", "
                << r->params.n << " dims, " << r->tick << ", " << r->metricValue << ")";
    }
    case DK_nomadSearch:
    case DK_backpropSearch: {
      // Both kinds share one layout under two alias names, so a single cast serves them and the
      // stored kind picks the word.
      auto const *r = static_cast<DrawOpNomadSearch const *>(op);
      return os << (r->kind == DK_nomadSearch ? "nomadSearch(" : "backpropSearch(")
                << WithSheet<BoxedRef>{r->rMetric, h.sheet} << ", " << r->params.n << " dims, "
                << r->tick << ", " << r->metricValue << ")";
    }
    // DK_none and DK_mujocoScene are among the kinds that end here.
    default: return os << "?";
  }
}
