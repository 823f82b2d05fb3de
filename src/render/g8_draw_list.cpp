/*
 * Collects a frame's draw commands and plays them into GL. getSetup starts a shader for the frame;
 * the with functions change its uniform offsets, binding keys or pair, or the list's order, and
 * addCmd copies these values into a command, so later changes leave it alone. G8IdxBlaster appends
 * the indices that commands refer to. Everything sits in staging buffers until the window's
 * setupRender uploads them, which must happen before gpuRender sorts and draws. G8SpanRecorder
 * turns a stretch of commands into a span, which replaySpan can issue again in a later frame while
 * its geometry and buffers still stand.
 */
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <epoxy/gl.h>

#include "render/g8.h"
#include "render/gpu_setup.h"

std::array<ImFont *, 5> uiFonts{};

namespace {

// Fills 144 bytes: proj at 0, view at 64, three floats at 128 and the light flag at 140. The
// matrices are copied as they are now, so they must be set for the frame before the first
// getSetup; the setProjView in gpuRender comes after this copy.
void writeGlobals(uint8_t *p, G8DrawList const &dl)
{
  memcpy(p, dl.proj.data(), 64);
  memcpy(p + 64, dl.view.data(), 64);
  float k[3] = {-15000.0f, 25000.0f, 50000.0f};
  memcpy(p + 128, k, 12);
  uint32_t light = ColorPair::uiLight ? 1 : 0;
  memcpy(p + 140, &light, 4);
}

// Reserves one 256-byte slot in the uniform staging buffer; its offset.
uint32_t reserveSlot(G8MemBuffer &staging, void const *block, size_t n)
{
  // This may move the array, so fillp is read only afterwards, and callers get an offset, which
  // survives later moves, instead of a pointer.
  staging.need(256);
  uint32_t off = uint32_t(staging.validSize());
  memcpy(staging.fillp, block, n);
  // The full slot is taken whatever n is, which keeps offsets at multiples of 256 as uniform
  // buffer bindings need: 144 bytes of globals and then a 32-byte block lie at 0 and 256. n must
  // not exceed 256.
  staging.fillp += 256;
  return off;
}

} // namespace

// Setups are indexed by shader index, and an index without a shader keeps a setup whose shader is
// null. The list keeps pointers into the window, which must outlive it.
G8DrawList::G8DrawList(G8Window &window_) : window(window_)
{
  auto &all = G8ShaderGeneric::allShaders();
  setups.resize(all.size());
  if (window.perShader.size() < all.size()) window.perShader.resize(all.size());
  for (size_t i = 0; i < all.size(); i++) {
    if (!all[i]) continue;
    auto &s = setups[i];
    s.shader = all[i];
    s.window = &window;
    s.perWindow = &window.resources;
    s.vertexType = all[i]->getVertexType();
    auto *sw = s.perSW();
    if (!sw->compiled) {
      // Set before compiling and kept in the window, so a further list on the same window does not
      // compile again, even after a failure.
      sw->compiled = true;
      all[i]->compile(s, window);
    }
  }
  // gpuRender returns on an empty viewport before calling this, so the height it divides by there
  // is not 0.
  projViewFunc = [](G8DrawList &dl) {
    float aspect = float(dl.viewport[2] - dl.viewport[0]) / float(dl.viewport[3] - dl.viewport[1]);
    dl.proj = perspective(dl.fov, aspect, dl.zNear, dl.zFar);
    dl.view = lookAt(dl.eyepos, dl.lookat, dl.up);
  };
  camHome();
}

G8DrawList::~G8DrawList() = default;

// The first use after clear writes the globals and, where the shader binds one, a default model
// block. Later uses return the setup with whatever the with functions have put in place.
G8ShaderSetup &G8DrawList::getSetup(G8ShaderGeneric const *shader)
{
  auto &s = setups.at(size_t(shader->index));
  if (!s.started) {
    s.started = true;
    // 0xFFFFFFFF marks an offset or key not yet set. Last frame's values cannot be kept, as they
    // point into staging and lists that are emptied between frames.
    s.dynOffsets = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    s.bindKey = {0xFFFFFFFF, 0xFFFFFFFF};
    auto &staging = window.resources.uniformStaging;
    uint8_t globals[144];
    writeGlobals(globals, *this);
    s.dynOffsets[0] = reserveSlot(staging, globals, sizeof globals);
    if (shader->modelUniformsBinding >= 0) {
      ModelUniforms m;
      s.dynOffsets[size_t(s.perSW()->modelSlot)] = reserveSlot(staging, &m, sizeof m);
    }
  }
  return s;
}

