#pragma once
// A three-pedal USB foot switch read through HID.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "api/api_ref.h"
#include "env/hid_device.h"

// The vendor and product ids named by a "usb_id" text: "vvvv:pppp" in hexadecimal, the defaults
// 0x3553 and 0xb001 for a text without ":", nothing when a part is not a 16-bit hexadecimal number.
std::optional<std::pair<uint16_t, uint16_t>> parseUsbId(std::string_view text);

// Left, centre and right pedal as sensor cells of a live run.
struct FootpedalApi : SheetApi {
  // Left pedal: 1 while pressed.
  ApiRef<float, ApiDirection::sensor> pedalL{this, "l", "left pedal, 1 while pressed"};
  // Centre pedal.
  ApiRef<float, ApiDirection::sensor> pedalC{this, "c", "centre pedal, 1 while pressed"};
  // Right pedal.
  ApiRef<float, ApiDirection::sensor> pedalR{this, "r", "right pedal, 1 while pressed"};
  // The open device during a live run.
  std::unique_ptr<HidDevice> hidDev;

  // The foot pedal of one API cell.
  FootpedalApi(CompiledSheet *compiled, ApiSpec const &spec);
  // Closes the device.
  ~FootpedalApi() override;

  // Allocates the live record and opens the device; true when a device is open.
  bool startLive() override;
  // Closes the device.
  void stopLive() override;
  // Decodes every queued report into the live record.
  void rxSensors(LiveRobotState &state) override;
  // Opens the device named by the "usb_id" option.
  void setupEngines();
};
