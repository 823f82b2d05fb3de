/*
 * Keeps CPU staging bytes and their OpenGL counterparts in step, and manages the lifetime of the
 * GL objects used for drawing. Data is written into growable G8MemBuffers, and G8GpuBuffer::sync()
 * uploads what the GPU side lacks, comparing epoch stamps to tell appended data from rewritten
 * data. Storage buffers made per key stay in the window's cache until unused for some 21 frames,
 * then pass to a pool of spares that mkStorageBuffer() draws on by exact size. Destructors here
 * delete GL objects, so the context must be current when they run.
 */
#include "render/g8_buffers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>

#include <epoxy/gl.h>

#include "render/g8_shaders.h"
#include "render/gpu_setup.h"

// Stamps only grow from here, so the -1 that G8GpuBuffer uses for "in step with nothing" never
// equals one.
int64_t G8MemBuffer::globalEpoch = 123;

// Every buffer, new or cleared, takes the next stamp: none is handed out twice.
G8MemBuffer::G8MemBuffer() : epoch(++globalEpoch) {}

G8MemBuffer::~G8MemBuffer() { free(begin); }

// The epoch moves along with the bytes, so a GPU buffer already synced to the source still matches
// the new owner.
G8MemBuffer::G8MemBuffer(G8MemBuffer &&o) noexcept
  : AllocTrackingMixin(std::move(o)), begin(o.begin), fillp(o.fillp), end(o.end), epoch(o.epoch)
{
  o.begin = o.fillp = o.end = nullptr;
}

G8MemBuffer &G8MemBuffer::operator=(G8MemBuffer &&o) noexcept
{
  if (this != &o) {
    free(begin);
    begin = o.begin;
    fillp = o.fillp;
    end = o.end;
    epoch = o.epoch;
    o.begin = o.fillp = o.end = nullptr;
  }
  return *this;
}

// Makes room for n more bytes after fillp but leaves fillp for the caller to advance. Growth moves
// the block, so pointers into it die. With 900 of 1000 bytes used, need(200) allocates max(2000,
// 1100) = 2000. The epoch stays, as the bytes already written are unchanged.
void G8MemBuffer::need(size_t n)
{
  if (n <= size_t(end - fillp)) return;
  size_t newCap = std::max(2 * capacity(), validSize() + n);
  // The limit applies to the new capacity, doubling included, and is checked before anything
  // changes, so the buffer is still intact after the throw.
  if (newCap >= (size_t(1) << 28)) throw std::runtime_error("G8MemBuffer: need " + std::to_string(newCap) + " bytes");
  auto *nb = static_cast<uint8_t *>(malloc(newCap));
  if (!nb) throw std::bad_alloc();
  size_t used = validSize();
  if (used) memcpy(nb, begin, used);
  free(begin);
  begin = nb;
  fillp = nb + used;
  end = nb + newCap;
}

// Keeps the memory for reuse. The new epoch is what tells sync() that the old bytes no longer
// count, even if the buffer is refilled to the same size.
void G8MemBuffer::clear()
{
  fillp = begin;
  globalEpoch += 1;
  epoch = globalEpoch;
}

void G8MemBuffer::release()
{
  free(begin);
  begin = fillp = end = nullptr;
  clear();
}

// Acts only above 16 MiB of written bytes; a buffer of exactly that size is left alone.
void G8MemBuffer::maybeClear()
{
  if (validSize() > 16777216) clear();
}

// A size of 0 makes no GL buffer yet, since realloc() returns at once; the first sync() with data
// creates it.
G8GpuBuffer::G8GpuBuffer(char const *label_, uint64_t usage_, uint64_t size) : label(label_), usage(usage_) { realloc(size); }

G8GpuBuffer::~G8GpuBuffer()
{
  if (buffer) glDeleteBuffers(1, &buffer);
}

G8GpuBuffer::G8GpuBuffer(G8GpuBuffer &&o) noexcept
  : AllocTrackingMixin(std::move(o)), label(o.label), buffer(o.buffer), usage(o.usage), capacity(o.capacity),
    uploaded(o.uploaded), epoch(o.epoch)
{
  o.buffer = 0;
}

