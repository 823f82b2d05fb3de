// Video export of one drawing cell over 1,000 steps at the export size (1630 x 1360 target), in
// both schemes: frames per second of the whole export through ffmpeg, of the same export into an
// encoder that only reads (the drawing and read-back alone), and of ffmpeg encoding the same frames
// alone. The encode runs beside the drawing, so the whole export approaches the slower of the two
// rather than their sum.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "base/ui_log.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"
#include "support/tmp_dir.h"
#include "support/ui_frame.h"
#include "ui/act_export.h"
#include "ui/sheet_ui.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One export of the cell, timed; the frames written.
double exportOnce(SheetUi &ui, unsigned cell)
{
  IndexSet<unsigned int> one;
  one.set(cell, true);
  auto t0 = Clock::now();
  exportCells(ui.model, ui.data, ui.model.activeTrace.shared(), one, true, ui.cellDrawer());
  return secondsSince(t0);
}

} // namespace

int main()
{
  simulateStartup();
  UiFrameRig rig(1280, 720);
  TmpDir dir;
  std::string file = dir.write("v.pk", "# Plenvik2\n\n#pos 0 0\nd = line([0, 0, 0], [sin(3 * time), 1, 0]) | disk([cos(time), 0], 0.3)\n\n"
                                       "#pos 40 0\ndt = 0.0333333333\n\n#pos 40 -1\ntick_count = 1000\n");
  auto ui = std::make_shared<SheetUi>(rig.win);
  ui->loadDocument({file});
  ui->data.view.playbackRate = 0;
  for (int i = 0; i < 2000 && !(ui->model.activeTrace && ui->model.activeTrace->size() > 0); i++) {
    rig.frame(*ui);
    simulatePollWait([&] { return rerunsPending.load() == 0; });
  }
  rig.frame(*ui);
  unsigned cell = ui->model.sheet->getCell("d");
  int steps = ui->data.view.visEnd;
  int frames = 2 * steps;
  std::printf("cell d, %d visible steps, %d frames (dark and light)\n", steps, frames);

  // The drawing and read-back alone: an "ffmpeg" that reads its input and writes nothing.
  std::string sinkDir = dir.path + "/sink";
  mkdir(sinkDir.c_str(), 0755);
  std::string sink = sinkDir + "/ffmpeg";
  FILE *f = fopen(sink.c_str(), "w");
  std::fputs("#!/bin/sh\ncat > /dev/null\n", f);
  std::fclose(f);
  chmod(sink.c_str(), 0755);
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (sinkDir + ":" + path).c_str(), 1);
  double drawOnly = exportOnce(*ui, cell);
  setenv("PATH", path.c_str(), 1);

  double whole = exportOnce(*ui, cell);

  // ffmpeg alone on the same frames: the exported cell's size, one frame repeated.
  std::string mp4 = dir.path + "/v.export/d.dark.mp4";
  std::string probe = "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + mp4 + "'";
  int w = 0, h = 0;
  if (FILE *p = popen(probe.c_str(), "r")) {
    if (std::fscanf(p, "%d,%d", &w, &h) != 2) w = h = 0;
    pclose(p);
  }
  double encodeOnly = 0;
  if (w > 0 && h > 0) {
    FfmpegPipe enc;
    std::string err;
    auto args = ffmpegArgs(w, h, 1.0 / 30, dir.path + "/alone.mp4");
    auto t0 = Clock::now();
    if (enc.start(args, dir.path + "/alone.log", err)) {
      std::string frame(size_t(w) * size_t(h) * 4, '\x40');
      for (int i = 0; i < frames; i++)
        if (!enc.write(frame)) break;
      enc.finish();
      encodeOnly = secondsSince(t0);
    }
    else std::printf("%s\n", err.c_str());
  }
  std::printf("frame %dx%d\n", w, h);
  std::printf("whole export:            %6.1f s, %5.1f frames/s\n", whole, frames / whole);
  std::printf("drawing and read-back:   %6.1f s, %5.1f frames/s\n", drawOnly, frames / drawOnly);
  if (encodeOnly > 0) std::printf("ffmpeg alone:            %6.1f s, %5.1f frames/s\n", encodeOnly, frames / encodeOnly);
  windowLineq.clear();
  ui.reset();
  simulateShutdown();
  simulateJoinWorkers();
  return 0;
}
