// Websocket frames of arbitrary bytes arriving at a server end after a good upgrade request, over
// a local socket pair: the end reads, decodes each message as a link message and fails or ends
// cleanly, and the event loop survives. Input: the bytes after the upgrade request.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "link/link_proto.h"
#include "remote/async_websocket.h"
#include "remote/event_loop.h"
#include "support.h"

namespace {

// Reads each message as a link message (command and a string), as the host's ends start theirs.
struct LinkEnd : AsyncWebsocket {
  using AsyncWebsocket::AsyncWebsocket;
  bool ended = false;
  void onRx(cereal::BinaryInputArchive &ar) override
  {
    LinkIn in(ar);
    in.i32();
    if (in.remaining() > 0) in.string(1'000'000);
  }
  void onError(std::string_view) override { ended = true; }
  void onEof() override { ended = true; }
};

std::string const upgrade = "GET /plenvik-robot HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  std::string bytes = upgrade + std::string(reinterpret_cast<char const *>(data), size);
  // The whole input fits the pair's buffer: written at once, then the peer's side ends.
  if (write(fds[1], bytes.data(), bytes.size()) != ssize_t(bytes.size())) abort();
  shutdown(fds[1], SHUT_WR);
  auto &ctx = ioContext();
  {
    boost::asio::ip::tcp::socket s(ctx);
    s.assign(boost::asio::ip::tcp::v4(), fds[0]);
    auto end = std::make_shared<LinkEnd>(std::move(s));
    end->onServerConnect();
    ctx.restart();
    for (int i = 0; i < 10'000 && !end->ended; i++) ctx.run_one_for(std::chrono::milliseconds(100));
    if (!end->ended) __builtin_trap();
    end->stop();
  }
  close(fds[1]);
  ctx.restart();
  while (ctx.poll() > 0) {
  }
  dropWindowLines();
  return 0;
}
