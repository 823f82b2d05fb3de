#pragma once
// The input of the sheet window besides the view state: the knobs of the HID box and what the
// pointer is over in the View window.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/pick_item.h"

struct JoyboxState;
struct RerunResult;

struct InputState {
  // The HID button box the knobs and the time cursor read, or null; given by the program that opened it.
  std::shared_ptr<JoyboxState const> box;
  // The knobs of the HID box: what each is bound to, its label and this frame's turn.
  std::vector<PickItem> knobBindings;
  std::vector<std::string> knobLabels;
  std::vector<int32_t> knobDeltas;
  // The replay the pointer is over in the View window, for the one frame's shortcuts.
  std::weak_ptr<RerunResult const> hoveredRerun;
};

// The label of the first knob bound to `item`; none when no knob is, or that knob has no label.
inline std::optional<std::string> knobLabelOf(InputState const &input, PickItem item)
{
  for (size_t k = 0; k < input.knobBindings.size(); k++)
    if (input.knobBindings[k] == item) {
      if (k < input.knobLabels.size()) return input.knobLabels[k];
      return std::nullopt;
    }
  return std::nullopt;
}
