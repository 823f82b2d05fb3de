// What the sparklines keep of traces in the frame state: columns and interleaved samples keyed by
// trace id and step count, the least recently used dropped first, within their memory budget.
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "ui/trace_cache.h"
#include "value_fixture.h"

namespace {

struct TraceKeep : ValueSheet {
  std::shared_ptr<CompiledSheet const> compiled;
  BoxedRef f;
  // The steps the traces below show, f = the step number: one trace owns them, the others share them.
  std::unique_ptr<Trace> owner;

  void SetUp() override
  {
    open("#pos 0 0\nf = time\n#pos 0 -2\nm = mat10.colwise(vec10.linspaced(1, 10)) * time\n"
         "#pos 40 0\ndt = 0.01\n#pos 40 -1\ntick_count = 10\n",
      vec3(2, -1, 0));
    compiled = ui->model.activeTrace->compiled;
    f = refs("f").at(0);
  }
  // Steps whose values take about `bytes` in all.
  void makeSteps(uint64_t bytes)
  {
    owner = std::make_unique<Trace>(compiled, false, false);
    CellVals *first = CellVals::mk(compiled.get(), *owner->arena);
    uint64_t const steps = bytes / first->bufSize;
    for (uint64_t t = 0; t < steps; t++) {
      CellVals *v = t == 0 ? first : CellVals::mk(compiled.get(), *owner->arena);
      memset(v->data(), 0, v->bufSize);
      float x = float(t);
      memcpy(v->data() + f.ofs, &x, 4);
      owner->vals.push_back(v);
    }
  }
  // A trace of its own (a new id) over the shared steps.
  std::unique_ptr<Trace> another()
  {
    auto t = std::make_unique<Trace>(compiled, false, false);
    t->vals = owner->vals;
    return t;
  }
  static uint64_t held(TraceCache const &c)
  {
    uint64_t n = 0;
    for (auto const &k : c.columns) n += k.capacity * 4;
    return n;
  }
};

TEST_F(TraceKeep, ColumnsKeepTheTracesUsedLastWithinTheirBudget)
{
  uint64_t const MiB = 1 << 20;
  makeSteps(12 * MiB);
  TraceCache cache;
  std::vector<std::unique_ptr<Trace>> traces;
  for (int k = 0; k < 8; k++) {
    SCOPED_TRACE(k);
    traces.push_back(another());
    Trace const &t = *traces.back();
    ASSERT_NE(traceColumns(cache, t), nullptr);
    EXPECT_LE(held(cache), columnCacheBytes);
    float const *x = floatSamples(cache, t, f);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_EQ(x[t.size() - 1], float(t.size() - 1));
  }
  size_t const fit = size_t(columnCacheBytes / (12 * MiB));
  EXPECT_EQ(cache.columns.size(), fit) << "as many as fit";
  EXPECT_EQ(floatSamples(cache, *traces[0], f), nullptr) << "the first dropped";
  EXPECT_NE(floatSamples(cache, *traces[7], f), nullptr) << "the last kept";
  // Using the oldest kept one makes it the newest: the next to go is the one after it.
  Trace const &oldest = *traces[8 - fit];
  ASSERT_NE(traceColumns(cache, oldest), nullptr);
  traces.push_back(another());
  ASSERT_NE(traceColumns(cache, *traces.back()), nullptr);
  EXPECT_NE(floatSamples(cache, oldest, f), nullptr);
  EXPECT_EQ(floatSamples(cache, *traces[8 - fit + 1], f), nullptr);
  EXPECT_LE(held(cache), columnCacheBytes);

  // A trace that grew (a live run) is not the trace its columns were made from.
  Trace &grown = *traces.back();
  grown.vals.push_back(grown.vals.back());
  EXPECT_EQ(floatSamples(cache, grown, f), nullptr);
  TraceColumns const *c = traceColumns(cache, grown);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->steps, grown.size());
  EXPECT_LE(held(cache), columnCacheBytes);

  // A trace larger than a quarter of the budget gets none, and what is kept stays.
  auto keep = std::move(owner);
  makeSteps(17 * MiB);
  uint64_t before = held(cache);
  EXPECT_EQ(traceColumns(cache, *another()), nullptr);
  EXPECT_EQ(held(cache), before);
}

TEST_F(TraceKeep, InterleavedSamplesAreKeptForTheListsUsedLast)
{
  makeSteps(1 << 20);
  TraceCache cache;
  std::vector<std::unique_ptr<Trace>> traces;
  for (int k = 0; k < 4; k++) traces.push_back(another());
  std::vector<Trace const *> lists[3] = {{traces[0].get(), traces[1].get()}, {traces[1].get(), traces[2].get()},
    {traces[2].get(), traces[3].get(), traces[0].get()}};
  for (auto const &l : lists) {
    GroupColumns const *g = groupColumns(cache, l);
    ASSERT_NE(g, nullptr);
    // f of trace r at step s: slot f's stretch holds step s of every trace together.
    float const *x = g->samples(f.ofs / 4);
    EXPECT_EQ(x[5 * l.size() + l.size() - 1], 5.0f);
  }
  EXPECT_EQ(cache.groups.size(), groupCacheCount);
  EXPECT_EQ(keptGroup(cache, lists[0]), nullptr);
  EXPECT_NE(keptGroup(cache, lists[1]), nullptr);
  EXPECT_NE(keptGroup(cache, lists[2]), nullptr);
  // A list whose trace grew is not the list kept.
  auto grown = another();
  grown->vals.push_back(grown->vals.back());
  std::vector<Trace const *> changed{traces[1].get(), grown.get()};
  EXPECT_EQ(keptGroup(cache, changed), nullptr);
}

} // namespace
