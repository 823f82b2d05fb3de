#pragma once
// Staging buffers mirrored into GPU buffers, cache keys and caches, and the GPU state the drawing
// layer keeps per window and per shader and window. GL object names stand where a GPU handle is
// named; a value of 0 is no object.
#include <array>
#include <functional>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/chunky.h"
#include "base/hash.h"

// A GL texture (2D, RGBA8 storage) or none.
struct GlTexture {
  uint32_t id = 0;
  explicit operator bool() const { return id != 0; }
  bool operator==(GlTexture const &o) const { return id == o.id; }
};

// A GL buffer with its size in bytes, or none.
struct GlBuffer {
  uint32_t id = 0;
  uint64_t size = 0;
  // Made by mkStorageBuffer: immutable storage that glNamedBufferSubData may fill anew.
  bool refillable = false;
  explicit operator bool() const { return id != 0; }
  bool operator==(GlBuffer const &o) const { return id == o.id; }
};

// A CPU staging buffer that grows by appending; its epoch changes whenever it is emptied.
struct G8MemBuffer : AllocTrackingMixin<G8MemBuffer> {
  uint8_t *begin = nullptr;
  uint8_t *fillp = nullptr;
  uint8_t *end = nullptr;
  int64_t epoch;

  // The process-wide stamp source, starting at 123.
  static int64_t globalEpoch;

  G8MemBuffer();
  ~G8MemBuffer();
  G8MemBuffer(G8MemBuffer &&o) noexcept;
  G8MemBuffer &operator=(G8MemBuffer &&o) noexcept;
  G8MemBuffer(G8MemBuffer const &) = delete;
  G8MemBuffer &operator=(G8MemBuffer const &) = delete;

  // Bytes written.
  size_t validSize() const { return size_t(fillp - begin); }
  // Bytes allocated.
  size_t capacity() const { return size_t(end - begin); }
  // Room for n more bytes (doubling); may move the array. Throws std::runtime_error
  // "G8MemBuffer: need N bytes" when the new capacity would reach 2^28 bytes.
  void need(size_t n);
  // Empties the buffer under a new epoch.
  void clear();
  // Empties it and gives its memory back (a new epoch).
  void release();
  // clear() when more than 16 MiB are written.
  void maybeClear();
};

// A GL buffer mirroring a staging buffer, brought up to date by uploading the appended tail.
struct G8GpuBuffer : AllocTrackingMixin<G8GpuBuffer> {
  char const *label;
  uint32_t buffer = 0;
  uint64_t usage;
  uint64_t capacity = 0;
  uint64_t uploaded = 0;
  int64_t epoch = -1;

  // Usage flags, as the layer names them.
  static constexpr uint64_t usageIndex = 1, usageVertex = 2, usageUniform = 4, usageCopyDst = 8, usageStorage = 16;

  G8GpuBuffer(char const *label, uint64_t usage, uint64_t size);
  ~G8GpuBuffer();
  G8GpuBuffer(G8GpuBuffer &&o) noexcept;
  G8GpuBuffer &operator=(G8GpuBuffer &&o) noexcept;
  G8GpuBuffer(G8GpuBuffer const &) = delete;
  G8GpuBuffer &operator=(G8GpuBuffer const &) = delete;

  // Grows the GL buffer to size (never shrinks); a new buffer uploads from byte 0.
  void realloc(uint64_t size);
  // Deletes the GL buffer when it holds more than size bytes; the next sync makes it anew.
  void shrinkTo(uint64_t size);
  // Uploads what the GL buffer lacks of staging.
  void sync(G8MemBuffer const &staging);
  // Bytes written by the last sync (for tests and statistics).
  uint64_t lastUploadBytes = 0;
  uint64_t lastUploadOffset = 0;
};

// A cache key: words pushed from a name and the values that determine the object, with a
// running hash.
struct BigKey {
  std::vector<uint64_t> words;
  uint64_t hash = 0;

  BigKey() = default;
  template <typename... Args>
  explicit BigKey(std::string_view name, Args const &...args)
  {
    words.reserve(1 + sizeof...(Args));
    push(std::hash<std::string_view>()(name));
    (add(args), ...);
  }

