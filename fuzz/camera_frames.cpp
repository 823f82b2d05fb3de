// Frame messages of arbitrary bytes from a camera spool host to the camera client of a live run:
// frames placed by their times within the run's ticks, the rest dropped, blobs stashed in a scratch
// store. No crash, and never more frame slots than the run has ticks.
// Input: messages, each a 16-bit little-endian length and its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "link/link_proto.h"
#include "link/sim_camera_client.h"
#include "support.h"

namespace {

int scratchDir = -1, callerDir = -1;
constexpr uint64_t runTicks = 1000;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  std::string dir = scratchFolder("pk_fuzz_camera");
  scratchDir = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  callerDir = open(".", O_RDONLY | O_DIRECTORY);
  if (scratchDir < 0 || callerDir < 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (fchdir(scratchDir) != 0) abort();
  RemoteCameraConfig cfg{"cam", "v4l", "127.0.0.1", "cam", nullptr};
  auto cam = std::make_shared<SimCameraClient>(nullptr, cfg, runTicks);
  size_t at = 0;
  while (at + 2 <= size) {
    size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    if (n > size - at) n = size - at;
    try {
      RxArchive ar(reinterpret_cast<char const *>(data + at), n);
      cam->onRx(ar);
    } catch (std::exception const &) {
      break;  // the connection would be closed here
    }
    at += n;
  }
  if (cam->videoFrames.size() > runTicks || cam->audioFrames.size() > runTicks) __builtin_trap();
  dropWindowLines();
  if (fchdir(callerDir) != 0) abort();
  return 0;
}