G8GpuBuffer &G8GpuBuffer::operator=(G8GpuBuffer &&o) noexcept
{
  if (this != &o) {
    if (buffer) glDeleteBuffers(1, &buffer);
    label = o.label;
    buffer = o.buffer;
    usage = o.usage;
    capacity = o.capacity;
    uploaded = o.uploaded;
    epoch = o.epoch;
    o.buffer = 0;
  }
  return *this;
}

// Only ever grows, and does not carry the old contents over: uploaded and epoch are reset so that
// the data is sent again from the staging copy.
void G8GpuBuffer::realloc(uint64_t size)
{
  if (capacity >= size) return;
  uint32_t nb = 0;
  glCreateBuffers(1, &nb);
  if (nb) {
    glObjectLabel(GL_BUFFER, nb, -1, label);
    glNamedBufferData(nb, GLsizeiptr(size), nullptr, GL_DYNAMIC_DRAW);
  }
  if (buffer) glDeleteBuffers(1, &buffer);
  buffer = 0;
  if (!nb || glGetError() == GL_OUT_OF_MEMORY) {
    if (nb) glDeleteBuffers(1, &nb);
    throw std::runtime_error("glCreateBuffers failed");
  }
  buffer = nb;
  capacity = size;
  uploaded = 0;
  epoch = -1;
}

// Does not make a smaller buffer: anything larger than size is dropped whole, and the next sync()
// with data allocates afresh.
void G8GpuBuffer::shrinkTo(uint64_t size)
{
  if (capacity <= size) return;
  if (buffer) glDeleteBuffers(1, &buffer);
  buffer = 0;
  capacity = 0;
  uploaded = 0;
  epoch = -1;
}

// With equal epochs the staging data has only been appended to, so just the tail is sent: 300
// bytes uploaded and 500 valid means 200 bytes at offset 300. A different epoch means the contents
// were replaced, and everything is sent from offset 0.
void G8GpuBuffer::sync(G8MemBuffer const &staging)
{
  lastUploadBytes = 0;
  if (epoch == staging.epoch) {
    // Within one epoch the valid size may only grow; moving fillp back without clear() ends up
    // here.
    if (uploaded > staging.validSize()) throw std::runtime_error("G8GpuBuffer shrunk?");
    if (uploaded == staging.validSize()) return;
  } else {
    uploaded = 0;
    epoch = staging.epoch;
    if (staging.validSize() == 0) return;
  }
  // Sized by capacity rather than valid bytes, so later appends that fit the staging block also
  // fit the GL buffer.
  realloc(staging.capacity());
  // Must be worked out after realloc(), which sets uploaded back to 0 when it replaces the buffer.
  uint64_t n = staging.validSize() - uploaded;
  glNamedBufferSubData(buffer, GLintptr(uploaded), GLsizeiptr(n), staging.begin + uploaded);
  lastUploadOffset = uploaded;
  lastUploadBytes = n;
  uploaded = staging.validSize();
}

void BigKey::add(float f)
{
  if (f == 0) f = 0; // -0 and +0 alike
  uint32_t u;
  // The key takes the bit pattern, not the number, which is why the two zeros had to be made one
  // first.
  memcpy(&u, &f, 4);
  push(u);
}

void BigKey::add(double d)
{
  if (d == 0) d = 0;
  uint64_t u;
  memcpy(&u, &d, 8);
  push(u);
}

// Chains the four components into one 64-bit hash, so the key grows by a single push and holds no
// component values.
void BigKey::add(std::array<float, 4> const &c)
{
  uint64_t h = 43;
  for (float f : c) {
    if (f == 0) f = 0;
    uint32_t u;
    memcpy(&u, &f, 4);
    h = hashmix(h, u);
  }
  push(h);
}

// Zeroing the id makes a second release do nothing.
void cacheReleaseValue(GlTexture &t)
{
  if (t.id) glDeleteTextures(1, &t.id);
  t.id = 0;
}

void cacheReleaseValue(GlBuffer &b)
{
  if (b.id) glDeleteBuffers(1, &b.id);
  b.id = 0;
}

GpuBufferResources::~GpuBufferResources() { destroy(); }

GpuBufferResources::GpuBufferResources(GpuBufferResources &&o) noexcept
  : built(o.built), empty(o.empty), buffers(o.buffers), lastUsedFrame(o.lastUsedFrame)
{
  // The ids were copied as plain numbers; left in the source, they would be deleted by both
  // destructors.
  o.buffers = {};
  o.built = o.empty = false;
}

