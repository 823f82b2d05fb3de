#pragma once
// Listing the attached HID devices.

// Writes one block per HID device (vendor, product, path, serial number, manufacturer, product
// name, release, interface) to standard error.
void reportHidDevices();
