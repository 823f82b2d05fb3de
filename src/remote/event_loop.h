#pragma once
// The process's one event loop and the log sinks of the network ends.
#include "base/log.h"

namespace boost::asio {
class io_context;
}

// The one global event loop; made on first use. The application shell runs it on the main thread;
// every socket, timer and resolver of the network ends is made on it.
boost::asio::io_context &ioContext();

// Starts a red log line for failures the user should see (client connects). Standard error only
// by default; the application shell points it at its window log line (Wred).
extern SyncLogger (*netRedLine)();
