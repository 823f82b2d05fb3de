// Staging buffers, their GPU mirrors, cache keys and the window's trimming.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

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

TEST(BigKeys, OneWordPerArgument)
{
  EXPECT_EQ(BigKey().hash, 0u) << "no words";
  EXPECT_TRUE(BigKey().words.empty());
  // Floats: their bits, with -0 as +0; equal NaN bits are equal keys.
  EXPECT_EQ(BigKey("f", -0.0f), BigKey("f", 0.0f));
  EXPECT_EQ(BigKey("f", -0.0f).words[1], 0u);
  EXPECT_EQ(BigKey("f", 1.0f).words[1], 0x3f800000u);
  float nan1 = std::nanf("1"), nan1b = std::nanf("1"), nan2 = std::nanf("2");
  EXPECT_EQ(BigKey("f", nan1), BigKey("f", nan1b));
  EXPECT_FALSE(BigKey("f", nan1) == BigKey("f", nan2)) << "other bits, another key";
  // Doubles keep all their bits: values one float cannot tell apart are different keys.
  EXPECT_EQ(BigKey("d", -0.0), BigKey("d", 0.0));
  EXPECT_FALSE(BigKey("d", 1.0) == BigKey("d", 1.0 + 1e-12));
  // Integers: 32-bit unsigned and bools zero-extended, signed sign-extended, 64-bit as they are.
  EXPECT_EQ(BigKey("i", uint32_t(0xFFFFFFFFu)).words[1], 0xFFFFFFFFull);
  EXPECT_EQ(BigKey("i", int32_t(-1)).words[1], ~0ull);
  EXPECT_EQ(BigKey("i", uint64_t(0x8000000000000001ull)).words[1], 0x8000000000000001ull);
  EXPECT_EQ(BigKey("i", true).words[1], 1u);
  // A colour is one word folded from 43.
  std::array<float, 4> col{0.25f, 0.5f, -0.0f, 1};
  BigKey ck("c", col);
  ASSERT_EQ(ck.words.size(), 2u);
  uint64_t h = 43;
  for (uint32_t bits : {0x3e800000u, 0x3f000000u, 0u, 0x3f800000u}) h = hashmix(h, bits);
  EXPECT_EQ(ck.words[1], h);
  EXPECT_EQ(BigKey("c", vec4(0.25f, 0.5f, 0, 1)), ck) << "an Eigen colour folds alike";
  // Three floats are three words.
  EXPECT_EQ(BigKey("v", vec3(1, 2, 3)).words.size(), 4u);
  // The running hash covers every word in order.
  BigKey pushed("c");
  pushed.push(h);
  EXPECT_EQ(pushed, ck);
  EXPECT_EQ(pushed.hash, hashmix(hashmix(0, ck.words[0]), h));
}

TEST(BigKeys, OrderAndIdentityMatter)
{
  EXPECT_FALSE(BigKey("k", 1u, 2u) == BigKey("k", 2u, 1u));
  EXPECT_FALSE(BigKey("k", 1.0f, 2) == BigKey("k", 2.0f, 1));
  // Pointers key by address: equal contents elsewhere are another key.
  auto a = std::make_unique<int>(5), b = std::make_unique<int>(5);
  EXPECT_EQ(BigKey("p", a.get()), BigKey("p", a.get()));
  EXPECT_FALSE(BigKey("p", a.get()) == BigKey("p", b.get()));
  std::unordered_map<BigKey, int> m;
  m[BigKey("p", a.get(), 3u)] = 1;
  m[BigKey("p", b.get(), 3u)] = 2;
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at(BigKey("p", a.get(), 3u)), 1);
}

// A maker that uploads `bytes` into buffer 0, or makes nothing for an empty content, and counts its runs.
struct Maker {
  std::vector<uint8_t> bytes;
  int runs = 0;
  std::function<void(GpuBufferResources &)> fn()
  {
    return [this](GpuBufferResources &e) {
      runs++;
      if (!bytes.empty()) e.buffers[0] = mkStorageBuffer(bytes.data(), bytes.size());
      e.built = true;
      e.empty = bytes.empty();
    };
  }
};

std::string readBack(GlBuffer const &b)
{
  std::string s(size_t(b.size), '\0');
  glGetNamedBufferSubData(b.id, 0, GLsizeiptr(b.size), s.data());
  return s;
}

