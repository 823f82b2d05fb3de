#pragma once
// The draw list: geometry of one view of a window, written through typed writers into the
// per-shader staging buffers of the window, recorded as indexed draw commands and played into a
// render pass; its camera, pick ray and drawing operations.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "render/g8_buffers.h"
#include "render/g8_math.h"
#include "render/g8_shaders.h"
#include "render/g8_vertex.h"

struct ImFont;
struct ImFontGlyph;
struct StlSolid;
namespace tinyobj {
struct mesh_t;
struct attrib_t;
class ObjReader;
} // namespace tinyobj

using Color = vec4;

// The per-frame state of one shader in one draw list.
struct G8ShaderSetup {
  G8ShaderGeneric *shader = nullptr;
  G8Window *window = nullptr;
  G8ResourcesPerWindow *perWindow = nullptr;
  G8VertexType vertexType = G8VT_pnl;
  bool started = false;
  int32_t viBufIndex = 0;
  std::array<uint32_t, 3> dynOffsets{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  std::array<uint32_t, 2> bindKey{0xFFFFFFFF, 0xFFFFFFFF};

  // The shader's resources in the window (found by index: the window's list may grow).
  G8ResourcesPerShaderWindow *perSW() const { return &window->perShader.at(size_t(shader->index)); }
};

// One indexed draw.
struct G8DrawCmd {
  int32_t setupIndex = 0;
  uint32_t pair = 0;
  uint32_t elemIndex = 0;
  uint32_t elemCount = 0;
  float drawOrder = 0;
  std::array<uint32_t, 3> dynOffsets{};
  std::array<uint32_t, 2> bindKey{};
};

// What a stretch of drawing added to a draw list, to be added again to a later frame's list without
// writing its geometry again: its commands, drawing the index ranges it wrote into the staging
// buffers (valid while those keep their epochs), copies of the uniform blocks it reserved, the
// storage buffers it bound and the buffer cache entries that hold them. Made by G8SpanRecorder,
// added by G8DrawList::replaySpan.
struct G8Span {
  struct Cmd {
    int32_t setupIndex = 0;
    uint32_t pair = 0;
    uint32_t elemIndex = 0;
    uint32_t elemCount = 0;
    float drawOrder = 0;
    int64_t idxEpoch = 0, vtxEpoch = 0; // the staging buffers' epochs when written
    // Per dynamic slot: the index of its block in `blocks`, or -1 for the setup's slot at replay.
    std::array<int32_t, 3> blocks{-1, -1, -1};
    // Per group-1 binding: the index of its buffer in `buffers`, or -1 for the setup's binding at replay.
    std::array<int32_t, 2> buffers{-1, -1};
  };
  struct Block {
    std::array<uint8_t, 80> bytes{};
    uint32_t size = 0;
  };
  struct Buffer {
    int32_t setupIndex = 0;
    GlBuffer buffer;
  };
  G8Window const *window = nullptr;
  float drawOrder = 0; // the list's draw order and text masking when recorded
  bool autoMaskText = false;
  std::vector<Cmd> cmds;
  std::vector<Block> blocks;
  std::vector<Buffer> buffers;
  std::vector<G8CacheUse> entries;
};

// The model block: a column-major model matrix and 16 bytes of per-draw values.
struct ModelUniforms {
  mat4 model = mat4::Identity();
  float extra[4] = {0, 0, 0, 0};
};
static_assert(sizeof(ModelUniforms) == 80);

// Restores one field when destroyed; empty when the binder changed nothing.
struct G8Guard {
  void *addr = nullptr;
  uint32_t prev = 0;
  uint8_t bytes = 0;

