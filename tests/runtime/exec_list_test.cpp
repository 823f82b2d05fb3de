#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "runtime/exec_list.h"

namespace {

// Stand-ins for the run-time state and the Pad: a call log and a block of floats.
struct TestState {
  std::vector<uint64_t> calls;
  std::vector<int> widths;
};
struct TestPad {
  float data[64] = {};
};

using List1 = ExecList<TestState &, BatchDef<1>>;

// A kernel with `W` words of payload; it logs its id and a checksum of the payload.
template <int W>
struct Payload {
  uint64_t id;
  uint64_t words[W > 0 ? W : 1];

  static Payload make(uint64_t id)
  {
    Payload p{};
    p.id = id;
    for (int i = 0; i < W; i++) p.words[i] = id * 1000003u + uint64_t(i) * 7919u;
    return p;
  }
  static uint64_t expectSum(uint64_t id)
  {
    uint64_t s = id;
    for (int i = 0; i < W; i++) s = s * 31 + id * 1000003u + uint64_t(i) * 7919u;
    return s;
  }
  template <int N>
  void operator()(TestState &st, BatchDef<N>) const
  {
    uint64_t s = id;
    for (int i = 0; i < W; i++) s = s * 31 + words[i];
    st.calls.push_back(id);
    st.calls.push_back(s);
  }
};

// Only the id: a 16-byte record.
template <>
struct Payload<0> {
  uint64_t id;

