// Echo throughput and round-trip latency of one websocket server end on loopback, driven by the
// python3-websockets client; the reference is the same client against a python3-websockets echo
// server (the library talking to itself). Counters: messages per second and p50/p99 in microseconds.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <cereal/types/string.hpp>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <thread>

#include "remote/async_tcp_listener.h"
#include "remote/async_websocket.h"
#include "remote/event_loop.h"

namespace {

using tcp = boost::asio::ip::tcp;

struct EchoEnd : AsyncWebsocket {
  using AsyncWebsocket::AsyncWebsocket;
  void onRx(cereal::BinaryInputArchive &ar) override
  {
    std::string s;
    ar(s);
    txCereal(s);
  }
};

std::string peer() { return std::string(PK_SOURCE_DIR) + "/tests/remote/peers/ws_peer.py"; }

// Runs `cmd`, serving the event loop meanwhile; its output lines as "KEY value" pairs.
std::map<std::string, std::string> runServing(std::string const &cmd)
{
  std::map<std::string, std::string> out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  int fd = fileno(p);
  fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string text;
  auto &ctx = ioContext();
  for (;;) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, size_t(n));
      continue;
    }
    if (n == 0) break;
    if (ctx.stopped()) ctx.restart();
    if (ctx.run_one_for(std::chrono::milliseconds(2)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pclose(p);
  size_t pos = 0, nl;
  while ((nl = text.find('\n', pos)) != std::string::npos) {
    std::string line = text.substr(pos, nl - pos);
    size_t sp = line.find(' ');
    if (sp != std::string::npos) out[line.substr(0, sp)] = line.substr(sp + 1);
    pos = nl + 1;
  }
  return out;
}

constexpr char const *kCounts = " 20000 2000";

void report(benchmark::State &state, std::map<std::string, std::string> const &r)
{
  if (!r.count("RATE") || !r.count("P99")) {
    state.SkipWithError("the peer reported nothing");
    return;
  }
  state.counters["msgs_per_s"] = std::stod(r.at("RATE"));
  state.counters["p50_us"] = std::stod(r.at("P50"));
  state.counters["p99_us"] = std::stod(r.at("P99"));
}

void BM_OurServerEnd(benchmark::State &state)
{
  auto l = std::make_shared<AsyncTcpListener>([](tcp::socket &&s, AsyncTcpListener *) {
    std::make_shared<EchoEnd>(std::move(s))->onServerConnect();
  });
  l->startTcpListener("127.0.0.1", "0");
  std::map<std::string, std::string> r;
  for (auto _ : state)
    r = runServing(std::string(PK_TEST_PYTHON) + " " + peer() + " bench " + std::to_string(l->localPort()) + " /" + kCounts);
  l->acceptor.close();
  report(state, r);
}

void BM_PythonTalkingToItself(benchmark::State &state)
{
  std::map<std::string, std::string> r;
  std::string py = std::string(PK_TEST_PYTHON) + " " + peer();
  for (auto _ : state) {
    // The echo server prints its port first; the client is started from a shell around it.
    std::string cmd = "sh -c '" + py + " echo-server > /tmp/pk_ws_bench_srv.$$ & srv=$!; "
                      "while ! grep -q PORT /tmp/pk_ws_bench_srv.$$ 2>/dev/null; do sleep 0.05; done; "
                      "port=$(grep PORT /tmp/pk_ws_bench_srv.$$ | cut -d\" \" -f2); " +
                      py + " bench $port /" + kCounts + "; kill $srv 2>/dev/null; rm -f /tmp/pk_ws_bench_srv.$$'";
    r = runServing(cmd);
  }
  report(state, r);
}

}  // namespace

BENCHMARK(BM_OurServerEnd)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonTalkingToItself)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
