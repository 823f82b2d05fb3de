#pragma once
// hidapi opened at its first use: a command that reads no pedal or device list never maps it (nor
// libudev behind it).
#include <string>

#include <hidapi/hidapi.h>

// The hidapi functions the program calls.
struct HidapiLib {
  decltype(&::hid_init) init;
  decltype(&::hid_exit) exit;
  decltype(&::hid_enumerate) enumerate;
  decltype(&::hid_free_enumeration) freeEnumeration;
  decltype(&::hid_open) open;
  decltype(&::hid_close) close;
  decltype(&::hid_read) read;
  decltype(&::hid_set_nonblocking) setNonblocking;
  decltype(&::hid_error) error;
};

// The table, the library opened on the first call; null with the one-line reason in err.
HidapiLib const *hidapiLib(std::string &err);
