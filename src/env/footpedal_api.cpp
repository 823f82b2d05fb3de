/*
 * Turns the reports of a USB foot switch into three float cells. Starting live resolves the usb_id
 * option and opens the device through the current HID host; each rxSensors call then drains queued
 * reports into the live record, so the last one read wins. The device pointer is the shared state:
 * null means there is nothing to read, and a read error or a stop clears it.
 */
#include "env/footpedal_api.h"

#include <charconv>
#include <ios>

#include "base/log.h"
#include "base/ui_log.h"
#include "runtime/assoc.h"

namespace {

ApiRegister footpedalRegister("footpedal",
                              [](CompiledSheet *compiled, ApiSpec const &spec) -> std::shared_ptr<SheetApi> {
                                return std::make_shared<FootpedalApi>(compiled, spec);
                              });

uint16_t const defaultVendor = 0x3553;
uint16_t const defaultProduct = 0xb001;
// Reports read in one tick at most, so that a flooding device cannot hold the tick.
int const maxReportsPerTick = 1000;

std::optional<uint16_t> parseHex16(std::string_view s)
{
  // A bare "0x" keeps its prefix, so parsing stops at the x and the text is rejected rather than
  // read as zero.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  // The whole text must be consumed and fit 16 bits: "12g" stops at the g and "10000" is too
  // large, so both give nothing.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v > 0xffff) return std::nullopt;
  return uint16_t(v);
}

} // namespace

std::optional<std::pair<uint16_t, uint16_t>> parseUsbId(std::string_view text)
{
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::make_pair(defaultVendor, defaultProduct);
  auto vendor = parseHex16(text.substr(0, colon));
  auto product = parseHex16(text.substr(colon + 1));
  if (!vendor || !product) return std::nullopt;
  return std::make_pair(*vendor, *product);
}

FootpedalApi::FootpedalApi(CompiledSheet *compiled_, ApiSpec const &spec) : SheetApi(compiled_, spec, "footpedal.1")
{
  recordsLive = true;
}

FootpedalApi::~FootpedalApi()
{
  hidDev.reset();
}

bool FootpedalApi::startLive()
{
  if (SheetApi::startLive()) setupEngines();
  return bool(hidDev);
}

void FootpedalApi::stopLive()
{
  SheetApi::stopLive();
  hidDev.reset();
}

void FootpedalApi::setupEngines()
{
  auto usbId = assoc_string_view(options, "usb_id");
  if (!usbId) {
    Wred() << "footpedal: no device specified";
    return;
  }
  auto ids = parseUsbId(*usbId);
  if (!ids) {
    Wred() << logName << ": usb_id " << std::string(*usbId) << " is not vendor:product in hexadecimal. Continuing";
    return;
  }
  auto [vendor, product] = *ids;
  if (usbId->find(':') != std::string_view::npos) {
    SyncLogger() << logName << ": usb 0x" << std::hex << vendor << " 0x" << product;
  }
  // One host is kept for both calls, so lastError is asked of the host that failed even if another
  // is installed meanwhile.
  std::shared_ptr<HidHost> host = hidHost();
  hidDev = host->open(vendor, product);
  if (hidDev) {
    SyncLogger() << logName << ": Opened usb 0x" << std::hex << vendor << " 0x" << product;
  } else {
    Wred() << logName << ": " << host->lastError() << ". Continuing";
  }
}

void FootpedalApi::rxSensors(LiveRobotState &)
{
  uint8_t buf[128];
  for (int reports = 0; hidDev && reports < maxReportsPerTick; reports++) {
    int nr = hidDev->read(buf, sizeof(buf));
    if (nr < 0) {
      Wred() << logName << ": " << hidDev->errorText() << " from hid_read";
      // Dropping the device also ends reading on later ticks, so the error is logged once until
      // the next start.
      hidDev.reset();
      return;
    }
    if (nr == 0) return;
    if (nr == 9 && buf[0] == 1) {
      float l = 0, c = 0, r = 0;
      // Bytes 3 to 8 may hold the codes in any position, and a pedal whose code is absent counts
      // as released: codes 4 and 6 give l=1, c=0, r=1.
      for (int i = 3; i < 9; i++) {
        if (buf[i] == 4) l = 1;
        if (buf[i] == 5) c = 1;
        if (buf[i] == 6) r = 1;
      }
      setLiveF(pedalL, l);
      setLiveF(pedalC, c);
      setLiveF(pedalR, r);
    } else {
      SyncLogger() << logName << ": Unexpected hid packet. nr=" << nr << "buf[0]=" << int(buf[0]);
    }
  }
}
