#include "ops/mul_transform.h"

#include <cstring>

#include <Eigen/Core>

#include "runtime/arena.h"
#include "compiler/compiled_sheet.h"
#include "runtime/cpu_state.h"
#include "runtime/draw_op_handle.h"
#include "compiler/sig_table.h"
#include "values/type_layout.h"
#include "runtime/video_frame.h"

DrawOpHandle transformDrawing(Arena &arena, float const *m, DrawOpHandle const &content)
{
  DrawOpTransform *rec = arena.mk<DrawOpTransform>();
  rec->kind = DK_transform;
  memcpy(rec->m, m, sizeof rec->m);
  rec->content = content;
  return DrawOpHandle{rec, nullptr};
}

VideoFrame transformFrame(float const *m, VideoFrame const &f)
{
  return Eigen::Map<Eigen::Matrix4f const>(m) * f;
}

namespace {

// mat4 times a drawing, per active lane, records in the run's arena; empty handles elsewhere.
struct DrawTransformKernel {
  ValSuite r, m, d;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    int n = st.template activeLanes<N>();
    for (int i = 0; i < N; i++) {
      DrawOpHandle h{};
      if (i < n) {
        DrawOpHandle content;
        memcpy(static_cast<void *>(&content), pad.data() + d.ofsFor<N>() + uint32_t(i) * batchStride(d.type), sizeof content);
        h = transformDrawing(*st.arena,
                             reinterpret_cast<float const *>(pad.data() + m.ofsFor<N>() + uint32_t(i) * batchStride(m.type)),
                             content);
      }
      memcpy(pad.data() + r.ofsFor<N>() + uint32_t(i) * batchStride(r.type), static_cast<void const *>(&h), sizeof h);
    }
  }
};

// mat4 times a frame, per active lane; zero bytes elsewhere.
struct FrameTransformKernel {
  ValSuite r, m, f;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    int n = st.template activeLanes<N>();
    for (int i = 0; i < N; i++) {
      uint8_t *out = pad.data() + r.ofsFor<N>() + uint32_t(i) * batchStride(r.type);
      if (i >= n) {
        memset(out, 0, sizeof(VideoFrame));
        continue;
      }
      VideoFrame in;
      memcpy(static_cast<void *>(&in), pad.data() + f.ofsFor<N>() + uint32_t(i) * batchStride(f.type), sizeof in);
      VideoFrame res = transformFrame(
        reinterpret_cast<float const *>(pad.data() + m.ofsFor<N>() + uint32_t(i) * batchStride(m.type)), in);
      memcpy(out, static_cast<void const *>(&res), sizeof res);
    }
  }
};

void foldDraw(CompiledSheet &cs, ValSuite const &r, ValSuite const *args)
{
  DrawOpHandle content;
  memcpy(static_cast<void *>(&content), cs.constPtr(args[1]), sizeof content);
  DrawOpHandle h = transformDrawing(cs.arena, reinterpret_cast<float const *>(cs.constPtr(args[0])), content);
  memcpy(cs.constPtr(r), static_cast<void const *>(&h), sizeof h);
}

void foldFrame(CompiledSheet &cs, ValSuite const &r, ValSuite const *args)
{
  VideoFrame in;
  memcpy(static_cast<void *>(&in), cs.constPtr(args[1]), sizeof in);
  VideoFrame res = transformFrame(reinterpret_cast<float const *>(cs.constPtr(args[0])), in);
  memcpy(cs.constPtr(r), static_cast<void const *>(&res), sizeof res);
}

void emitDraw(CompiledSheet &cs, ValSuite const &r, ValSuite const *args)
{
  cs.evalop(DrawTransformKernel{r, args[0], args[1]});
}

void emitFrame(CompiledSheet &cs, ValSuite const &r, ValSuite const *args)
{
  cs.evalop(FrameTransformKernel{r, args[0], args[1]});
}

// A transform form's two rows: constants folded, then the pad, neither with a gradient.
void addForm(std::vector<SigRow> &rows, TypeTag right, void (*fold)(CompiledSheet &, ValSuite const &, ValSuite const *),
             void (*fwd)(CompiledSheet &, ValSuite const &, ValSuite const *))
{
  SigRow c;
  setSigTypes(c, {typeMat4, right});
  c.scope = ValScope::constant;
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