  G8Guard() = default;
  template <typename T>
  explicit G8Guard(T *field) : addr(field), bytes(uint8_t(sizeof(T)))
  {
    static_assert(sizeof(T) == 4 || sizeof(T) == 1);
    memcpy(&prev, field, sizeof(T));
  }
  G8Guard(G8Guard &&o) noexcept : addr(o.addr), prev(o.prev), bytes(o.bytes) { o.addr = nullptr; }
  G8Guard &operator=(G8Guard &&) = delete;
  G8Guard(G8Guard const &) = delete;
  ~G8Guard()
  {
    if (addr) memcpy(addr, &prev, bytes);
  }
  bool empty() const { return addr == nullptr; }
};

// The target of one render pass and the scale from window points to its pixels.
struct G8RenderPass {
  uint32_t framebuffer = 0;
  int fbWidth = 0, fbHeight = 0;
  vec2 fbScale{1, 1};
  vec2 displayPos{0, 0};
  vec2 displaySize{0, 0};
};

// A ray and plane meeting on either side; false (hit 0, distance 0) when they are parallel.
bool intersectRayPlaneSym(vec3 const &origin, vec3 const &dir, vec3 const &planePt, vec3 const &planeNormal, vec3 &hit, float &t);
// The view matrix looking from eye at centre.
mat4 lookAt(vec3 const &eye, vec3 const &centre, vec3 const &up);
// The perspective projection (clip depth -1 at near, 1 at far).
mat4 perspective(float fovy, float aspect, float zNear, float zFar);
// Two-sided Moller-Trumbore; hits behind the origin count, with negative t.
bool intersectRayTriangle(vec3 const &orig, vec3 const &dir, vec3 const &a, vec3 const &b, vec3 const &c, vec2 &bary, float &t);

// The free camera's controls held in one frame.
struct FlyKeys {
  bool forward = false, back = false, left = false, right = false, up = false, down = false;
  bool peek = false; // a narrow field of view while held
  bool home = false; // fly back to the camera the flight started from
  bool slow = false; // a hundredth of the speed
};

struct G8DrawList {
  G8Window &window;
  std::vector<G8DrawCmd> commands;
  std::vector<G8ShaderSetup> setups;
  float drawOrder = 0;
  bool autoMaskText = false;

  // Camera.
  vec3 homeEyepos{-0.01f, 2, 0}, homeLookat{0, 0, -0.5f}, homeUp{0, 0, 1};
  float homeFov = 0.6981317f;
  vec3 eyepos = homeEyepos, lookat = homeLookat, up = homeUp;
  float fov = homeFov;
  float interval = 1.0f / 60.0f;
  double intervalStamp = 0;
  float zNear = 5, zFar = 500;
  std::function<void(G8DrawList &)> projViewFunc;
  mat4 proj = mat4::Identity(), view = mat4::Identity(), projInv = mat4::Identity(), viewInv = mat4::Identity();
  // proj x view of the last setProjView (as projInv and viewInv are).
  mat4 projView = mat4::Identity();
  std::array<int32_t, 4> viewport{0, 0, 0, 0}; // x0, y0, x1, y1 in window points, y down
  std::array<float, 4> viewportFb{0, 0, 0, 0}; // x0, x1, y0, y1 in framebuffer pixels
  vec3 peekOffset{0, 0, 0};
  bool peekActive = false;

  // Pick ray.
  bool pickValid = false;
  vec3 pickOrigin{0, 0, 0}, pickDir{0, 0, 0};

  explicit G8DrawList(G8Window &window);
  ~G8DrawList();
  G8DrawList(G8DrawList const &) = delete;
  G8DrawList &operator=(G8DrawList const &) = delete;

