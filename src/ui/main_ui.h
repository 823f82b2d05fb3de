#pragma once
// What a window shows, and what it offers the views it shows: the window calls its MainUi at fixed
// points of every frame; the MainUi reaches the window through UiWindow.
#include <array>
#include <string>
#include <vector>

#include "render/g8_buffers.h"

struct G8RenderPass;

// The window as the views see it: the drawing layer's per-window state plus a few services of the
// window system. The application window fills it in; tests use a fixed-size one without a display.
struct UiWindow : G8Window {
  // The framebuffer's size in pixels; (0, 0) before the window exists.
  virtual std::array<int, 2> framebufferSize() const = 0;
  // Asks the window to close at the end of the frame.
  virtual void requestClose() = 0;
  // Re-applies the colour scheme after `colorScheme` changed.
  virtual void setupStyle() {}
  // 0 light, 1 dark, 2 classic.
  int32_t colorScheme = 1;
  // The UI library's own demo and metrics windows are shown.
  bool showDemoWindow = false, showMetricsWindow = false;
};

struct MainUi {
  UiWindow &win;
  explicit MainUi(UiWindow &win_) : win(win_) {}
  virtual ~MainUi() = default;
  MainUi(MainUi const &) = delete;
  MainUi &operator=(MainUi const &) = delete;
  // Once, when the window takes it.
  virtual void setupMainUi() = 0;
  // Start of the frame's UI: global shortcuts.
  virtual void initGlobalDo() = 0;
  // After the frame: the actions queued during it.
  virtual void execGlobalDoPost() = 0;
  // The view behind the tool windows.
  virtual void drawBackground() = 0;
  // The tool windows.
  virtual void drawMainUi() = 0;
  // Inside the render pass, before the UI library's draw data.
  virtual void renderBackground(G8RenderPass &pass) = 0;
  // Loads the named files; false on failure.
  virtual bool loadDocument(std::vector<std::string> const &files) = 0;
  // The window is closing; false keeps it open (the UI has said why in the log).
  virtual bool pleaseClose() { return true; }
  virtual void uiAutosave() {}
  virtual void prepareDraw() {}
};
