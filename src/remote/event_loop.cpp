/*
 * Builds the event loop as a function-local static and points the replaceable failure sink at
 * standard error.
 */
#include "remote/event_loop.h"

#include <boost/asio/io_context.hpp>
#include <iostream>

boost::asio::io_context &ioContext()
{
  static boost::asio::io_context ctx;
  return ctx;
}

static SyncLogger stderrRedLine()
{
  return SyncLogger(&std::cerr, nullptr, 0xff8888ff, nullptr);
}

SyncLogger (*netRedLine)() = stderrRedLine;