  // Frame.
  G8ShaderSetup &getSetup(G8ShaderGeneric const *shader);
  void clear();
  void badShader(G8ShaderGeneric const *shader, char const *routine, std::vector<G8VertexType> const &supported);
  void addCmd(G8ShaderSetup &setup, uint32_t first, uint32_t count);
  void addCmd(G8ShaderSetup &setup, G8GeomCacheEnt const &ent);
  void addCmd(struct G8IdxBlaster &writer);
  [[nodiscard]] G8Guard withDrawOrder(float order);
  [[nodiscard]] G8Guard withRelDrawOrder(float delta);
  [[nodiscard]] G8Guard withAutoMaskText(bool on);
  [[nodiscard]] G8Guard withViBuf(int32_t pair, G8ShaderGeneric const *shader);
  [[nodiscard]] G8Guard withModelUniforms(ModelUniforms const &block, G8ShaderGeneric const *shader);
  template <typename T>
  [[nodiscard]] G8Guard withTraceUniforms(T const &block, G8ShaderGeneric const *shader)
  {
    static_assert(sizeof(T) == 32);
    return withBlock32(&block, shader, shader->traceUniformsBinding, setupSlot(shader, 't'));
  }
  template <typename T>
  [[nodiscard]] G8Guard withDialUniforms(T const &block, G8ShaderGeneric const *shader)
  {
    static_assert(sizeof(T) == 32);
    return withBlock32(&block, shader, shader->dialUniformsBinding, setupSlot(shader, 'd'));
  }
  template <typename T>
  [[nodiscard]] G8Guard withMatparamUniforms(T const &block, G8ShaderGeneric const *shader)
  {
    static_assert(sizeof(T) == 32);
    return withBlock32(&block, shader, shader->matparamUniformsBinding, setupSlot(shader, 'm'));
  }
  [[nodiscard]] G8Guard withImgTex(GlTexture texture, G8ShaderGeneric const *shader);
  [[nodiscard]] G8Guard withTraceData(GlBuffer buffer, G8ShaderGeneric const *shader);
  [[nodiscard]] G8Guard withTraceVisInfo(GlBuffer buffer, G8ShaderGeneric const *shader);
  [[nodiscard]] G8Guard withMatparamData(GlBuffer buffer, G8ShaderGeneric const *shader);
  // Records every command into the pass; the flag changes nothing.
  void gpuRender(G8RenderPass const &pass, bool exporting);
  // Adds a span's commands again (merged as addCmd merges), with fresh uniform slots for its blocks
  // and its buffers bound, and stamps the cache entries holding them. False, adding nothing, when
  // the span was made for another window, draw order or text masking, when a staging buffer it
  // draws from was emptied since, or when an entry is gone or holds other buffers.
  bool replaySpan(G8Span const &span);

  // Camera and projection.
  void camHome();
  void setHoverHome();
  void camIso();
  void camCheckSanity();
  void setProjView();
  float pixelSize(vec3 const &p, float len) const;
  float sizeForPixels(vec3 const &p, float pixels) const;
  vec2 projectToScreen(vec3 const &p) const;
  std::vector<std::pair<vec3, vec3>> screenCornerRays() const;
  std::vector<vec3> planeVisibleRegion(vec3 const &p, vec3 const &n) const;

  // Navigation.
  void setInterval();
  void camFov(float target);
  void camEyepos(vec3 const &target);
  void camLookat(vec3 const &target);
  void camStrafe(vec3 const &v);
  void camHoverFly(vec3 const &v);
  void camFlyHome();
  void camPan(vec2 const &t);
  void camOrbitElevate(float orbit, float elevate);
  // Flies the camera by the named keys held (nothing while Alt or Super is held).
  void hoverControls();
  // Flies the camera by the controls the caller read this frame.
  void hoverControls(FlyKeys const &keys);
  void firstPersonControls();

  // Picking.
  void setPickRay();
  void clearPickRay() { pickValid = false; }
  bool hitTestTriangle(vec3 const &a, vec3 const &b, vec3 const &c, vec3 &hit, float &t) const;
  bool hitTestQuad(vec3 const &a, vec3 const &b, vec3 const &c, vec3 const &d, vec3 &hit, float &t) const;
  bool hitTestPlane(vec3 const &p, vec3 const &n, vec3 &hit, float &t) const;

  // Lines, curves and bands.
  void addDot(vec3 const &p, Color const &col, float l, G8ShaderGeneric const *shader);
  void addLine(vec3 const &p0, Color const &c0, vec3 const &p1, Color const &c1, float l, G8ShaderGeneric const *shader);
  void addThickCurve(std::vector<vec3> const &points, vec3 facing, Color const &col, float thickness, float l, G8ShaderGeneric const *shader);
  void addBand(std::vector<std::pair<vec3, vec3>> const &pairs, vec3 const &unused, Color const &col, float l, G8ShaderGeneric const *shader);