  static Payload make(uint64_t id) { return Payload{id}; }
  static uint64_t expectSum(uint64_t id) { return id; }
  template <int N>
  void operator()(TestState &st, BatchDef<N>) const
  {
    st.calls.push_back(id);
    st.calls.push_back(id);
  }
};

// A kernel with nothing captured: its record is the dispatch pointer alone.
struct Empty {
  template <int N>
  void operator()(TestState &st, BatchDef<N>) const
  {
    st.calls.push_back(~0ull);
  }
};

// Appends payload kernels of several sizes; returns the expected call log.
template <typename L>
std::vector<uint64_t> appendMixed(L &list, uint64_t from, uint64_t n)
{
  std::vector<uint64_t> want;
  for (uint64_t id = from; id < from + n; id++) {
    switch (id % 4) {
      case 0:
        list.append(Payload<0>::make(id));
        want.push_back(id), want.push_back(Payload<0>::expectSum(id));
        break;
      case 1:
        list.append(Payload<3>::make(id));
        want.push_back(id), want.push_back(Payload<3>::expectSum(id));
        break;
      case 2:
        list.append(Payload<22>::make(id));
        want.push_back(id), want.push_back(Payload<22>::expectSum(id));
        break;
      default:
        list.append(Payload<1>::make(id));
        want.push_back(id), want.push_back(Payload<1>::expectSum(id));
        break;
    }
  }
  return want;
}

// Walks the block: checks that records tile it exactly up to the end record at `used`.
template <typename L>
void expectTiled(L const &list)
{
  ASSERT_NE(list.buffer, nullptr);
  uint64_t n = 0;
  auto base = reinterpret_cast<char const *>(list.buffer);
  auto r = list.first();
  while (auto next = r->next()) {
    auto step = reinterpret_cast<char const *>(next) - reinterpret_cast<char const *>(r);
    EXPECT_EQ(step % 8, 0);
    EXPECT_GT(step, 0);
    r = next;
    n++;
  }
  EXPECT_EQ(reinterpret_cast<char const *>(r) - base, int64_t(list.used));
  EXPECT_NE(dynamic_cast<typename L::ExecEnd const *>(r), nullptr);
  EXPECT_EQ(n, list.count);
  EXPECT_LE(list.used + 8, list.capacity);
}

TEST(ExecList, RecordSizes)
{
  EXPECT_EQ(sizeof(List1::ExecEnd), 8u);
  EXPECT_EQ(sizeof(List1::ExecOp<Empty>), 8u);
  EXPECT_EQ(sizeof(List1::ExecOp<Payload<0>>), 16u);
  EXPECT_EQ(sizeof(List1::ExecOp<Payload<3>>), 40u);
  EXPECT_EQ(sizeof(List1::ExecOp<Payload<22>>), 192u);
  // A kernel of an int and a float still rounds to whole 8-byte records.
  struct Small {
    int a;
    float b;
    void operator()(TestState &, BatchDef<1>) const {}
  };
  EXPECT_EQ(sizeof(List1::ExecOp<Small>), 16u);
}

TEST(ExecList, EmptyList)
{
  TestState st;
  {
    List1 list;
    EXPECT_EQ(list.buffer, nullptr);
    EXPECT_EQ(list.capacity, 0u);
    list.run(st, BatchDef<1>());
    EXPECT_TRUE(st.calls.empty());
  }
  List1 list;
  list.reverse();
  ASSERT_NE(list.buffer, nullptr);
  EXPECT_EQ(list.capacity, 8u);
  EXPECT_EQ(list.used, 0u);
  EXPECT_EQ(list.count, 0u);
  EXPECT_NE(dynamic_cast<List1::ExecEnd const *>(list.first()), nullptr);
  list.run(st, BatchDef<1>());
  EXPECT_TRUE(st.calls.empty());
}

TEST(ExecList, GrowthSteps)
{
  List1 list;
  TestState st;
  std::vector<uint64_t> want;

  list.append(Payload<0>::make(0));
  EXPECT_EQ(list.capacity, 4096u);
  EXPECT_EQ(list.used, 16u);

  // 16-byte records up to used 4080, then an 8-byte one that leaves exactly room for the end record.
  for (uint64_t id = 1; id < 255; id++) list.append(Payload<0>::make(id));
  EXPECT_EQ(list.used, 4080u);
  list.append(Empty());
  EXPECT_EQ(list.used, 4088u);
  EXPECT_EQ(list.capacity, 4096u) << "an exact fit must not grow";
  expectTiled(list);

  // The next record no longer fits: one growth step to twice the capacity.
  list.append(Empty());
  EXPECT_EQ(list.capacity, 8192u);
  EXPECT_EQ(list.used, 4096u);
  EXPECT_EQ(list.count, 257u);
  expectTiled(list);

  for (uint64_t id = 0; id < 255; id++) want.push_back(id), want.push_back(Payload<0>::expectSum(id));
  want.push_back(~0ull);
  want.push_back(~0ull);
  list.run(st, BatchDef<1>());
  EXPECT_EQ(st.calls, want);

  // Keep growing by doubling.
  uint64_t lastCap = list.capacity;
  for (uint64_t id = 0; id < 2000; id++) {
    list.append(Payload<22>::make(id));
    if (list.capacity != lastCap) {
      EXPECT_EQ(list.capacity, 2 * lastCap);
      lastCap = list.capacity;
    }
    ASSERT_NE(dynamic_cast<List1::ExecEnd const *>(list.at(list.used)), nullptr);
  }
  EXPECT_EQ(list.capacity, 524288u);
}

TEST(ExecList, RelocationKeepsMixedRecords)
{
  List1 list;
  auto want = appendMixed(list, 1, 10000);
  EXPECT_EQ(list.count, 10000u);
  expectTiled(list);
  TestState st;
  list.run(st, BatchDef<1>());
  EXPECT_EQ(st.calls, want);
  // Running again gives the same calls: invoke does not change its record.
  st.calls.clear();
  list.run(st, BatchDef<1>());
  EXPECT_EQ(st.calls, want);
}

TEST(ExecList, InvokeReturnsNext)
{
  List1 list;
  list.append(Payload<3>::make(5));
  list.append(Empty());
  TestState st;
  auto r = list.first();
  auto n = r->invoke(st, BatchDef<1>());
  EXPECT_EQ(reinterpret_cast<char const *>(n) - reinterpret_cast<char const *>(r), 40);
  EXPECT_EQ(n, r->next());
  auto e = n->invoke(st, BatchDef<1>());
  EXPECT_NE(dynamic_cast<List1::ExecEnd const *>(e), nullptr);
  EXPECT_EQ(e->invoke(st, BatchDef<1>()), nullptr);
  EXPECT_EQ(e->next(), nullptr);
  EXPECT_EQ(st.calls, (std::vector<uint64_t>{5, Payload<3>::expectSum(5), ~0ull}));
}

TEST(ExecList, ReverseRecordsOfDifferentSizes)
{
  List1 list;
  list.append(Payload<0>::make(1));   // A, 16 bytes
  list.append(Payload<22>::make(2));  // B, 192 bytes
  list.append(Payload<3>::make(3));   // C, 40 bytes
  uint64_t used = list.used;
  ASSERT_EQ(used, 248u);
  list.reverse();
  EXPECT_EQ(list.used, used);
  EXPECT_EQ(list.count, 3u);
  EXPECT_EQ(list.capacity, used + 8);
  expectTiled(list);

  // C at 0, B at 40, A at 232, end at 248, each with its own type.
  EXPECT_EQ(typeid(*list.at(0)), typeid(List1::ExecOp<Payload<3>>));
  EXPECT_EQ(typeid(*list.at(40)), typeid(List1::ExecOp<Payload<22>>));
  EXPECT_EQ(typeid(*list.at(232)), typeid(List1::ExecOp<Payload<0>>));
  EXPECT_EQ(typeid(*list.at(248)), typeid(List1::ExecEnd));

  TestState st;
  list.run(st, BatchDef<1>());
  EXPECT_EQ(st.calls, (std::vector<uint64_t>{3, Payload<3>::expectSum(3), 2, Payload<22>::expectSum(2), 1,
                                             Payload<0>::expectSum(1)}));
}

TEST(ExecList, ReverseLongList)
{
  List1 list;
  auto want = appendMixed(list, 0, 3000);
  uint64_t used = list.used;
  list.reverse();
  EXPECT_EQ(list.used, used);
  EXPECT_EQ(list.count, 3000u);
  expectTiled(list);
  // Reverse the expected pairs.
  std::vector<uint64_t> rev;
  for (size_t i = want.size(); i >= 2; i -= 2) rev.push_back(want[i - 2]), rev.push_back(want[i - 1]);
  TestState st;
  list.run(st, BatchDef<1>());
  EXPECT_EQ(st.calls, rev);
  // Reversing twice restores the order.
  list.reverse();
  st.calls.clear();
  list.run(st, BatchDef<1>());
  EXPECT_EQ(st.calls, want);
}

TEST(ExecList, MoveLeavesSourceEmpty)
{
  List1 a;
  auto want = appendMixed(a, 0, 100);
  List1 b(std::move(a));
  EXPECT_EQ(a.buffer, nullptr);
  EXPECT_EQ(a.count, 0u);
  TestState st;
  a.run(st, BatchDef<1>());
  EXPECT_TRUE(st.calls.empty());
  b.run(st, BatchDef<1>());
  EXPECT_EQ(st.calls, want);

  List1 c;
  appendMixed(c, 500, 10);
  c = std::move(b);
  EXPECT_EQ(c.count, 100u);
  st.calls.clear();
  c.run(st, BatchDef<1>());
  EXPECT_EQ(st.calls, want);
}

using Lists = OpLists<TestState, TestPad>;

TEST(OpLists, EvalopAndGradopFillEveryWidth)
{
  Lists lists;
  // Forward: pad[dst + lane] = pad[a + lane] * k for the lanes of the batch.
  auto scale = [](uint32_t dst, uint32_t a, float k) {
    return [=](TestState &st, TestPad &pad, auto batch) {
      constexpr int n = decltype(batch)::width;
      st.widths.push_back(n);
      for (int i = 0; i < n; i++) pad.data[dst + i] = pad.data[a + i] * k;
    };
  };
  // Gradient: grad[a + lane] += grad[dst + lane] * k.
  auto scaleGrad = [](uint32_t dst, uint32_t a, float k) {
    return [=](TestState &st, TestPad &, TestPad &grad, auto batch) {
      constexpr int n = decltype(batch)::width;
      st.widths.push_back(-n);
      for (int i = 0; i < n; i++) grad.data[a + i] += grad.data[dst + i] * k;
    };
  };
  // b = 2a, c = 3b.
  lists.evalop(scale(8, 0, 2.0f));
  lists.gradop(scaleGrad(8, 0, 2.0f));
  lists.evalop(scale(16, 8, 3.0f));
  lists.gradop(scaleGrad(16, 8, 3.0f));
  for (uint64_t c : {lists.fwd1.count, lists.fwd4.count, lists.fwd8.count, lists.grad1.count, lists.grad4.count,
                     lists.grad8.count}) {
    EXPECT_EQ(c, 2u);
  }
  lists.reverseGrads();

  TestState st;
  TestPad pad;
  for (int i = 0; i < 8; i++) pad.data[i] = float(i + 1);
  lists.fwd<4>().run(st, pad, BatchDef<4>());
  EXPECT_EQ(st.widths, (std::vector<int>{4, 4}));
  for (int i = 0; i < 4; i++) EXPECT_EQ(pad.data[16 + i], 6.0f * float(i + 1));
  EXPECT_EQ(pad.data[20], 0.0f) << "a 4-lane kernel must not touch lane 4";

  // Gradient of c with respect to a is 6: the reversed list visits c's operation first.
  TestPad grad;
  for (int i = 0; i < 8; i++) grad.data[16 + i] = 1.0f;
  st.widths.clear();
  lists.grad<8>().run(st, pad, grad, BatchDef<8>());
  EXPECT_EQ(st.widths, (std::vector<int>{-8, -8}));
  for (int i = 0; i < 8; i++) EXPECT_EQ(grad.data[i], 6.0f) << "lane " << i;

  st.widths.clear();
  lists.fwd<1>().run(st, pad, BatchDef<1>());
  lists.fwd<8>().run(st, pad, BatchDef<8>());
  EXPECT_EQ(st.widths, (std::vector<int>{1, 1, 8, 8}));
}

TEST(OpLists, UnreversedGradientsRunInEmissionOrder)
{
  // A sheet that failed to compile keeps its gradient lists as emitted.
  Lists lists;
  for (uint64_t id = 0; id < 3; id++) {
    lists.gradop([id](TestState &st, TestPad &, TestPad &, auto) { st.calls.push_back(id); });
  }
  TestState st;
  TestPad pad, grad;
  lists.grad<1>().run(st, pad, grad, BatchDef<1>());
  EXPECT_EQ(st.calls, (std::vector<uint64_t>{0, 1, 2}));
  lists.reverseGrads();
  st.calls.clear();
  lists.grad<1>().run(st, pad, grad, BatchDef<1>());
  EXPECT_EQ(st.calls, (std::vector<uint64_t>{2, 1, 0}));
}

} // namespace

