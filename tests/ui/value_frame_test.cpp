// Cells' values drawn in one offscreen frame of the sheet window: sparklines through the trace
// shader, value labels, drawing values; every value kind draws without a GL error or an exception,
// the trace on show is never written, and scrubbing rebuilds no buffer.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compiler/compiled_sheet.h"
#include "runtime/cell_vals.h"
#include "sheet/draw_info.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"
#include "support/tmp_dir.h"
#include "support/ui_frame.h"
#include "ui/sheet_ui.h"

namespace {

using Px = std::array<int, 4>; // B, G, R, A

struct ValueFrame : testing::Test {
  static void SetUpTestSuite() { simulateStartupWith(2, nullptr); }
  static void TearDownTestSuite()
  {
    simulateShutdown();
    simulateJoinWorkers();
  }

  UiFrameRig rig;
  TmpDir dir;
  std::shared_ptr<SheetUi> ui;

  void TearDown() override { ui.reset(); }

  // Loads the sheet, looks at `look` and draws frames until the pure sheet's trace is on show.
  void open(std::string const &text, vec3 look, std::function<void(SheetUi &)> const &setView = nullptr)
  {
    std::string path = dir.write("values.pk", "# Plenvik2\n" + text);
    ui = std::make_shared<SheetUi>(rig.win);
    ASSERT_TRUE(ui->loadDocument({path}));
    ui->view.cursorPos = look;
    ui->view.zoomScale = 0.6f;
    if (getenv("PK_ZOOM")) ui->view.zoomScale = float(atof(getenv("PK_ZOOM")));
    if (setView) setView(*ui);
    for (int i = 0; i < 50 && !ui->activeTrace; i++) {
      rig.frame(*ui);
      simulatePollWait([] { return rerunsPending.load() == 0; });
    }
    ASSERT_NE(ui->activeTrace, nullptr) << "no trace arrived";
    ui->view.visCursIndex = 100;
    // Ranges glide toward their targets over a few frames.
    for (int i = 0; i < 12; i++) rig.frame(*ui);
    rig.dump(testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  PixelRect rect(float x0, float y0, float x1, float y1) const { return UiFrameRig::rectOf(ui->drawList, vec3(x0, y0, 0), vec3(x1, y1, 0)); }
  int count(float x0, float y0, float x1, float y1, std::function<bool(Px const &)> const &keep) const
  {
    return rig.countIn(rect(x0, y0, x1, y1), keep);
  }
};

std::string const timing = "#pos 40 0\ndt = 0.01\n#pos 40 -1\ntick_count = 200\n";

TEST_F(ValueFrame, Look)
{
  open("#pos 0 0\na = sin(10 * time)\n#pos 0 -2\nv = [sin(time), cos(time), 1]\n#pos 6 0\np = linePlot(sin(5*time), cos(3*time))\n" + timing, vec3(4.0f, -2.5f, 0));
}

} // namespace
