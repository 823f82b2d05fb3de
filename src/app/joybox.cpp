/*
 * Turns the box's raw HID reports into button counters and knob and wheel movement. open() wraps
 * the device in a HidapiSource and registers the box for polling; each uiPoll() then drains the
 * waiting reports into the arrays.
 */
#include "app/joybox.h"

#include <algorithm>

#include "app/ui_poll.h"
#include "base/log.h"
#include "base/ui_log.h"
#include "env/hidapi_lib.h"

namespace {

constexpr unsigned short boxVendor = 0x04D8, boxProduct = 0xFDCF;
constexpr int boxReportSize = 26;
constexpr size_t boxButtons = 41, boxKnobs = 13, boxWheels = 6;

struct HidapiSource : HidReportSource {
  HidapiLib const *hid;
  hid_device *dev;
  HidapiSource(HidapiLib const *h, hid_device *d) : hid(h), dev(d) {}
  ~HidapiSource() override { hid->close(dev); }
  int read(uint8_t *buf, size_t size) override { return hid->read(dev, buf, size); }
};

} // namespace

Joybox::Joybox(std::unique_ptr<HidReportSource> device_, uint32_t type_) : device(std::move(device_))
{
  type = type_;
  if (type == 1) {
    buttons.assign(boxButtons, -1.0f);
    knobs.assign(boxKnobs, 0);
    wheels.assign(boxWheels, 0);
  }
}

int Joybox::uiPoll()
{
  if (!device) return 0;
  // Movement counts for one poll only; buttons keep their values between polls.
  std::fill(knobs.begin(), knobs.end(), 0);
  std::fill(wheels.begin(), wheels.end(), 0);
  while (device) {
    uint8_t buf[128];
    int n = device->read(buf, sizeof buf);
    if (n < 0) {
      SyncLogger() << "hid_read error";
      device.reset();
      return 0;
    }
    if (n == 0) break;
    uiPollLive = true;
    if (type != 1) continue;
    if (n != boxReportSize) {
      SyncLogger() << "hid_read returned " << n << ", expected " << boxReportSize;
      break;
    }
    // Bits are packed lowest first: button 10 is bit 2 of byte 1. Up is -1, the first report with
    // it down gives 0, each further one adds 1/60.
    for (size_t i = 0; i < boxButtons; i++) {
      bool down = (buf[i / 8] >> (i % 8)) & 1;
      float &b = buttons[i];
      if (down) b = b < 0 ? 0.0f : b + 1.0f / 60.0f;
      else if (b >= 0) b = -1.0f;
    }
    // Signed steps add up over the drained reports: bytes 2 and 0xFF give 1.
    for (size_t k = 0; k < boxKnobs; k++) knobs[k] += int8_t(buf[6 + k]);
    for (size_t w = 0; w < boxWheels; w++) wheels[w] += int8_t(buf[19 + w]);
  }
  return 2;
}

std::shared_ptr<Joybox> Joybox::open()
{
  std::string err;
  HidapiLib const *hid = hidapiLib(err);
  if (!hid || hid->init() != 0) return nullptr;
  hid_device *dev = hid->open(boxVendor, boxProduct, nullptr);
  if (!dev) return nullptr;
  // Without this, the drain loop in uiPoll() would block in read() instead of getting 0.
  hid->setNonblocking(dev, 1);
  auto box = std::make_shared<Joybox>(std::make_unique<HidapiSource>(hid, dev), 1);
  startUiPoll(box);
  return box;
}
