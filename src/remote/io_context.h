#pragma once
// The one event loop of the process, run on the main thread: every socket, timer and
// completion handler runs on it.
#include <boost/asio/io_context.hpp>

// The process-wide event loop, made on first use.
boost::asio::io_context &ioContext();
