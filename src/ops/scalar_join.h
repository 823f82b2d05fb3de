#pragma once
// Scalar programs: a cell's scalar expression of references, reads of time and of a scalar one step
// back, and + - * in one record. The record holds the steps in the order their own records would have
// been appended and runs them one by one, or in a uniform form (below) where a check made once per
// record allows; every step writes its result into the pad as its record would (the gradient lists and
// kept pads read those values), with the same float operation on the same operands, so values are those
// of the records one by one, bit for bit. A program starts at a scalar
// + - or * (taking in the reference or the pair of references appended just before it) or at a read,
// and grows while the records that follow it are such steps. Anything else appended after it, a cell
// compiled on the way among them, ends it. Once every cell is emitted, programs that follow one
// another in a list (the cells of a sheet, one after the other) become one record over all their
// steps, which the compiled sheet keeps.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <vector>
#include <xmmintrin.h>

#include "compiler/compile_state.h"
#include "ops/arith_elem.h"
#include "ops/clock_kernels.h"
#include "ops/index_kernels.h"
#include "ops/product_elems.h"
#include "ops/shape_scalar.h"
#include "runtime/sheet_program.h"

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

// Where a read of the uniform form takes its value: the lanes' times, each lane's previous or current
// values.
enum ProgBase : uint8_t { baseOfTime, baseOfPrev, baseOfCur };

// The uniform form of steps: first the reads of time, of one step back and of current values into their
// results (nothing the steps write changes what they read), then the operations, each reading a
// reference's operand where the reference copies it from, then the references' copies. The operations
// run in runs of one kind (ProgSeg), each a loop without a branch of its own: an operation runs after
// every operation whose result it reads, after those that read what it overwrites and those that wrote
// it before, so each reads what it read in the order of the steps.
struct ProgRead {
  uint8_t k;
  uint32_t ofs, r;
};
// An operation in the order of the steps: 0 +, 1 -, 2 *.
struct ProgArith {
  uint32_t op, a, b, r;
};
// A run of n operations of one kind, and an operation of it.
struct ProgSeg {
  uint32_t op, n;
};
struct ProgTri {
  uint32_t a, b, r;
};
struct ProgCopy {
  uint32_t from, r;
};
// The same with pad offsets in 4-byte words of 16 bits, for pads of at most 256 KiB: half the bytes
// for the run to read every step.
struct ProgTri16 {
  uint16_t a, b, r;
};
struct ProgCopy16 {
  uint16_t from, r;
};
// A pad offset in bytes, from either.
[[gnu::always_inline]] inline uint32_t padOfs(uint32_t ofs) { return ofs; }
[[gnu::always_inline]] inline uint32_t padOfs(uint16_t words) { return 4 * uint32_t(words); }

// The operations ops in runs of one kind: the kind that has the most operations whose operands are
// computed runs next, all of them in the order of the steps, and with them those of its kind that
// they release.
void orderByKind(std::vector<ProgArith> const &ops, std::vector<ProgSeg> &segs, std::vector<ProgTri> &tris);

// What the uniform form needs: the ends of the furthest slots it reads from stored values (against
// storedBytes: lanes left over then take what their own pad holds, as every other step of theirs
// does), lane 0's current values (curBytes) and previous values (prevBytes), 0 for none, and whether
// it can run at its width at all.
struct ProgGuard {
  uint32_t refEnd = 0, curEnd = 0, prevEnd = 0;
  // The lanes that must be active: the batch width when values of each lane are read, else 0.
  int32_t fullLanes = 0;
  bool fastOk = false;

  [[gnu::always_inline]] bool holds(CpuState const &st) const
  {
    return fastOk && refEnd <= st.storedBytes && curEnd <= st.curBytes && prevEnd <= st.prevBytes &&
           st.nLanes >= fullLanes;
  }
};

// A uniform form being built, and where its parts start in the arrays of a record.
struct ProgUniform {
  ProgGuard guard;
  // The reads by kind (ProgBase), and how many of each.
  std::vector<ProgRead> reads;
  std::array<uint32_t, 3> nRead{};
  std::vector<ProgSeg> segs;
  std::vector<ProgTri> tris;
  std::vector<ProgCopy> copies;
};

