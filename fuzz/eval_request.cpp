// Requests of arbitrary bytes to the evaluation server of a NOMAD search, as its optimiser child
// sends them: read by its bounded request parser, the target split into token and file name (never a
// path out of the temporary folder), the points text read at a dimension the first byte picks, and
// the reply formatted. No crash, no throw.
// Input: a byte giving the dimension (1 to 16), then the request; its body stands for the points file.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "remote/http_session.h"
#include "search/nomad_search.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 1) return 0;
  uint64_t dim = uint64_t(data[0] % 16) + 1;
  HttpRequestParser parser;
  boost::system::error_code ec;
  size_t used = parser.put(boost::asio::buffer(data + 1, size - 1), ec);
  while (!ec && !parser.is_done() && used > 0 && used < size - 1) {
    size_t more = parser.put(boost::asio::buffer(data + 1 + used, size - 1 - used), ec);
    if (more == 0) break;
    used += more;
  }
  if (!parser.is_done()) return 0;
  auto req = parser.release();
  NomadEvalTarget t = parseEvalTarget(std::string(req.target()));
  if (t.kind == NomadEvalTarget::eval) {
    if (t.fileName.empty() || t.fileName.find('/') != std::string::npos || t.fileName.find("..") != std::string::npos)
      __builtin_trap();
    (void)maskToken(t.token);
  }
  Eigen::MatrixXd pts = parsePointsText(req.body(), dim);
  if (uint64_t(pts.rows()) != dim) __builtin_trap();
  size_t n = size_t(pts.cols());
  std::vector<bool> ok(n, true);
  std::vector<double> fx(n), cons(n);
  for (size_t i = 0; i < n; i++) fx[i] = pts.col(Eigen::Index(i)).sum();
  (void)formatEvalReply(ok, fx, cons);
  return 0;
}
