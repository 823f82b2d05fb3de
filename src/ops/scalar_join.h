#pragma once
// Scalar programs: a cell's scalar expression of references, reads of time and of a scalar one step
// back, and + - * in one record. The record holds the steps in the order their own records would have
// been appended and runs them in a switch loop; every step writes its result into the pad as its record
// would (the gradient lists and kept pads read those values), with the same float operation on the same
// operands, so values are those of the records one by one, bit for bit. A program starts at a scalar
// + - or * (taking in the reference or the pair of references appended just before it) or at a read,
// and grows while the records that follow it are such steps. Anything else appended after it, a cell
// compiled on the way among them, ends it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compiler/compile_state.h"
#include "ops/arith_elem.h"
#include "ops/clock_kernels.h"
#include "ops/index_kernels.h"
#include "ops/product_elems.h"
#include "ops/shape_scalar.h"

namespace kshape {

// The scalar F forward of Op.
template <class Op>
using ScalarFwd = BinFwd<Op, float, float, float, Shape::scalar, 0>;

// The most steps one program holds; a longer expression continues in a new program.
inline constexpr size_t maxProgSteps = 16;

// One step at width W: that width's offsets only.
struct ProgStep {
  ProgOp op;
  TypeTag t;
  uint32_t r, a, b;
  // The referenced cell (reference, one step back); its offset in the values and its type.
  uint32_t cell, ofs;
  TypeTag srcType;
};

// The scalar + - * of a step: Op over every lane of the batch, as ScalarBinAt computes it.
template <class Op, int W>
[[gnu::always_inline]] inline void progLanes(uint8_t *p, ProgStep const &x)
{
  float const *a = reinterpret_cast<float const *>(p + x.a);
  float const *b = reinterpret_cast<float const *>(p + x.b);
  float *r = reinterpret_cast<float *>(p + x.r);
  for (int i = 0; i < W; i++) r[i] = Op::f(a[i], b[i]);
}

// The steps that are not plain arithmetic, out of line where they are not the common case.
template <int W>
[[gnu::noinline]] void progRefSlow(CpuState &st, Pad &pad, ProgStep const &x)
{
  RefAt<4, W>{BoxedRef(x.srcType, x.cell, x.ofs), x.r, 4, 4, x.a, false}(st, pad, BatchDef<W>{});
}
template <int W>
[[gnu::noinline]] void progPrevSlow(CpuState &st, Pad &pad, ProgStep const &x)
{
  ValSuite res;
  res.type = x.t;
  res.scope = ValScope::pad;
  res.ofs[W == 1 ? 0 : W == 4 ? 1 : 2] = x.r;
  IndexCellPrevKernel<4>{res, BoxedRef(x.srcType, x.cell, x.ofs)}(st, pad, BatchDef<W>{});
}

// Where a step of the uniform form reads an operand: the pad, the lanes' times, lane 0's previous or
// current values.
enum ProgBase : uint8_t { baseOfPad, baseOfTime, baseOfPrev, baseOfCur };

// A step of the uniform form: x and y read from their bases, each written back into the pad at `ca`
// and `cb` (a reference's or a read's own result, else the operand's own place), and the result of
// `op` (0 +, 1 -, 2 *, 3 x itself) written at r. Every step does the same work, whatever it computes:
// the only branch is the loop's.
struct ProgFast {
  uint8_t op, ka, kb, unused;
  uint32_t a, b, ca, cb, r;
};

// The record of a program of at most C steps at width W. When every reference reads a value stored
// earlier in the list held by every lane (or, at width 1, lane 0's current values), and every read of
// one step back finds room in lane 0's previous values, the uniform form runs: the references and
// reads taken into the operations reading them. Otherwise the steps run one by one as their own
// records would.
template <size_t C, int W>
struct alignas(8) ProgAt {
  uint32_t n = 0, nFast = 0;
  // The ends of the furthest slots read: stored values (against directBytes), current values
  // (curBytes) and previous values (prevBytes); 0 for none.
  uint32_t refEnd = 0, curEnd = 0, prevEnd = 0;
  // False when the uniform form cannot run at this width.
  bool fastOk = false;
  std::array<ProgFast, C> f{};
  std::array<ProgStep, C> s{};

  void operator()(CpuState &st, Pad &pad, BatchDef<W> b) const
  {
    if (fastOk && refEnd <= st.directBytes && curEnd <= st.curBytes && prevEnd <= st.prevBytes) uniform(st, pad);
    else stepwise(st, pad, b);
  }

  [[gnu::always_inline]] void uniform(CpuState &st, Pad &pad) const
  {
    uint8_t *p = pad.data();
    uint8_t const *base[4] = {p, reinterpret_cast<uint8_t const *>(st.time), prevEnd ? st.prev[0]->data() : nullptr,
                              curEnd ? st.cur[0]->data() : nullptr};
    for (uint32_t k = 0; k < nFast; k++) {
      ProgFast const &x = f[k];
      float a[W], bv[W], v[4][W];
      std::memcpy(a, base[x.ka] + x.a, sizeof a);
      std::memcpy(bv, base[x.kb] + x.b, sizeof bv);
      std::memcpy(p + x.ca, a, sizeof a);
      std::memcpy(p + x.cb, bv, sizeof bv);
      for (int i = 0; i < W; i++) {
        v[0][i] = arith::AddElem::f(a[i], bv[i]);
        v[1][i] = arith::SubElem::f(a[i], bv[i]);
        v[2][i] = prod::ScalarProd::f(a[i], bv[i]);
        v[3][i] = a[i];
      }
      std::memcpy(p + x.r, v[x.op], sizeof a);
    }
  }