TEST_F(RenderTest, BufferCacheBuildsOnceAndEvictsAfter21Frames)
{
  Maker mk{std::vector<uint8_t>(64, 7)};
  BigKey key("mkTraceBuf", 1u);
  win->frameCount = 100;
  auto &e = gpuBufferLookup(*win, key, mk.fn());
  ASSERT_TRUE(e.built);
  EXPECT_FALSE(e.empty);
  EXPECT_EQ(mk.runs, 1);
  EXPECT_EQ(e.lastUsedFrame, 100u);
  GlBuffer buf = e.buffers[0];
  ASSERT_TRUE(buf);
  EXPECT_EQ(readBack(buf), std::string(64, '\7'));

  win->frameCount = 110;
  EXPECT_EQ(&gpuBufferLookup(*win, key, mk.fn()), &e) << "found, not made again";
  EXPECT_EQ(mk.runs, 1);
  EXPECT_EQ(e.lastUsedFrame, 110u);

  // Last used at F = 110: kept through F + 20, gone in the pass at F + 21.
  for (uint64_t f = 111; f <= 130; f++) {
    win->frameCount = f;
    evictGpuBuffers(*win);
  }
  ASSERT_EQ(win->gpuBufferCache.count(key), 1u);
  EXPECT_TRUE(glIsBuffer(buf.id));
  win->frameCount = 131;
  evictGpuBuffers(*win);
  EXPECT_EQ(win->gpuBufferCache.count(key), 0u);
  EXPECT_EQ(win->spareBuffers.bytes, 64u) << "the buffer went with its entry to the spares";

  auto &again = gpuBufferLookup(*win, key, mk.fn());
  EXPECT_EQ(mk.runs, 2) << "built anew";
  EXPECT_EQ(readBack(again.buffers[0]), std::string(64, '\7'));
}

// Buffers of evicted entries are filled anew by a make of the same size, never handed out twice, and
// deleted once unused for a while; other sizes get buffers of their own, zero-filled past the bytes.
TEST_F(RenderTest, EvictedBuffersAreFilledAnewBySameSizedMakes)
{
  std::vector<uint8_t> a(64, 7), b(40, 9), c(24, 3);
  win->frameCount = 1;
  uint32_t ids[2];
  for (uint32_t k = 0; k < 2; k++) {
    auto &e = gpuBufferLookup(*win, BigKey("mkTraceBuf", k), [&](GpuBufferResources &res) { res.buffers[0] = mkStorageBuffer(a.data(), a.size()); });
    ids[k] = e.buffers[0].id;
  }
  win->frameCount = 30;
  evictGpuBuffers(*win);
  ASSERT_EQ(win->gpuBufferCache.size(), 0u);
  ASSERT_EQ(win->spareBuffers.bytes, 128u);
  EXPECT_TRUE(glIsBuffer(ids[0]) && glIsBuffer(ids[1]));

  // 40 + 24 bytes: the same size, one buffer in two parts.
  GlBuffer first = mkStorageBuffer(*win, b.data(), b.size(), c.data(), c.size());
  GlBuffer second = mkStorageBuffer(*win, a.data(), a.size());
  GlBuffer third = mkStorageBuffer(*win, a.data(), a.size());
  GlBuffer other = mkStorageBuffer(*win, c.data(), c.size());
  EXPECT_TRUE((first.id == ids[0] && second.id == ids[1]) || (first.id == ids[1] && second.id == ids[0]));
  EXPECT_TRUE(third.id != ids[0] && third.id != ids[1]) << "no spare is left";
  EXPECT_EQ(readBack(first), std::string(40, '\11') + std::string(24, '\3'));
  EXPECT_EQ(readBack(second), std::string(64, '\7'));
  EXPECT_EQ(other.size, 24u);
  EXPECT_EQ(win->spareBuffers.bytes, 0u);

  // A short make fills the rest of a spare with zeros.
  win->spareBuffers.keep(third, 30);
  EXPECT_FALSE(third) << "kept buffers leave their holder";
  GlBuffer shorter = mkStorageBuffer(*win, c.data(), c.size(), nullptr, 40);
  EXPECT_EQ(readBack(shorter), std::string(24, '\3') + std::string(40, '\0'));

  // Spares unused for keepFrames frames are deleted.
  uint32_t const kept = shorter.id;
  win->spareBuffers.keep(shorter, 30);
  win->frameCount = 30 + G8SpareBuffers::keepFrames;
  evictGpuBuffers(*win);
  EXPECT_TRUE(glIsBuffer(kept));
  win->frameCount = 31 + G8SpareBuffers::keepFrames;
  evictGpuBuffers(*win);
  EXPECT_FALSE(glIsBuffer(kept));
  EXPECT_EQ(win->spareBuffers.bytes, 0u);
  for (GlBuffer *g : {&first, &second, &other}) cacheReleaseValue(*g);
}