  // Flat shapes and text.
  void addTriangle(vec3 const &p0, vec3 const &n0, Color const &c0, vec3 const &p1, vec3 const &n1, Color const &c1,
    vec3 const &p2, vec3 const &n2, Color const &c2, float l, G8ShaderGeneric const *shader);
  void addTriangle(vec3 const &p0, Color const &c0, vec3 const &p1, Color const &c1, vec3 const &p2, Color const &c2, float l,
    G8ShaderGeneric const *shader);
  void addQuad(vec3 const &p0, vec3 const &n0, Color const &c0, vec3 const &p1, vec3 const &n1, Color const &c1, vec3 const &p2,
    vec3 const &n2, Color const &c2, vec3 const &p3, vec3 const &n3, Color const &c3, float l, G8ShaderGeneric const *shader);
  void addQuad(vec3 const &p0, Color const &c0, vec3 const &p1, Color const &c1, vec3 const &p2, Color const &c2, vec3 const &p3,
    Color const &c3, float l, G8ShaderGeneric const *shader);
  void addQuad(vec3 const &p0, vec2 const &uv0, Color const &c0, vec3 const &p1, vec2 const &uv1, Color const &c1, vec3 const &p2,
    vec2 const &uv2, Color const &c2, vec3 const &p3, vec2 const &uv3, Color const &c3, float l, G8ShaderGeneric const *shader);
  void addQuad(vec3 const &p0, vec2 const &uv0, vec3 const &p1, vec2 const &uv1, vec3 const &p2, vec2 const &uv2, vec3 const &p3,
    vec2 const &uv3, float l, G8ShaderGeneric const *shader);
  void addCircle(vec3 const &centre, vec3 const &a, vec3 const &b, Color const &col, float l, G8ShaderGeneric const *shader);
  void addAnnulus(vec3 const &centre, vec3 const &a, vec3 const &b, float r1, float r2, float th0, float th1, Color const &col,
    float l, G8ShaderGeneric const *shader);
  void addVideo(mat4 const &m, GlTexture texture, float l, G8ShaderGeneric const *shader);
  void addGlyph(vec3 &pen, vec3 const &right, vec3 const &down, vec3 const &unused, Color const &col, ImFontGlyph const *glyph,
    float l, G8ShaderGeneric const *shader);
  std::pair<vec3, vec3> sizeText(vec3 const &right, vec3 const &down, std::string_view text, ImFont const *font) const;
  void alignText(vec3 &pen, vec3 const &right, vec3 const &down, std::string_view text, ImFont const *font, float ax, float ay) const;
  void addTextAdvance(vec3 &pen, vec3 const &right, vec3 const &down, vec3 const &unused, std::string_view text, Color const &col,
    ImFont const *font, float l, G8ShaderGeneric const *shader);
  void addText(vec3 const &pos, vec3 const &right, vec3 const &down, vec3 const &unused, std::string_view text, Color const &col,
    ImFont const *font, float ax, float ay, float l, G8ShaderGeneric const *shader);
  void addLoading(vec3 const &pos, float size, float l, G8ShaderGeneric const *shader);

  // Solids.
  void addSphere(vec3 const &c, vec3 const &ax, vec3 const &ay, vec3 const &az, Color const &col, float l, G8ShaderGeneric const *shader);
  void addBox(mat4 const &m, Color const &col, vec3 const &size, float l, G8ShaderGeneric const *shader);
  void addCapsule(mat4 const &m, Color const &col, vec3 const &size, float l, G8ShaderGeneric const *shader);
  void addArrow(vec3 const &base, vec3 const &dir, vec3 const &a, vec3 const &b, Color const &col, float l, G8ShaderGeneric const *shader);
  void addArrowTriple(mat4 const &m, float l, G8ShaderGeneric const *shader);
  void addNoodle(vec3 const &p0, Color const &c0, vec3 const &p1, Color const &c1, vec3 &up, float radius, float l,
    G8ShaderGeneric const *shader);
  void addNoodle(vec3 const &p0, Color const &c0, vec3 const &p1, Color const &c1, float radius, float l, G8ShaderGeneric const *shader);
  void addCatenary(vec3 const &p0, Color const &c0, vec3 const &p1, Color const &c1, vec3 const &up, float sag, float shape,
    float thickness, float l, G8ShaderGeneric const *shader);

