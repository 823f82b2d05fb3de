#pragma once
// Exception probes and byte copies for the packet tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/packet.h"

// Runs `f` and returns the overrun amount it raised (its text into `msg`); fails the test when none.
inline int32_t overrunOf(std::function<void()> const &f, std::string *msg = nullptr)
{
  try {
    f();
  } catch (packet_rd_overrun_err const &e) {
    if (msg) *msg = e.what();
    return e.amount;
  }
  ADD_FAILURE() << "no packet_rd_overrun_err";
  return INT32_MIN;
}

// Runs `f` and returns the text of the E it raised, or "(none)".
template <typename E = std::exception>
std::string errorOf(std::function<void()> const &f)
{
  try {
    f();
  } catch (E const &e) {
    return e.what();
  }
  return "(none)";
}

using Bytes = std::vector<unsigned char>;

// The bytes a packet holds.
inline Bytes bytesOf(packet const &p)
{
  return Bytes(p.ptr(), p.ptr() + p.size());
}

// A packet of the bytes.
inline packet packetOf(Bytes const &b)
{
  return packet(b.data(), long(b.size()));
}
