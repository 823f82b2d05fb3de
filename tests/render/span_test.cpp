// Spans of a draw list: what a stretch of drawing added, added again in a later frame without
// writing its geometry, drawing the same pixels; refused when what it draws from is gone.
#include <functional>
#include <optional>

#include "render_fixture.h"

namespace {

struct Block32 {
  float v[8];
};

struct Spans : RenderTest {
  BigKey key{"spanTest", 1};

  void quadAt(float x, G8ShaderGeneric const *shader = &rawColorShader)
  {
    dl->addQuad(worldAt(x, 10), red, worldAt(x + 4, 10), red, worldAt(x, 14), red, worldAt(x + 4, 14), red, 0, shader);
  }
  // A quad of the matparam shader at column x, with its block and a storage buffer of the cache.
  void matrixAt(float x)
  {
    GpuBufferResources &res = gpuBufferLookup(*win, key, [](GpuBufferResources &r) {
      float m[4] = {1, 2, 3, 4};
      r.buffers[0] = mkStorageBuffer(m, sizeof m);
    });
    Block32 b{{1, 2, 3, 4, 5, 6, 7, 8}};
    auto g0 = dl->withMatparamData(res.buffers[0], &matparamShader);
    auto g1 = dl->withMatparamUniforms(b, &matparamShader);
    dl->addQuad(worldAt(x, 30), vec2(0, 0), worldAt(x + 8, 30), vec2(1, 0), worldAt(x, 38), vec2(0, 1), worldAt(x + 8, 38), vec2(1, 1), 0,
      &matparamShader);
  }
  // The span of three quads and a matrix, drawn and rendered in this frame.
  G8Span recordScene()
  {
    G8Span span;
    G8SpanRecorder rec(*dl);
    quadAt(10);
    quadAt(30, &litSolidShader);
    matrixAt(60);
    {
      auto order = dl->withRelDrawOrder(1);
      quadAt(100);
    }
    EXPECT_TRUE(rec.take(span));
    return span;
  }
  size_t stagedBytes() const
  {
    size_t n = 0;
    for (auto const &sw : win->perShader)
      for (size_t i = 0; i < sw.idxBufs.size(); i++) n += sw.idxBufs[i].validSize() + sw.vtxBufs[i].validSize();
    return n;
  }
  void nextFrame()
  {
    win->frameCount += 1;
    begin();
  }
};

TEST_F(Spans, AReplayedSpanDrawsWhatItsDrawingDidWithoutWritingGeometry)
{
  G8Span span = recordScene();
  render();
  std::string drawn = pixels;
  EXPECT_GT(litCount(), 100);
  ASSERT_EQ(span.blocks.size(), 1u) << "the matparam block";
  ASSERT_EQ(span.buffers.size(), 1u);
  ASSERT_EQ(span.entries.size(), 1u);

  for (int frame = 0; frame < 30; frame++) {
    SCOPED_TRACE(frame);
    nextFrame();
    size_t before = stagedBytes();
    ASSERT_TRUE(dl->replaySpan(span));
    EXPECT_EQ(stagedBytes(), before) << "no vertex or index written";
    evictGpuBuffers(*win);
    render();
    EXPECT_EQ(pixels, drawn);
  }
  EXPECT_EQ(win->gpuBufferCache.count(key), 1u) << "stamped by every replay, the buffer stays";
}

TEST_F(Spans, ASpanBeginningInAMergedCommandTakesOnlyItsOwnPart)
{
  quadAt(0);
  quadAt(20);
  G8Span span;
  {
    G8SpanRecorder rec(*dl);
    quadAt(40);
    ASSERT_EQ(dl->commands.size(), 2u) << "merged into the command before";
    ASSERT_TRUE(rec.take(span));
  }
  ASSERT_EQ(span.cmds.size(), 1u);
  EXPECT_EQ(span.cmds[0].elemCount, 6u);
  render();
  nextFrame();
  ASSERT_TRUE(dl->replaySpan(span));
  render();
  EXPECT_FALSE(isBlack(42, 12));
  EXPECT_TRUE(isBlack(2, 12));
  EXPECT_TRUE(isBlack(22, 12));
}

TEST_F(Spans, WhatASpanCannotBeAddedAgainWith)
{
  struct Row {
    char const *what;
    std::function<void(G8Span &)> spoil; // after the recording frame, before the replay
  } rows[] = {
    {"its staging emptied", [&](G8Span &) { win->perShader[size_t(litSolidShader.index)].idxBufs[0].clear(); }},
    {"its buffer evicted",
      [&](G8Span &) {
        win->frameCount += 21;
        evictGpuBuffers(*win);
      }},
    {"another draw order", [&](G8Span &) { dl->drawOrder = 2; }},
    {"another window", [&](G8Span &s) { s.window = nullptr; }},
  };
  for (auto const &row : rows) {
    SCOPED_TRACE(row.what);
    nextFrame();
    G8Span span = recordScene();
    nextFrame();
    row.spoil(span);
    size_t commands = dl->commands.size();
    EXPECT_FALSE(dl->replaySpan(span));
    EXPECT_EQ(dl->commands.size(), commands) << "nothing added";
    dl->drawOrder = 0;
  }
}

TEST_F(Spans, ARecordingThatReadsWhatItCannotCopyIsNoSpan)
{
  // A model block of a guard that ended before the take.
  {
    std::optional<G8Guard> outer;
    outer.emplace(dl->withModelUniforms(ModelUniforms{}, &litSolidShader));
    G8SpanRecorder rec(*dl);
    quadAt(0, &litSolidShader);
    outer.reset();
    G8Span span;
    EXPECT_FALSE(rec.take(span));
  }
  // A storage buffer no cache entry holds.
  {
    float m[4] = {1, 2, 3, 4};
    GlBuffer loose = mkStorageBuffer(m, sizeof m);
    G8SpanRecorder rec(*dl);
    {
      auto g = dl->withMatparamData(loose, &matparamShader);
      dl->addQuad(worldAt(0, 30), vec2(0, 0), worldAt(8, 30), vec2(1, 0), worldAt(0, 38), vec2(0, 1), worldAt(8, 38), vec2(1, 1), 0,
        &matparamShader);
    }
    G8Span span;
    EXPECT_FALSE(rec.take(span));
    glDeleteBuffers(1, &loose.id);
  }
  // A block of an outer guard still in force is the setup's: taken, it follows the setup at replay.
  {
    auto outer = dl->withModelUniforms(ModelUniforms{}, &litSolidShader);
    G8SpanRecorder rec(*dl);
    quadAt(0, &litSolidShader);
    G8Span span;
    EXPECT_TRUE(rec.take(span));
    EXPECT_TRUE(span.blocks.empty());
  }
}

} // namespace
