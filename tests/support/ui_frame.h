#pragma once
// The sheet window's frame without a display: a window of fixed framebuffer size on a headless GL
// context, the UI library with the window's four fonts (with their missing-glyph box), and frames
// run in the window's order into an offscreen target, read back as BGRA pixels. Needs
// PK_INSTALL_TREE (shaders and font). With PK_UI_DUMP naming a folder, dump() writes the last frame
// there as a PNG, to look at by eye.
//
//   UiFrameRig rig;                     // 640 x 480
//   auto ui = std::make_shared<SheetUi>(rig.win);
//   ui->loadDocument({path});
//   rig.frame(*ui);
//   EXPECT_GT(rig.litIn(rig.rectOf(ui->drawList, a, b)), 10);
#include <array>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <imgui.h>

#include "base/config.h"
#include "render/g8.h"
#include "render/gpu_setup.h"
#include "ui/gl_utils.h"
#include "ui/main_ui.h"
#include "ui/util_view.h"

// A window whose framebuffer has a fixed size and that only notes a request to close.
struct TestUiWindow : UiWindow {
  int width, height;
  bool closeRequested = false;

  TestUiWindow(int w, int h) : width(w), height(h) {}
  std::array<int, 2> framebufferSize() const override { return {width, height}; }
  void requestClose() override { closeRequested = true; }
};

