// Messages of arbitrary bytes to the window's ends of the link, as a host sends them: the robot
// client (its run's states, streamed records, chunk lists, and the API schema YAML it compares with
// its own) and the blob fetcher (blobs and chunk files it asked for, saved to a scratch store). No
// crash; a message that cannot be decoded throws, which fails only its connection.
// Input: a byte choosing the end (even: robot client, odd: fetcher), then messages, each a 16-bit
// little-endian length and its bytes.
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "link/link_proto.h"
#include "link/sim_fetcher_client.h"
#include "link/sim_robot_client.h"
#include "probe_api.h"
#include "support.h"

namespace {

int scratchDir = -1, callerDir = -1;

template <typename End>
void feed(End &end, uint8_t const *data, size_t size)
{
  size_t at = 0;
  while (at + 2 <= size) {
    size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    if (n > size - at) n = size - at;
    try {
      RxArchive ar(reinterpret_cast<char const *>(data + at), n);
      end.onRx(ar);
    } catch (std::exception const &) {
      return;  // the connection would be closed here
    }
    at += n;
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  std::string dir = scratchFolder("pk_fuzz_link_client");
  scratchDir = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  callerDir = open(".", O_RDONLY | O_DIRECTORY);
  if (scratchDir < 0 || callerDir < 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 1) return 0;
  if (fchdir(scratchDir) != 0) abort();
  if (data[0] % 2 == 0) {
    FuzzProbeSheet probe;
    auto client = std::make_shared<SimRobotClient>(probe.compiled);
    feed(*client, data + 1, size - 1);
  } else {
    auto fetcher = std::make_shared<SimFetcherClient>("127.0.0.1");
    for (uint64_t id = 1; id <= 3; id++) {
      fetcher->filesAsked.insert(id);
      BlobRef r;
      r.chunkId = id;
      r.size = 4;
      std::memcpy(r.originHost, "127.0.0.1", 9);
      fetcher->blobsAsked.insert(r);
      fetcher->outstanding += 2;
    }
    feed(*fetcher, data + 1, size - 1);
  }
  dropWindowLines();
  if (fchdir(callerDir) != 0) abort();
  return 0;
}
