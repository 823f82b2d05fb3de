// Replies of arbitrary bytes from a Universal Robots controller's dashboard server and gripper
// command service, sent over a real loopback connection to the clients the arm's device API runs:
// the client reads and parses them, ends closed, failed or done, and the event loop survives.
// Input: a byte whose low bit picks the client (0: dashboard, 1: gripper), then the server's bytes.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "env/ur_dashboard.h"
#include "env/ur_gripper.h"
#include "remote/event_loop.h"
#include "support.h"

namespace {

using tcp = boost::asio::ip::tcp;
tcp::acceptor *acceptor = nullptr;
std::string port;

// Serves `bytes` to the client that connects, then ends the stream; runs the loop until `done`.
template <typename Done>
void serve(std::string const &bytes, Done done)
{
  auto &ctx = ioContext();
  tcp::socket peer(ctx);
  boost::system::error_code ec;
  // The client's connect completes in the kernel; its handler runs in the loop below.
  acceptor->accept(peer, ec);
  if (ec) abort();
  boost::asio::write(peer, boost::asio::buffer(bytes), ec);
  peer.shutdown(tcp::socket::shutdown_send, ec);
  ctx.restart();
  for (int i = 0; i < 1000 && !done(); i++) ctx.run_one_for(std::chrono::milliseconds(20));
  if (!done()) __builtin_trap();
  peer.close(ec);
  ctx.restart();
  while (ctx.poll() > 0) {
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  acceptor = new tcp::acceptor(ioContext(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  port = std::to_string(acceptor->local_endpoint().port());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 1) return 0;
  std::string bytes(reinterpret_cast<char const *>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    auto d = std::make_shared<UniversalRobotDashboard>("127.0.0.1", port);
    d->verbosity = 0;
    bool ended = false;
    d->makeRobotNormal([&] { ended = true; }, [&] { ended = true; });
    d->start();
    serve(bytes, [&] {
      return ended || d->state == UniversalRobotDashboard::closed || d->state == UniversalRobotDashboard::failed;
    });
    boost::system::error_code ec;
    d->socket.close(ec);
  } else {
    auto g = std::make_shared<UniversalRobotiqGripper>("127.0.0.1", port);
    g->verbosity = 0;
    g->start();
    serve(bytes, [&] {
      return g->state == UniversalRobotiqGripper::closed || g->state == UniversalRobotiqGripper::failed ||
             g->state == UniversalRobotiqGripper::activated;
    });
    boost::system::error_code ec;
    g->socket.close(ec);
  }
  dropWindowLines();
  return 0;
}
