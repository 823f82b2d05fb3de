#pragma once
// What the HID button box gives the sheet window: button hold times and this tick's knob and wheel
// turns, filled by the application's box reader and read by the frame.
#include <cstdint>
#include <memory>
#include <vector>

struct JoyboxState {
  // 1 for the button box; no other kind is decoded.
  uint32_t type = 0;
  // Per button: -1 when released, else the seconds it has been held (0 the tick it went down).
  std::vector<float> buttons;
  // Per knob and per wheel: detents turned during the current tick.
  std::vector<int32_t> knobs, wheels;
  // False once the device failed.
  virtual bool ready() const = 0;
  virtual ~JoyboxState() = default;
};

// The twelve knob labels (icon-font code points U+E001 .. U+E013, in knob order) as UTF-8.
std::vector<char const *> const &knobLabelTexts();
// The window's knob turns from the box's counts: knob k takes count (k + 9) mod 12.
std::vector<int32_t> knobDeltasFromCounts(std::vector<int32_t> const &counts);
// The cursor step after this tick's box input: knob 12 turns it, buttons 38 and 40 step it back
// and forward while held, 36 and 37 jump to the first and the last visible step when pressed.
int32_t boxCursorStep(JoyboxState const &box, int32_t cursor, int32_t visEnd);

struct InputState;
struct Trace;
struct UiState;

// This frame's knob turns and labels from the input's box; one binding per label.
void ctlSetupKnobs(InputState &input);
// Moves the view's cursor step by the input's box, while a trace is on show.
void ctlBoxCursor(InputState const &input, UiState &view, Trace const *activeTrace);
