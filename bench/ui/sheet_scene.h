#pragma once
// The sheet of the window benchmarks: 1,000 scalar cells (25 x 40, each reading the one before
// it) over 1,000 steps, every cell in view at 1728 x 968, opened in a SheetUi drawn on llvmpipe.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <imgui.h>

#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"
#include "support/tmp_dir.h"
#include "support/ui_frame.h"
#include "ui/sheet_ui.h"

namespace {

constexpr int W = 1728, H = 968, COLS = 25, ROWS = 40;

// A sheet of ROWS x COLS scalar cells, each reading the one before it, over 1,000 steps.
std::string sheetText()
{
  std::string s = "# Plenvik2\n\n#pos -10 10\ndt = 0.01\n\n#pos -10 8\ntick_count = 1000\n";
  for (int i = 0; i < ROWS * COLS; i++) {
    int col = i % COLS, row = i / COLS;
    s += "\n#pos " + std::to_string(col * 6) + " " + std::to_string(-row * 1.5) + "\n";
    s += "c" + std::to_string(i) + " = " + (i == 0 ? std::string("sin(time)") : "c" + std::to_string(i - 1) + " * 0.9 + 0.1") + "\n";
  }
  return s;
}

struct Scene {
  UiFrameRig rig{W, H};
  TmpDir dir;
  std::shared_ptr<SheetUi> ui;
  std::string file;

  Scene()
  {
    simulateStartup();
    file = dir.path + "/bench.pk";
    FILE *f = fopen(file.c_str(), "w");
    std::string text = sheetText();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    ui = std::make_shared<SheetUi>(rig.win);
    ui->loadDocument({file});
    // Every cell in view: the grid is 150 x 60 units.
    ui->data.view.cursorPos = vec3(72, -30, 0);
    ui->data.view.zoomScale = 5;
    // The cursor stays put (a sheet opens playing its run).
    ui->data.view.playbackRate = 0;
    waitForTrace();
    // Two frames: the cells' measured sizes reach the visibility test on the second.
    rig.frame(*ui);
    rig.frame(*ui);
  }

  // Frames until the window shows a trace of the sheet's latest compiled form.
  void waitForTrace()
  {
    for (int i = 0; i < 2000; i++) {
      rig.frame(*ui);
      if (ui->model.activeTrace && ui->model.activeTrace->compiled == ui->model.sheet->compiled && ui->model.activeTrace->size() > 0) return;
      simulatePollWait([&] { return rerunsPending.load() == 0; });
    }
  }
};

Scene &scene()
{
  static Scene *s = new Scene();
  return *s;
}

} // namespace