// Only marks the setups as not started; the uniform staging itself is emptied elsewhere.
void G8DrawList::clear()
{
  commands.clear();
  for (auto &s : setups) s.started = false;
}

void G8DrawList::badShader(G8ShaderGeneric const *shader, char const *routine, std::vector<G8VertexType> const &supported)
{
  SyncLogger l;
  l << routine << ": bad shader " << shader->name << " expecting vertex type " << shader->getVertexType()
    << " but this draw routine only supports types [";
  for (auto t : supported) l << " " << t;
  l << "]";
}

bool G8DrawList::checkType(G8ShaderSetup &setup, char const *routine, std::initializer_list<G8VertexType> supported)
{
  for (auto t : supported)
    if (t == setup.vertexType) return true;
  badShader(setup.shader, routine, std::vector<G8VertexType>(supported));
  return false;
}

void G8DrawList::pushCmd(G8DrawCmd const &cmd)
{
  // A command that continues the last one's index range under the same state is merged into it:
  // indices 0 to 5 followed by 6 to 8 become one draw of 9. The list's first command is not
  // extended. Since a merge changes an existing command, G8SpanRecorder also remembers that
  // command's count.
  if (commands.size() >= 2) {
    auto &last = commands.back();
    if (last.setupIndex == cmd.setupIndex && last.drawOrder == cmd.drawOrder && last.pair == cmd.pair &&
      last.dynOffsets == cmd.dynOffsets && last.bindKey == cmd.bindKey && last.elemIndex + last.elemCount == cmd.elemIndex) {
      last.elemCount += cmd.elemCount;
      return;
    }
  }
  commands.push_back(cmd);
}

void G8DrawList::addCmd(G8ShaderSetup &setup, uint32_t first, uint32_t count)
{
  pushCmd(G8DrawCmd{setup.shader->index, uint32_t(setup.viBufIndex), first, count, drawOrder, setup.dynOffsets, setup.bindKey});
}

void G8DrawList::addCmd(G8ShaderSetup &setup, G8GeomCacheEnt const &ent)
{
  // The pair comes from the cache entry, as the geometry may lie in another pair than the setup's
  // current one. It is pushed without trying to merge.
  commands.push_back(G8DrawCmd{setup.shader->index, uint32_t(ent.viBufIndex), ent.elemIndex, ent.elemCount, drawOrder, setup.dynOffsets,
    setup.bindKey});
}

void G8DrawList::addCmd(G8IdxBlaster &w)
{
  // Covers the indices written so far; those written to w afterwards are not part of this command.
  auto ent = w.cacheEnt();
  addCmd(w.setup, ent.elemIndex, ent.elemCount);
}

G8Guard G8DrawList::withDrawOrder(float order)
{
  // The guard is built on the address before the value changes, so the old value is still there at
  // that moment. The other with functions keep the same order.
  G8Guard g(&drawOrder);
  drawOrder = order;
  return g;
}

G8Guard G8DrawList::withRelDrawOrder(float delta)
{
  G8Guard g(&drawOrder);
  drawOrder += delta;
  return g;
}

G8Guard G8DrawList::withAutoMaskText(bool on)
{
  G8Guard g(&autoMaskText);
  autoMaskText = on;
  return g;
}

G8Guard G8DrawList::withViBuf(int32_t pair, G8ShaderGeneric const *shader)
{
  auto &s = getSetup(shader);
  G8Guard g(&s.viBufIndex);
  s.viBufIndex = pair;
  return g;
}

G8Guard G8DrawList::withModelUniforms(ModelUniforms const &block, G8ShaderGeneric const *shader)
{
  auto &s = getSetup(shader);
  // A shader without this binding gets an empty guard and uses no staging.
  if (shader->modelUniformsBinding < 0) return G8Guard();
  auto &slot = s.dynOffsets[size_t(s.perSW()->modelSlot)];
  G8Guard g(&slot);
  // A new slot is taken instead of overwriting the old one, because commands already added still
  // refer to that.
  slot = reserveSlot(window.resources.uniformStaging, &block, sizeof block);
  return g;
}

