#include "runtime/draw_op_handle.h"

#include <algorithm>
#include <new>
#include <ostream>

#include <Eigen/Core>

#include "base/text.h"
#include "geom/mat_print.h"
#include "runtime/arena.h"
#include "runtime/value_print.h"

DrawOpHandle op_union(Arena *arena, DrawOpHandle a, DrawOpHandle b)
{
  if (!a.op) return b;
  if (!b.op) return a;
  auto *u = new (arena->alloc(16, sizeof(DrawOpUnion))) DrawOpUnion{DK_union, a, b};
  return DrawOpHandle{u, nullptr};
}

namespace {

void printVec3(std::ostream &os, float const *p)
{
  os << Eigen::MatrixXf(Eigen::Map<Eigen::Vector3f const>(p));
}

// Matrix-map form: precision 3; nothing for no columns, "[a, b]" for one, "[[..], [..]]" for several.
void printMat(std::ostream &os, DrawMatView const &m)
{
  if (m.cols <= 0) return;
  int64_t rows = m.data ? std::max<int64_t>(m.rows, 0) : 0;
  os.precision(3);
  auto column = [&](int64_t c) {
    os << "[";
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

void printDim(std::ostream &os, SheetNames const *sheet, PolicySearchDim const &d)
{
  os << "dim(" << (sheet ? sheet->getParamDesc(unsigned(d.param)) : std::string("?")) << "+-" << d.range << ")";
}

char const *has(DrawOpHandle const &h)
{
  return h.op ? "1" : "0";
}

void printDrawOp(std::ostream &os, SheetNames const *sheet, TypeTag, void const *value)
{
  os << withSheet(*static_cast<DrawOpHandle const *>(value), sheet);
}

[[maybe_unused]] bool const registered = (setKindPrinter(TK_DrawOp, printDrawOp), true);

} // namespace

std::ostream &operator<<(std::ostream &os, WithSheet<DrawOpHandle> const &h)
{
  void const *op = h.it.op;
  if (!op) return os << "null";
  switch (*static_cast<int32_t const *>(op)) {
    case DK_union: {
      auto const *r = static_cast<DrawOpUnion const *>(op);
      return os << has(r->a) << " | " << has(r->b);
    }
    case DK_transform:
    case DK_colorize: {
      auto const *r = static_cast<DrawOpTransform const *>(op);
      os << Eigen::MatrixXf(Eigen::Map<Eigen::Matrix4f const>(r->m));
      return os << " * (" << has(r->content) << ")";
    }
    case DK_line: {
      auto const *r = static_cast<DrawOpLine const *>(op);
      os << "line(";
      printVec3(os, r->p0);
      os << ", ";
      printVec3(os, r->p1);
      return os << ")";
    }
    case DK_lines:
    case DK_tube: {
      auto const *r = static_cast<DrawOpLines const *>(op);
      os << (r->kind == DK_lines ? "line(" : "tube(");
      printMat(os, r->pts);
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
                << r->params.count << " dims, " << r->sampleIndex << ", " << r->baseValue << ")";
    }
    case DK_nomadSearch:
    case DK_backpropSearch: {
      auto const *r = static_cast<DrawOpSearchStep const *>(op);
      return os << (r->kind == DK_nomadSearch ? "nomadSearch(" : "backpropSearch(")
                << WithSheet<BoxedRef>{r->rMetric, h.sheet} << ", " << r->params.count << " dims, "
                << r->sampleIndex << ", " << r->baseValue << ")";
    }
    default: return os << "?";
  }
}
