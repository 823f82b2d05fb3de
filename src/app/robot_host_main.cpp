// pk-robot-host: runs live runs of sheets sent by pk against this machine's device drivers.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <mutex>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

#include "base/config.h"
#include "base/log.h"
#include "base/ui_log.h"
#include "remote/event_loop.h"
#include "remote/net_text.h"
#include "robot/robot_host.h"

namespace {

// The defaults quoted here are plain text: the values in force come from RobotHostOptions, so a
// changed default has to be changed in both places.
char const usage[] =
    "usage: pk-robot-host [options]\n"
    "  --listen ADDR      address to listen on (default 127.0.0.1; ::1 for IPv6 loopback; another\n"
    "                     needs --token-file)\n"
    "  --robot-port PORT  robot channel port (default 6912; 0 picks a free one)\n"
    "  --blob-port PORT   blob channel port (default 6914; 0 picks a free one)\n"
    "  --token-file PATH  file (mode 600) holding the token every client must present\n"
    "  --no-forward-logs  keep the run's window log lines on this host\n"
    "  --data-files-max MIB\n"
    "                     most MiB of data files all clients together may hold (default 2048;\n"
    "                     one client at most 1024)\n"
    "  --incoming-max MIB most MiB of incoming messages all connections together may hold while\n"
    "                     they arrive (default 1024)\n"
    "  -C DIR             change to DIR first (blob chunk files go to DIR/blobs)\n"
    "  -v                 more log lines\n"
    "  -h, --help         this text\n";

} // namespace

// Exit statuses: 2 for a bad command line, 1 when the directory change or the host's start fails,
// 0 after the help text or a stop by signal.
int main(int argc, char **argv)
{
  RobotHostOptions opts;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it as an option. It ends the process itself, since a lambda cannot return from main.
    auto value = [&](std::string &out) {
      if (i + 1 >= argc) {
        std::cerr << "pk-robot-host: " << a << " needs a value\n" << usage;
        exit(2);
      }
      out = argv[++i];
    };
    if (a == "--listen") value(opts.listenHost);
    else if (a == "--robot-port" || a == "--blob-port") {
      // Bound to the chosen field, so the text is stored first and checked in place; a bad one
      // ends the program before the host is made.
      std::string &port = a == "--robot-port" ? opts.robotPort : opts.blobPort;
      value(port);
      if (!parsePort(port)) {
        std::cerr << "pk-robot-host: " << a << " " << port << ": not a port number (0 to 65535)\n" << usage;
        return 2;
      }
    }
    else if (a == "--token-file") value(opts.tokenFile);
    else if (a == "--data-files-max" || a == "--incoming-max") {
      std::string mib;
      value(mib);
      // At most seven digits, so stoull cannot throw and the later shift to bytes cannot overflow:
      // 9999999 << 20 is about 1.05e13. The default-sized "2048" becomes 2147483648 bytes.
      bool digits = !mib.empty() && mib.size() <= 7 && mib.find_first_not_of("0123456789") == std::string::npos;
      uint64_t n = digits ? std::stoull(mib) : 0;
      // Zero stands for both a malformed text and a literal "0", so one test refuses them
      // together.
      if (n == 0) {
        std::cerr << "pk-robot-host: " << a << " " << mib << ": not a positive whole number of MiB (at most 9999999)\n"
                  << usage;
        return 2;
      }
      (a == "--data-files-max" ? opts.totalFilesMax : opts.rxTotalMax) = n << 20;
    }
    else if (a == "--no-forward-logs") opts.forwardLogs = false;
    else if (a == "-v") opts.verbose++;
    else if (a == "-C") {
      std::string dir;
      value(dir);
      // Takes effect during parsing, so repeated relative options add up: "-C a -C b" ends in a/b.
      if (chdir(dir.c_str()) != 0) {
        std::cerr << "pk-robot-host: -C " << dir << ": " << strerror(errno) << "\n";
        return 1;
      }
    }
    else if (a == "-h" || a == "--help") {
      std::cout << usage;
      return 0;
    }
    else {
      std::cerr << "pk-robot-host: unknown option " << a << "\n" << usage;
      return 2;
    }
  }
  setupPaths(argv[0]);
  // Clients' texts reach the log through many writers (the sheet loader among them): none may
  // move the cursor, recolour or overwrite what a reader of the log sees.
  ControlEscapingBuf logBuf(std::cerr.rdbuf());
  // Declared after logBuf and so destroyed before it: on each return below, std::cerr gets its
  // former buffer back before the escaping one dies. The host is declared later still, so lines
  // from its destructor are escaped too.
  struct Restore {
    ControlEscapingBuf &buf;
    ~Restore() { std::cerr.rdbuf(buf.to); }
  } restore{logBuf};
  std::cerr.rdbuf(&logBuf);
  std::cerr.precision(3);
  // A write to a connection the peer has closed then fails with EPIPE instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  RobotHost host(opts);
  if (auto err = host.start()) {
    std::cerr << "pk-robot-host: " << *err << "\n";
    return 1;
  }
  // Prints the ports really bound, which differ from the options when port 0 was asked for.
  // std::endl flushes, so a program reading this through a pipe gets it at once.
  std::cout << "listening " << opts.listenHost << " robot=" << host.robotPortBound()
            << " blob=" << host.blobPortBound() << (host.token.empty() ? "" : " token required") << std::endl;

  boost::asio::signal_set signals(ioContext(), SIGINT, SIGTERM);
  // Capturing locals by reference works because the loop runs inside this same call of main. The
  // host is stopped before the loop, and ioContext().stop() is what makes run() below return.
  signals.async_wait([&](boost::system::error_code const &ec, int sig) {
    if (ec) return;
    SyncLogger() << "pk-robot-host: signal " << sig << ", stopping";
    host.stop();
    ioContext().stop();
  });
  // Nobody reads the window's line queue here but the runs that forward it: keep it bounded.
  boost::asio::steady_timer trim(ioContext());
  // A named std::function, so that the handler can pass itself to the next wait.
  std::function<void(boost::system::error_code const &)> onTrim = [&](boost::system::error_code const &ec) {
    if (ec) return;
    {
      // Held only while old lines are dropped from the front, and released before the timer is
      // armed again. With 1200 lines queued, the oldest 200 go.
      std::lock_guard<std::mutex> lock(SyncLogger::osMutex());
      while (windowLineq.size() > 1000) windowLineq.pop_front();
    }
    trim.expires_after(std::chrono::seconds(5));
    trim.async_wait(onTrim);
  };
  // Called directly with an empty error code: it trims once and starts the five-second cycle.
  onTrim({});
  ioContext().run();
  return 0;
}