// A pixel rectangle [x0, x1) x [y0, y1), y down from the top.
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct UiFrameRig {
  // One GL context for the process, current on the thread that made it.
  static GpuHeadlessContext &gl()
  {
    static GpuHeadlessContext *ctx = new GpuHeadlessContext();
    return *ctx;
  }

  ImGuiContext *imgui = nullptr;
  TestUiWindow win;
  G8OffscreenTarget target;
  Rgba clearColor{0, 0, 0, 1};
  std::string pixels;

  // The GL context exists before the target is made (members are made in order).
  explicit UiFrameRig(int w = 640, int h = 480) : win((gl(), w), h), target(w, h)
  {
    installDir = PK_INSTALL_TREE;
    win.gpuDevice = &gl();
    imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui);
    auto &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(float(w), float(h));
    io.DeltaTime = 1.0f / 60.0f;
    // The window's fonts: 10, 16, 20 and 32 points in slots 1 to 4 (3 is the sheet font).
    io.Fonts->AddFontDefault();
    std::string font = std::string(PK_INSTALL_TREE) + "/assets/fonts/SourceSansPro-Regular.ttf";
    bool haveFont = fileExists(font);
    float sizes[4] = {10, 16, 20, 32};
    FontIcons icons;
    for (int i = 0; i < 4; i++) {
      uiFonts[size_t(i + 1)] = haveFont ? io.Fonts->AddFontFromFileTTF(font.c_str(), sizes[i]) : io.Fonts->AddFontDefault();
      if (haveFont) addMissingGlyphBox(icons, uiFonts[size_t(i + 1)], font, sizes[i]);
      if (haveFont) addMathSigns(io, sizes[i]);
    }
    io.Fonts->Build();
    blitIconsIntoFont(icons);
  }

  ~UiFrameRig()
  {
    win.releaseGpuResources();
    releaseDeviceTextures(win.gpuDevice);
    uiFonts = {};
    ImGui::DestroyContext(imgui);
  }
  UiFrameRig(UiFrameRig const &) = delete;
  UiFrameRig &operator=(UiFrameRig const &) = delete;

  // A draw list of the whole window whose camera looks straight down (y up) on `at` from `height`
  // above it, with vertical field of view `fov`.
  std::unique_ptr<G8DrawList> listLookingDown(vec3 at, float height, float fov)
  {
    auto list = std::make_unique<G8DrawList>(win);
    list->viewport = {0, 0, win.width, win.height};
    list->eyepos = at + vec3(0, 0, height);
    list->lookat = at;
    list->up = vec3(0, 1, 0);
    list->fov = fov;
    list->zNear = 1;
    list->zFar = 100;
    return list;
  }

  static bool fileExists(std::string const &path)
  {
    FILE *f = fopen(path.c_str(), "rb");
    if (f) fclose(f);
    return f != nullptr;
  }

  // One frame as the window runs it, the UI library's own windows not rendered; then the pixels.
  void frame(MainUi &ui)
  {
    ImGui::SetCurrentContext(imgui);
    ui.prepareDraw();
    win.cleanupGpuResources();
    ImGui::GetIO().DisplaySize = ImVec2(float(win.width), float(win.height));
    ImGui::NewFrame();
    ColorPair::uiLight = win.colorScheme != 1;
    ui.initGlobalDo();
    ui.drawBackground();
    ui.drawMainUi();
    ImGui::Render();
    target.beginPass(clearColor);
    win.setupRender();
    G8RenderPass pass;
    pass.framebuffer = target.fbo;
    pass.fbWidth = win.width;
    pass.fbHeight = win.height;
    pass.displaySize = vec2(float(win.width), float(win.height));
    ui.renderBackground(pass);
    win.teardownRender();
    win.frameCount += 1;
    pixels = target.readBGRA();
    ui.execGlobalDoPost();
  }

  // Renders one draw list alone over the clear colour and reads the pixels (a view's own frame,
  // as for an export).
  void render(G8DrawList &list)
  {
    ImGui::SetCurrentContext(imgui);
    target.beginPass(clearColor);
    win.setupRender();
    G8RenderPass pass;
    pass.framebuffer = target.fbo;
    pass.fbWidth = win.width;
    pass.fbHeight = win.height;
    pass.displaySize = vec2(float(win.width), float(win.height));
    list.gpuRender(pass, true);
    win.teardownRender();
    pixels = target.readBGRA();
  }

  // Writes the last frame to $PK_UI_DUMP/name-N.png when PK_UI_DUMP is set.
  void dump(std::string const &name)
  {
    char const *folder = getenv("PK_UI_DUMP");
    if (!folder) return;
    writePngBGRA(std::string(folder) + "/" + name + "-" + std::to_string(dumps++) + ".png", win.width, win.height, pixels);
  }
  int dumps = 0;

  // B, G, R, A of pixel (x, y).
  std::array<int, 4> px(int x, int y) const
  {
    size_t o = (size_t(y) * size_t(win.width) + size_t(x)) * 4;
    return {uint8_t(pixels[o]), uint8_t(pixels[o + 1]), uint8_t(pixels[o + 2]), uint8_t(pixels[o + 3])};
  }
  // The pixels of the rectangle (clipped to the frame) that `keep` accepts.
  template <typename F>
  int countIn(PixelRect r, F const &keep) const
  {
    int n = 0;
    for (int y = std::max(r.y0, 0); y < std::min(r.y1, win.height); y++)
      for (int x = std::max(r.x0, 0); x < std::min(r.x1, win.width); x++) n += keep(px(x, y)) ? 1 : 0;
    return n;
  }
  // Pixels that differ from the clear colour by more than `tol` in a channel.
  int litIn(PixelRect r, int tol = 24) const
  {
    std::array<int, 3> bg{int(clearColor[2] * 255), int(clearColor[1] * 255), int(clearColor[0] * 255)};
    return countIn(r, [&](std::array<int, 4> const &p) {
      return std::abs(p[0] - bg[0]) > tol || std::abs(p[1] - bg[1]) > tol || std::abs(p[2] - bg[2]) > tol;
    });
  }
  int litAll(int tol = 24) const { return litIn({0, 0, win.width, win.height}, tol); }
  // The pixel rectangle covering the world points a and b (on the view's plane) as the list projects them.
  static PixelRect rectOf(G8DrawList const &list, vec3 const &a, vec3 const &b)
  {
    vec2 p = list.projectToScreen(a), q = list.projectToScreen(b);
    return {int(std::floor(std::min(p.x(), q.x()))), int(std::floor(std::min(p.y(), q.y()))), int(std::ceil(std::max(p.x(), q.x()))),
      int(std::ceil(std::max(p.y(), q.y())))};
  }
};