// The uniform form of the steps s[0 .. n) at width W.
template <int W>
ProgUniform makeUniform(ProgStep const *s, size_t n)
{
  ProgUniform u;
  u.guard.fastOk = true;
  // A reference's result, read where it is copied from (followed through references of references).
  std::unordered_map<uint32_t, uint32_t> source;
  auto at = [&](uint32_t ofs) {
    auto it = source.find(ofs);
    return it == source.end() ? ofs : it->second;
  };
  auto end = [](uint32_t &e, uint32_t ofs) { e = std::max(e, ofs + 4); };
  std::vector<ProgArith> ops;
  auto arith = [&](uint32_t op, ProgStep const &x) { ops.push_back({op, at(x.a), at(x.b), x.r}); };
  for (size_t k = 0; k < n; k++) {
    ProgStep const &x = s[k];
    switch (x.op) {
      case ProgOp::ref:
        if (x.a != notStored) {
          uint32_t from = at(x.a);
          source[x.r] = from;
          u.copies.push_back({from, x.r});
          end(u.guard.refEnd, x.ofs);
        }
        else {
          u.reads.push_back({baseOfCur, x.ofs, x.r});
          end(u.guard.curEnd, x.ofs);
          if (W > 1) u.guard.fullLanes = W;
        }
        break;
      case ProgOp::prev:
        u.reads.push_back({baseOfPrev, x.ofs, x.r});
        end(u.guard.prevEnd, x.ofs);
        if (W > 1) u.guard.fullLanes = W;
        break;
      case ProgOp::time: u.reads.push_back({baseOfTime, 0, x.r}); break;
      case ProgOp::add: arith(0, x); break;
      case ProgOp::sub: arith(1, x); break;
      case ProgOp::mul: arith(2, x); break;
    }
  }
  // The reads in any order (none writes what another reads): by kind, each kind a loop of its own.
  std::stable_sort(u.reads.begin(), u.reads.end(), [](ProgRead const &a, ProgRead const &b) { return a.k < b.k; });
  for (ProgRead const &r : u.reads) u.nRead[r.k]++;
  orderByKind(ops, u.segs, u.tris);
  return u;
}

// Op on x and y into x, the operands in the instruction in that order (y read from memory at width 1).
// When both are NaN the result is the NaN of the one the instruction reads first, so the order fixes
// the bits.
template <class Op>
[[gnu::always_inline]] inline void pinnedSs(__m128 &x, float const *y)
{
  if constexpr (std::is_same_v<Op, arith::AddElem>) asm("addss %1, %0" : "+x"(x) : "m"(*y));
  else if constexpr (std::is_same_v<Op, arith::SubElem>) asm("subss %1, %0" : "+x"(x) : "m"(*y));
  else asm("mulss %1, %0" : "+x"(x) : "m"(*y));
}
template <class Op>
[[gnu::always_inline]] inline void pinnedPs(__m128 &x, __m128 y)
{
  if constexpr (std::is_same_v<Op, arith::AddElem>) asm("addps %1, %0" : "+x"(x) : "x"(y));
  else if constexpr (std::is_same_v<Op, arith::SubElem>) asm("subps %1, %0" : "+x"(x) : "x"(y));
  else asm("mulps %1, %0" : "+x"(x) : "x"(y));
}

// One operation of kind Op. A NaN-and-NaN operation gives the NaN the steps have always given: at width
// 1 b's for + and * (the instruction reads b first, as b + a), a's otherwise.
template <class Op, int W, class Tri>
[[gnu::always_inline]] inline void progOne(uint8_t *p, Tri const &x)
{
  auto at = [p](auto ofs) { return reinterpret_cast<float *>(p + padOfs(ofs)); };
  if constexpr (W == 1) {
    constexpr bool bFirst = !std::is_same_v<Op, arith::SubElem>;
    __m128 v = _mm_load_ss(at(bFirst ? x.b : x.a));
    pinnedSs<Op>(v, at(bFirst ? x.a : x.b));
    _mm_store_ss(at(x.r), v);
  }
  else {
    for (int h = 0; h < W; h += 4) {
      __m128 a = _mm_loadu_ps(at(x.a) + h);
      pinnedPs<Op>(a, _mm_loadu_ps(at(x.b) + h));
      _mm_storeu_ps(at(x.r) + h, a);
    }
  }
}

