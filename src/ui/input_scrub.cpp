// The time cursor: moved by the keys and played at the playback rate; the steps of the time scale.
#include "ui/input_scrub.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include <imgui.h>

#include "base/clock.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "render/named_keys.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/input_keys.h"
#include "ui/input_knobs.h"
#include "ui/model_data.h"

namespace {

constexpr int32_t maxMagnify = 1000000;

} // namespace

// Walks down the 1, 2, 5 series by the leading digit: 50 gives 20, 20 gives 10, 10 gives 5, and 1
// stays 1.
int32_t timeScaleDown(int32_t m)
{
  if (std::to_string(m)[0] == '5') return m / 5 * 2;
  return std::max(m / 2, 1);
}

int32_t timeScaleUp(int32_t m)
{
  // The reverse walk: 20 gives 50, 50 gives 100. A result above the maximum or below 1 leaves the
  // scale unchanged.
  int32_t up = std::to_string(m)[0] == '2' ? m / 2 * 5 : 2 * m;
  return up > maxMagnify || up < 1 ? m : up;
}

void ctlScrub(SheetModel const &m, SheetData &d)
{
  UiState &view = d.view;
  Trace const *activeTrace = m.activeTrace.get();
  // The button box's knob and buttons move the cursor in every mode.
  ctlBoxCursor(d.input, view, activeTrace);
  if (view.uiMode != MODE_NAVIGATE || !activeTrace) return;
  auto held = [&](ActionId id) { return chordHeld(id, MODE_NAVIGATE); };
  double rate = view.playbackRate;
  // A held key overrides the playback rate, and the first in this chain wins.
  if (held(ActionId::PlayBack)) rate = -1;
  else if (held(ActionId::PlayBackSlow)) rate = -0.1;
  else if (held(ActionId::PlayForward)) rate = 1;
  else if (held(ActionId::PlayForwardSlow)) rate = 0.1;
  // Clearing the stored rate makes the cursor stop when the key is released, instead of resuming
  // earlier playback.
  if (held(ActionId::PlayBack) || held(ActionId::PlayBackSlow) || held(ActionId::PlayForward) || held(ActionId::PlayForwardSlow))
    view.playbackRate = 0;
  double const now = realtime();
  // A changed rate starts a new run from the current cursor. Starting 16 ms back lets the first
  // frame move already: at rate 1, a dt of 0.005 and magnify 1, 3.2 steps floor to 3.
  if (rate != view.scrubRate) {
    view.scrubStartTime = now - 0.016;
    view.scrubStartIndex = view.visCursIndex;
  }
  view.scrubRate = rate;
  float const dt = activeTrace->dt;
  if (rate != 0 && dt > 0) {
    // Counted from the start of the run, not added per frame, so rounding does not build up.
    double steps = std::floor(rate * (now - view.scrubStartTime) / double(dt) / double(std::max(view.visMagnify, 1)));
    view.visCursIndex = int32_t(std::clamp(double(view.scrubStartIndex) + steps, -2.0e9, 2.0e9));
    // Only stored playback ends outside the visible range; a held key sets its rate anew each
    // frame and carries on.
    if (view.visCursIndex < view.visBegin || view.visCursIndex >= view.visEnd) view.playbackRate = 0;
    // The cursor moves without input events: keep the frames coming.
    uiPollLive = true;
  }
  // The jumps follow the playback step so that they override it.
  if (held(ActionId::CursorToStart)) {
    view.visCursIndex = 0;
    view.playbackRate = 0;
  }
  if (held(ActionId::CursorToEnd)) {
    view.visCursIndex = view.visEnd - 1;
    view.playbackRate = 0;
  }
  // Forks: Option+0 none, Option+1 to 9 that fork alone.
  static_assert(uint32_t(ActionId::OnlyFork9) == uint32_t(ActionId::NoForks) + 9, "the fork rows stand in order");
  if (m.rerunSet) {
    auto const &cs = m.sheet ? m.sheet->compiled : nullptr;
    // Fork k is entry k - 1 of forkOrder, so Option+3 picks entry 2. A number beyond the list is
    // skipped and does not open the forks window.
    for (int k = 0; k <= 9; k++) {
      if (!chordPressed(ActionId(uint32_t(ActionId::NoForks) + uint32_t(k)), MODE_NAVIGATE)) continue;
      if (k == 0) d.acts.push(NoForks{}, ActPhase::Handler);
      else if (cs && size_t(k) <= cs->forkOrder.size()) d.acts.push(OnlyFork{cs->forkOrder[size_t(k - 1)]}, ActPhase::Handler);
      else continue;
      view.toolWindows[TOOL_FORKS] = true;
    }
  }
}