GpuBufferResources &GpuBufferResources::operator=(GpuBufferResources &&o) noexcept
{
  if (this != &o) {
    destroy();
    built = o.built;
    empty = o.empty;
    buffers = o.buffers;
    lastUsedFrame = o.lastUsedFrame;
    o.buffers = {};
    o.built = o.empty = false;
  }
  return *this;
}

void GpuBufferResources::destroy()
{
  for (auto &b : buffers) cacheReleaseValue(b);
  built = empty = false;
}

// Finds or inserts the entry for key and runs make on it if it is not yet built. With an empty
// make, a new entry is left unbuilt: a later lookup can still build it, and evictGpuBuffers()
// passes over it until then.
GpuBufferResources &gpuBufferLookup(G8Window &window, BigKey const &key, std::function<void(GpuBufferResources &)> const &make)
{
  auto it = window.gpuBufferCache.try_emplace(key).first;
  auto &ent = it->second;
  if (!ent.built && make) {
    try {
      make(ent);
    }
    catch (...) {
      // Nothing half made stays behind; the next lookup starts afresh.
      window.gpuBufferCache.erase(it);
      // Goes up whenever entries leave the cache. Recorded uses carry the value of their time, so
      // a stored entry pointer can be checked against removals since.
      window.gpuBufferDrops += 1;
      throw;
    }
    // Marked built, the entry is evicted like any other and never made again over its own buffers.
    ent.built = true;
    // An entry whose make produced no buffer is still cached, so that make is not run again at
    // every lookup.
    if (std::none_of(ent.buffers.begin(), ent.buffers.end(), [](GlBuffer const &b) { return bool(b); })) ent.empty = true;
  }
  ent.lastUsedFrame = window.frameCount;
  if (window.cacheUses) {
    G8CacheUse use{key, {}, &ent, window.gpuBufferDrops};
    for (size_t i = 0; i < ent.buffers.size(); i++) use.buffers[i] = ent.buffers[i].id;
    window.cacheUses->push_back(std::move(use));
  }
  return ent;
}

void evictGpuBuffers(G8Window &window)
{
  auto &cache = window.gpuBufferCache;
  // A large cache is looked over every 4th frame (its nodes lie all over memory): its entries go
  // when 21 to 24 frames unused. A counter that went back is looked at at once.
  bool const behind = window.frameCount < window.lastEvictScan;
  // This return also puts off the dropping of old spares below.
  if (cache.size() >= evictEveryFrameUpTo && window.frameCount % 4 != 0 && !behind) return;
  window.lastEvictScan = window.frameCount;
  for (auto it = cache.begin(); it != cache.end();) {
    auto &ent = it->second;
    // In a small cache an entry last used in frame 100 goes in frame 121. In a large one, frames
    // 100 and 103 both lead to 124, the first multiple of 4 at least 21 later. The signed cast
    // gives a use stamped ahead of the current frame a negative age, so it stays.
    if (ent.built && int64_t(window.frameCount - ent.lastUsedFrame) >= 21) {
      // Must come before destroy(): keep() takes or deletes each buffer and zeroes its id, leaving
      // destroy() only the flags to reset.
      for (auto &b : ent.buffers) window.spareBuffers.keep(b, window.frameCount);
      ent.destroy();
      it = cache.erase(it);
      window.gpuBufferDrops += 1;
    }
    else ++it;
  }
  // The test keeps the subtraction from wrapping round in the first frames.
  if (window.frameCount > G8SpareBuffers::keepFrames) window.spareBuffers.dropOlder(window.frameCount - G8SpareBuffers::keepFrames);
}

G8SpareBuffers::~G8SpareBuffers() { clear(); }

// Takes ownership of b, which has id 0 afterwards whether it was pooled or deleted. Only
// refillable buffers that fit within maxBytes are pooled. Frames must not decrease from call to
// call, as dropOlder() relies on each list being in order.
void G8SpareBuffers::keep(GlBuffer &b, uint64_t frame)
{
  if (!b.id) return;
  if (!b.refillable || bytes + b.size > maxBytes) {
    cacheReleaseValue(b);
    return;
  }
  bySize[b.size].push_back({b.id, frame});
  bytes += b.size;
  b = GlBuffer{};
}