int32_t G8DrawList::setupSlot(G8ShaderGeneric const *shader, char which)
{
  auto *sw = getSetup(shader).perSW();
  // Any letter other than t or d selects the matparam slot; -1 means the shader has none.
  return which == 't' ? sw->traceSlot : which == 'd' ? sw->dialSlot : sw->matparamSlot;
}

// Reads exactly 32 bytes from block.
G8Guard G8DrawList::withBlock32(void const *block, G8ShaderGeneric const *shader, int32_t binding, int32_t slot)
{
  auto &s = getSetup(shader);
  if (binding < 0 || slot < 0) return G8Guard();
  auto &off = s.dynOffsets.at(size_t(slot));
  G8Guard g(&off);
  off = reserveSlot(window.resources.uniformStaging, block, 32);
  return g;
}

// The key stored is an index into the shader's list of this frame's textures or buffers, not the
// GL name; gpuRender builds the bind group from it. When the current key already leads to the same
// object, nothing is appended and the guard is empty, which also leaves the commands mergeable. An
// unset key of 0xFFFFFFFF fails the size test and so counts as different.
G8Guard G8DrawList::withGroup1(uint32_t object, uint64_t size, G8ShaderGeneric const *shader, int32_t binding, bool texture)
{
  auto &s = getSetup(shader);
  if (binding < 0) return G8Guard();
  auto &key = s.bindKey.at(size_t(binding));
  auto *sw = s.perSW();
  uint32_t k = key;
  if (texture) {
    if (k < sw->frameTextures.size() && sw->frameTextures[k].id == object) return G8Guard();
    sw->frameTextures.push_back(GlTexture{object});
    G8Guard g(&key);
    key = uint32_t(sw->frameTextures.size() - 1);
    return g;
  }
  if (k < sw->frameBuffers.size() && sw->frameBuffers[k].id == object) return G8Guard();
  sw->frameBuffers.push_back(GlBuffer{object, size});
  G8Guard g(&key);
  key = uint32_t(sw->frameBuffers.size() - 1);
  return g;
}

G8Guard G8DrawList::withImgTex(GlTexture texture, G8ShaderGeneric const *shader)
{
  // Checked before the binding, so a null texture throws even for a shader that binds none.
  if (!texture) throw std::runtime_error("withImgTex: null texture");
  return withGroup1(texture.id, 0, shader, shader->imageTextureBinding, true);
}

G8Guard G8DrawList::withTraceData(GlBuffer b, G8ShaderGeneric const *shader)
{
  return withGroup1(b.id, b.size, shader, shader->traceDataBinding, false);
}

G8Guard G8DrawList::withTraceVisInfo(GlBuffer b, G8ShaderGeneric const *shader)
{
  return withGroup1(b.id, b.size, shader, shader->traceVisInfoBinding, false);
}

G8Guard G8DrawList::withMatparamData(GlBuffer b, G8ShaderGeneric const *shader)
{
  return withGroup1(b.id, b.size, shader, shader->matparamDataBinding, false);
}

