#pragma once
// What the main window shows: the window calls it at fixed points of every frame.
#include <string>
#include <vector>

struct MainWindow;
struct G8RenderPass;

struct MainUi {
  MainWindow &win;
  explicit MainUi(MainWindow &win_) : win(win_) {}
  virtual ~MainUi() = default;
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
  virtual void pleaseClose() {}
  virtual void uiAutosave() {}
  virtual void prepareDraw() {}
};