// Matches the exact size only and returns an empty GlBuffer if there is none. The newest spare is
// taken, so the older ones at the front can age out. The old contents are still in it, and the
// caller must overwrite them.
GlBuffer G8SpareBuffers::take(uint64_t size)
{
  auto it = bySize.find(size);
  if (it == bySize.end() || it->second.empty()) return {};
  GlBuffer b{it->second.back().id, size, true};
  it->second.pop_back();
  if (it->second.empty()) bySize.erase(it);
  bytes -= size;
  return b;
}

void G8SpareBuffers::dropOlder(uint64_t before)
{
  if (bySize.empty()) return;
  for (auto it = bySize.begin(); it != bySize.end();) {
    // Kept in the order of their frames: the oldest first.
    auto &v = it->second;
    // Counts the stale run at the front and erases it in one go: frames 3, 5, 9 with before = 6
    // lose two entries. The scan can stop at the first recent one.
    size_t n = 0;
    while (n < v.size() && v[n].frame < before) {
      glDeleteBuffers(1, &v[n].id);
      bytes -= it->first;
      n++;
    }
    v.erase(v.begin(), v.begin() + ptrdiff_t(n));
    if (v.empty()) it = bySize.erase(it);
    else ++it;
  }
}

void G8SpareBuffers::clear()
{
  for (auto &[size, v] : bySize)
    for (auto const &sp : v) glDeleteBuffers(1, &sp.id);
  bySize.clear();
  bytes = 0;
}

namespace {

// Fills b (of b.size bytes) with the bytes, then the further bytes, then zeros.
void fillStorage(GlBuffer const &b, void const *data, uint64_t bytes, void const *more, uint64_t moreBytes)
{
  // Null data counts as nothing written. If bytes is not 0, the further bytes are then skipped
  // too, as they would not sit at their proper offset, and the whole buffer is zeroed.
  uint64_t filled = data ? bytes : 0;
  if (filled) glNamedBufferSubData(b.id, 0, GLsizeiptr(filled), data);
  if (more && moreBytes && filled == bytes) {
    glNamedBufferSubData(b.id, GLintptr(filled), GLsizeiptr(moreBytes), more);
    filled += moreBytes;
  }
  // A reused buffer still holds its former contents, so the tail has to be cleared. The one-byte
  // format GL_R8UI lets the clear start at any offset: 10 bytes in a 16-byte buffer leave 6 to
  // zero.
  if (filled < b.size) glClearNamedBufferSubData(b.id, GL_R8UI, GLintptr(filled), GLsizeiptr(b.size - filled), GL_RED_INTEGER, GL_UNSIGNED_BYTE, nullptr);
}

} // namespace

GlBuffer mkStorageBuffer(void const *data, uint64_t bytes, void const *more, uint64_t moreBytes)
{
  // A buffer of no bytes cannot be made or bound; the smallest one keeps bindings valid.
  uint64_t size = std::max<uint64_t>(bytes + moreBytes, 16);
  // GLsizeiptr is signed, so a larger size would turn negative in the cast.
  if (size > uint64_t(std::numeric_limits<GLsizeiptr>::max())) throw std::runtime_error("glNamedBufferStorage failed: too large");
  GlBuffer b;
  glCreateBuffers(1, &b.id);
  if (!b.id) throw std::runtime_error("glCreateBuffers failed");
  // The storage is immutable in size; without GL_DYNAMIC_STORAGE_BIT, glNamedBufferSubData could
  // not write to it.
  glNamedBufferStorage(b.id, GLsizeiptr(size), nullptr, GL_DYNAMIC_STORAGE_BIT);
  if (glGetError() == GL_OUT_OF_MEMORY) {
    glDeleteBuffers(1, &b.id);
    throw std::runtime_error("glNamedBufferStorage failed");
  }
  b.size = size;
  b.refillable = true;
  fillStorage(b, data, bytes, more, moreBytes);
  return b;
}

GlBuffer mkStorageBuffer(G8Window &window, void const *data, uint64_t bytes, void const *more, uint64_t moreBytes)
{
  // The rounding must be the same as in the overload above, since spares are found by exact size.
  GlBuffer b = window.spareBuffers.take(std::max<uint64_t>(bytes + moreBytes, 16));
  if (!b) return mkStorageBuffer(data, bytes, more, moreBytes);
  fillStorage(b, data, bytes, more, moreBytes);
  return b;
}

