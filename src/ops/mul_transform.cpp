/*
 * Applies a mat4 to a drawing or a video frame. A drawing's product is a new record that holds the
 * matrix and the content's handle, while a frame's product is computed at once on the frame value.
 * Each form has a constant row that folds during compilation and a pad row whose emitter queues a
 * kernel to work lane by lane. Both paths go through transformDrawing or transformFrame, so folded
 * and run-time results follow the same arithmetic.
 */
#include "ops/mul_transform.h"

#include <cstring>

#include <Eigen/Core>

#include "runtime/arena.h"
#include "compiler/compile_state.h"
#include "runtime/cpu_state.h"
#include "runtime/draw_op_handle.h"
#include "compiler/sig_table.h"
#include "ops/kernel_shapes.h"
#include "values/type_layout.h"
#include "runtime/video_frame.h"

DrawOpHandle transformDrawing(Arena &arena, float const *m, DrawOpHandle const &content)
{
  DrawOpTransform *rec = arena.mk<DrawOpTransform>();
  rec->kind = DK_transform;
  // The record keeps its own copy of the matrix, so it does not depend on the pad lane or constant
  // that m points into.
  memcpy(rec->m, m, sizeof rec->m);
  rec->content = content;
  return DrawOpHandle{rec, nullptr};
}

VideoFrame transformFrame(float const *m, VideoFrame const &f)
{
  // The map reads m column by column, Eigen's default order, and assumes no 16-byte alignment.
  return Eigen::Map<Eigen::Matrix4f const>(m) * f;
}

namespace {

// mat4 times a drawing, per active lane, records in the run's arena; empty handles elsewhere.
struct DrawTransformKernel {
  ValSuite r, m, d;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    kshape::Lanes const rl = kshape::lanesOf<N>(pad, r), ml = kshape::lanesOf<N>(pad, m), dl = kshape::lanesOf<N>(pad, d);
    kshape::eachActiveLane<N>(rl, st.template activeLanes<N>(), sizeof(DrawOpHandle), [&](int i) {
      DrawOpHandle content;
      // Lanes are raw bytes, so the handle is copied into a local object and the result copied
      // back, instead of using the lane as an object through a cast pointer.
      memcpy(static_cast<void *>(&content), dl.lane(i), sizeof content);
      DrawOpHandle h = transformDrawing(*st.arena, ml.lane(i), content);
      memcpy(rl.lane(i), static_cast<void const *>(&h), sizeof h);
    });
  }
};

// mat4 times a frame, per active lane; zero bytes elsewhere.
struct FrameTransformKernel {
  ValSuite r, m, f;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    kshape::Lanes const rl = kshape::lanesOf<N>(pad, r), ml = kshape::lanesOf<N>(pad, m), fl = kshape::lanesOf<N>(pad, f);
    kshape::eachActiveLane<N>(rl, st.template activeLanes<N>(), sizeof(VideoFrame), [&](int i) {
      VideoFrame in;
      memcpy(static_cast<void *>(&in), fl.lane(i), sizeof in);
      VideoFrame res = transformFrame(ml.lane(i), in);
      memcpy(rl.lane(i), static_cast<void const *>(&res), sizeof res);
    });
  }
};

// The new record goes into the compiled output's arena rather than a run's, because the constant
// handle pointing to it belongs to that output.
void foldDraw(CompileState &st, ValSuite const &r, ValSuite const *args)
{
  DrawOpHandle content;
  memcpy(static_cast<void *>(&content), st.constPtr(args[1]), sizeof content);
  DrawOpHandle h = transformDrawing(st.out.arena, reinterpret_cast<float const *>(st.constPtr(args[0])), content);
  memcpy(st.constPtr(r), static_cast<void const *>(&h), sizeof h);
}

void foldFrame(CompileState &st, ValSuite const &r, ValSuite const *args)
{
  VideoFrame in;
  memcpy(static_cast<void *>(&in), st.constPtr(args[1]), sizeof in);
  VideoFrame res = transformFrame(reinterpret_cast<float const *>(st.constPtr(args[0])), in);
  memcpy(st.constPtr(r), static_cast<void const *>(&res), sizeof res);
}

void emitDraw(CompileState &st, ValSuite const &r, ValSuite const *args)
{
  st.evalop(DrawTransformKernel{r, args[0], args[1]});
}

void emitFrame(CompileState &st, ValSuite const &r, ValSuite const *args)
{
  st.evalop(FrameTransformKernel{r, args[0], args[1]});
}

// A transform form's two rows: constants folded, then the pad, neither with a gradient.
void addForm(std::vector<SigRow> &rows, TypeTag right, void (*fold)(CompileState &, ValSuite const &, ValSuite const *),
             void (*fwd)(CompileState &, ValSuite const &, ValSuite const *))
{
  // The constant row is pushed first so that folding is tried before a kernel is emitted.
  SigRow c;
  setSigTypes(c, {typeMat4, right});
  c.scope = ValScope::constant;
  // A transform keeps the kind of value, so the right operand's type is also the result type.
  c.result = right;
  c.fold = fold;
  rows.push_back(c);
  SigRow p;
  setSigTypes(p, {typeMat4, right});
  p.scope = ValScope::pad;
  p.result = right;
  p.fwd = fwd;
  rows.push_back(p);
}

} // namespace

void appendTransformRows(std::vector<SigRow> &rows)
{
  addForm(rows, typeDrawOp, foldDraw, emitDraw);
  addForm(rows, typeVideoFrame, foldFrame, emitFrame);
}
