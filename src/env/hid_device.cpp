#include "env/hid_device.h"

#include <climits>
#include <cwchar>
#include <mutex>

#include <hidapi/hidapi.h>

HidDevice::~HidDevice() = default;
HidHost::~HidHost() = default;

// hidapi's error text for the device (the last global error for null), one wide character at a time
// in the multibyte encoding; "(none)" when hidapi has no text.
std::string hid_error_utf8(hid_device *dev)
{
  wchar_t const *w = hid_error(dev);
  if (!w || !*w) return "(none)";
  std::string ret;
  std::mbstate_t st{};
  char buf[MB_LEN_MAX];
  for (; *w; w++) {
    size_t n = std::wcrtomb(buf, *w, &st);
    if (n == size_t(-1)) {
      ret += '?';
      st = std::mbstate_t{};
    } else {
      ret.append(buf, n);
    }
  }
  return ret;
}

namespace {

struct HidapiDevice : HidDevice {
  hid_device *dev;

  explicit HidapiDevice(hid_device *dev) : dev(dev) {}
  ~HidapiDevice() override { hid_close(dev); }

  int read(uint8_t *buf, size_t len) override { return hid_read(dev, buf, len); }
  std::string errorText() override { return hid_error_utf8(dev); }
};

struct HidapiHost : HidHost {
  std::unique_ptr<HidDevice> open(uint16_t vendor, uint16_t product) override
  {
    static int const initResult = hid_init();
    if (initResult != 0) return nullptr;
    hid_device *dev = hid_open(vendor, product, nullptr);
    if (!dev) return nullptr;
    hid_set_nonblocking(dev, 1);
    return std::make_unique<HidapiDevice>(dev);
  }
  std::string lastError() override { return hid_error_utf8(nullptr); }
};

std::mutex hostMutex;
std::shared_ptr<HidHost> installedHost;

} // namespace

std::shared_ptr<HidHost> systemHidHost()
{
  static std::shared_ptr<HidHost> host = std::make_shared<HidapiHost>();
  return host;
}

std::shared_ptr<HidHost> hidHost()
{
  std::lock_guard lock(hostMutex);
  return installedHost ? installedHost : systemHidHost();
}

std::shared_ptr<HidHost> setHidHost(std::shared_ptr<HidHost> host)
{
  std::lock_guard lock(hostMutex);
  std::shared_ptr<HidHost> old = std::move(installedHost);
  installedHost = std::move(host);
  return old ? old : systemHidHost();
}
