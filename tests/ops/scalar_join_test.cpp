// The uniform form of a scalar program (reads first, the operations in runs of one kind, the copies
// last) against its steps run one by one: random programs whose operations overwrite and reread slots
// of one another must leave the pad byte for byte as the steps in their order do, at every width, NaNs
// of either sign and any payload included at width 1.
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "ops/scalar_join.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "runtime/sheet_program.h"

namespace {

constexpr uint32_t kValueBytes = 256;

// A random program at width W: slots of 4 * W bytes; stored values and constants read only, each
// reference and read writing a slot of its own that the operations read only after it, and the
// operations writing and rereading a small pool of slots in any order.
template <int W>
std::vector<kshape::ProgStep> randomProgram(std::mt19937 &rng, uint32_t &padBytes, int nSteps)
{
  using kshape::ProgStep;
  uint32_t const slot = 4 * W;
  uint32_t top = 0;
  auto take = [&] {
    uint32_t o = top;
    top += slot;
    return o;
  };
  std::vector<uint32_t> stored(6), pool(5), readable;
  for (uint32_t &o : stored) o = take();
  for (uint32_t &o : pool) o = take();
  readable = stored;
  readable.insert(readable.end(), pool.begin(), pool.end());
  auto pick = [&](std::vector<uint32_t> const &v) { return v[rng() % v.size()]; };
  std::vector<ProgStep> s;
  for (int k = 0; k < nSteps; k++) {
    ProgStep x{};
    x.t = TypeTag(TK_F);
    x.srcType = TypeTag(TK_F);
    switch (rng() % 8) {
      case 0:
        x.op = ProgOp::ref;
        x.a = pick(stored);
        x.ofs = 4 * uint32_t(rng() % (kValueBytes / 4));
        x.r = take();
        readable.push_back(x.r);
        break;
      case 1:
        x.op = rng() % 3 == 0 ? ProgOp::time : rng() % 2 ? ProgOp::prev : ProgOp::ref;
        x.a = notStored;
        x.ofs = 4 * uint32_t(rng() % (kValueBytes / 4));
        x.r = take();
        readable.push_back(x.r);
        break;
      default:
        x.op = rng() % 3 == 0 ? ProgOp::add : rng() % 2 ? ProgOp::sub : ProgOp::mul;
        x.a = pick(readable);
        x.b = pick(readable);
        x.r = pick(pool);
        break;
    }
    s.push_back(x);
  }
  padBytes = top;
  return s;
}

// With `lanes` below W (a batch with lanes left over, every active lane's values long enough) the
// active lanes are compared alone, where the guard lets the uniform form run; `held` counts those.
template <int W>
void checkWidth(std::mt19937 &rng, int lanes = W, int *held = nullptr)
{
  for (int round = 0; round < 200; round++) {
    int const nSteps = 1 + int(rng() % 60);
    uint32_t padBytes = 0;
    std::vector<kshape::ProgStep> steps = randomProgram<W>(rng, padBytes, nSteps);
    SCOPED_TRACE("width " + std::to_string(W) + " round " + std::to_string(round) + " steps " +
                 std::to_string(nSteps));
    kshape::ProgUniform u = kshape::makeUniform<W>(steps.data(), steps.size());
    SheetProgram prog;
    prog.valueDataSize = kValueBytes;
    Arena arena;
    CpuState st(&prog, &arena, W);
    st.nLanes = lanes;
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    // At width 1 one value in eight a NaN of its own sign and payload: + and * of two NaNs give the
    // NaN of the operand their instruction reads first.
    auto value = [&](std::mt19937 &g) {
      if (W > 1 || g() % 8) return uniform(g);
      uint32_t bits = 0x7fc00000u | (g() & 0x803fffffu);
      float v;
      std::memcpy(&v, &bits, 4);
      return v;
    };
    for (int i = 0; i < W; i++) {
      st.time[i] = value(rng);
      st.cur[i] = CellVals::mk(&prog, arena);
      st.prev[i] = CellVals::mk(&prog, arena);
      for (CellVals *cv : {st.cur[i], st.prev[i]})
        for (uint32_t o = 0; o < kValueBytes; o += 4) {
          float v = value(rng);
          std::memcpy(cv->data() + o, &v, 4);
        }
    }
    st.curBytes = st.prevBytes = st.storedBytes = kValueBytes;
    st.directBytes = lanes == W ? kValueBytes : 0;
    if (lanes < W && !u.guard.holds(st)) continue;
    ASSERT_TRUE(u.guard.holds(st));
    if (held) *held += 1;
    Pad *want = Pad::mk(arena, padBytes), *got = Pad::mk(arena, padBytes);
    for (uint32_t o = 0; o < padBytes; o += 4) {
      float v = value(rng);
      std::memcpy(want->data() + o, &v, 4);
    }
    std::memcpy(got->data(), want->data(), padBytes);
    kshape::progStepwise<W>(st, *want, steps.data(), uint32_t(steps.size()));
    kshape::progUniform<W>(st, *got, u.reads.data(), u.nRead.data(), u.segs.data(), uint32_t(u.segs.size()),
                           u.tris.data(), u.copies.data(), uint32_t(u.copies.size()));
    size_t ops = 0;
    for (kshape::ProgSeg const &g : u.segs) ops += g.n;
    EXPECT_EQ(ops, u.tris.size());
    // Slots of 4 x W bytes, lane i at 4 x i in each.
    for (uint32_t o = 0; o < padBytes; o += 4)
      if (int(o / 4 % W) < lanes) ASSERT_EQ(std::memcmp(got->data() + o, want->data() + o, 4), 0) << "pad offset " << o;
  }
}

TEST(ScalarProgram, UniformFormMatchesTheStepsInOrder)
{
  std::mt19937 rng(49);
  checkWidth<1>(rng);
  checkWidth<4>(rng);
  checkWidth<8>(rng);
}

// Lanes left over: the active lanes as the steps in their order leave them.
TEST(ScalarProgram, UniformFormMatchesTheStepsInTheActiveLanes)
{
  std::mt19937 rng(50);
  for (int lanes : {1, 3, 6}) {
    int held = 0;
    checkWidth<8>(rng, lanes, &held);
    EXPECT_GT(held, 20) << lanes << " lanes: too few programs ran in the uniform form";
  }
  int held = 0;
  checkWidth<4>(rng, 2, &held);
  EXPECT_GT(held, 20);
}

// Two NaNs: which one + - and * give at each width, a table of operand bits.
TEST(ScalarProgram, NanOfBothOperandsByWidth)
{
  uint32_t const na = 0x7fc00001u, nb = 0xffc00002u;
  struct Case {
    ProgOp op;
    uint32_t w1, w4;
  };
  for (Case c : {Case{ProgOp::add, nb, na}, Case{ProgOp::sub, na, na}, Case{ProgOp::mul, nb, na}}) {
    kshape::ProgStep x{};
    x.op = c.op;
    x.t = TypeTag(TK_F);
    x.a = 0;
    x.b = 32;
    x.r = 64;
    auto run = [&](auto width) {
      constexpr int W = decltype(width)::value;
      kshape::ProgUniform u = kshape::makeUniform<W>(&x, 1);
      SheetProgram prog;
      Arena arena;
      CpuState st(&prog, &arena, W);
      Pad *pad = Pad::mk(arena, 96);
      for (int i = 0; i < W; i++) {
        std::memcpy(pad->data() + 4 * i, &na, 4);
        std::memcpy(pad->data() + 32 + 4 * i, &nb, 4);
      }
      kshape::progUniform<W>(st, *pad, u.reads.data(), u.nRead.data(), u.segs.data(), uint32_t(u.segs.size()),
                             u.tris.data(), u.copies.data(), uint32_t(u.copies.size()));
      std::vector<uint32_t> got(W);
      std::memcpy(got.data(), pad->data() + 64, 4 * W);
      return got;
    };
    EXPECT_EQ(run(std::integral_constant<int, 1>{}), std::vector<uint32_t>(1, c.w1)) << int(c.op);
    EXPECT_EQ(run(std::integral_constant<int, 4>{}), std::vector<uint32_t>(4, c.w4)) << int(c.op);
    EXPECT_EQ(run(std::integral_constant<int, 8>{}), std::vector<uint32_t>(8, c.w4)) << int(c.op);
  }
}

// Operations that read what the one before them wrote, or overwrite what it read, stay in order;
// independent ones of one kind share a run, and one of its kind that they release joins it.
TEST(ScalarProgram, RunsOfOneKindKeepDependentOperationsInOrder)
{
  using kshape::ProgArith;
  std::vector<kshape::ProgSeg> segs;
  std::vector<kshape::ProgTri> tris;
  // 0: x = a + b; 1: y = c * d; 2: z = e + f; 3: a = x * y (after 0 and 1, and after 0 read a);
  // 4: w = a - z (after 3 and 2).
  std::vector<ProgArith> ops = {{0, 0, 4, 100}, {2, 8, 12, 104}, {0, 16, 20, 108}, {2, 100, 104, 0}, {1, 0, 108, 112}};
  kshape::orderByKind(ops, segs, tris);
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (kshape::ProgSeg const &g : segs) got.emplace_back(g.op, g.n);
  std::vector<std::pair<uint32_t, uint32_t>> const want = {{0, 2}, {2, 2}, {1, 1}};
  EXPECT_EQ(got, want);
  std::vector<uint32_t> results;
  for (kshape::ProgTri const &t : tris) results.push_back(t.r);
  EXPECT_EQ(results, (std::vector<uint32_t>{100, 108, 104, 0, 112}));
}

} // namespace