  // Solids from files.
  std::shared_ptr<StlSolid> getNamedSolid(std::string const &name);
  std::shared_ptr<tinyobj::ObjReader> getNamedObj(std::string const &name);
  void addSolid(std::string const &name, mat4 const &m, Color const &col, float l);
  void addSolid(StlSolid const &solid, mat4 const &m, Color const &col, float l, G8ShaderGeneric const *shader);
  void addSolid(tinyobj::mesh_t const &mesh, tinyobj::attrib_t const &attrib, mat4 const &m, Color const &col, float l,
    G8ShaderGeneric const *shader);

private:
  friend struct G8SpanRecorder;
  // Appends a command, or extends the last one when it continues it with the same state (never the
  // first command of the list).
  void pushCmd(G8DrawCmd const &cmd);
  // Scratch of replaySpan: the entries it stamps, the new offsets of its blocks and indices of its buffers.
  std::vector<GpuBufferResources *> spanHeld;
  std::vector<uint32_t> spanBlockAt, spanBufferAt;
  int32_t setupSlot(G8ShaderGeneric const *shader, char which);
  G8Guard withBlock32(void const *block, G8ShaderGeneric const *shader, int32_t binding, int32_t slot);
  G8Guard withGroup1(uint32_t object, uint64_t size, G8ShaderGeneric const *shader, int32_t binding, bool texture);
  bool checkType(G8ShaderSetup &setup, char const *routine, std::initializer_list<G8VertexType> supported);
};

// Records what a draw list adds while it lives, and the buffer cache lookups made meanwhile (also
// those of recorders made inside it); take() turns it into a span. Recorders nest.
struct G8SpanRecorder {
  G8DrawList &list;
  size_t commands;        // the list's commands when recording began
  uint32_t lastCount = 0; // the element count of the last of them then (a merge extends it)
  size_t uniformFill;     // the uniform staging's bytes and epoch then
  int64_t uniformEpoch;
  std::vector<G8CacheUse> uses;
  std::vector<G8CacheUse> *outer;

  explicit G8SpanRecorder(G8DrawList &list);
  ~G8SpanRecorder();
  G8SpanRecorder(G8SpanRecorder const &) = delete;
  G8SpanRecorder &operator=(G8SpanRecorder const &) = delete;
  // The span of what was added so far; false when it cannot be added again: a command reads a
  // uniform slot or a binding made outside the recording that is no longer the setup's, binds a
  // texture, or binds a buffer no cache entry looked up while recording holds.
  bool take(G8Span &span) const;
};

// Writes vertices of struct V into the setup's current vertex buffer; commits when destroyed.
template <typename V>
struct G8VtxBlaster {
  G8ShaderSetup &setup;
  size_t maxAdd;
  uint8_t *startp;
  uint8_t *p;