TEST_F(RenderTest, BufferCacheKeepsWhatIsUsedEvery21Frames)
{
  Maker mk{std::vector<uint8_t>(16, 1)};
  BigKey key("mkParamBuf", 3u);
  for (uint64_t f = 0; f <= 300; f++) {
    win->frameCount = f;
    if (f % 20 == 0) gpuBufferLookup(*win, key, mk.fn());
    evictGpuBuffers(*win);
  }
  EXPECT_EQ(mk.runs, 1);
  EXPECT_EQ(win->gpuBufferCache.size(), 1u);
  // A counter behind the entry's stamp (a window that started counting again) is no age.
  win->frameCount = 10;
  evictGpuBuffers(*win);
  EXPECT_EQ(win->gpuBufferCache.size(), 1u);
}

TEST_F(RenderTest, EmptyEntriesAreReusedAndEvictedAlike)
{
  Maker mk;
  BigKey key("mkTraceBuf", 9u);
  win->frameCount = 5;
  auto &e = gpuBufferLookup(*win, key, mk.fn());
  EXPECT_TRUE(e.built);
  EXPECT_TRUE(e.empty);
  for (auto const &b : e.buffers) EXPECT_FALSE(b);
  win->frameCount = 20;
  gpuBufferLookup(*win, key, mk.fn());
  EXPECT_EQ(mk.runs, 1) << "reused";
  win->frameCount = 40;
  evictGpuBuffers(*win);
  EXPECT_EQ(win->gpuBufferCache.size(), 1u);
  win->frameCount = 41;
  evictGpuBuffers(*win);
  EXPECT_EQ(win->gpuBufferCache.size(), 0u);
}

TEST_F(RenderTest, MakersThatForgetOrFailLeaveNoStrays)
{
  // A maker that does not mark its entry built: the lookup does, so its buffer is neither made
  // again every frame nor kept for ever.
  int runs = 0;
  uint8_t data[32] = {3};
  auto forgetful = [&](GpuBufferResources &e) {
    runs++;
    e.buffers[1] = mkStorageBuffer(data, sizeof data);
  };
  BigKey key("forgetful");
  win->frameCount = 1;
  auto &e = gpuBufferLookup(*win, key, forgetful);
  EXPECT_TRUE(e.built);
  EXPECT_FALSE(e.empty);
  gpuBufferLookup(*win, key, forgetful);
  EXPECT_EQ(runs, 1);
  GlBuffer made = e.buffers[1];
  win->frameCount = 22;
  evictGpuBuffers(*win);
  EXPECT_EQ(win->gpuBufferCache.count(key), 0u);
  EXPECT_EQ(win->spareBuffers.bytes, 32u);
  win->frameCount = 23 + G8SpareBuffers::keepFrames;
  evictGpuBuffers(*win);
  EXPECT_FALSE(glIsBuffer(made.id)) << "a spare unused for a while goes";

  // A maker that fails half way: the error reaches the caller, nothing stays in the cache.
  GlBuffer half;
  auto failing = [&](GpuBufferResources &e2) {
    e2.buffers[0] = half = mkStorageBuffer(data, sizeof data);
    throw std::runtime_error("Bad batch");
  };
  BigKey bad("failing");
  EXPECT_THROW(gpuBufferLookup(*win, bad, failing), std::runtime_error);
  EXPECT_EQ(win->gpuBufferCache.count(bad), 0u);
  ASSERT_NE(half.id, 0u);
  EXPECT_FALSE(glIsBuffer(half.id));

  // A lookup without a maker inserts an entry that is not built; such entries are never evicted.
  BigKey unbuilt("unbuilt");
  gpuBufferLookup(*win, unbuilt, nullptr);
  win->frameCount = 1000;
  evictGpuBuffers(*win);
  EXPECT_EQ(win->gpuBufferCache.count(unbuilt), 1u);
}

