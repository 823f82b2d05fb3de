// Drawing records of texts, dials and labels, and the graph series colours.
#include <cmath>
#include <string>
#include <vector>

#include "base/graph_colors.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/draw_kernels.h"
#include "ops/draw_ops.h"

namespace {

// Makes the records of texts, dials and labels, and computes the colour of a graph series. The
// record functors fill an arena record from one lane's values, and the emit methods offer them to
// runSigTable as signature rows. graphColor differs: it yields a vec4 value and makes no record,
// going from float index through graphColorIndex to goodGraphColor.
template <typename P>
struct TextOf {
  void *operator()(Arena &arena, P const &pos, float const &size, StrView const &text) const
  {
    auto *r = arena.mk<DrawOpText>();
    setPoint(r->pos, pos);
    r->size = size;
    r->text = text;
    return r;
  }
};

// The dial of the two-argument form: centre (0.5, 0, 0), radius 0.5.
struct DialDefault {
  void *operator()(Arena &arena, float const &value, float const &range) const
  {
    auto *r = arena.mk<DrawOpDial>();
    // Only the first coordinate is written; the centre (0.5, 0, 0) relies on the other two
    // starting at zero in a new record.
    r->center[0] = 0.5f;
    r->radius = 0.5f;
    r->value = value;
    r->range = range;
    return r;
  }
};

// Centre and radius come before value and range, so the leading argument of the four-argument form
// is a position, while in DialDefault it is the value.
template <typename P>
struct DialOf {
  void *operator()(Arena &arena, P const &center, float const &radius, float const &value, float const &range) const
  {
    auto *r = arena.mk<DrawOpDial>();
    setPoint(r->center, center);
    r->radius = radius;
    r->value = value;
    r->range = range;
    return r;
  }
};

struct LabelOf {
  void *operator()(Arena &arena, float const &value, StrView const &text) const
  {
    auto *r = arena.mk<DrawOpLabel>();
    r->value = value;
    r->text = text;
    return r;
  }
};

struct GraphColorF {
  FVec4 operator()(float index) const
  {
    // An index of 2.9 asks for entry 2, and -1 or NaN asks for entry 0.
    Rgba c = goodGraphColor(graphColorIndex(index));
    FVec4 out;
    for (int k = 0; k < 4; k++) out[k] = c[size_t(k)];
    return out;
  }
};

std::vector<SigRow> dialRows()
{
  std::vector<SigRow> rows;
  for (SigRow const &r : drawRows<DialDefault, float, float>({typeF, typeF})) rows.push_back(r);
  rows.push_back(drawPadRow<DialOf<FVec2>, FVec2, float, float, float>({typeVec2, typeF, typeF, typeF}));
  rows.push_back(drawPadRow<DialOf<FVec3>, FVec3, float, float, float>({typeVec3, typeF, typeF, typeF}));
  return rows;
}

} // namespace

uint64_t graphColorIndex(float index)
{
  // The negated comparison also catches NaN, for which every ordering test is false. Written as
  // index <= 0, it would let NaN reach the cast below, where the conversion is undefined.
  if (!(index > 0.0f)) return 0;
  // The literal is 2^64, which a float holds exactly. Infinity ends here too, and the largest
  // float below it, 2^64 - 2^40, still fits the cast.
  if (index >= 18446744073709551616.0f) return UINT64_MAX;
  return uint64_t(index);
}

TypeTag CellTypeAnalyzer::eval_text(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_dial(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_label(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_graphColor(AstNode *) { return typeVec4; }

ValSuite NodeEmitter::emit_text()
{
  static SigRow const rows[] = {
    drawPadRow<TextOf<FVec2>, FVec2, float, StrView>({typeVec2, typeF, typeString}),
    drawPadRow<TextOf<FVec3>, FVec3, float, StrView>({typeVec3, typeF, typeString})};
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_dial()
{
  static std::vector<SigRow> const rows = dialRows();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_label()
{
  static auto const rows = drawRows<LabelOf, float, StrView>({typeF, typeString});
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_graphColor()
{
  // A constant index is folded by the first row. The second works per step and carries no
  // gradient: the colour depends on the index only through its integer part, so it is flat between
  // whole numbers.
  static SigRow const rows[] = {
    constRow<GraphColorF, FVec4, float>({typeF}, typeVec4),
    padRow<LanePolicy::activeZero, GraphColorF, NoGrad, FVec4, float>({typeF}, typeVec4)};
  return runSigTable(*this, rows);
}

std::string AstHelp::help_text(AstNode *) { return "Usage:\n  text(pos ∊ vec2|3, size ∊ F, text ∊ string)"; }
std::string AstHelp::help_dial(AstNode *)
{
  // The default centre and radius are repeated from DialDefault and must be changed together with
  // it.
  return "Usage:\n  dial(value ∊ F, range ∊ F): default center=[0.5, 0, 0], radius=0.5\n"
         "  dial(center ∊ vec2|3, radius ∊ F, value ∊ F, range ∊ F)";
}
std::string AstHelp::help_label(AstNode *) { return "Usage:\n  label(value ∊ F, text ∊ string)"; }
std::string AstHelp::help_graphColor(AstNode *) { return "Usage:\n  graphColor(index ∊ F)"; }