  void push(uint64_t w)
  {
    words.push_back(w);
    hash = hashmix(hash, w);
  }
  void add(void const *p) { push(std::hash<void const *>()(p)); }
  template <typename T>
  void add(T *p) { add(static_cast<void const *>(p)); }
  void add(float f);
  // A double: its 64 bits (+0 and -0 alike), so that doubles a float cannot tell apart differ.
  void add(double d);
  void add(bool b) { push(b ? 1 : 0); }
  template <typename T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
  void add(T v) { push(uint64_t(int64_t(v))); }
  // A colour: one word folded from its four floats, starting from 43.
  void add(std::array<float, 4> const &c);
  // Four floats are a colour; any other sequence gives one word per element.
  template <typename V>
    requires requires(V const &v) { v.size(); v[0]; }
  void add(V const &v)
  {
    if constexpr (std::is_same_v<std::decay_t<decltype(v[0])>, float>) {
      if (v.size() == 4) {
        add(std::array<float, 4>{v[0], v[1], v[2], v[3]});
        return;
      }
    }
    for (decltype(v.size()) i = 0; i < v.size(); i++) add(v[i]);
  }

  bool operator==(BigKey const &o) const { return hash == o.hash && words == o.words; }
};

template <>
struct std::hash<BigKey> {
  size_t operator()(BigKey const &k) const { return k.hash; }
};

// One cached geometry range: first index and count in the index buffer of pair `viBufIndex`.
struct G8GeomCacheEnt {
  uint32_t elemIndex = 0;
  uint32_t elemCount = 0;
  int32_t viBufIndex = 0;
};

// Releases a cached value: textures and buffers are deleted, geometry ranges need nothing.
void cacheReleaseValue(GlTexture &t);
void cacheReleaseValue(GlBuffer &b);
inline void cacheReleaseValue(G8GeomCacheEnt &) {}

// A map from BigKey to a stamped optional value.
template <typename T>
struct G8Cache {
  struct Entry {
    uint64_t stamp = 0;
    std::optional<T> value;
  };
  std::unordered_map<BigKey, Entry> entries;
  uint64_t stamp = 0;

  G8Cache() { entries.max_load_factor(1.0); }
  ~G8Cache() { clear(); }
  G8Cache(G8Cache &&) noexcept = default;
  G8Cache &operator=(G8Cache &&o) noexcept
  {
    clear();
    entries = std::move(o.entries);
    o.entries.clear();
    return *this;
  }
  G8Cache(G8Cache const &) = delete;

  // The entry of key, made empty when new; its stamp is refreshed.
  Entry &lookup(BigKey const &key)
  {
    auto &e = entries[key];
    e.stamp = stamp;
    return e;
  }
  void cacheRelease(T &v) { cacheReleaseValue(v); }
  // Releases every value and drops every entry.
  void clear()
  {
    for (auto &[k, e] : entries)
      if (e.value) cacheRelease(*e.value);
    entries.clear();
  }
  size_t size() const { return entries.size(); }
};

// The GPU side of one cached trace, parameter or prediction view: up to four buffers.
struct GpuBufferResources {
  bool built = false; // the buffers were made for this key
  bool empty = false; // built, with nothing to draw (no buffers)
  std::array<GlBuffer, 4> buffers{};
  uint64_t lastUsedFrame = 0;

  GpuBufferResources() = default;
  ~GpuBufferResources();
  GpuBufferResources(GpuBufferResources &&o) noexcept;
  GpuBufferResources &operator=(GpuBufferResources &&o) noexcept;
  // Deletes the buffers and clears both flags.
  void destroy();
};

// One entry of a bind group: a uniform range, a storage buffer, a texture or a sampler at a GL
// binding point (uniform and storage bindings) or texture unit (textures and samplers).
struct G8BindEntry {
  enum Kind : uint8_t { UniformBuffer, StorageBuffer, Texture, Sampler };
  Kind kind;
  uint32_t binding;
  uint32_t object;
  uint64_t offset = 0;
  uint64_t size = 0;
  // The dynamic slot whose offset is added, or -1.
  int32_t dynSlot = -1;
};

// A small binding table standing where a GPU bind group is named.
struct G8BindGroup {
  std::vector<G8BindEntry> entries;
  // Binds every entry; dynamic entries add dynOffsets[slot].
  void set(uint32_t const *dynOffsets, uint32_t dynCount) const;
};

