// The Debug window: the sheet pane's timings, the sheet and its compiled form, the trace on show,
// the visible steps and the replays.
#include "ui/win_debug.h"

#include <string>

#include <imgui.h>

#include "base/repr.h"
#include "compiler/compiled_sheet.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/doc_state.h"
#include "ui/frame_cache.h"
#include "ui/live_state.h"
#include "ui/ui_state.h"
#include "ui/util_view.h"

void drawDebugWindowContents(DocState const &doc, UiState const &view, FrameCache const &cache, Trace const *activeTrace,
  LiveRunState const &live)
{
  // The sheet pane's timings of this frame (it is drawn while there is a sheet).
  if (doc.sheet) {
    ImGui::TextUnformatted(("grid: " + repr_clock(cache.paneTimes[0])).c_str());
    ImGui::TextUnformatted(("links: " + repr_clock(cache.paneTimes[1])).c_str());
    ImGui::TextUnformatted(("cells: " + repr_clock(cache.paneTimes[2])).c_str());
    ImGui::TextUnformatted(("cursor: " + repr_clock(cache.paneTimes[3])).c_str());
    ImGui::TextUnformatted(("trace buffers built: " + std::to_string(cache.traceBufBuilds)).c_str());
  }
  if (doc.sheet) {
    {
      Textp t;
      t << "sheet files: [";
      for (size_t i = 0; i < doc.sheet->pageFile.size(); i++) t << (i ? " " : "") << doc.sheet->pageFile[i];
      t << "]";
    }
    Textp() << "  .nParams: " << doc.sheet->nParams;
    Textp() << "  .compiled: " << static_cast<void const *>(doc.sheet->compiled.get());
    if (auto const &cs = doc.sheet->compiled) {
      Textp() << "  .compiled.padSize: " << cs->padSize[0] << "/" << cs->padSize[1] << "/" << cs->padSize[2];
    }
  }
  Textp() << "activeTrace: " << static_cast<void const *>(activeTrace);
  if (activeTrace) {
    Textp() << "  .compiled: " << static_cast<void const *>(activeTrace->compiled.get());
    Textp() << "  .nVals: " << activeTrace->size();
  }
  Textp() << "vis: " << view.visBegin << " - " << view.visEnd << " @ " << view.visCursIndex;
  Textp() << "  visibleCells.size=" << view.visibleCells.size();
  Textp() << "  zoomScale=" << view.zoomScale << " screenScale=" << view.screenScale;
  Textp() << "live.client: " << static_cast<void const *>(live.client.get());
  if (doc.rerunSet) {
    Textp() << "reruns.size=" << doc.rerunSet->reruns.size();
    Textp t;
    t << "selectedRerun=" << static_cast<void const *>(doc.rerunSet->selected.get()) << " seed=" << doc.rerunSet->selectedSeed << "/"
      << doc.rerunSet->numSeeds;
    if (auto const &r = doc.rerunSet->selected)
      t << " .traceName=" << r->traceName << " .running=" << r->pending.load() << " enabled=" << r->flags.enabled;
  }
  Textp() << "cache.traceBufBuilds=" << cache.traceBufBuilds;
}
