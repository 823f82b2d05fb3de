/*
 * Shows an empty background and logs one line at setup. For each frame drawBackground empties the
 * draw list and fits its viewport to the display, and renderBackground then submits it.
 */
#include "app/startup_ui.h"

#include <imgui.h>

#include "app/main_window.h"
#include "base/ui_log.h"
#include "render/g8.h"

StartupUi::StartupUi(UiWindow &w, std::vector<std::string> files_) : MainUi(w), files(std::move(files_)) {}

StartupUi::~StartupUi() = default;

void StartupUi::setupMainUi()
{
  drawList = std::make_unique<G8DrawList>(win);
  W() << "Plenvik: the sheet window is not part of this build yet"
      << (files.empty() ? std::string() : " (" + std::to_string(files.size()) + " file(s) named, not opened)");
}

void StartupUi::drawBackground()
{
  drawList->clear();
  auto &io = ImGui::GetIO();
  drawList->viewport = {0, 0, int32_t(io.DisplaySize.x), int32_t(io.DisplaySize.y)};
}

void StartupUi::renderBackground(G8RenderPass &pass) { drawList->gpuRender(pass, false); }

// Only remembers the names and reports success; no file is opened.
bool StartupUi::loadDocument(std::vector<std::string> const &f)
{
  files = f;
  return true;
}
