#pragma once
// The sheet window in a process of its own, without a display: a sheet file in a temporary folder
// opened in a SheetUi, frames drawn offscreen, and keys, characters and the pointer handed in as the
// platform layer would. The camera looks down on the sheet's origin from a fixed distance.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/ui_log.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"
#include "support/tmp_dir.h"
#include "support/ui_frame.h"
#include "support/ui_input.h"
#include "ui/sheet_ui.h"

struct JoyboxState;

struct WindowFixture : testing::Test {
  static void SetUpTestSuite() { simulateStartupWith(2, nullptr); }
  static void TearDownTestSuite()
  {
    simulateShutdown();
    simulateJoinWorkers();
  }

  UiFrameRig rig{800, 600};
  TmpDir dir;
  std::string path;
  std::shared_ptr<SheetUi> ui;
  std::unique_ptr<UiInput> in;
  // The button box the window's knobs read, or none.
  std::shared_ptr<JoyboxState const> knobBox;

  void TearDown() override
  {
    in.reset();
    ui.reset();
    windowLineq.clear();
  }

  // Opens the page text (after "# Plenvik2") as a.pk, looking at `look`, and draws frames until the
  // pure sheet's trace is on show (or, with `waitTrace` false, two frames).
  void open(std::string const &text, vec3 look = vec3(2.5f, -1.5f, 0), bool waitTrace = true)
  {
    path = dir.write("a.pk", "# Plenvik2\n" + text);
    ui = std::make_shared<SheetUi>(rig.win);
    ui->data.input.box = knobBox;
    ASSERT_TRUE(ui->loadDocument({path}));
    ui->data.view.cursorPos = look;
    ui->data.view.zoomScale = 0.5f;
    ui->data.view.playbackRate = 0;
    in = std::make_unique<UiInput>(rig, *ui);
    in->away();
    for (int i = 0; i < 100 && waitTrace && !ui->model.activeTrace; i++) settle();
    if (waitTrace) ASSERT_NE(ui->model.activeTrace, nullptr) << "no trace arrived";
    settle();
    windowLineq.clear();
  }

  // Lets the simulations queued so far finish, then draws a frame.
  void settle()
  {
    simulatePollWait([] { return rerunsPending.load() == 0; });
    in->frame();
  }

  Sheet &sheet() const { return *ui->model.sheet; }
  unsigned cell(std::string const &name) const { return ui->model.sheet->getCell(name); }
  // The middle of a cell's first line, where a click picks it.
  vec3 at(std::string const &name) const
  {
    auto const &p = ui->model.sheet->cellPos.at(cell(name));
    return vec3(p.x() + 0.5f, p.y() - 0.1f, 0);
  }
  // The file's bytes.
  std::string file(std::string const &p) const
  {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // The on-screen log lines so far.
  std::vector<std::string> logLines() const
  {
    std::vector<std::string> out;
    for (auto const &r : windowLineq) out.push_back(r.text);
    return out;
  }
  bool logged(std::string const &line) const
  {
    for (auto const &l : logLines())
      if (l == line) return true;
    return false;
  }
};
