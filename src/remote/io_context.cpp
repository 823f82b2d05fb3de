#include "remote/io_context.h"

boost::asio::io_context &ioContext()
{
  // Never destroyed: handlers still queued at exit may refer to it.
  static auto *ctx = new boost::asio::io_context(1);
  return *ctx;
}