  void stepwise(CpuState &st, Pad &pad, BatchDef<W>) const
  {
    uint8_t *p = pad.data();
    for (uint32_t k = 0; k < n; k++) {
      ProgStep const &x = s[k];
      switch (x.op) {
        case ProgOp::add: progLanes<arith::AddElem, W>(p, x); break;
        case ProgOp::sub: progLanes<arith::SubElem, W>(p, x); break;
        case ProgOp::mul: progLanes<prod::ScalarProd, W>(p, x); break;
        case ProgOp::ref:
          // A value stored earlier in the list, every lane of the batch holding it (RefAt's first case).
          if (x.a != notStored && uint64_t(x.ofs) + 4 <= st.directBytes) std::memcpy(p + x.r, p + x.a, 4 * W);
          else progRefSlow<W>(st, pad, x);
          break;
        case ProgOp::prev:
          if constexpr (W == 1) {
            if (st.prevBytes && uint64_t(x.ofs) + 4 <= st.prevBytes) {
              std::memcpy(p + x.r, st.prev[0]->data() + x.ofs, 4);
              break;
            }
          }
          progPrevSlow<W>(st, pad, x);
          break;
        case ProgOp::time:
          // Every lane of the batch, as the time read writes it.
          for (int i = 0; i < W; i++) std::memcpy(p + x.r + 4 * uint32_t(i), &st.time[i], 4);
          break;
      }
    }
  }

  // Fills the uniform form from the steps s[0 .. n): each reference or read is taken into the first
  // operation reading its result (which writes it into its own result too); one that no operation of
  // the program reads becomes a copy of its own.
  void makeUniform()
  {
    struct Leaf {
      uint8_t k;
      uint32_t ofs, r;
      bool taken;
    };
    std::array<Leaf, C> leaves{};
    uint32_t nl = 0;
    fastOk = true;
    nFast = 0;
    auto end = [](uint32_t &e, uint32_t ofs) { e = std::max(e, ofs + 4); };
    for (uint32_t k = 0; k < n; k++) {
      ProgStep const &x = s[k];
      switch (x.op) {
        case ProgOp::ref:
          if (x.a != notStored) {
            leaves[nl++] = {baseOfPad, x.a, x.r, false};
            end(refEnd, x.ofs);
          }
          else {
            leaves[nl++] = {baseOfCur, x.ofs, x.r, false};
            end(curEnd, x.ofs);
            if (W > 1) fastOk = false;
          }
          continue;
        case ProgOp::prev:
          leaves[nl++] = {baseOfPrev, x.ofs, x.r, false};
          end(prevEnd, x.ofs);
          if (W > 1) fastOk = false;
          continue;
        case ProgOp::time: leaves[nl++] = {baseOfTime, 0, x.r, false}; continue;
        default: break;
      }
      ProgFast g{uint8_t(x.op == ProgOp::add ? 0 : x.op == ProgOp::sub ? 1 : 2), baseOfPad, baseOfPad, 0, x.a, x.b, x.a, x.b, x.r};
      for (uint32_t i = 0; i < nl; i++) {
        Leaf &l = leaves[i];
        if (l.taken || (l.r != x.a && l.r != x.b)) continue;
        if (l.r == x.a) g.ka = l.k, g.a = l.ofs, g.ca = l.r;
        if (l.r == x.b) g.kb = l.k, g.b = l.ofs, g.cb = l.r;
        l.taken = true;
      }
      f[nFast++] = g;
    }
    for (uint32_t i = 0; i < nl; i++)
      if (!leaves[i].taken) f[nFast++] = ProgFast{3, leaves[i].k, leaves[i].k, 0, leaves[i].ofs, leaves[i].ofs, leaves[i].r, leaves[i].r, leaves[i].r};
  }
};

// A program of at most C steps, with the offsets of every width.
template <size_t C>
struct ProgKernel {
  uint32_t n = 0;
  std::array<ProgSlot, C> s{};

  template <int W>
  ProgAt<C, W> forWidth() const
  {
    constexpr size_t wi = W == 1 ? 0 : W == 4 ? 1 : 2;
    ProgAt<C, W> out{};
    out.n = n;
    for (size_t k = 0; k < n; k++) {
      ProgSlot const &x = s[k];
      out.s[k] = ProgStep{x.op, x.t, x.r[wi], x.a[wi], x.b[wi], x.src.cell, x.src.ofs, x.src.type};
    }
    out.makeUniform();
    return out;
  }
  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N> b) const
  {
    forWidth<N>()(st, pad, b);
  }
};