// The scalar + - * of a step: Op over every lane of the batch, as ScalarBinAt computes it. At width 1
// the operands go in the pinned order, so the steps and their uniform form give one NaN whatever the
// compiler made of Op::f.
template <class Op, int W>
[[gnu::always_inline]] inline void progLanes(uint8_t *p, ProgStep const &x)
{
  if constexpr (W == 1) {
    progOne<Op, 1>(p, x);
  }
  else {
    float const *a = reinterpret_cast<float const *>(p + x.a);
    float const *b = reinterpret_cast<float const *>(p + x.b);
    float *r = reinterpret_cast<float *>(p + x.r);
    for (int i = 0; i < W; i++) r[i] = Op::f(a[i], b[i]);
  }
}

// The n operations of kind Op from e, four at a time; e ends past them.
template <class Op, int W, class Tri>
[[gnu::always_inline]] inline void progKind(uint8_t *p, Tri const *&e, uint32_t n)
{
  for (uint32_t q = n >> 2; q; q--, e += 4) {
    progOne<Op, W>(p, e[0]);
    progOne<Op, W>(p, e[1]);
    progOne<Op, W>(p, e[2]);
    progOne<Op, W>(p, e[3]);
  }
  for (uint32_t k = n & 3; k; k--, e++) progOne<Op, W>(p, *e);
}

// A reference's copy.
template <int W, class Copy>
[[gnu::always_inline]] inline void progCopy(uint8_t *p, Copy const &x)
{
  std::memcpy(p + padOfs(x.r), p + padOfs(x.from), 4 * W);
}

// Reads of each lane's own values (every lane active: the guard) from x to end.
template <int W>
[[gnu::always_inline]] inline void progLaneReads(uint8_t *p, CellVals *const *vals, ProgRead const *x,
                                                 ProgRead const *end)
{
  if (x == end) return;
  uint8_t const *d[W];
  for (int i = 0; i < W; i++) d[i] = vals[i]->data();
  for (; x != end; x++)
    for (int i = 0; i < W; i++) std::memcpy(p + x->r + 4 * uint32_t(i), d[i] + x->ofs, 4);
}

// Runs a uniform form; its reads are nRead[0] of time, then nRead[1] of one step back and nRead[2] of
// current values.
template <int W, class Tri, class Copy>
[[gnu::always_inline]] inline void progUniform(CpuState &st, Pad &pad, ProgRead const *rd, uint32_t const *nRead,
                                               ProgSeg const *sg, uint32_t ns, Tri const *e, Copy const *cp,
                                               uint32_t nc)
{
  uint8_t *p = pad.data();
  ProgRead const *const prevs = rd + nRead[0], *const curs = prevs + nRead[1];
  for (; rd != prevs; rd++) std::memcpy(p + rd->r, st.time, 4 * W);
  progLaneReads<W>(p, st.prev, prevs, curs);
  progLaneReads<W>(p, st.cur, curs, curs + nRead[2]);
  for (uint32_t k = 0; k < ns; k++) {
    uint32_t const n = sg[k].n;
    switch (sg[k].op) {
      case 0: progKind<arith::AddElem, W>(p, e, n); break;
      case 1: progKind<arith::SubElem, W>(p, e, n); break;
      default: progKind<prod::ScalarProd, W>(p, e, n); break;
    }
  }
  for (uint32_t q = nc >> 2; q; q--, cp += 4) {
    progCopy<W>(p, cp[0]);
    progCopy<W>(p, cp[1]);
    progCopy<W>(p, cp[2]);
    progCopy<W>(p, cp[3]);
  }
  for (uint32_t k = nc & 3; k; k--, cp++) progCopy<W>(p, *cp);
}

// Runs the steps s[0 .. n) one by one as their own records would.
template <int W>
void progStepwise(CpuState &st, Pad &pad, ProgStep const *s, uint32_t n)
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
        else if (W > 1 && x.a != notStored && uint64_t(x.ofs) + 4 <= st.storedBytes) storedLeftOver<W>(st, p + x.r, p + x.a, false);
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

// The record of a program of at most C steps at width W. When the guard holds (every reference reads
// a value stored earlier in the list held by every lane, or the current values, and every read of one
// step back finds room in the previous values, every lane of the batch active where lanes' own values
// are read), the uniform form runs; otherwise the steps run one by one as their own records would.
template <size_t C, int W>
struct alignas(8) ProgAt {
  uint32_t n = 0, ns = 0, nc = 0;
  std::array<uint32_t, 3> nRead{};
  ProgGuard guard;
  std::array<ProgStep, C> s{};
  std::array<ProgRead, C> rd{};
  std::array<ProgSeg, C> sg{};
  std::array<ProgTri, C> tri{};
  std::array<ProgCopy, C> cp{};