void G8BindGroup::set(uint32_t const *dynOffsets, uint32_t dynCount) const
{
  for (auto const &e : entries) {
    switch (e.kind) {
    case G8BindEntry::UniformBuffer: {
      uint64_t off = e.offset;
      // A dynamic offset is added to the entry's own: 256 with a dynamic 512 binds from 768, the
      // size unchanged. A negative slot, one beyond dynCount or the value 0xFFFFFFFF leaves the
      // base offset alone.
      if (e.dynSlot >= 0 && uint32_t(e.dynSlot) < dynCount && dynOffsets[e.dynSlot] != 0xFFFFFFFFu) off += dynOffsets[e.dynSlot];
      glBindBufferRange(GL_UNIFORM_BUFFER, e.binding, e.object, GLintptr(off), GLsizeiptr(e.size));
      break;
    }
    case G8BindEntry::StorageBuffer:
      glBindBufferRange(GL_SHADER_STORAGE_BUFFER, e.binding, e.object, GLintptr(e.offset), GLsizeiptr(e.size));
      break;
    case G8BindEntry::Texture:
      glBindTextureUnit(e.binding, e.object);
      break;
    case G8BindEntry::Sampler:
      glBindSampler(e.binding, e.object);
      break;
    }
  }
}

G8ResourcesPerShaderWindow::~G8ResourcesPerShaderWindow() { release(); }

// The assignment calls release() on this new object first, so its GL ids must already be zero by
// default.
G8ResourcesPerShaderWindow::G8ResourcesPerShaderWindow(G8ResourcesPerShaderWindow &&o) noexcept
  : AllocTrackingMixin(std::move(o))
{
  *this = std::move(o);
}

G8ResourcesPerShaderWindow &G8ResourcesPerShaderWindow::operator=(G8ResourcesPerShaderWindow &&o) noexcept
{
  if (this == &o) return *this;
  release();
  compiled = o.compiled;
  program = o.program;
  vertexArray = o.vertexArray;
  hasPipeline = o.hasPipeline;
  depthTest = o.depthTest;
  depthWrite = o.depthWrite;
  vtxEntry = std::move(o.vtxEntry);
  frgEntry = std::move(o.frgEntry);
  bindGroup0 = std::move(o.bindGroup0);
  bindGroup0Capacity = o.bindGroup0Capacity;
  globalsSlot = o.globalsSlot;
  modelSlot = o.modelSlot;
  traceSlot = o.traceSlot;
  dialSlot = o.dialSlot;
  matparamSlot = o.matparamSlot;
  dynSlotCount = o.dynSlotCount;
  frameBindGroups = std::move(o.frameBindGroups);
  layout0 = std::move(o.layout0);
  layout1 = std::move(o.layout1);
  idxBufs = std::move(o.idxBufs);
  vtxBufs = std::move(o.vtxBufs);
  idxGpuBufs = std::move(o.idxGpuBufs);
  vtxGpuBufs = std::move(o.vtxGpuBufs);
  pairUse = std::move(o.pairUse);
  geomCache = std::move(o.geomCache);
  samplers = o.samplers;
  frameTextures = std::move(o.frameTextures);
  frameBuffers = std::move(o.frameBuffers);
  // The GL names were copied as numbers; zeroing them leaves the source's release() nothing to
  // delete.
  o.program = o.vertexArray = 0;
  o.samplers = {};
  o.compiled = o.hasPipeline = false;
  o.bindGroup0.reset();
  return *this;
}

void G8ResourcesPerShaderWindow::release()
{
  if (program) glDeleteProgram(program);
  if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
  for (auto &s : samplers)
    if (s) glDeleteSamplers(1, &s);
  program = vertexArray = 0;
  samplers = {};
  hasPipeline = false;
  bindGroup0.reset();
  frameBindGroups.clear();
  geomCache.clear();
  idxGpuBufs.clear();
  vtxGpuBufs.clear();
  idxBufs.clear();
  vtxBufs.clear();
  pairUse.clear();
  frameTextures.clear();
  frameBuffers.clear();
}

G8Window::G8Window() { gpuBufferCache.max_load_factor(1.0); }

G8Window::~G8Window() = default;

