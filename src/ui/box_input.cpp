// The HID button box as the sheet window reads it: knob set-up, knob turns and the time cursor.
#include "ui/box_input.h"

#include <imgui.h>

#include "doc/param_suite.h"
#include "link/sim_robot_client.h"
#include "sheet/sheet.h"
#include "ui/sheet_ui.h"

// Null while no box is present, so readers test it first. They also copy the pointer, which keeps
// the state alive while they use it.
std::shared_ptr<JoyboxState> JoyboxState::primary;

std::vector<char const *> const &knobLabelTexts()
{
  static std::vector<char const *> const labels = {"\xee\x80\x81", "\xee\x80\x82", "\xee\x80\x83", "\xee\x80\x8b",
    "\xee\x80\x8c", "\xee\x80\x8d", "\xee\x80\x8e", "\xee\x80\x8f", "\xee\x80\x90", "\xee\x80\x91", "\xee\x80\x92",
    "\xee\x80\x93"};
  return labels;
}

// Reorders the box's counts into label order, rotated by nine: label 0 takes count 9, label 3
// takes count 0 and label 11 takes count 8. Counts missing from a short list read as 0, so the
// result has twelve entries whatever the input.
std::vector<int32_t> knobDeltasFromCounts(std::vector<int32_t> const &counts)
{
  std::vector<int32_t> d(12, 0);
  for (size_t k = 0; k < 12; k++) {
    size_t i = (k + 9) % 12;
    d[k] = i < counts.size() ? counts[i] : 0;
  }
  return d;
}

float knobTurn(float v, int32_t d, float r)
{
  float nv = v + (float(d) * 0.02f) * r;
  return v * nv < 0 ? 0.0f : nv;
}

int32_t boxCursorStep(JoyboxState const &box, int32_t cursor, int32_t visEnd)
{
  // A button's entry is negative while it is up and 0 on the press itself, so held repeats the
  // step on each call while pressed acts once. Buttons the box does not report count as up.
  auto held = [&](size_t b) { return b < box.buttons.size() && box.buttons[b] >= 0; };
  auto pressed = [&](size_t b) { return b < box.buttons.size() && box.buttons[b] == 0; };
  if (box.knobs.size() > 12) cursor += box.knobs[12];
  if (held(38)) cursor -= 1;
  if (held(40)) cursor += 1;
  if (pressed(36)) cursor = 0;
  if (pressed(37)) cursor = visEnd - 1;
  return cursor;
}

// Must run before ctlBoxKnobs, which does not clear the deltas: without a new set-up the same turn
// would be applied again. Without a box of type 1 the labels are empty, so the resize drops the
// bindings; otherwise existing ones stay and new places start unbound.
void SheetUi::ctlSetupKnobs()
{
  knobDeltas.clear();
  knobLabels.clear();
  auto box = JoyboxState::primary;
  if (box && box->type == 1) {
    knobLabels = knobLabelTexts();
    knobDeltas = knobDeltasFromCounts(box->knobs);
  }
  knobBindings.resize(knobLabels.size(), PickItem::none());
}

void SheetUi::ctlBoxKnobs()
{
  if (!sheet) return;
  for (size_t k = 0; k < knobDeltas.size() && k < knobBindings.size(); k++) {
    int32_t d = knobDeltas[k];
    PickItem const &b = knobBindings[k];
    // A binding can outlive its parameter, so liveness is checked before the index is used for the
    // type, value and range.
    if (d == 0 || b.kind != PICK_DIAL || !sheet->liveParams.has(b.index) || !sheet->paramValues) continue;
    unsigned p = b.index;
    if (p >= sheet->paramType.size() || sheet->paramType[p].kind() != TK_F) continue;
    Eigen::MatrixXf const &v = sheet->paramValues->valueByParam(p);
    if (v.size() != 1) continue;
    Eigen::MatrixXf nv(1, 1);
    nv(0, 0) = knobTurn(v(0, 0), d, sheet->paramRange.at(p));
    sheet->setParamValueUndoable(p, nv);
    sheet->propagateParamUpdate(p);
    if (liveClient && liveClient->running()) liveClient->txUpdateCellParams(sheet->paramCell.at(p));
  }
}

void SheetUi::ctlBoxCursor()
{
  auto box = JoyboxState::primary;
  if (!box || !box->ready() || box->type != 1 || !activeTrace) return;
  view.visCursIndex = boxCursorStep(*box, view.visCursIndex, view.visEnd);
}