  void operator()(CpuState &st, Pad &pad, BatchDef<W>) const
  {
    if (guard.holds(st)) progUniform<W>(st, pad, rd.data(), nRead.data(), sg.data(), ns, tri.data(), cp.data(), nc);
    else progStepwise<W>(st, pad, s.data(), n);
  }
};

// The programs of consecutive records of a forward list of width W, as one: their steps end to end and
// the uniform form of them all, its operations and copies in 16-bit words where every offset fits. In
// a run followed by nothing but the stores, the copies the stores read come first (`needed` of them);
// the others, which only the gradient list or a kept pad read, are made when the state keeps its pad.
template <int W>
struct ProgRun {
  // The number of programs joined.
  uint32_t programs = 0;
  std::vector<ProgStep> s;
  ProgUniform u;
  uint32_t needed = 0;
  bool narrow = false;
  std::vector<ProgTri16> tris16;
  std::vector<ProgCopy16> copies16;

  // Makes the uniform form of s; with `stores` (the run is the list's last record before the stores)
  // the copies they do not read are left to runs that keep the pad.
  void make(std::vector<DeferredStore> const *stores)
  {
    u = makeUniform<W>(s.data(), s.size());
    needed = uint32_t(u.copies.size());
    if (stores) {
      constexpr int wi = W == 1 ? 0 : W == 4 ? 1 : 2;
      // The spans of the pad that the stores read, sorted.
      std::vector<std::pair<uint32_t, uint32_t>> read;
      for (DeferredStore const &d : *stores)
        read.emplace_back(d.from[wi], d.from[wi] + d.stride * uint32_t(W - 1) + std::max<uint32_t>(d.bytes, d.stride));
      std::sort(read.begin(), read.end());
      std::vector<uint32_t> ends(read.size());
      for (size_t i = 0; i < read.size(); i++) ends[i] = std::max(read[i].second, i ? ends[i - 1] : 0);
      auto isRead = [&](uint32_t ofs) {
        // The spans starting before the slot's end; one of them reaching past its start.
        auto it = std::lower_bound(read.begin(), read.end(), std::pair<uint32_t, uint32_t>(ofs + 4 * W, 0));
        return it != read.begin() && ends[size_t(it - read.begin()) - 1] > ofs;
      };
      auto mid = std::stable_partition(u.copies.begin(), u.copies.end(), [&](ProgCopy const &c) { return isRead(c.r); });
      needed = uint32_t(mid - u.copies.begin());
    }
    auto fits = [](uint32_t ofs) { return ofs % 4 == 0 && ofs / 4 <= 0xffff; };
    narrow = true;
    for (ProgTri const &t : u.tris) narrow = narrow && fits(t.a) && fits(t.b) && fits(t.r);
    for (ProgCopy const &c : u.copies) narrow = narrow && fits(c.from) && fits(c.r);
    if (!narrow) return;
    auto w = [](uint32_t ofs) { return uint16_t(ofs / 4); };
    for (ProgTri const &t : u.tris) tris16.push_back({w(t.a), w(t.b), w(t.r)});
    for (ProgCopy const &c : u.copies) copies16.push_back({w(c.from), w(c.r)});
  }
};

// The record of a run of programs, pointing at the run that the compiled sheet keeps.
template <int W>
struct ProgRunAt {
  ProgRun<W> const *run;

  void operator()(CpuState &st, Pad &pad, BatchDef<W>) const
  {
    ProgRun<W> const &r = *run;
    ProgUniform const &u = r.u;
    if (!u.guard.holds(st)) {
      progStepwise<W>(st, pad, r.s.data(), uint32_t(r.s.size()));
      return;
    }
    uint32_t const copies = st.keepsPad ? uint32_t(u.copies.size()) : r.needed;
    if (r.narrow)
      progUniform<W>(st, pad, u.reads.data(), u.nRead.data(), u.segs.data(), uint32_t(u.segs.size()),
                     r.tris16.data(), r.copies16.data(), copies);
    else
      progUniform<W>(st, pad, u.reads.data(), u.nRead.data(), u.segs.data(), uint32_t(u.segs.size()),
                     u.tris.data(), u.copies.data(), copies);
  }
};

