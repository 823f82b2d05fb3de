/*
 * Opens and reads HID devices through hidapi functions that are looked up at run time. A host
 * hands out device objects that close their handle when destroyed; callers get the system host
 * unless another has been installed. The function table and the installed host are shared by the
 * process, each behind its own mutex. The table stays valid once built, so devices keep a plain
 * pointer to it.
 */
#include "env/hid_device.h"

#include <climits>
#include <cwchar>
#include <mutex>

#include "base/lazy_library.h"
#include "env/hidapi_lib.h"

HidapiLib const *hidapiLib(std::string &err)
{
  static LazyLibrary lib("hidapi", {PK_HIDAPI_LIBRARY});
  static std::mutex mutex;
  static HidapiLib table;
  static bool done = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (done) return &table;
  // Binding goes into a local table, so a failure halfway leaves the shared one untouched and the
  // next call tries again.
  HidapiLib t;
  bool ok = lib.bind(t.init, "hid_init", err) && lib.bind(t.exit, "hid_exit", err) &&
            lib.bind(t.enumerate, "hid_enumerate", err) &&
            lib.bind(t.freeEnumeration, "hid_free_enumeration", err) && lib.bind(t.open, "hid_open", err) &&
            lib.bind(t.close, "hid_close", err) && lib.bind(t.read, "hid_read", err) &&
            lib.bind(t.setNonblocking, "hid_set_nonblocking", err) && lib.bind(t.error, "hid_error", err);
  if (!ok) {
    err = "hid: " + err;
    return nullptr;
  }
  table = t;
  done = true;
  return &table;
}

HidDevice::~HidDevice() = default;
HidHost::~HidHost() = default;

// hidapi's error text for the device (the last global error for null), one wide character at a time
// in the multibyte encoding; "(none)" when hidapi has no text.
std::string hid_error_utf8(hid_device *dev)
{
  std::string err;
  HidapiLib const *hid = hidapiLib(err);
  // Without the library, the reason it could not be bound becomes the text, which is how lastError
  // explains such a failed open.
  if (!hid) return err;
  wchar_t const *w = hid->error(dev);
  if (!w || !*w) return "(none)";
  std::string ret;
  std::mbstate_t st{};
  char buf[MB_LEN_MAX];
  for (; *w; w++) {
    size_t n = std::wcrtomb(buf, *w, &st);
    if (n == size_t(-1)) {
      ret += '?';
      // The conversion state is unspecified after a failure, so it is reset before the next
      // character.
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

  HidapiLib const *hid;

  HidapiDevice(hid_device *dev, HidapiLib const *hid) : dev(dev), hid(hid) {}
  ~HidapiDevice() override { hid->close(dev); }

  int read(uint8_t *buf, size_t len) override { return hid->read(dev, buf, len); }
  std::string errorText() override { return hid_error_utf8(dev); }
};

struct HidapiHost : HidHost {
  std::unique_ptr<HidDevice> open(uint16_t vendor, uint16_t product) override
  {
    std::string err;
    HidapiLib const *hid = hidapiLib(err);
    if (!hid) return nullptr;
    // hid_init runs once per process and its result is kept: after a failure every later open
    // gives null.
    static int const initResult = hid->init();
    if (initResult != 0) return nullptr;
    hid_device *dev = hid->open(vendor, product, nullptr);
    if (!dev) return nullptr;
    // Without this, a read with nothing queued would block the caller instead of returning 0.
    hid->setNonblocking(dev, 1);
    return std::make_unique<HidapiDevice>(dev, hid);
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
  // The system host stands in for null, so the caller can pass the result back to undo the change.
  return old ? old : systemHidHost();
}
