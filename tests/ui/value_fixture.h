#pragma once
// A sheet window on a headless GL context with a sheet loaded and its pure trace on show, for the
// tests of the value drawings; helpers to read GL buffers back and to find cells' values.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compiler/compiled_sheet.h"
#include "ui/draw_info.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"
#include "support/tmp_dir.h"
#include "support/ui_frame.h"
#include "ui/sheet_ui.h"

using Px = std::array<int, 4>; // B, G, R, A
// The series colour of the sparklines.
inline bool traceRed(Px const &p) { return p[2] > 90 && p[2] > 2 * p[1] && p[2] > 2 * p[0]; }
// A sheet's timing cells: 200 steps of 0.01 s.
inline std::string const timing = "#pos 40 0\ndt = 0.01\n#pos 40 -1\ntick_count = 200\n";

struct ValueSheet : testing::Test {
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

  // Loads the sheet, looks at `look` and draws frames until the pure sheet's trace is on show and
  // the ranges have settled; the cursor at `cursor`.
  void open(std::string const &text, vec3 look, std::function<void(SheetUi &)> const &setView = nullptr, int cursor = 100)
  {
    std::string path = dir.write("values.pk", "# Plenvik2\n" + text);
    ui = std::make_shared<SheetUi>(rig.win);
    ASSERT_TRUE(ui->loadDocument({path}));
    ui->data.view.cursorPos = look;
    ui->data.view.zoomScale = 0.6f;
    // A sheet opens playing; these tests put the cursor where they look.
    ui->data.view.playbackRate = 0;
    if (setView) setView(*ui);
    for (int i = 0; i < 200 && !ui->model.activeTrace; i++) {
      rig.frame(*ui);
      simulatePollWait([] { return rerunsPending.load() == 0; });
    }
    ASSERT_NE(ui->model.activeTrace, nullptr) << "no trace arrived";
    ui->data.view.visCursIndex = cursor;
    for (int i = 0; i < 12; i++) rig.frame(*ui);
    rig.dump(testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  uint32_t cell(char const *name) const { return ui->model.sheet->getCell(name); }
  std::vector<BoxedRef> refs(char const *name) const { return ui->model.activeTrace->compiled->getCellRefs(cell(name)); }
  DrawInfo &info(char const *name) const { return ui->data.cache.drawInfo(cell(name)); }
  PixelRect rect(float x0, float y0, float x1, float y1) const { return UiFrameRig::rectOf(ui->drawList, vec3(x0, y0, 0), vec3(x1, y1, 0)); }
  int count(float x0, float y0, float x1, float y1, std::function<bool(Px const &)> const &keep) const
  {
    return rig.countIn(rect(x0, y0, x1, y1), keep);
  }
  // The layout the sheet pane gives the cell this frame (its value area where the value drawers put it).
  SheetLayoutCell layoutOf(char const *name, SheetLayoutGlobal &global) const
  {
    uint32_t c = cell(name);
    auto const &p = ui->model.sheet->cellPos.at(c);
    auto const &sz = ui->model.sheet->cellSize.at(c);
    return getLayoutCell(ui->data.view, global, c, vec3(p.x(), p.y(), 0), vec2(sz.x(), sz.y()));
  }
};

// The bytes of a GL buffer, as T.
template <typename T>
std::vector<T> readBuffer(GlBuffer const &b, size_t count)
{
  std::vector<T> out(count);
  if (count) glGetNamedBufferSubData(b.id, 0, GLsizeiptr(count * sizeof(T)), out.data());
  return out;
}

// GL errors raised since the last call (0 when none).
inline GLenum drainGlErrors()
{
  GLenum first = GL_NO_ERROR;
  for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError())
    if (first == GL_NO_ERROR) first = e;
  return first;
}
