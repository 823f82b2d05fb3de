#pragma once
// HID devices behind a small interface, so that device APIs can be run against fakes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct hid_device_;

// hidapi's error text for the device (the last global error for null) in the multibyte encoding;
// "(none)" when there is none.
std::string hid_error_utf8(hid_device_ *dev);

// One open HID device.
struct HidDevice {
  // Closes the device.
  virtual ~HidDevice();
  // Reads one queued input report into buf: its byte count, 0 when none is queued, negative on error.
  virtual int read(uint8_t *buf, size_t len) = 0;
  // The device's last error text; "(none)" when there is none.
  virtual std::string errorText() = 0;
};

// Opens HID devices.
struct HidHost {
  // Releases the host.
  virtual ~HidHost();
  // The first device with the vendor and product ids, non-blocking; null when none opens.
  virtual std::unique_ptr<HidDevice> open(uint16_t vendor, uint16_t product) = 0;
  // The text of the last failure not tied to a device; "(none)" when there is none.
  virtual std::string lastError() = 0;
};

// The host device APIs use: the one installed, else the system's hidapi host.
std::shared_ptr<HidHost> hidHost();
// Installs host (null restores the system's) and returns the one it replaces.
std::shared_ptr<HidHost> setHidHost(std::shared_ptr<HidHost> host);
// The system's host over hidapi.
std::shared_ptr<HidHost> systemHidHost();
