#pragma once
// Scalar + - and * joined with the record before them: when the record appended last is one of these
// operations with the scalar references joined before it, and the new operation reads its result, the
// two run as one record and the result reaches the second operation in registers, not through the pad
// (where it is still written): `(a + b) * 0.5` is one record. A read of time or of a scalar one step
// back joins the operation reading it right after in the same way (`time * 0.5`). Nothing can be
// emitted between an operation and the last of its operands, so which records join follows from the
// formula alone, whatever order the cells compile in.
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// The operations whose scalar rows join, by their joinKind.
template <uint32_t K>
struct JoinOp;
template <>
struct JoinOp<1> {
  using type = arith::AddElem;
};
template <>
struct JoinOp<2> {
  using type = arith::SubElem;
};
template <>
struct JoinOp<3> {
  using type = prod::ScalarProd;
};
inline constexpr uint32_t joinOps = 3;

// The kernel that LastFusableOp::joinKind K names: the operation K % 16 with K / 16 (1 or 2) scalar
// references. (An operation without references of its own is not joined: each form joined is a set
// of record types.)
template <uint32_t K>
using JoinHead = RefThenKernel<ScalarFwd<typename JoinOp<K % 16>::type>, int(K / 16)>;

// The record of width W: `first`, then Op over first's result (its operand Pos) and the pad value `other`.
template <class FirstW, class Op, int Pos, int W>
struct alignas(8) JoinedAt {
  FirstW first;
  uint32_t r, other;

  void operator()(CpuState &st, Pad &pad, BatchDef<W> b) const
  {
    std::array<float, W> const x = first.value(st, pad, b);
    float const *o = reinterpret_cast<float const *>(pad.data() + other);
    std::array<float, W> y;
    for (int i = 0; i < W; i++) y[size_t(i)] = Pos == 0 ? Op::f(x[size_t(i)], o[i]) : Op::f(o[i], x[size_t(i)]);
    std::memcpy(pad.data() + r, y.data(), sizeof y);
  }
};

// A scalar operation Op joined with the operation `first`, whose result is its operand Pos.
template <class First, class Op, int Pos>
struct JoinedKernel {
  First first;
  ValSuite r, other;

  template <int W>
  auto forWidth() const
  {
    return JoinedAt<decltype(widthForm<W>(first)), Op, Pos, W>{widthForm<W>(first), r.ofsFor<W>(), other.ofsFor<W>()};
  }
  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N> b) const
  {
    forWidth<N>()(st, pad, b);
  }
};

// True when a and b are the same pad value.
inline bool samePad(ValSuite const &a, ValSuite const &b)
{
  return a.isPad() && b.isPad() && a.type == b.type && a.ofs[0] == b.ofs[0] && a.ofs[1] == b.ofs[1] &&
         a.ofs[2] == b.ofs[2];
}

// Appends k joined with the last record when that is the joinable kernel of kind K (or of a later
// kind); false when none is.
template <class Op, uint32_t K = 17>
bool joinWithKind(CompileState &st, ScalarFwd<Op> const &k, int pos)
{
  if constexpr (K >= 48) return false;
  else if constexpr (K % 16 == 0 || K % 16 > joinOps) return joinWithKind<Op, K + 1>(st, k, pos);
  else {
    if (st.lastOp.joinKind != K) return joinWithKind<Op, K + 1>(st, k, pos);
    using First = JoinHead<K>;
    First first;
    std::memcpy(static_cast<void *>(&first), st.lastOp.kernel.data(), sizeof(First));
    if (!st.lists.popLastFwd()) return false;
    st.lastOp.valid = false;
    if (pos == 1) st.lists.evalop(JoinedKernel<First, Op, 1>{first, k.r, k.a});
    else st.lists.evalop(JoinedKernel<First, Op, 0>{first, k.r, k.b});
    return true;
  }
}

// A scalar read and the operation reading it right after, in one record.
template <class Read, class Op>
struct ReadThenKernel {
  Read read;
  ScalarFwd<Op> op;

  template <int W>
  auto forWidth() const
  {
    return KernelPair<decltype(widthForm<W>(read)), decltype(widthForm<W>(op))>{widthForm<W>(read), widthForm<W>(op)};
  }
  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N> b) const
  {
    forWidth<N>()(st, pad, b);
  }
};

// Appends k with the read appended last, when k reads its result; false otherwise.
template <class Read, class Op>
bool joinRead(CompileState &st, ScalarFwd<Op> const &k)
{
  Read read;
  std::memcpy(static_cast<void *>(&read), st.lastRead.kernel.data(), sizeof(Read));
  if (!st.lists.popLastFwd()) return false;
  st.lastRead.kind = ScalarRead::none;
  st.lastOp.valid = false;
  st.lists.evalop(ReadThenKernel<Read, Op>{read, k});
  return true;
}

template <class Op>
bool joinScalar(CompileState &st, BinFwd<Op, float, float, float, Shape::scalar, 0> const &k)
{
  // Only while stores are deferred: a joined record makes no store of its own.
  if (!st.deferStores) return false;
  uint64_t const count = st.lists.fwd1.count;
  LastRead const &lr = st.lastRead;
  if (lr.kind != ScalarRead::none && lr.fwdCount == count && (samePad(k.a, lr.r) || samePad(k.b, lr.r))) {
    if (lr.kind == ScalarRead::time) return joinRead<clocks::LaneStateKernel<float, true, clocks::TimeOf>, Op>(st, k);
    return joinRead<IndexCellPrevKernel<4>, Op>(st, k);
  }
  LastFusableOp const &lo = st.lastOp;
  if (!lo.valid || lo.joinKind < 16 || lo.fwdCount != count) return false;
  int pos = samePad(k.b, lo.r) ? 1 : samePad(k.a, lo.r) ? 0 : -1;
  if (pos < 0) return false;
  return joinWithKind<Op>(st, k, pos);
}

} // namespace kshape