// Adds the steps of the program that the record r holds to s; false when r holds none.
template <int W, size_t C = 4>
bool addToRun(typename SheetOpLists::Fwd<W>::ExecBase const *r, std::vector<ProgStep> *s)
{
  using Op = typename SheetOpLists::Fwd<W>::template ExecOp<ProgAt<C, W>>;
  if (auto const *op = dynamic_cast<Op const *>(r)) {
    if (s) s->insert(s->end(), op->kernel.s.begin(), op->kernel.s.begin() + op->kernel.n);
    return true;
  }
  if constexpr (C < maxProgSteps) return addToRun<W, C * 2>(r, s);
  else return false;
}

// Replaces every run of two or more program records one after the other in the list by one record.
template <int W>
void joinRunsOf(typename SheetOpLists::Fwd<W> &list, SheetProgram &prog)
{
  using List = typename SheetOpLists::Fwd<W>;
  using Base = typename List::ExecBase;
  List out;
  std::vector<Base const *> pending;
  // At the end of the list (only the stores follow): the stores the run is made for.
  auto flush = [&](std::vector<DeferredStore> const *stores) {
    if (pending.size() == 1) out.appendCopy(pending[0]);
    else if (pending.size() > 1) {
      auto run = std::make_shared<ProgRun<W>>();
      for (Base const *r : pending) addToRun<W>(r, &run->s);
      run->programs = uint32_t(pending.size());
      run->make(stores);
      out.appendRecord(ProgRunAt<W>{run.get()});
      prog.recordData.push_back(std::move(run));
    }
    pending.clear();
  };
  for (Base const *r = list.first(); r && r->next(); r = r->next()) {
    if (addToRun<W>(r, nullptr)) pending.push_back(r);
    else {
      flush(nullptr);
      out.appendCopy(r);
    }
  }
  flush(&prog.lists.stores);
  out.lastOfs = List::noRecord;
  list = std::move(out);
}

// The records of a forward list, a run of programs counted as the programs it joined.
template <int W>
uint64_t programRecordsOf(typename SheetOpLists::Fwd<W> const &list)
{
  using List = typename SheetOpLists::Fwd<W>;
  using Run = typename List::template ExecOp<ProgRunAt<W>>;
  uint64_t n = 0;
  for (typename List::ExecBase const *r = list.first(); r && r->next(); r = r->next()) {
    auto const *run = dynamic_cast<Run const *>(r);
    n += run ? run->kernel.run->programs : 1;
  }
  return n;
}

// The records of a forward list, a program (or run of programs) counted as its steps: what a list
// holds whatever the programs' boundaries (a cell compiled on the way ends a program).
template <int W>
uint64_t programStepsOf(typename SheetOpLists::Fwd<W> const &list)
{
  using List = typename SheetOpLists::Fwd<W>;
  using Run = typename List::template ExecOp<ProgRunAt<W>>;
  uint64_t n = 0;
  for (typename List::ExecBase const *r = list.first(); r && r->next(); r = r->next()) {
    std::vector<ProgStep> steps;
    if (auto const *run = dynamic_cast<Run const *>(r)) n += run->kernel.run->s.size();
    else if (addToRun<W>(r, &steps)) n += steps.size();
    else n++;
  }
  return n;
}

// CompileState::joinProgramRuns.
inline void joinProgramRuns(SheetProgram &prog)
{
  joinRunsOf<1>(prog.lists.fwd1, prog);
  joinRunsOf<4>(prog.lists.fwd4, prog);
  joinRunsOf<8>(prog.lists.fwd8, prog);
}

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
    ProgUniform u = makeUniform<W>(out.s.data(), n);
    out.guard = u.guard;
    out.nRead = u.nRead;
    out.ns = uint32_t(u.segs.size());
    out.nc = uint32_t(u.copies.size());
    std::copy(u.reads.begin(), u.reads.end(), out.rd.begin());
    std::copy(u.segs.begin(), u.segs.end(), out.sg.begin());
    std::copy(u.tris.begin(), u.tris.end(), out.tri.begin());
    std::copy(u.copies.begin(), u.copies.end(), out.cp.begin());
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
  st.joinProgramRuns = &joinProgramRuns;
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