// One binding of a bind group layout: which resource at which GL binding point or unit.
struct G8LayoutEntry {
  int resource; // the binding table row: -1 globals, else b0..b11
  G8BindEntry::Kind kind;
  uint32_t glBinding;
};

// The GPU state of one shader in one window.
struct G8ResourcesPerShaderWindow : AllocTrackingMixin<G8ResourcesPerShaderWindow> {
  bool compiled = false;
  // The linked program standing for the vertex and fragment stages and the render pipeline,
  // and the vertex array that holds the vertex layout and the bound pair.
  uint32_t program = 0;
  uint32_t vertexArray = 0;
  bool hasPipeline = false;
  bool depthTest = true;
  bool depthWrite = true;
  std::string vtxEntry, frgEntry;

  std::optional<G8BindGroup> bindGroup0;
  size_t bindGroup0Capacity = 0;
  int32_t globalsSlot = 0, modelSlot = -1, traceSlot = -1, dialSlot = -1, matparamSlot = -1;
  uint32_t dynSlotCount = 1;
  std::vector<G8BindGroup> frameBindGroups;
  std::vector<G8LayoutEntry> layout0, layout1;

  std::vector<G8MemBuffer> idxBufs, vtxBufs;
  std::vector<G8GpuBuffer> idxGpuBufs, vtxGpuBufs;
  // Per pair, what its frames appended, for the bound it is trimmed at.
  struct PairUse {
    uint64_t held = 0;                  // bytes at the last frame's start
    int64_t idxEpoch = 0, vtxEpoch = 0; // the epochs then
    uint64_t peak = 0, prevPeak = 0;    // the most one frame appended since the last trim, and before it
  };
  std::vector<PairUse> pairUse;
  G8Cache<G8GeomCacheEnt> geomCache;
  std::array<uint32_t, 2> samplers{};
  std::vector<GlTexture> frameTextures;
  std::vector<GlBuffer> frameBuffers;

  G8ResourcesPerShaderWindow() = default;
  ~G8ResourcesPerShaderWindow();
  G8ResourcesPerShaderWindow(G8ResourcesPerShaderWindow &&o) noexcept;
  G8ResourcesPerShaderWindow &operator=(G8ResourcesPerShaderWindow &&o) noexcept;
  // Deletes every GL object and empties every list.
  void release();
};

// The per-window uniform staging, skin block and texture cache.
struct G8ResourcesPerWindow {
  G8MemBuffer skinStaging;
  std::optional<G8GpuBuffer> skinGpu;
  G8MemBuffer uniformStaging;
  std::optional<G8GpuBuffer> uniformGpu;
  G8Cache<GlTexture> texCache;
  uint64_t cacheStamp = 0, cacheLimit = 10;
};

struct GpuBufferResources;

// A lookup of the window's buffer cache: the key and the buffers the entry held after it, and the
// entry itself while the window's count of dropped entries stays what it was then.
struct G8CacheUse {
  BigKey key;
  std::array<uint32_t, 4> buffers{};
  mutable GpuBufferResources *entry = nullptr;
  mutable uint64_t drops = 0;
};

// Storage buffers of the buffer cache's evicted entries, by size, for mkStorageBuffer to fill anew
// instead of making and zeroing new ones: no draw in flight reads them, their entries having been
// unused for 21 frames. Bounded in bytes; a spare unused for a while is deleted.
struct G8SpareBuffers {
  struct Spare {
    uint32_t id = 0;
    uint64_t frame = 0; // the window's frame count when it was kept
  };
  std::unordered_map<uint64_t, std::vector<Spare>> bySize;
  uint64_t bytes = 0;
  static constexpr uint64_t maxBytes = uint64_t(64) << 20;
  static constexpr uint64_t keepFrames = 60;

  G8SpareBuffers() = default;
  ~G8SpareBuffers();
  G8SpareBuffers(G8SpareBuffers const &) = delete;
  G8SpareBuffers &operator=(G8SpareBuffers const &) = delete;
  // Keeps b (deleting it when it is not refillable or there is no room); b is emptied.
  void keep(GlBuffer &b, uint64_t frame);
  // A kept buffer of exactly `size` bytes, or none.
  GlBuffer take(uint64_t size);
  // Deletes the spares kept before frame `before`.
  void dropOlder(uint64_t before);
  void clear();
};

