// The Debug window: the sheet pane's timings, the sheet and its compiled form, the trace on show,
// the visible steps, the live client, the replays and the process's counters.
#include "ui/win_debug.h"

#include <mutex>
#include <string>

#include <imgui.h>

#include "base/chunky.h"
#include "base/repr.h"
#include "compiler/compiled_sheet.h"
#include "link/sim_robot_client.h"
#include "render/g8_buffers.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/frame_cache.h"
#include "ui/live_state.h"
#include "ui/model_data.h"
#include "ui/ui_state.h"
#include "ui/util_view.h"

namespace {

// The records and bytes of a kind of list at widths 1, 4 and 8.
template <typename L1, typename L4, typename L8>
void listSizes(Textp &t, L1 const &a, L4 const &b, L8 const &c)
{
  // + binds tighter than <<, so this prints two totals: records, then bytes.
  t << a.count + b.count + c.count << " bytes=" << a.used + b.used + c.used;
}

} // namespace

// Writes the state out as lines of text, from the sheet down to the process counters. Parts that
// may be absent (sheet, compiled form, trace, client, replays, gpu) are tested before they are
// read, so the window also works with nothing loaded. Each Textp gathers one piece of text; the
// named ones mostly sit in a block of their own, so that they end before the next begins.
void drawDebugWindowContents(SheetModel const &doc, SheetData const &d, G8Window const *gpu)
{
  UiState const &view = d.view;
  FrameCache const &cache = d.cache;
  LiveRunState const &live = d.live;
  Trace const *activeTrace = doc.activeTrace.get();
  // The sheet pane's timings of this frame (it is drawn while there is a sheet).
  if (doc.sheet) {
    // The index into paneTimes is the stage: 0 grid, 1 links, 2 cells, 3 cursor. A new stage needs
    // its own index here and where the times are taken.
    ImGui::TextUnformatted(("grid: " + repr_clock(cache.paneTimes[0])).c_str());
    ImGui::TextUnformatted(("links: " + repr_clock(cache.paneTimes[1])).c_str());
    ImGui::TextUnformatted(("cells: " + repr_clock(cache.paneTimes[2])).c_str());
    ImGui::TextUnformatted(("cursor: " + repr_clock(cache.paneTimes[3])).c_str());
    ImGui::TextUnformatted(("trace buffers built: " + std::to_string(cache.traceBufBuilds)).c_str());
  }
  if (doc.sheet) {
    Sheet const &sh = *doc.sheet;
    {
      Textp t;
      t << "sheet files: [";
      // The separator is empty before the first name, so two files print as [a.pk b.pk].
      for (size_t i = 0; i < sh.pageFile.size(); i++) t << (i ? " " : "") << sh.pageFile[i];
      t << "]";
    }
    Textp() << "  .nParams: " << sh.nParams;
    // Printed as an address, which can be compared with the trace's .compiled below: equal
    // addresses mean that the trace on show uses the sheet's present compiled form.
    Textp() << "  .compiled: " << static_cast<void const *>(sh.compiled.get());
    Textp() << "  .sheetlife.totalAlloc: " << sh.sheetlife.totalAlloc();
    if (auto const &cs = sh.compiled) {
      Textp() << "  .dtCellVal=" << cs->dt << " .tickCountCellVal=" << cs->tickCount;
      Textp() << "  .compiled.buildlife.totalAlloc: " << cs->arena.totalAlloc();
      Textp() << "  .compiled.valueDataSize: " << cs->valueDataSize;
      Textp() << "  .compiled.padSize: " << cs->padSize[0] << "/" << cs->padSize[1] << "/" << cs->padSize[2];
      Textp() << "  .compiled.constants.size: " << cs->constData.size();
      {
        Textp t;
        t << "  .compiled.evalFuncs.size: ";
        // The label says evalFuncs, but the figures come from the fwd lists; those of gradFuncs
        // come from the grad lists.
        listSizes(t, cs->lists.fwd1, cs->lists.fwd4, cs->lists.fwd8);
      }
      {
        Textp t;
        t << "  .compiled.gradFuncs.size: ";
        listSizes(t, cs->lists.grad1, cs->lists.grad4, cs->lists.grad8);
      }
    }
  }
  Textp() << "activeTrace: " << static_cast<void const *>(activeTrace);
  if (activeTrace) {
    // A trace may have no arena, in which case 0 is shown.
    Textp() << "  .tracelife.totalAlloc: " << (activeTrace->arena ? activeTrace->arena->totalAlloc() : 0);
    Textp() << "  .compiled: " << static_cast<void const *>(activeTrace->compiled.get());
    Textp() << "  .nVals: " << activeTrace->size();
  }
  Textp() << "vis: " << view.visBegin << " - " << view.visEnd << " @ " << view.visCursIndex;
  Textp() << "  visibleCells.size=" << view.visibleCells.size();
  Textp() << "  zoomScale=" << view.zoomScale << " screenScale=" << view.screenScale;
  Textp() << "liveClient: " << static_cast<void const *>(live.client.get());
  if (auto const &c = live.client) {
    Textp() << "  .label: " << c->label;
    Textp() << "  .state: " << c->state;
    Textp() << "  .replayBuffer: " << static_cast<void const *>(c->replayBuffer.get());
  }
  if (doc.rerunSet) {
    Textp() << "reruns.size=" << doc.rerunSet->reruns.size();
    Textp t;
    t << "selectedRerun=" << static_cast<void const *>(doc.rerunSet->selected.get()) << " seed=" << doc.rerunSet->selectedSeed << "/"
      << doc.rerunSet->numSeeds;
    if (auto const &r = doc.rerunSet->selected) {
      size_t bySeed = 0, byFork = 0;
      {
        // The lock is held just long enough to copy the two sizes; the text is put together after
        // it is released, so whoever else needs the mutex does not wait for formatting.
        std::lock_guard lk(r->mutex);
        bySeed = r->seedTraces.size();
        byFork = r->forkTraces.size();
      }
      // `pending` is read through load(), outside the lock.
      t << " .traceName=" << r->traceName << " .traceBySeed.size=" << bySeed << " .traceByFork.size=" << byFork
        << " .running=" << r->pending.load() << " enabled=" << r->flags.enabled;
    }
  }
  {
    // Needs neither sheet nor trace, so these counters are shown in any state.
    Textp t;
    AllocTracker::printStats(t);
  }
  if (gpu) {
    Textp t;
    gpu->printGpuStats(t);
  }
}
