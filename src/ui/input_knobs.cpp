// The HID button box as the sheet window reads it: knob set-up, knob turns and the time cursor.
#include "ui/input_knobs.h"

#include "ui/input_state.h"
#include "ui/ui_state.h"

// The list is built on the first call and kept, so the returned reference stays valid for callers.
std::vector<char const *> const &knobLabelTexts()
{
  static std::vector<char const *> const labels = {"\xee\x80\x81", "\xee\x80\x82", "\xee\x80\x83", "\xee\x80\x8b",
    "\xee\x80\x8c", "\xee\x80\x8d", "\xee\x80\x8e", "\xee\x80\x8f", "\xee\x80\x90", "\xee\x80\x91", "\xee\x80\x92",
    "\xee\x80\x93"};
  return labels;
}

// Gives twelve entries however many counts the box sent; a missing count reads as 0. Knobs 0 to 2
// take counts 9 to 11, and knobs 3 to 11 take counts 0 to 8.
std::vector<int32_t> knobDeltasFromCounts(std::vector<int32_t> const &counts)
{
  std::vector<int32_t> d(12, 0);
  for (size_t k = 0; k < 12; k++) {
    size_t i = (k + 9) % 12;
    d[k] = i < counts.size() ? counts[i] : 0;
  }
  return d;
}

int32_t boxCursorStep(JoyboxState const &box, int32_t cursor, int32_t visEnd)
{
  auto held = [&](size_t b) { return b < box.buttons.size() && box.buttons[b] >= 0; };
  auto pressed = [&](size_t b) { return b < box.buttons.size() && box.buttons[b] == 0; };
  if (box.knobs.size() > 12) cursor += box.knobs[12];
  if (held(38)) cursor -= 1;
  if (held(40)) cursor += 1;
  // The jumps come after the steps so that they override them; with both pressed in one tick, 37
  // wins.
  if (pressed(36)) cursor = 0;
  if (pressed(37)) cursor = visEnd - 1;
  return cursor;
}

void ctlSetupKnobs(InputState &input)
{
  // Clearing first leaves no labels without a button box, which hides the knob menus and makes the
  // resize below drop the bindings. While the label count stays the same, resize keeps the
  // existing bindings.
  input.knobDeltas.clear();
  input.knobLabels.clear();
  JoyboxState const *box = input.box.get();
  if (box && box->type == 1) {
    auto const &texts = knobLabelTexts();
    input.knobLabels.assign(texts.begin(), texts.end());
    input.knobDeltas = knobDeltasFromCounts(box->knobs);
  }
  input.knobBindings.resize(input.knobLabels.size(), PickItem::none());
}

void ctlBoxCursor(InputState const &input, UiState &view, Trace const *activeTrace)
{
  JoyboxState const *box = input.box.get();
  if (!box || !box->ready() || box->type != 1 || !activeTrace) return;
  view.visCursIndex = boxCursorStep(*box, view.visCursIndex, view.visEnd);
}
