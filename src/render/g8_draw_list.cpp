#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <epoxy/gl.h>

#include "render/g8.h"
#include "render/gpu_setup.h"

std::array<ImFont *, 5> uiFonts{};

namespace {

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
  staging.need(256);
  uint32_t off = uint32_t(staging.validSize());
  memcpy(staging.fillp, block, n);
  staging.fillp += 256;
  return off;
}

} // namespace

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
      sw->compiled = true;
      all[i]->compile(s, window);
    }
  }
  projViewFunc = [](G8DrawList &dl) {
    float aspect = float(dl.viewport[2] - dl.viewport[0]) / float(dl.viewport[3] - dl.viewport[1]);
    dl.proj = perspective(dl.fov, aspect, dl.zNear, dl.zFar);
    dl.view = lookAt(dl.eyepos, dl.lookat, dl.up);
  };
  camHome();
}

G8DrawList::~G8DrawList() = default;

G8ShaderSetup &G8DrawList::getSetup(G8ShaderGeneric const *shader)
{
  auto &s = setups.at(size_t(shader->index));
  if (!s.started) {
    s.started = true;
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

void G8DrawList::addCmd(G8ShaderSetup &setup, uint32_t first, uint32_t count)
{
  int32_t si = setup.shader->index;
  if (commands.size() >= 2) {
    auto &last = commands.back();
    if (last.setupIndex == si && last.drawOrder == drawOrder && last.pair == uint32_t(setup.viBufIndex) &&
      last.dynOffsets == setup.dynOffsets && last.bindKey == setup.bindKey && last.elemIndex + last.elemCount == first) {
      last.elemCount += count;
      return;
    }
  }
  commands.push_back(G8DrawCmd{si, uint32_t(setup.viBufIndex), first, count, drawOrder, setup.dynOffsets, setup.bindKey});
}

void G8DrawList::addCmd(G8ShaderSetup &setup, G8GeomCacheEnt const &ent)
{
  commands.push_back(G8DrawCmd{setup.shader->index, uint32_t(ent.viBufIndex), ent.elemIndex, ent.elemCount, drawOrder, setup.dynOffsets,
    setup.bindKey});
}

void G8DrawList::addCmd(G8IdxBlaster &w)
{
  auto ent = w.cacheEnt();
  addCmd(w.setup, ent.elemIndex, ent.elemCount);
}

G8Guard G8DrawList::withDrawOrder(float order)
{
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
  if (shader->modelUniformsBinding < 0) return G8Guard();
  auto &slot = s.dynOffsets[size_t(s.perSW()->modelSlot)];
  G8Guard g(&slot);
  slot = reserveSlot(window.resources.uniformStaging, &block, sizeof block);
  return g;
}

int32_t G8DrawList::setupSlot(G8ShaderGeneric const *shader, char which)
{
  auto *sw = getSetup(shader).perSW();
  return which == 't' ? sw->traceSlot : which == 'd' ? sw->dialSlot : sw->matparamSlot;
}

G8Guard G8DrawList::withBlock32(void const *block, G8ShaderGeneric const *shader, int32_t binding, int32_t slot)
{
  auto &s = getSetup(shader);
  if (binding < 0 || slot < 0) return G8Guard();
  auto &off = s.dynOffsets.at(size_t(slot));
  G8Guard g(&off);
  off = reserveSlot(window.resources.uniformStaging, block, 32);
  return g;
}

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
  viewportFb = {float(x0) * sx, float(x1) * sx, float(y0) * sy, float(y1) * sy};
  float maxX = (pass.displayPos.x() + pass.displaySize.x()) * sx, maxY = (pass.displayPos.y() + pass.displaySize.y()) * sy;
  float px0 = std::clamp(viewportFb[0], 0.0f, maxX), px1 = std::clamp(viewportFb[1], 0.0f, maxX);
  float py0 = std::clamp(viewportFb[2], 0.0f, maxY), py1 = std::clamp(viewportFb[3], 0.0f, maxY);

  glBindFramebuffer(GL_FRAMEBUFFER, pass.framebuffer);
  // Window y runs down, GL's up: flip the rectangle within the framebuffer.
  float glY = float(pass.fbHeight) - py1;
  glViewport(GLint(px0), GLint(glY), GLsizei(px1 - px0), GLsizei(py1 - py0));
  glDepthRangef(0, 1);
  glEnable(GL_SCISSOR_TEST);
  glScissor(GLint(uint32_t(px0)), GLint(uint32_t(glY)), GLsizei(uint32_t(px1 - px0)), GLsizei(uint32_t(py1 - py0)));
  setProjView();
  glBlendColor(0, 0, 0, 0);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glFrontFace(GL_CW);
  glEnable(GL_DEPTH_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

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
      if (!sw->bindGroup0 || sw->bindGroup0Capacity != cap) {
        sw->bindGroup0 = setup.shader->mkBindGroup0(setup, window);
        sw->bindGroup0Capacity = cap;
      }
      sw->bindGroup0->set(cmd.dynOffsets.data(), sw->dynSlotCount);
      lastSetup = cmd.setupIndex;
      lastOffsets = cmd.dynOffsets;
      lastPair = -1;
    }
    if (int64_t(cmd.pair) != lastPair) {
      glVertexArrayElementBuffer(sw->vertexArray, sw->idxGpuBufs.at(cmd.pair).buffer);
      glVertexArrayVertexBuffer(sw->vertexArray, 0, sw->vtxGpuBufs.at(cmd.pair).buffer, 0, GLsizei(setup.shader->getVertexSize()));
      lastPair = cmd.pair;
    }
    if (!lastOffsets || *lastOffsets != cmd.dynOffsets) {
      sw->bindGroup0->set(cmd.dynOffsets.data(), sw->dynSlotCount);
      lastOffsets = cmd.dynOffsets;
    }
    if (!sw->layout1.empty()) {
      sw->frameBindGroups.push_back(setup.shader->mkBindGroup1(setup, window, cmd.bindKey));
      sw->frameBindGroups.back().set(nullptr, 0);
    }
    size_t avail = sw->idxBufs.at(size_t(lastPair)).validSize() / sizeof(uint32_t);
    if (!(cmd.elemIndex + cmd.elemCount <= avail)) {
      FatalCheck("src/render/g8_draw_list.cpp", __LINE__, "gpuRender",
        "cmd.elemIndex + cmd.elemCount <= setup.perSW->idxBufs[lastViBufIndex].validSize() / sizeof(uint32_t)")
        << " cmd.elemIndex=" << cmd.elemIndex << " cmd.elemCount=" << cmd.elemCount
        << " setup.perSW->idxBufs[lastViBufIndex].validSize() / sizeof(uint32_t)=" << avail;
    }
    glDrawElements(GL_TRIANGLES, GLsizei(cmd.elemCount), GL_UNSIGNED_INT, reinterpret_cast<void *>(uintptr_t(cmd.elemIndex) * 4));
  }
  glBindVertexArray(0);
  glUseProgram(0);
  glDisable(GL_SCISSOR_TEST);
  glDepthMask(GL_TRUE);
}

G8IdxBlaster::G8IdxBlaster(G8ShaderSetup &setup_, size_t maxAdd_) : setup(setup_), maxAdd(maxAdd_)
{
  auto *sw = setup.perSW();
  while (sw->idxBufs.size() <= size_t(setup.viBufIndex)) sw->idxBufs.emplace_back();
  auto &buf = sw->idxBufs[size_t(setup.viBufIndex)];
  buf.need(maxAdd * 4);
  startp = p = buf.fillp;
}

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
  FatalCheck("src/render/g8_draw_list.cpp", __LINE__, "~G8IdxBlaster", "std::cmp_less_equal(p - startp, maxAdd)")
    << "overrun. " << " p - startp=" << size_t(p - startp) / 4 + 1 << " maxAdd=" << maxAdd;
  abort();
}

G8GeomCacheEnt G8IdxBlaster::cacheEnt() const
{
  auto &buf = setup.perSW()->idxBufs[size_t(setup.viBufIndex)];
  return G8GeomCacheEnt{uint32_t(size_t(startp - buf.begin) / 4), uint32_t(size_t(p - startp) / 4), setup.viBufIndex};
}
