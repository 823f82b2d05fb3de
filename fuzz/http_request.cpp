// Requests of arbitrary bytes through the robot host's request reader, cut into pieces as reads may
// cut them and read one after another as pipelined requests are: no crash, no throw, every failure
// one of the statuses a session answers, memory bounded by the reader's limits.
// Input: a byte giving the piece size (1 to 256), then the bytes received.
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "remote/http_session.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 1) return 0;
  size_t piece = size_t(data[0]) + 1;
  std::string_view in(reinterpret_cast<char const *>(data + 1), size - 1);
  std::string pending;
  auto reader = std::make_unique<HttpRequestReader>();
  size_t at = 0;
  for (int requests = 0; requests < 64;) {
    boost::system::error_code ec;
    size_t used = reader->put(pending, ec);
    if (used > pending.size()) __builtin_trap();
    pending.erase(0, used);
    if (!ec && reader->done()) {
      auto req = reader->release();
      (void)maskedTarget(req.target());
      reader = std::make_unique<HttpRequestReader>();
      requests++;
      continue;
    }
    if (ec && ec != http::error::need_more) {
      unsigned st = unsigned(httpStatusOf(ec));
      if (st != 400 && st != 413 && st != 431) __builtin_trap();
      return 0;
    }
    if (pending.size() >= HttpRequestParser::pendingMax + (16 << 10)) __builtin_trap();
    if (!ec && used > 0) continue;
    if (at >= in.size()) {
      reader->putEof(ec);
      return 0;
    }
    pending.append(in.substr(at, piece));
    at += piece;
  }
  return 0;
}