// Appends the program of st.prog.slots as one record of the smallest capacity that holds it.
inline void appendProgram(CompileState &st)
{
  auto put = [&](auto k) {
    k.n = uint32_t(st.prog.slots.size());
    for (size_t i = 0; i < st.prog.slots.size(); i++) k.s[i] = st.prog.slots[i];
    st.lists.evalop(k);
  };
  size_t n = st.prog.slots.size();
  if (n <= 4) put(ProgKernel<4>{});
  else if (n <= 8) put(ProgKernel<8>{});
  else put(ProgKernel<maxProgSteps>{});
  st.prog.fwdCount = st.lists.fwd1.count;
}

// LastProgram::reappend: the last record, the program, replaced by its longer form.
inline bool reappendProgram(CompileState &st)
{
  if (st.prog.slots.size() > maxProgSteps || !st.lists.popLastFwd()) return false;
  appendProgram(st);
  return true;
}

// Appends a new program of the given steps; what came before may no longer join it.
inline void startProgram(CompileState &st, std::vector<ProgSlot> slots)
{
  st.forgetFusable();
  st.prog.slots = std::move(slots);
  st.prog.reappend = &reappendProgram;
  appendProgram(st);
  st.prog.valid = true;
}

// The program step of a scalar + - *; false when an operand is not a pad value.
template <class Op>
bool opSlot(ScalarFwd<Op> const &k, ProgSlot &s)
{
  if (!k.r.isPad() || !k.a.isPad() || !k.b.isPad() || !k.r.type.isF()) return false;
  if constexpr (std::is_same_v<Op, arith::AddElem>) s.op = ProgOp::add;
  else if constexpr (std::is_same_v<Op, arith::SubElem>) s.op = ProgOp::sub;
  else s.op = ProgOp::mul;
  s.t = k.r.type;
  for (int w = 0; w < 3; w++) {
    s.r[size_t(w)] = k.r.ofs[w];
    s.a[size_t(w)] = k.a.ofs[w];
    s.b[size_t(w)] = k.b.ofs[w];
  }
  return true;
}

// The program step of the read appended last (time, or a scalar one step back).
inline bool readSlot(LastRead const &lr, ProgSlot &s)
{
  if (!lr.r.isPad() || !lr.r.type.isF()) return false;
  s.t = lr.r.type;
  for (int w = 0; w < 3; w++) s.r[size_t(w)] = lr.r.ofs[w];
  if (lr.kind == ScalarRead::time) {
    s.op = ProgOp::time;
    return true;
  }
  IndexCellPrevKernel<4> k;
  std::memcpy(static_cast<void *>(&k), lr.kernel.data(), sizeof k);
  if (!(k.src.type == k.res.type)) return false;
  s.op = ProgOp::prev;
  s.src = k.src;
  return true;
}

// Starts a program at k, with the references or the read appended just before it.
template <class Op>
bool joinScalar(CompileState &st, ScalarFwd<Op> const &k)
{
  // Only while stores are deferred: a program makes no store of its own.
  if (!st.deferStores) return false;
  ProgSlot op;
  if (!opSlot<Op>(k, op)) return false;
  if (st.extendProgram(op)) return true;
  uint64_t const count = st.lists.fwd1.count;
  std::vector<ProgSlot> before;
  ProgSlot s;
  if (st.lastRead.kind != ScalarRead::none && st.lastRead.fwdCount == count) {
    if (readSlot(st.lastRead, s)) before.push_back(s);
  }
  else if (st.lastRefPair.valid && st.lastRefPair.fwdCount == count) {
    ProgSlot s2;
    if (CompileState::refSlot(st.lastRefPair.refs[0], s) && CompileState::refSlot(st.lastRefPair.refs[1], s2))
      before = {s, s2};
  }
  else if (st.lastRef.valid && st.lastRef.fwdCount == count) {
    LastRefOp const &lr = st.lastRef;
    if (lr.bytes == 4 && CompileState::refSlot(RefKernel<4>{lr.r, lr.src, 4, batchStride(lr.r.type), lr.from}, s))
      before.push_back(s);
  }
  if (!before.empty() && !st.lists.popLastFwd()) before.clear();
  before.push_back(op);
  startProgram(st, std::move(before));
  return true;
}

// Appends a read of time or of a scalar one step back (kernel k, result r): a step of the program
// appended last when there is one, else the first step of a new one (outside the code pass its own
// record, noted for the operation reading it next).
template <typename Kernel>
void appendScalarRead(CompileState &st, ScalarRead kind, Kernel const &k, ValSuite const &r)
{
  LastRead lr;
  lr.kind = kind;
  lr.r = r;
  static_assert(sizeof(Kernel) <= sizeof(LastRead::kernel) && alignof(Kernel) <= 8);
  std::memcpy(lr.kernel.data(), static_cast<void const *>(&k), sizeof(Kernel));
  ProgSlot s;
  if (readSlot(lr, s)) {
    if (st.extendProgram(s)) return;
    if (st.deferStores) {
      startProgram(st, {s});
      return;
    }
  }
  st.lists.evalop(k);
  st.noteRead(kind, k, r);
}

} // namespace kshape