void G8DrawList::gpuRender(G8RenderPass const &pass, bool)
{
  auto [x0, y0, x1, y1] = viewport;
  if (x1 - x0 == 0 || y1 - y0 == 0) return;
  float sx = pass.fbScale.x(), sy = pass.fbScale.y();
  // From here on the order is x0, x1, y0, y1 in framebuffer pixels, which pixelSize relies on.
  viewportFb = {float(x0) * sx, float(x1) * sx, float(y0) * sy, float(y1) * sy};
  float maxX = (pass.displayPos.x() + pass.displaySize.x()) * sx, maxY = (pass.displayPos.y() + pass.displaySize.y()) * sy;
  float px0 = std::clamp(viewportFb[0], 0.0f, maxX), px1 = std::clamp(viewportFb[1], 0.0f, maxX);
  float py0 = std::clamp(viewportFb[2], 0.0f, maxY), py1 = std::clamp(viewportFb[3], 0.0f, maxY);

  glBindFramebuffer(GL_FRAMEBUFFER, pass.framebuffer);
  // Window y runs down, GL's up: flip the rectangle within the framebuffer.
  float glY = float(pass.fbHeight) - py1;
  // With a framebuffer 1000 high, rows 100 to 400 from the top start at GL row 600 and are 300
  // high.
  glViewport(GLint(px0), GLint(glY), GLsizei(px1 - px0), GLsizei(py1 - py0));
  glDepthRangef(0, 1);
  glEnable(GL_SCISSOR_TEST);
  glScissor(GLint(uint32_t(px0)), GLint(uint32_t(glY)), GLsizei(uint32_t(px1 - px0)), GLsizei(uint32_t(py1 - py0)));
  setProjView();
  glBlendColor(0, 0, 0, 0);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // Alpha uses a source factor of one so that coverage builds up: 0.5 over 0.5 gives 0.75, where
  // the colour factors would give 0.5.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glFrontFace(GL_CW);
  glEnable(GL_DEPTH_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

  // Stable, so commands of equal order are drawn as they were added. The list is reordered in
  // place, so a recorder's stored command count holds only before this point.
  std::stable_sort(commands.begin(), commands.end(), [](G8DrawCmd const &a, G8DrawCmd const &b) { return a.drawOrder < b.drawOrder; });
  int32_t lastSetup = -1;
  int64_t lastPair = -1;
  std::optional<std::array<uint32_t, 3>> lastOffsets;
  for (auto const &cmd : commands) {
    auto &setup = setups.at(size_t(cmd.setupIndex));
    auto *sw = setup.perSW();
    // A shader without a pipeline (unreadable file, failed link) draws nothing.
    if (!sw->hasPipeline) continue;
    if (cmd.setupIndex != lastSetup) {
      glUseProgram(sw->program);
      glBindVertexArray(sw->vertexArray);
      glDepthFunc(sw->depthTest ? GL_LESS : GL_ALWAYS);
      glDepthMask(sw->depthWrite ? GL_TRUE : GL_FALSE);
      size_t cap = window.resources.uniformStaging.capacity();
      // The group names the uniform GL buffer. When staging has grown, that buffer is made anew to
      // follow it, and the old group would bind the former object.
      if (!sw->bindGroup0 || sw->bindGroup0Capacity != cap) {
        sw->bindGroup0 = setup.shader->mkBindGroup0(setup, window);
        sw->bindGroup0Capacity = cap;
      }
      sw->bindGroup0->set(cmd.dynOffsets.data(), sw->dynSlotCount);
      lastSetup = cmd.setupIndex;
      lastOffsets = cmd.dynOffsets;
      // Index and vertex buffers belong to the vertex array, so after a change of array the pair
      // must be attached again even if its number is the same.
      lastPair = -1;
    }
    if (int64_t(cmd.pair) != lastPair) {
      glVertexArrayElementBuffer(sw->vertexArray, sw->idxGpuBufs.at(cmd.pair).buffer);
      glVertexArrayVertexBuffer(sw->vertexArray, 0, sw->vtxGpuBufs.at(cmd.pair).buffer, 0, GLsizei(setup.shader->getVertexSize()));
      lastPair = cmd.pair;
    }
    // Only needed when offsets change under the same shader; a shader change has bound them above.
    if (!lastOffsets || *lastOffsets != cmd.dynOffsets) {
      sw->bindGroup0->set(cmd.dynOffsets.data(), sw->dynSlotCount);
      lastOffsets = cmd.dynOffsets;
    }
    if (!sw->layout1.empty()) {
      // Kept in the frame's list, which teardownRender empties after the pass.
      sw->frameBindGroups.push_back(setup.shader->mkBindGroup1(setup, window, cmd.bindKey));
      sw->frameBindGroups.back().set(nullptr, 0);
    }
    // Staging size stands for the uploaded size. With 400 bytes there are 100 indices, so a
    // command at 96 with 6 more fails the check.
    size_t avail = sw->idxBufs.at(size_t(lastPair)).validSize() / sizeof(uint32_t);
    if (!(cmd.elemIndex + cmd.elemCount <= avail)) {
      FatalCheck("src/render/g8_draw_list.cpp", __LINE__, "gpuRender",
        "cmd.elemIndex + cmd.elemCount <= setup.perSW->idxBufs[lastViBufIndex].validSize() / sizeof(uint32_t)")
        << " cmd.elemIndex=" << cmd.elemIndex << " cmd.elemCount=" << cmd.elemCount
        << " setup.perSW->idxBufs[lastViBufIndex].validSize() / sizeof(uint32_t)=" << avail;
    }
    // With an element buffer bound the pointer argument is a byte offset: index 300 becomes 1200.
    glDrawElements(GL_TRIANGLES, GLsizei(cmd.elemCount), GL_UNSIGNED_INT, reinterpret_cast<void *>(uintptr_t(cmd.elemIndex) * 4));
  }
  glBindVertexArray(0);
  glUseProgram(0);
  glDisable(GL_SCISSOR_TEST);
  // glClear obeys both the depth mask and the scissor, so leaving either set would limit a later
  // clear.
  glDepthMask(GL_TRUE);
}

// Notes how far commands and uniform staging reach, then diverts the window's cache lookups to its
// own list. Recorders may nest, and must end in reverse order for the window to get the right list
// back.
G8SpanRecorder::G8SpanRecorder(G8DrawList &list_)
  : list(list_), commands(list_.commands.size()), uniformFill(list_.window.resources.uniformStaging.validSize()),
    uniformEpoch(list_.window.resources.uniformStaging.epoch), outer(list_.window.cacheUses)
{
  if (commands) lastCount = list.commands.back().elemCount;
  list.window.cacheUses = &uses;
}

G8SpanRecorder::~G8SpanRecorder()
{
  // The enclosing recorder receives the lookups too, as its span depends on the same buffers.
  list.window.cacheUses = outer;
  if (outer) outer->insert(outer->end(), uses.begin(), uses.end());
}

// Returns false when the recorded stretch cannot be replayed, and span is then only partly filled.
// Call it once the guards opened while recording have ended: a value equal to the setup's current
// one is taken as belonging to the surroundings and is not stored.
bool G8SpanRecorder::take(G8Span &span) const
{
  G8DrawList const &dl = list;
  G8MemBuffer const &staging = dl.window.resources.uniformStaging;
  span = G8Span{};
  span.window = &dl.window;
  span.drawOrder = dl.drawOrder;
  span.autoMaskText = dl.autoMaskText;
  span.entries = uses;
  // The list was cleared since recording began.
  if (commands > dl.commands.size()) return false;
  // The part of the last command before recording that a merge added, then the new commands.
  std::vector<G8DrawCmd> added;
  if (commands > 0 && dl.commands[commands - 1].elemCount > lastCount) {
    G8DrawCmd e = dl.commands[commands - 1];
    // If the last command had 6 indices and a merge brought it to 15, the span gets 9 indices
    // starting 6 further on.
    e.elemIndex += lastCount;
    e.elemCount -= lastCount;
    added.push_back(e);
  }
  added.insert(added.end(), dl.commands.begin() + ptrdiff_t(commands), dl.commands.end());
  std::vector<uint32_t> blockAt;
  std::vector<std::pair<int32_t, uint32_t>> bufferAt;
  for (G8DrawCmd const &c : added) {
    G8ShaderSetup const &setup = dl.setups.at(size_t(c.setupIndex));
    G8ResourcesPerShaderWindow const *sw = setup.perSW();
    if (c.pair >= sw->idxBufs.size() || c.pair >= sw->vtxBufs.size()) return false;
    G8Span::Cmd k;
    k.setupIndex = c.setupIndex;
    k.pair = c.pair;
    k.elemIndex = c.elemIndex;
    k.elemCount = c.elemCount;
    k.drawOrder = c.drawOrder;
    // Emptying a buffer changes its epoch, so these stamps tell replaySpan whether the index range
    // still means the same geometry.
    k.idxEpoch = sw->idxBufs[c.pair].epoch;
    k.vtxEpoch = sw->vtxBufs[c.pair].epoch;
    for (size_t i = 0; i < 3; i++) {
      uint32_t off = c.dynOffsets[i];
      // Left unset, so the replay takes the value in force then, such as that frame's globals.
      if (off == setup.dynOffsets[i]) continue;
      // Only a block reserved while recording is copied; an outer one gone since cannot be.
      uint32_t size = int32_t(i) == sw->modelSlot ? uint32_t(sizeof(ModelUniforms)) : 32;
      if (off == 0xFFFFFFFFu || staging.epoch != uniformEpoch || off < uniformFill || off + size > staging.validSize()) return false;
      // Commands sharing a block share one copy, so at replay they get equal offsets and can still
      // merge.
      auto at = std::find(blockAt.begin(), blockAt.end(), off);
      if (at == blockAt.end()) {
        G8Span::Block b;
        memcpy(b.bytes.data(), staging.begin + off, size);
        b.size = size;
        span.blocks.push_back(b);
        blockAt.push_back(off);
        at = blockAt.end() - 1;
      }
      k.blocks[i] = int32_t(at - blockAt.begin());
    }
    for (size_t b = 0; b < 2; b++) {
      uint32_t v = c.bindKey[b];
      if (v == setup.bindKey[b]) continue;
      // A texture set while recording makes the stretch unrecordable.
      if (int32_t(b) == setup.shader->imageTextureBinding || v >= sw->frameBuffers.size()) return false;
      GlBuffer const buf = sw->frameBuffers[v];
      bool held = std::any_of(uses.begin(), uses.end(), [&](G8CacheUse const &u) {
        return std::find(u.buffers.begin(), u.buffers.end(), buf.id) != u.buffers.end();
      });
      // Only a buffer found through a recorded cache lookup can be checked at replay; the name of
      // another might be deleted by then.
      if (!held) return false;
      // Each shader has its own buffer list, so an index identifies a buffer only together with
      // the setup.
      auto at = std::find(bufferAt.begin(), bufferAt.end(), std::pair{c.setupIndex, v});
      if (at == bufferAt.end()) {
        span.buffers.push_back(G8Span::Buffer{c.setupIndex, buf});
        bufferAt.emplace_back(c.setupIndex, v);
        at = bufferAt.end() - 1;
      }
      k.buffers[b] = int32_t(at - bufferAt.begin());
    }
    span.cmds.push_back(k);
  }
  return true;
}

// Checks the whole span first and issues commands only after that, so a false return has added
// none and the caller can draw the content afresh.
bool G8DrawList::replaySpan(G8Span const &span)
{
  if (span.window != &window || span.drawOrder != drawOrder || span.autoMaskText != autoMaskText) return false;
  for (G8Span::Cmd const &c : span.cmds) {
    if (c.setupIndex < 0 || size_t(c.setupIndex) >= setups.size() || !setups[size_t(c.setupIndex)].shader) return false;
    G8ResourcesPerShaderWindow const *sw = setups[size_t(c.setupIndex)].perSW();
    if (c.pair >= sw->idxBufs.size() || c.pair >= sw->vtxBufs.size()) return false;
    G8MemBuffer const &ib = sw->idxBufs[c.pair];
    if (ib.epoch != c.idxEpoch || sw->vtxBufs[c.pair].epoch != c.vtxEpoch) return false;
    if (uint64_t(c.elemIndex) + c.elemCount > ib.validSize() / 4) return false;
  }
  spanHeld.clear();
  for (G8CacheUse const &u : span.entries) {
    // The entry found last time, unless some entry was dropped since.
    if (!u.entry || u.drops != window.gpuBufferDrops) {
      // Pointers to elements of an unordered_map survive rehashing and fail only on erasure, which
      // gpuBufferDrops counts; the search is therefore repeated only after a drop.
      auto it = window.gpuBufferCache.find(u.key);
      if (it == window.gpuBufferCache.end()) return false;
      u.entry = &it->second;
      u.drops = window.gpuBufferDrops;
    }
    if (!u.entry->built) return false;
    // An entry made again under the same key may hold other buffers than the recorded commands
    // expect.
    for (size_t i = 0; i < u.buffers.size(); i++)
      if (u.entry->buffers[i].id != u.buffers[i]) return false;
    spanHeld.push_back(u.entry);
  }
  // Stands in for the stamp a real lookup would give; without it evictGpuBuffers would drop
  // entries that are still drawn.
  for (GpuBufferResources *e : spanHeld) e->lastUsedFrame = window.frameCount;
  if (window.cacheUses) window.cacheUses->insert(window.cacheUses->end(), span.entries.begin(), span.entries.end());
  spanBlockAt.assign(span.blocks.size(), 0xFFFFFFFFu);
  spanBufferAt.assign(span.buffers.size(), 0xFFFFFFFFu);
  for (G8Span::Cmd const &c : span.cmds) {
    G8ShaderSetup &setup = getSetup(setups[size_t(c.setupIndex)].shader);
    // Starts from the offsets and keys now in force; the loops below replace just those the span
    // stored.
    G8DrawCmd cmd{c.setupIndex, c.pair, c.elemIndex, c.elemCount, c.drawOrder, setup.dynOffsets, setup.bindKey};
    for (size_t i = 0; i < 3; i++) {
      if (c.blocks[i] < 0) continue;
      uint32_t &off = spanBlockAt[size_t(c.blocks[i])];
      G8Span::Block const &b = span.blocks[size_t(c.blocks[i])];
      // The first command using a block copies it into this frame's staging, and later ones reuse
      // the offset.
      if (off == 0xFFFFFFFFu) off = reserveSlot(window.resources.uniformStaging, b.bytes.data(), b.size);
      cmd.dynOffsets[i] = off;
    }
    for (size_t b = 0; b < 2; b++) {
      if (c.buffers[b] < 0) continue;
      uint32_t &at = spanBufferAt[size_t(c.buffers[b])];
      if (at == 0xFFFFFFFFu) {
        auto &list = setup.perSW()->frameBuffers;
        list.push_back(span.buffers[size_t(c.buffers[b])].buffer);
        at = uint32_t(list.size() - 1);
      }
      cmd.bindKey[b] = at;
    }
    // Goes through the merge again, so adjoining spans can become one draw.
    pushCmd(cmd);
  }
  return true;
}

G8IdxBlaster::G8IdxBlaster(G8ShaderSetup &setup_, size_t maxAdd_) : setup(setup_), maxAdd(maxAdd_)
{
  auto *sw = setup.perSW();
  while (sw->idxBufs.size() <= size_t(setup.viBufIndex)) sw->idxBufs.emplace_back();
  auto &buf = sw->idxBufs[size_t(setup.viBufIndex)];
  // Reserved before the pointers are taken, since it may move the array. Until the destructor runs
  // nothing else may append to this buffer: the written part is not yet counted, and growth would
  // leave p in the old array.
  buf.need(maxAdd * 4);
  startp = p = buf.fillp;
}

// Publishes the written indices by moving fillp. The setup must name the same pair as at
// construction, as the buffer is looked up again here.
G8IdxBlaster::~G8IdxBlaster()
{
  auto &buf = setup.perSW()->idxBufs[size_t(setup.viBufIndex)];
  if (!std::cmp_less_equal(size_t(p - startp) / 4, maxAdd)) {
    FatalCheck("src/render/g8_draw_list.cpp", __LINE__, "~G8IdxBlaster", "std::cmp_less_equal(p - startp, maxAdd)")
      << "overrun. " << " p - startp=" << size_t(p - startp) / 4 << " maxAdd=" << maxAdd;
  }
  if (!(static_cast<void *>(p) <= static_cast<void *>(buf.end))) {
    FatalCheck("src/render/g8_draw_list.cpp", __LINE__, "~G8IdxBlaster",
      "static_cast<void *>(p) <= static_cast<void *>(setup.perSW->idxBufs[setup.viBufIndex].end)")
      << " (void *)p=" << static_cast<void *>(p) << " (void *)setup.perSW->idxBufs[setup.viBufIndex].end=" << static_cast<void *>(buf.end);
  }
  buf.fillp = p;
}

void G8IdxBlaster::overrun() const
{
  // The count reported includes the index that did not fit, hence the + 1.
  FatalCheck("src/render/g8_draw_list.cpp", __LINE__, "~G8IdxBlaster", "std::cmp_less_equal(p - startp, maxAdd)")
    << "overrun. " << " p - startp=" << size_t(p - startp) / 4 + 1 << " maxAdd=" << maxAdd;
  abort();
}

G8GeomCacheEnt G8IdxBlaster::cacheEnt() const
{
  auto &buf = setup.perSW()->idxBufs[size_t(setup.viBufIndex)];
  // Positions are counted from the buffer's start, so they survive a move of the array but not its
  // emptying. With startp at byte 48 and p at 72 the entry is index 12, count 6.
  return G8GeomCacheEnt{uint32_t(size_t(startp - buf.begin) / 4), uint32_t(size_t(p - startp) / 4), setup.viBufIndex};
}
