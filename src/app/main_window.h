#pragma once
// The application window: a GLFW window with an OpenGL 4.5 core context, Dear ImGui, the drawing
// layer's per-window state, the on-screen log, and the MainUi it shows.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "ui/main_ui.h"
#include "base/ui_pollable.h"
#include "render/g8_buffers.h"
#include "render/gpu_setup.h"

struct GLFWwindow;
struct ImGuiContext;

struct MainWindow : UiPollable, UiWindow, std::enable_shared_from_this<MainWindow> {
  GLFWwindow *glfwWindow = nullptr;
  ImGuiContext *imguiContext = nullptr;
  // Input events seen at the last poll (ImGui 1.86 has no event counter: our callbacks count).
  uint32_t lastInputEventId = 0;
  // The frame is drawn into this target (colour and 32-bit float depth of the framebuffer's
  // size), then copied to the window.
  std::unique_ptr<G8OffscreenTarget> frameTarget;
  int fbWidth = 0, fbHeight = 0;
  bool podcast = false;
  bool closeRequested = false;
  Rgba clearColor{0, 0, 0, 0};
  std::shared_ptr<MainUi> ui;
  // Key events, typed characters, mouse buttons and wheel turns not yet given to the UI library
  // (one transition per key per frame, a button press in a frame of its own, a wheel turn seen
  // with the keys and buttons held when it turned); a character has the action charAction and its
  // code point, a button its number in key, a wheel turn its offsets in dx, dy.
  static constexpr int charAction = -1;
  struct KeyEvent {
    int key, scancode, action, mods;
    unsigned codepoint;
    bool button = false;
    bool wheel = false;
    double dx = 0, dy = 0;
  };
  std::deque<KeyEvent> keyQueue;

  MainWindow();
  ~MainWindow() override;

  // Window, GL context, UI library, style and fonts. Raises std::runtime_error on a failed call.
  void setup();
  // Takes a new MainUi (the old one is told to close first).
  void setUi(std::shared_ptr<MainUi> newUi);
  int uiPoll() override;
  void uiRedraw() override;
  void uiAutosave() override;
  void setupStyle() override;
  std::array<int, 2> framebufferSize() const override { return {fbWidth, fbHeight}; }
  void requestClose() override { closeRequested = true; }
  // Releases the UI library, the GPU objects and the window; safe to run twice.
  void teardown();
  // Writes the last frame as a PNG; false (logged) on failure.
  bool saveScreenshot(std::string const &path);

private:
  void setupWindow();
  void setupFonts();
  void feedKeys();
  void uiRender1();
  void uiRender2();
  void drawWindowLineq();

  // How many of the log lines at the front of the window's queue a frame has drawn already.
  size_t linesShown = 0;
};

// The window's size on its monitors' work areas: 90 % of the largest, in multiples of 8, at least
// 1280 x 720 (each work area as (width, height)).
std::array<int, 2> mainWindowSize(std::vector<std::array<int, 2>> const &workAreas);

// Input events counted by the window's GLFW callbacks (keys, characters, mouse, scroll, focus).
extern uint32_t inputEventCounter;

// The fonts: nominal sizes 10, 16, 20 and 32 points in entries 1 to 4.
bool mainWindowFontsLoaded();
