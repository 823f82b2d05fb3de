#pragma once
// What the window shows until the sheet window exists: an empty frame and the on-screen log.
#include <memory>

#include "ui/main_ui.h"

struct G8DrawList;

struct StartupUi : MainUi {
  std::unique_ptr<G8DrawList> drawList;
  std::vector<std::string> files;

  StartupUi(UiWindow &win, std::vector<std::string> files);
  ~StartupUi() override;
  void setupMainUi() override;
  void initGlobalDo() override {}
  void execGlobalDoPost() override {}
  void drawBackground() override;
  void drawMainUi() override {}
  void renderBackground(G8RenderPass &pass) override;
  bool loadDocument(std::vector<std::string> const &files) override;
};