  G8VtxBlaster(G8ShaderSetup &setup_, size_t maxAdd_) : setup(setup_), maxAdd(maxAdd_)
  {
    auto *sw = setup.perSW();
    while (sw->vtxBufs.size() <= size_t(setup.viBufIndex)) sw->vtxBufs.emplace_back();
    if (setup.shader->getVertexSize() != sizeof(V)) {
      FatalCheck("src/render/g8.h", __LINE__, "G8VtxBlaster", "setup.shader->getVertexSize() == sizeof(VertexT)")
        << "shader=" << setup.shader->name << " setup.shader->getVertexSize()=" << setup.shader->getVertexSize()
        << " sizeof(G8VertexType)=" << sizeof(G8VertexType);
    }
    auto &buf = sw->vtxBufs[size_t(setup.viBufIndex)];
    buf.need(maxAdd * sizeof(V));
    startp = p = buf.fillp;
  }
  ~G8VtxBlaster()
  {
    size_t n = size_t(p - startp) / sizeof(V);
    if (!std::cmp_less_equal(n, maxAdd)) {
      FatalCheck("src/render/g8.h", __LINE__, "~G8VtxBlaster", "std::cmp_less_equal(p - startp, maxAdd)")
        << "overrun. " << " p - startp=" << n << " maxAdd=" << maxAdd;
    }
    setup.perSW()->vtxBufs[size_t(setup.viBufIndex)].fillp = p;
  }
  G8VtxBlaster(G8VtxBlaster const &) = delete;
  G8VtxBlaster &operator=(G8VtxBlaster const &) = delete;

  // The index of the first vertex written by this writer.
  uint32_t base() const { return uint32_t(size_t(startp - setup.perSW()->vtxBufs[size_t(setup.viBufIndex)].begin) / sizeof(V)); }
  // Appends one vertex; writing past the reservation aborts before anything is overwritten.
  void operator()(V const &v)
  {
    size_t n = size_t(p - startp) / sizeof(V) + 1;
    if (n > maxAdd) {
      FatalCheck("src/render/g8.h", __LINE__, "~G8VtxBlaster", "std::cmp_less_equal(p - startp, maxAdd)")
        << "overrun. " << " p - startp=" << n << " maxAdd=" << maxAdd;
    }
    memcpy(p, &v, sizeof(V));
    p += sizeof(V);
  }
};

// Writes 32-bit indices into the setup's current index buffer; commits when destroyed.
struct G8IdxBlaster {
  uint8_t *p;
  G8ShaderSetup &setup;
  size_t maxAdd;
  uint8_t *startp;

  G8IdxBlaster(G8ShaderSetup &setup, size_t maxAdd);
  ~G8IdxBlaster();
  G8IdxBlaster(G8IdxBlaster const &) = delete;
  G8IdxBlaster &operator=(G8IdxBlaster const &) = delete;
  // Appends one index; writing past the reservation aborts before anything is overwritten.
  void operator()(uint32_t i)
  {
    if (size_t(p - startp) / 4 + 1 > maxAdd) overrun();
    memcpy(p, &i, 4);
    p += 4;
  }
  [[noreturn]] void overrun() const;
  // Three indices.
  void tri(uint32_t a, uint32_t b, uint32_t c)
  {
    (*this)(a);
    (*this)(b);
    (*this)(c);
  }
  // The quad between the pairs (a, b) and (c, d): a, b, c, b, d, c.
  void quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
  {
    tri(a, b, c);
    tri(b, d, c);
  }
  // The entry of the range written so far.
  G8GeomCacheEnt cacheEnt() const;
};

// Pickable items of one view of one frame: the nearest hit is hovered and gets plain clicks.
struct G8PickList {
  struct PickItem {
    float dist = 3.4028235e38f;
    vec3 hit{0, 0, 0};
    std::function<void(bool)> hover;
    std::function<void(vec3)> click;
  };
  G8DrawList &dl;
  std::vector<PickItem> items;

  explicit G8PickList(G8DrawList &dl_) : dl(dl_) {}
  void add(vec3 const &a, vec3 const &b, vec3 const &c, vec3 const &d, float bias, std::function<void(bool)> hover,
    std::function<void(vec3)> click);
  void addText(vec3 pos, vec3 const &right, vec3 const &down, vec3 const &fourth, std::string_view text, Color const &col,
    ImFont const *font, float ax, float ay, float l, std::function<void(vec3)> click);
  void finish();
};

// The process-wide UI fonts the layer draws with (entries 1 to 4: 10, 16, 20 and 32 points);
// filled by the window.
extern std::array<ImFont *, 5> uiFonts;