namespace {

// The record appended last can be taken back once, across growth but not after a reversal.
TEST(ExecList, PopLastTakesBackOneRecord)
{
  List1 l;
  EXPECT_FALSE(l.popLast());
  for (uint64_t i = 0; i < 300; i++) l.append(Payload<3>::make(i));
  uint64_t usedBefore = l.used;
  l.append(Payload<0>::make(999));
  EXPECT_TRUE(l.popLast());
  EXPECT_FALSE(l.popLast());
  EXPECT_EQ(l.used, usedBefore);
  EXPECT_EQ(l.count, 300u);
  EXPECT_EQ(l.at(l.used)->next(), nullptr);
  TestState st;
  l.run(st, BatchDef<1>{});
  ASSERT_EQ(st.calls.size(), 600u);
  EXPECT_EQ(st.calls[598], 299u);
  l.append(Payload<0>::make(7));
  l.reverse();
  EXPECT_FALSE(l.popLast());
  EXPECT_EQ(l.count, 301u);
}

} // namespace

namespace {

// A kernel holding its value's offset for every width, with a form for one width holding that width's
// offset only; both add 100 + offset to the first float of the pad (the form adds 1 more, so a test sees
// which one ran).
template <int W>
struct NarrowScale {
  uint32_t ofs;
  void operator()(TestState &st, TestPad &pad, BatchDef<W>) const
  {
    st.widths.push_back(W);
    pad.data[0] += float(101 + ofs);
  }
};
struct WideScale {
  uint32_t ofs[3];
  bool sized = true;
  template <int N>
  void operator()(TestState &st, TestPad &pad, BatchDef<N>) const
  {
    st.widths.push_back(-N);
    pad.data[0] += float(100 + ofs[N == 1 ? 0 : N == 4 ? 1 : 2]);
  }
  template <int W>
  NarrowScale<W> forWidth() const
    requires(W != 4)
  {
    return {ofs[W == 1 ? 0 : 2]};
  }
};

// Each list stores a kernel as its form for the list's width, when the kernel has one, and the form runs
// in its place; taking the record back takes the form back. Pairs run their two kernels in order.
TEST(OpLists, KernelsWithAWidthFormAreStoredAsIt)
{
  Lists lists;
  lists.evalop(WideScale{{10, 40, 80}});
  EXPECT_EQ(typeid(*lists.fwd1.at(0)), typeid(Lists::Fwd<1>::ExecOp<NarrowScale<1>>));
  EXPECT_EQ(typeid(*lists.fwd4.at(0)), typeid(Lists::Fwd<4>::ExecOp<WideScale>));
  EXPECT_EQ(typeid(*lists.fwd8.at(0)), typeid(Lists::Fwd<8>::ExecOp<NarrowScale<8>>));
  EXPECT_EQ(lists.fwd1.used, sizeof(Lists::Fwd<1>::ExecOp<NarrowScale<1>>));
  EXPECT_LT(lists.fwd1.used, lists.fwd4.used);

  TestState st;
  TestPad pad;
  lists.fwd<1>().run(st, pad, BatchDef<1>());
  lists.fwd<4>().run(st, pad, BatchDef<4>());
  lists.fwd<8>().run(st, pad, BatchDef<8>());
  EXPECT_EQ(st.widths, (std::vector<int>{1, -4, 8}));
  EXPECT_EQ(pad.data[0], 111.0f + 140.0f + 181.0f);

  ASSERT_TRUE(lists.popLastFwd());
  EXPECT_EQ(lists.fwd1.used, 0u);
  EXPECT_EQ(lists.fwd8.used, 0u);

  using Pair = KernelPair<NarrowScale<8>, WideScale>;
  Lists::Fwd<8> list;
  list.append(Pair{{3}, {{0, 0, 5}}});
  st.widths.clear();
  pad.data[0] = 0;
  list.run(st, pad, BatchDef<8>());
  EXPECT_EQ(st.widths, (std::vector<int>{8, -8}));
  EXPECT_EQ(pad.data[0], 104.0f + 105.0f);
}

} // namespace