// Allows pairTrimFrames times the peak, held between pairTrimMinBytes and the maximum for the
// case. Dividing in the comparison avoids overflow in the product. A peak of 0 gives the minimum.
uint64_t pairTrimBytes(uint64_t framePeak, bool cached)
{
  uint64_t most = cached ? pairTrimCachedMaxBytes : pairTrimMaxBytes;
  uint64_t want = framePeak > most / pairTrimFrames ? most : pairTrimFrames * framePeak;
  return std::clamp(want, pairTrimMinBytes, most);
}

// Trims index and vertex staging that has piled up. Each pair is measured by how much it grew
// since the last call, and emptied once it holds more than pairTrimBytes() allows for that growth.
void G8Window::cleanupGpuResources()
{
  if (resources.uniformStaging.capacity() > 10000) resources.uniformStaging.clear();
  for (auto &sw : perShader) {
    bool const cached = sw.geomCache.size() != 0;
    size_t pairs = std::min(sw.idxBufs.size(), sw.vtxBufs.size());
    if (sw.pairUse.size() < pairs) sw.pairUse.resize(pairs);
    for (size_t i = 0; i < pairs; i++) {
      auto &ib = sw.idxBufs[i], &vb = sw.vtxBufs[i];
      auto &use = sw.pairUse[i];
      uint64_t held = ib.validSize() + vb.validSize();
      // Unchanged epochs mean the pair was only appended to, so the growth is the difference: 1000
      // held before and 1600 now gives 600. After a clear, all 1600 count as new.
      bool const same = ib.epoch == use.idxEpoch && vb.epoch == use.vtxEpoch && held >= use.held;
      use.peak = std::max(use.peak, same ? held - use.held : held);
      // The peak from before the last trim still counts, so the limit does not collapse right
      // after one.
      uint64_t limit = pairTrimBytes(std::max(use.peak, use.prevPeak), cached);
      if (held > limit) {
        // With a limit of 100, a pair holding 120 in a capacity of 180 is just emptied and its
        // memory reused; with a capacity of 256 the memory is given back, on the GPU side as well.
        bool const shrink = ib.capacity() + vb.capacity() > 2 * limit;
        if (shrink) {
          ib.release();
          vb.release();
          if (i < sw.idxGpuBufs.size()) sw.idxGpuBufs[i].shrinkTo(0);
          if (i < sw.vtxGpuBufs.size()) sw.vtxGpuBufs[i].shrinkTo(0);
        }
        else {
          ib.clear();
          vb.clear();
        }
        // Cached geometry refers to its pair by index, and its bytes are now gone, so those
        // entries must go too. Entries without a value are swept out along the way.
        std::erase_if(sw.geomCache.entries, [i](auto const &kv) { return !kv.second.value || kv.second.value->viBufIndex == int32_t(i); });
        use.prevPeak = use.peak;
        use.peak = 0;
        held = 0;
      }
      // Stored after any trim, because clear() and release() hand out new epochs; the next call
      // then measures growth from 0.
      use.held = held;
      use.idxEpoch = ib.epoch;
      use.vtxEpoch = vb.epoch;
    }
    sw.frameTextures.clear();
    sw.frameBuffers.clear();
  }
}

void G8Window::setupRender()
{
  auto &r = resources;
  // The new epoch makes sync() send the skin block in full at every call, so a changed skin takes
  // effect.
  r.skinStaging.clear();
  r.skinStaging.need(1024);
  auto block = skinUniformBlock(ColorPair::uiLight);
  memcpy(r.skinStaging.fillp, block.data(), block.size());
  r.skinStaging.fillp += 1024;
  if (!r.skinGpu) r.skinGpu.emplace("skinUniforms", G8GpuBuffer::usageUniform | G8GpuBuffer::usageCopyDst, 832);
  r.skinGpu->sync(r.skinStaging);
  if (r.uniformGpu) r.uniformGpu->sync(r.uniformStaging);
  for (auto &sw : perShader) {
    size_t pairs = std::min(sw.idxBufs.size(), sw.vtxBufs.size());
    // Both GPU lists are extended together and must stay equally long, as only the index list's
    // length is tested.
    while (sw.idxGpuBufs.size() < pairs) {
      size_t i = sw.idxGpuBufs.size();
      sw.idxGpuBufs.emplace_back("idx", G8GpuBuffer::usageIndex | G8GpuBuffer::usageCopyDst, sw.idxBufs[i].capacity());
      sw.vtxGpuBufs.emplace_back("vtx", G8GpuBuffer::usageVertex | G8GpuBuffer::usageCopyDst, sw.vtxBufs[i].capacity());
    }
    for (size_t i = 0; i < pairs; i++) {
      sw.idxGpuBufs[i].sync(sw.idxBufs[i]);
      sw.vtxGpuBufs[i].sync(sw.vtxBufs[i]);
    }
  }
}

