// Staging buffers, their GPU mirrors, cache keys and the window's trimming.
#include "render_fixture.h"

namespace {

TEST(MemBuffer, GrowsByDoublingAndRefusesHugeBuffers)
{
  G8MemBuffer b;
  b.need(100);
  EXPECT_EQ(b.capacity(), 100u);
  b.fillp += 100;
  b.need(100);
  EXPECT_EQ(b.capacity(), 200u);
  b.fillp += 100;
  b.need(1);
  EXPECT_EQ(b.capacity(), 400u);
  EXPECT_EQ(b.validSize(), 200u);

  G8MemBuffer big;
  big.need(size_t(1) << 27);
  big.fillp += size_t(1) << 27;
  try {
    big.need(1);
    FAIL() << "no exception";
  } catch (std::runtime_error const &e) {
    EXPECT_STREQ(e.what(), "G8MemBuffer: need 268435456 bytes");
  }
  EXPECT_EQ(big.validSize(), size_t(1) << 27) << "contents kept";
}

TEST(MemBuffer, EpochsAreNeverReused)
{
  G8MemBuffer a, b;
  EXPECT_NE(a.epoch, b.epoch);
  int64_t old = a.epoch;
  a.clear();
  EXPECT_NE(a.epoch, old);
  EXPECT_NE(a.epoch, b.epoch);
  G8MemBuffer c;
  EXPECT_NE(c.epoch, a.epoch);
}

TEST(BigKeys, EqualityFollowsTheWords)
{
  int x = 0;
  std::array<float, 4> c{1, -0.0f, 0.5f, 1}, c0{1, 0.0f, 0.5f, 1};
  EXPECT_EQ(BigKey("mesh", &x, c), BigKey("mesh", &x, c));
  EXPECT_EQ(BigKey("mesh", &x, c), BigKey("mesh", &x, c0)) << "-0 and +0 alike";
  EXPECT_FALSE(BigKey("mesh", &x) == BigKey("mesh", &x, 0)) << "word counts differ";
  EXPECT_FALSE(BigKey("mesh", 1.5f) == BigKey("mesh", 2.5f));
  EXPECT_FALSE(BigKey("mesh", &x) == BigKey("box", &x));
}

TEST_F(RenderTest, SyncUploadsOnlyTheTail)
{
  G8MemBuffer staging;
  staging.need(256);
  memset(staging.fillp, 7, 128);
  staging.fillp += 128;
  G8GpuBuffer gpu("test", G8GpuBuffer::usageVertex, 256);
  gpu.sync(staging);
  EXPECT_EQ(gpu.lastUploadBytes, 128u);
  gpu.sync(staging);
  EXPECT_EQ(gpu.lastUploadBytes, 0u) << "up to date";
  memset(staging.fillp, 9, 64);
  staging.fillp += 64;
  gpu.sync(staging);
  EXPECT_EQ(gpu.lastUploadBytes, 64u);
  EXPECT_EQ(gpu.lastUploadOffset, 128u);
  std::string back(192, '\0');
  glGetNamedBufferSubData(gpu.buffer, 0, 192, back.data());
  EXPECT_EQ(back, std::string(128, '\7') + std::string(64, '\x09'));
  // Cleared and refilled with less: a new epoch uploads from byte 0 instead of failing.
  staging.clear();
  memset(staging.fillp, 5, 16);
  staging.fillp += 16;
  EXPECT_NO_THROW(gpu.sync(staging));
  EXPECT_EQ(gpu.lastUploadOffset, 0u);
  EXPECT_EQ(gpu.lastUploadBytes, 16u);
  // The same epoch with fewer bytes than uploaded is a fault.
  staging.fillp -= 8;
  EXPECT_THROW(gpu.sync(staging), std::runtime_error);
}

TEST_F(RenderTest, TrimmingClearsLargePairsAndTheirCacheEntries)
{
  auto &sw = win->perShader[size_t(litSolidShader.index)];
  sw.idxBufs.resize(2);
  sw.vtxBufs.resize(2);
  auto fill = [](G8MemBuffer &b, size_t n) {
    b.need(n);
    b.fillp += n;
  };
  fill(sw.vtxBufs[0], 17 << 20);
  win->cleanupGpuResources();
  EXPECT_EQ(sw.vtxBufs[0].validSize(), 0u) << "over 16 MiB without cache entries";
  sw.geomCache.lookup(BigKey("kept")).value = G8GeomCacheEnt{0, 3, 0};
  sw.geomCache.lookup(BigKey("dropped")).value = G8GeomCacheEnt{0, 3, 1};
  sw.geomCache.lookup(BigKey("unbuilt"));
  fill(sw.vtxBufs[1], 17 << 20);
  win->cleanupGpuResources();
  EXPECT_EQ(sw.vtxBufs[1].validSize(), size_t(17) << 20) << "the limit is 64 MiB with cache entries";
  fill(sw.idxBufs[1], 48 << 20);
  win->cleanupGpuResources();
  EXPECT_EQ(sw.vtxBufs[1].validSize(), 0u);
  EXPECT_EQ(sw.geomCache.size(), 1u);
  EXPECT_EQ(sw.geomCache.entries.count(BigKey("kept")), 1u);
}

} // namespace