TEST_F(RenderTest, StorageBuffersHoldTheirBytes)
{
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7);
  GlBuffer b = mkStorageBuffer(bytes.data(), bytes.size());
  EXPECT_EQ(b.size, 100u);
  EXPECT_EQ(readBack(b), std::string(bytes.begin(), bytes.end()));
  cacheReleaseValue(b);
  EXPECT_EQ(b.id, 0u);
  // Nothing to hold, or a short content: a zero-filled buffer of 16 bytes that can be bound.
  uint8_t three[3] = {9, 9, 9};
  for (auto [data, n, want] : {std::tuple{static_cast<void const *>(nullptr), uint64_t(0), std::string(16, '\0')},
         std::tuple{static_cast<void const *>(three), uint64_t(3), std::string(3, '\x09') + std::string(13, '\0')},
         std::tuple{static_cast<void const *>(nullptr), uint64_t(40), std::string(40, '\0')}}) {
    GlBuffer z = mkStorageBuffer(data, n);
    EXPECT_EQ(z.size, std::max<uint64_t>(n, 16));
    EXPECT_EQ(readBack(z), want) << n;
    cacheReleaseValue(z);
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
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

TEST_F(RenderTest, PairsStayWithinWhatTheirFramesAppend)
{
  // Frames that each append their geometry anew (a view gliding over the sheet): the pair and its
  // GPU copy hold a few frames' worth, not the fixed 16 MiB; frames that append nothing keep it all
  // (the kept cells' geometry), and the memory follows the frames down when they draw less.
  auto &sw = win->perShader[size_t(litSolidShader.index)];
  sw.idxBufs.resize(1);
  sw.vtxBufs.resize(1);
  auto pairBytes = [&] {
    uint64_t n = sw.idxBufs[0].capacity() + sw.vtxBufs[0].capacity();
    if (!sw.idxGpuBufs.empty()) n += sw.idxGpuBufs[0].capacity + sw.vtxGpuBufs[0].capacity;
    return n;
  };
  auto glide = [&](int frames, size_t vtx, size_t idx) {
    uint64_t most = 0;
    for (int f = 0; f < frames; f++) {
      win->cleanupGpuResources();
      sw.vtxBufs[0].need(vtx);
      memset(sw.vtxBufs[0].fillp, 1, vtx);
      sw.vtxBufs[0].fillp += vtx;
      sw.idxBufs[0].need(idx);
      memset(sw.idxBufs[0].fillp, 2, idx);
      sw.idxBufs[0].fillp += idx;
      win->setupRender();
      most = std::max(most, pairBytes());
    }
    return most;
  };
  // limit: what the pair may hold, 8 frames or 2 MiB at least.
  struct Case {
    size_t vtx, idx;
    uint64_t limit;
  } const cases[] = {{100 << 10, 20 << 10, 2 << 20}, {1 << 20, 200 << 10, 8 * (1224 << 10)}, {100 << 10, 20 << 10, 2 << 20}};
  for (auto const &c : cases) {
    uint64_t frame = c.vtx + c.idx;
    uint64_t bound = 2 * 2 * (c.limit + frame); // staging and GPU, each doubling
    glide(2 * int((64 << 20) / frame), c.vtx, c.idx);              // the old bound reached four times over
    EXPECT_LE(glide(int((32 << 20) / frame), c.vtx, c.idx), bound) << frame << " bytes a frame";
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  // Nothing appended: nothing dropped.
  win->cleanupGpuResources();
  size_t held = sw.vtxBufs[0].validSize();
  int64_t epoch = sw.vtxBufs[0].epoch;
  for (int f = 0; f < 100; f++) win->cleanupGpuResources();
  EXPECT_EQ(sw.vtxBufs[0].validSize(), held);
  EXPECT_EQ(sw.vtxBufs[0].epoch, epoch);

  struct Bound {
    uint64_t peak;
    bool cached;
    uint64_t want;
  } const bounds[] = {{0, false, pairTrimMinBytes}, {1 << 20, false, 8 << 20}, {4 << 20, false, pairTrimMaxBytes},
    {4 << 20, true, 32 << 20}, {uint64_t(1) << 62, true, pairTrimCachedMaxBytes}};
  for (auto const &b : bounds) EXPECT_EQ(pairTrimBytes(b.peak, b.cached), b.want) << b.peak << " " << b.cached;
}

} // namespace