void G8Window::teardownRender()
{
  for (auto &sw : perShader) sw.frameBindGroups.clear();
}

void G8Window::printGpuStats(std::ostream &os) const
{
  // Shaders and perShader share their indexes. The uniform and texture cache figures belong to the
  // whole window, so they repeat for each shader.
  auto const &all = G8ShaderGeneric::allShaders();
  for (size_t i = 0; i < perShader.size() && i < all.size(); i++) {
    if (!all[i]) continue;
    auto const &sw = perShader[i];
    os << all[i]->name << " vt=" << all[i]->getVertexType() << " vertexSize=" << all[i]->getVertexSize() << "\n";
    os << "  uniforms " << resources.uniformStaging.validSize() << "\n";
    os << "  index";
    for (auto const &b : sw.idxBufs) os << " " << b.validSize();
    os << "\n  vertex";
    for (auto const &b : sw.vtxBufs) os << " " << b.validSize();
    os << "\n  geomCache size=" << sw.geomCache.size() << " textures=" << sw.frameTextures.size()
       << " cache=" << resources.texCache.size() << "\n";
  }
  os << "gpuBufferCache.size=" << gpuBufferCache.size() << "\n";
}

void G8Window::releaseGpuResources()
{
  // Counted before the clear, while the size is still known. The entries delete their buffers
  // themselves here, without passing them to the spares.
  gpuBufferDrops += gpuBufferCache.size();
  gpuBufferCache.clear();
  spareBuffers.clear();
  perShader.clear();
  resources.skinGpu.reset();
  resources.uniformGpu.reset();
  resources.texCache.clear();
  resources.uniformStaging.clear();
}

// Lays out the block by byte offset: the light flag at 0, 11 skin colors from 16 to 192, then 40
// graph colors of 16 bytes each. The last starts at 192 + 16 * 39 = 816 and ends at 832, the full
// size. The shader's uniform block must agree with these offsets.
std::array<uint8_t, 832> skinUniformBlock(bool light)
{
  static float const lightSkin[11][4] = {{0.97352946f, 0.9794118f, 0.9852941f, 1}, {0.9421569f, 0.94803923f, 0.95392156f, 0.6666667f},
    {0, 0.6452206f, 0.6882353f, 1}, {0.70392156f, 0.3925717f, 0, 1}, {0.34739596f, 0.37692308f, 0.19954753f, 1},
    {0.65f, 0.21666665f, 0, 1}, {0.75f, 0, 0, 1}, {0.75f, 0, 0, 0.2f}, {0.9411765f, 0.9411765f, 0.9411765f, 1},
    {0.9833334f, 0.9333332f, 0.9333332f, 1}, {0.9622549f, 0.9612745f, 0.94460785f, 1}};
  static float const darkSkin[11][4] = {{0.11764706f, 0.16470589f, 0.21176471f, 1}, {0.36862746f, 0.41568628f, 0.46276036f, 0.6666667f},
    {0.24705882f, 0.9529412f, 1, 1}, {1, 0.6392157f, 0.18431373f, 1}, {0.8784314f, 0.89411765f, 0.8f, 1}, {1, 0.6f, 0.4f, 1},
    {1, 0, 0, 1}, {1, 0, 0, 0.2f}, {0.13333334f, 0.13333334f, 0.13333334f, 1}, {0.53333336f, 0.13333334f, 0.13333334f, 1},
    {0.44313726f, 0.43529412f, 0.3019608f, 1}};
  // Zeroed at the start so that the padding in bytes 4 to 15 has a fixed value.
  std::array<uint8_t, 832> b{};
  uint32_t flag = light ? 1 : 0;
  memcpy(b.data(), &flag, 4);
  memcpy(b.data() + 16, light ? lightSkin : darkSkin, sizeof lightSkin);
  for (int i = 0; i < 40; i++) {
    auto c = goodGraphColor(uint64_t(i));
    memcpy(b.data() + 192 + 16 * i, c.data(), 16);
  }
  return b;
}