// A vertex and index pair keeps what earlier frames appended (cached geometry, the kept spans of
// cells) until, at a frame's start, it holds more than pairTrimBytes: pairTrimFrames times the most
// one frame appended to it lately, at least pairTrimMinBytes, at most pairTrimMaxBytes (with
// cached geometry in it pairTrimCachedMaxBytes). Then it is emptied, and its memory given back when
// it had grown past twice that bound.
inline constexpr uint64_t pairTrimFrames = 8;
inline constexpr uint64_t pairTrimMinBytes = uint64_t(2) << 20;
inline constexpr uint64_t pairTrimMaxBytes = uint64_t(16) << 20;
inline constexpr uint64_t pairTrimCachedMaxBytes = uint64_t(64) << 20;
uint64_t pairTrimBytes(uint64_t framePeak, bool cached);

// The drawing layer's state of one window, and the window's per-frame duties on it. The window's
// GL context must be current whenever these run.
struct G8Window {
  // Identifies the window's GL context in cache keys.
  void const *gpuDevice = nullptr;
  std::vector<G8ResourcesPerShaderWindow> perShader;
  G8ResourcesPerWindow resources;
  std::unordered_map<BigKey, GpuBufferResources> gpuBufferCache;
  G8SpareBuffers spareBuffers;
  uint64_t frameCount = 0;
  // The context's GL_MAX_SHADER_STORAGE_BLOCK_SIZE in bytes, kept by its first reader; 0 until then.
  uint64_t storageBlockLimit = 0;
  uint64_t lastEvictScan = 0; // the frame evictGpuBuffers last looked over the cache
  // Entries dropped from gpuBufferCache so far: they leave it only by evictGpuBuffers, a failed
  // make in gpuBufferLookup and releaseGpuResources, which count them.
  uint64_t gpuBufferDrops = 0;
  // While a span of a draw list is recorded (G8SpanRecorder): the buffer cache lookups made.
  std::vector<G8CacheUse> *cacheUses = nullptr;

  G8Window();
  virtual ~G8Window();
  G8Window(G8Window const &) = delete;
  G8Window &operator=(G8Window const &) = delete;

  // Start of every frame: trims staging buffers and empties the frame lists.
  void cleanupGpuResources();
  // Before the pass: writes the skin uniforms and uploads every staging buffer.
  void setupRender();
  // After the pass: drops the frame's bind groups.
  void teardownRender();
  // Per shader its staging bytes, cache and texture counts; then the buffer cache size.
  void printGpuStats(std::ostream &os) const;
  // Deletes every GL object the layer holds for this window (its context must be current).
  void releaseGpuResources();
};

// The window's buffer cache entry of key, inserted all zero when new; `make` fills an entry that is
// not built (it creates the buffers). Once it returns the entry is built, and empty when it holds no
// buffer; when it throws the entry is dropped with what it made. Stamps the entry with the window's
// frame counter.
GpuBufferResources &gpuBufferLookup(G8Window &window, BigKey const &key, std::function<void(GpuBufferResources &)> const &make);
// Drops every built entry unused for 21 or more frames, its storage buffers kept as the window's
// spares; a cache of evictEveryFrameUpTo entries or more is looked over every 4th frame only.
inline constexpr size_t evictEveryFrameUpTo = 1024;
void evictGpuBuffers(G8Window &window);
// A storage buffer (usage Storage | CopyDst) holding the bytes, then `moreBytes` bytes of `more`,
// zero-filled to at least 16 bytes (null data gives zeros); its size is what was allocated. Throws
// std::runtime_error naming the GL call that failed.
GlBuffer mkStorageBuffer(void const *data, uint64_t bytes, void const *more = nullptr, uint64_t moreBytes = 0);
// The same, filling one of the window's spare buffers of that size when it has one.
GlBuffer mkStorageBuffer(G8Window &window, void const *data, uint64_t bytes, void const *more = nullptr, uint64_t moreBytes = 0);

// The 832-byte skin uniform block for the light or dark scheme.
std::array<uint8_t, 832> skinUniformBlock(bool light);
