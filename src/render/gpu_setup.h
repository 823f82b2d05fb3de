#pragma once
// GL context set-up shared by the window and the offscreen targets, the graph colour palette with
// its light and dark members, and printers of colours.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

// Extra GPU log lines while non-zero (the "--wgpu-verbose" option).
extern int wgpu_verbose;

// The palette and ColorPair live in the base library (no GPU dependency).
#include "base/graph_colors.h"

// "[r g b a]".
std::ostream &operator<<(std::ostream &os, Rgba const &c);
// "cur=[..] dark=[..] light=[..]".
std::ostream &operator<<(std::ostream &os, ColorPair const &c);

// Checks the current GL context for OpenGL 4.5 core and sets the state the layer relies on:
// depth in 0..1 (clip control), seamless filtering; under glibc, fixed heap thresholds that keep a
// frame's freed memory for the next. Raises std::runtime_error naming what is missing. With
// wgpu_verbose it logs the renderer and the limits the layer uses.
void setupGpuContext();
// The limits of the current context, one "  name=value" line each, under "glLimits:".
std::string gpuLimitsText();

// An OpenGL 4.5 core context without a window (EGL on Mesa's surfaceless platform), for tests,
// benchmarks and frame export. Current on the creating thread while it lives.
struct GpuHeadlessContext {
  void *display = nullptr;
  void *context = nullptr;
  // Raises std::runtime_error "eglCreateContext failed" (and similar) when it cannot be made.
  GpuHeadlessContext();
  ~GpuHeadlessContext();
  GpuHeadlessContext(GpuHeadlessContext const &) = delete;
  GpuHeadlessContext &operator=(GpuHeadlessContext const &) = delete;
};

// An offscreen framebuffer: BGRA8 colour (stored RGBA8) and 32-bit float depth.
struct G8OffscreenTarget {
  int width, height;
  uint32_t fbo = 0, color = 0, depth = 0;
  G8OffscreenTarget(int width, int height);
  ~G8OffscreenTarget();
  G8OffscreenTarget(G8OffscreenTarget const &) = delete;
  G8OffscreenTarget &operator=(G8OffscreenTarget const &) = delete;
  // Binds it and clears colour (straight RGBA, premultiplied here) and depth (1.0).
  void beginPass(Rgba clearColor);
  // The pixels as BGRA bytes, top row first.
  std::string readBGRA() const;
};

// Reads the bound framebuffer's w x h pixels as BGRA bytes, top row first.
std::string readFramebufferBGRA(int width, int height);
// Writes BGRA pixels (top row first) as an RGBA PNG; false with a log line on failure.
bool writePngBGRA(std::string const &path, int width, int height, std::string const &bgra);
