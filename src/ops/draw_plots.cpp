// Plot records: one point (or one band abscissa, or one list of complex terms) per step and lane.
#include <string>
#include <vector>

#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/draw_kernels.h"

namespace {

// Makes the records of line, scatter and band plots and of epicycles. The point functors are
// templates over the record type, so line and scatter plots share them; this requires both records
// to be constructible from three floats. pointRows gathers their signature rows, while band plots
// and epicycles have tables of their own. Each emit method builds its table on first use and
// passes it to runSigTable. Both epicycles forms end in epicyclesRecord, which gives the record
// its own copy of the terms.
constexpr float defaultEpicycleRange = 0.001f;

// Planar points get z = 0, so x = 2, y = 3 is recorded as (2, 3, 0).
template <typename Rec>
struct PlotXY {
  void *operator()(Arena &arena, float const &x, float const &y) const { return arena.mk<Rec>(x, y, 0.0f); }
};

template <typename Rec>
struct PlotXYZ {
  void *operator()(Arena &arena, float const &x, float const &y, float const &z) const { return arena.mk<Rec>(x, y, z); }
};

// The complex plane is laid on x and y: 1 + 2i becomes (1, 2, 0).
template <typename Rec>
struct PlotCF {
  void *operator()(Arena &arena, CFloat const &p) const { return arena.mk<Rec>(p.real(), p.imag(), 0.0f); }
};

template <typename Rec>
struct PlotV2 {
  void *operator()(Arena &arena, FVec2 const &p) const { return arena.mk<Rec>(p[0], p[1], 0.0f); }
};

template <typename Rec>
struct PlotV3 {
  void *operator()(Arena &arena, FVec3 const &p) const { return arena.mk<Rec>(p[0], p[1], p[2]); }
};

// z is not written here and keeps the value the new record starts with; BandOf4 is the form that
// sets it.
struct BandOf3 {
  void *operator()(Arena &arena, float const &x, float const &y0, float const &y1) const
  {
    auto *r = arena.mk<DrawOpBandPlot>();
    r->x = x;
    r->y0 = y0;
    r->y1 = y1;
    return r;
  }
};

struct BandOf4 {
  void *operator()(Arena &arena, float const &x, float const &y0, float const &y1, float const &z) const
  {
    auto *r = arena.mk<DrawOpBandPlot>();
    r->x = x;
    r->y0 = y0;
    r->y1 = y1;
    r->z = z;
    return r;
  }
};

// The terms are copied into the arena before the record.
void *epicyclesRecord(Arena &arena, CMatLane const &pts, float realRange, float imagRange)
{
  // The second argument is a size in bytes, hence the multiplication, whereas the view built below
  // counts terms.
  auto *copy = static_cast<CFloat *>(arena.alloc(16, size_t(pts.size()) * sizeof(CFloat)));
  // An empty list skips the copy, because memcpy may not be given a null pointer even for zero
  // bytes. The cast to void pointer marks the bytewise write over a class type as intended.
  if (pts.size()) memcpy(static_cast<void *>(copy), pts.p, size_t(pts.size()) * sizeof(CFloat));
  auto *r = arena.mk<DrawOpEpicycles>();
  // The view must refer to the copy and not to pts.p, whose storage may be reused by the next step
  // while the record is still in use.
  r->pts = DrawCvecView{copy, int64_t(pts.size())};
  r->realRange = realRange;
  r->imagRange = imagRange;
  return r;
}

struct EpicyclesDefault {
  void *operator()(Arena &arena, CMatLane const &pts) const
  {
    // One constant serves both ranges, so epicycles(pts) gives the same record as epicycles(pts,
    // 0.001, 0.001).
    return epicyclesRecord(arena, pts, defaultEpicycleRange, defaultEpicycleRange);
  }
};

struct EpicyclesOf {
  void *operator()(Arena &arena, CMatLane const &pts, float const &re, float const &im) const
  {
    return epicyclesRecord(arena, pts, re, im);
  }
};

// The point forms shared by line and scatter plots; line plots add a CF form after the three F forms.
template <typename Rec>
std::vector<SigRow> pointRows(bool withCF)
{
  std::vector<SigRow> rows;
  appendRows(rows, drawRows<PlotXY<Rec>, float, float>({typeF, typeF}));
  rows.push_back(drawPadRow<PlotXYZ<Rec>, float, float, float>({typeF, typeF, typeF}));
  // Only line plots ask for this row. Scatter plots pass false, and their help text accordingly
  // lists no CF point.
  if (withCF) appendRows(rows, drawRows<PlotCF<Rec>, CFloat>({typeCF}));
  appendRows(rows, drawRows<PlotV2<Rec>, FVec2>({typeVec2}));
  appendRows(rows, drawRows<PlotV3<Rec>, FVec3>({typeVec3}));
  return rows;
}

} // namespace

TypeTag CellTypeAnalyzer::eval_linePlot(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_bandPlot(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_scatterPlot(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_epicycles(AstNode *) { return typeDrawOp; }

ValSuite NodeEmitter::emit_linePlot()
{
  static std::vector<SigRow> const rows = pointRows<DrawOpLinePlot>(true);
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_scatterPlot()
{
  static std::vector<SigRow> const rows = pointRows<DrawOpScatterPlot>(false);
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_bandPlot()
{
  // The two forms differ in argument count: a fourth scalar selects BandOf4 and becomes z.
  static SigRow const rows[] = {drawPadRow<BandOf3, float, float, float>({typeF, typeF, typeF}),
                                drawPadRow<BandOf4, float, float, float, float>({typeF, typeF, typeF, typeF})};
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_epicycles()
{
  // The lambda is called at once, so the table is filled a single time, when the static is
  // initialised. The ranges come as a pair: there is a row for none and a row for both, but none
  // for a single range.
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> r;
    appendRows(r, drawRows<EpicyclesDefault, CMatLane>({typeAnyCVec}));
    r.push_back(drawPadRow<EpicyclesOf, CMatLane, float, float>({typeAnyCVec, typeF, typeF}));
    return r;
  }();
  return runSigTable(*this, rows);
}

std::string AstHelp::help_linePlot(AstNode *)
{
  return "Usage:\n  linePlot(x ∊ F, y ∊ F)\n  linePlot(x ∊ F, y ∊ F, z ∊ F)\n  linePlot(pt ∊ CF|vec2|3)";
}
std::string AstHelp::help_bandPlot(AstNode *)
{
  return "Usage:\n  bandPlot(x ∊ F, y0 ∊ F, y1 ∊ F)\n  bandPlot(x ∊ F, y0 ∊ F, y1 ∊ F, z ∊ F)";
}
std::string AstHelp::help_scatterPlot(AstNode *)
{
  return "Usage:\n  scatterPlot(x ∊ F, y ∊ F)\n  scatterPlot(x ∊ F, y ∊ F, z ∊ F)\n  scatterPlot(pt ∊ vec2|3)";
}
std::string AstHelp::help_epicycles(AstNode *)
{
  // The defaults are spelled out in this text, so a change to defaultEpicycleRange has to be
  // repeated here.
  return "Usage:\n  epicycles(pts ∊ cvec3xN, realRange=0.001 ∊ F, imagRange=0.001 ∊ F)";
}
