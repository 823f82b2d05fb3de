/*
 * Prints the attached HID devices to standard error: loads and initialises hidapi, walks its
 * device list, then frees the list and shuts the library down. A failure to load or initialise is
 * logged and nothing is listed.
 */
#include "app/hid_report.h"

#include <cstdio>
#include <mutex>

#include "base/log.h"
#include "env/hidapi_lib.h"

namespace {

// hidapi leaves strings it could not read null; printing them must not dereference that.
wchar_t const *orEmpty(wchar_t const *s) { return s ? s : L""; }

} // namespace

void reportHidDevices()
{
  std::string err;
  HidapiLib const *hid = hidapiLib(err);
  if (!hid) {
    SyncLogger() << err;
    return;
  }
  if (hid->init() != 0) {
    SyncLogger() << "hid_init failed";
    return;
  }
  // Zero for vendor and product matches any device.
  hid_device_info *devs = hid->enumerate(0, 0);
  {
    // Held over the whole loop, so that output under the same mutex cannot land inside a block.
    std::lock_guard lk(SyncLogger::osMutex());
    for (hid_device_info *d = devs; d; d = d->next) {
      fprintf(stderr, "HID device type: %04hx %04hx\n  path: %s\n  serial_number: %ls\n", d->vendor_id, d->product_id,
        d->path ? d->path : "", orEmpty(d->serial_number));
      fprintf(stderr, "  Manufacturer: %ls\n", orEmpty(d->manufacturer_string));
      fprintf(stderr, "  Product:      %ls\n", orEmpty(d->product_string));
      fprintf(stderr, "  Release:      %hx\n", d->release_number);
      fprintf(stderr, "  Interface:    %d\n", d->interface_number);
    }
  }
  hid->freeEnumeration(devs);
  hid->exit();
}
