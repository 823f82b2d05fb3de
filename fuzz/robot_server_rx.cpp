// Messages of arbitrary bytes to the robot host's ends, as a client sends them: the robot channel's
// (sheets loaded and compiled, data files cached, parameters and keys) and the blob channel's
// (blob and chunk-file requests against a scratch store). No crash; a message that cannot be
// decoded throws, which fails only its connection. startRobot is left out: it starts a live run.
// Input: a byte choosing the end (even: robot, odd: blob), then messages, each a 16-bit
// little-endian length and its bytes.
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "link/link_proto.h"
#include "remote/event_loop.h"
#include "robot/robot_host.h"
#include "robot/sim_robot_server.h"
#include "support.h"

namespace {

int scratchDir = -1, callerDir = -1;

template <typename End>
void feed(uint8_t const *data, size_t size)
{
  auto end = std::make_shared<End>(boost::asio::ip::tcp::socket(ioContext()));
  size_t at = 0;
  while (at + 2 <= size) {
    size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    if (n > size - at) n = size - at;
    char const *msg = reinterpret_cast<char const *>(data + at);
    at += n;
    if (n >= 4 && int32_t(uint8_t(msg[0]) | uint8_t(msg[1]) << 8 | uint8_t(msg[2]) << 16 | uint32_t(uint8_t(msg[3])) << 24) ==
                      code(RemoteProtoCmd::startRobot))
      continue;
    try {
      RxArchive ar(msg, n);
      end->onRx(ar);
    } catch (std::exception const &) {
      return;  // the connection would be closed here
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  std::string dir = scratchFolder("pk_fuzz_robot_server");
  scratchDir = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  callerDir = open(".", O_RDONLY | O_DIRECTORY);
  if (scratchDir < 0 || callerDir < 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 1) return 0;
  if (fchdir(scratchDir) != 0) abort();
  if (data[0] % 2 == 0) feed<SimRobotServer>(data + 1, size - 1);
  else feed<BlobServer>(data + 1, size - 1);
  dropWindowLines();
  if (fchdir(callerDir) != 0) abort();
  return 0;
}
