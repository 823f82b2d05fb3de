#pragma once
// The HID button box: 41 buttons, 13 endless knobs and 6 wheels, read on every poll tick into the
// state the sheet window reads.
#include <cstdint>
#include <memory>
#include <string>

#include "base/ui_pollable.h"
#include "ui/input_knobs.h"

// Where the box's reports come from: hidapi's device, or a test's own.
struct HidReportSource {
  virtual ~HidReportSource() = default;
  // One report into buf: its length, 0 when none is waiting, negative on a read error.
  virtual int read(uint8_t *buf, size_t size) = 0;
};

struct Joybox : UiPollable, JoyboxState {
  // Empty once the device failed.
  std::unique_ptr<HidReportSource> device;

  // type 1 sizes the arrays (41 buttons at -1, 13 knobs and 6 wheels at 0); others stay empty.
  Joybox(std::unique_ptr<HidReportSource> device, uint32_t type);
  // Reads every waiting report: 2 while the device works, 0 without one or after a read error.
  int uiPoll() override;
  bool ready() const override { return device != nullptr; }

  // Opens the first box (vendor 0x04D8, product 0xFDCF) non-blocking and registers it with the
  // poll loop; null when none is attached.
  static std::shared_ptr<Joybox> open();
};
