#pragma once
// One headless GL context, a UI library context with a built font atlas, and an offscreen
// target per test; frames drawn through a draw list and read back as BGRA pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include <imgui.h>

#include <epoxy/gl.h>

#include "base/config.h"
#include "render/g8.h"
#include "render/gpu_setup.h"

// The packaged UI font, when the build could fetch it.
// Pure colours to draw with.
inline Color const red(1, 0, 0, 1), green(0, 1, 0, 1), blue(0, 0, 1, 1);

inline std::string packagedFontPath() { return std::string(PK_INSTALL_TREE) + "/assets/fonts/SourceSansPro-Regular.ttf"; }

inline bool haveFile(std::string const &path)
{
  FILE *f = fopen(path.c_str(), "rb");
  if (f) fclose(f);
  return f != nullptr;
}

class RenderTest : public testing::Test {
public:
  static inline GpuHeadlessContext *ctx = nullptr;
  static inline ImGuiContext *imgui = nullptr;
  static inline ImFont *font = nullptr;

  static void SetUpTestSuite()
  {
    if (!ctx) ctx = new GpuHeadlessContext();
    installDir = PK_INSTALL_TREE;
    if (!imgui) {
      imgui = ImGui::CreateContext();
      auto &io = ImGui::GetIO();
      io.IniFilename = nullptr;
      io.DisplaySize = ImVec2(float(W), float(H));
      if (haveFile(packagedFontPath())) font = io.Fonts->AddFontFromFileTTF(packagedFontPath().c_str(), 40);
      else font = io.Fonts->AddFontDefault();
      io.Fonts->Build();
    }
  }

  static constexpr int W = 160, H = 120;
  std::unique_ptr<G8Window> win;
  std::unique_ptr<G8DrawList> dl;
  std::unique_ptr<G8OffscreenTarget> target;
  std::string pixels;

  void SetUp() override
  {
    win = std::make_unique<G8Window>();
    win->gpuDevice = ctx;
    dl = std::make_unique<G8DrawList>(*win);
    target = std::make_unique<G8OffscreenTarget>(W, H);
    begin();
  }

  void TearDown() override
  {
    dl.reset();
    win->releaseGpuResources();
    releaseDeviceTextures(ctx);
    win.reset();
    target.reset();
  }

  // Starts a frame: a camera looking down -z at the origin from (0, 0, 10), y up.
  void begin()
  {
    win->cleanupGpuResources();
    dl->clear();
    dl->viewport = {0, 0, W, H};
    dl->eyepos = vec3(0, 0, 10);
    dl->lookat = vec3(0, 0, 0);
    dl->up = vec3(0, 1, 0);
    dl->fov = 0.6981317f;
    dl->zNear = 1;
    dl->zFar = 100;
    dl->viewportFb = {0, float(W), 0, float(H)};
    dl->setProjView();
  }

  // Uploads, renders into the target over a black background and reads the pixels back.
  void render(Rgba clear = {0, 0, 0, 1})
  {
    win->setupRender();
    target->beginPass(clear);
    G8RenderPass pass;
    pass.framebuffer = target->fbo;
    pass.fbWidth = W;
    pass.fbHeight = H;
    pass.displaySize = vec2(float(W), float(H));
    dl->gpuRender(pass, false);
    win->teardownRender();
    pixels = target->readBGRA();
  }

  // B, G, R, A of pixel (x, y), y down from the top.
  std::array<int, 4> px(int x, int y) const
  {
    size_t o = (size_t(y) * W + size_t(x)) * 4;
    return {uint8_t(pixels[o]), uint8_t(pixels[o + 1]), uint8_t(pixels[o + 2]), uint8_t(pixels[o + 3])};
  }
  bool isBlack(int x, int y) const
  {
    auto p = px(x, y);
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
  }
  // Pixels that are not black.
  int litCount() const
  {
    int n = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) n += !isBlack(x, y);
    return n;
  }
  // The world point that projects to pixel centre (x, y) on the plane z = 0.
  vec3 worldAt(float x, float y) const
  {
    float halfH = 10 * std::tan(dl->fov / 2), halfW = halfH * float(W) / float(H);
    return vec3((x / W * 2 - 1) * halfW, (1 - y / H * 2) * halfH, 0);
  }
};
