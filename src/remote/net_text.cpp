/*
 * Turns error codes, addresses and bytes from peers into log text, reads port numbers, and limits
 * how often log lines come out. escapeForLog decodes UTF-8 over a whole string, while
 * ControlEscapingBuf judges single bytes as they stream through. LogRateLimit is a token bucket:
 * line() reads the steady clock, pass() spends a token or counts the refusal, and a refused line
 * becomes a logger without a sink.
 */
#include "remote/net_text.h"

#include <algorithm>
#include <chrono>

std::string shortCode(boost::system::error_code const &ec)
{
  return std::string(ec.category().name()) + ":" + std::to_string(ec.value());
}

std::string endpointText(boost::asio::ip::address const &a, unsigned short port)
{
  if (a.is_v6()) return "[" + a.to_string() + "]:" + std::to_string(port);
  return a.to_string() + ":" + std::to_string(port);
}

std::string peerText(boost::asio::ip::tcp::socket const &s)
{
  boost::system::error_code ec;
  auto ep = s.remote_endpoint(ec);
  if (ec) return "unknown peer";
  return endpointText(ep);
}

std::optional<unsigned short> parsePort(std::string_view text)
{
  // The length check also keeps v from overflowing: five digits make at most 99999.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return (unsigned short)v;
}

namespace {

// The length of the UTF-8 sequence at text[i] and its code point; 0 when it is not one (a stray or
// missing continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
size_t utf8At(std::string_view text, size_t i, uint32_t &cp)
{
  auto c = static_cast<unsigned char>(text[i]);
  // 0xc0 and 0xc1 could only start overlong forms, and leads above 0xf4 lie beyond U+10FFFF.
  size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  // Keeps the lead's payload bits, four of them for n = 3: e2 82 ac gives 0x2, then 0x82, then
  // 0x20ac.
  cp = c & (0x7f >> n);
  for (size_t k = 1; k < n; k++) {
    auto d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (d & 0x3f);
  }
  static uint32_t const least[] = {0, 0, 0x80, 0x800, 0x10000};
  // e0 80 80 decodes to 0, below the 0x800 a three-byte form must reach, and is refused.
  if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

// Code points a terminal or a log reader takes as layout rather than text.
bool isLayoutCodePoint(uint32_t cp)
{
  return (cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

} // namespace

std::string escapeForLog(std::string_view text)
{
  static char const digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto hexBytes = [&](size_t at, size_t n) {
    for (size_t k = at; k < at + n; k++) {
      auto c = static_cast<unsigned char>(text[k]);
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  };
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      if (c == '\\') out += '\\';
      out += char(c);
      i++;
    }
    else if (c == '\n' || c == '\r' || c == '\t') {
      out += '\\';
      out += c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
      i++;
    }
    else if (c < 0x80) {
      hexBytes(i++, 1);
    }
    else {
      uint32_t cp = 0;
      size_t n = utf8At(text, i, cp);
      // One bad byte is escaped alone, and decoding starts afresh at the next.
      if (n == 0) hexBytes(i++, 1);
      else {
        if (isLayoutCodePoint(cp)) hexBytes(i, n);
        else out.append(text.substr(i, n));
        i += n;
      }
    }
  }
  return out;
}

bool LogRateLimit::pass(double now)
{
  // Refills for the time passed, up to a full burst: at 4 a second, 0.5 s adds 2 tokens. A `now`
  // before `last` adds none.
  tokens = tokens < 0 ? burst : std::min(burst, tokens + std::max(now - last, 0.0) * perSecond);
  last = now;
  bool ok = tokens >= 1;
  if (ok) tokens -= 1;
  else if (heldBack++ == 0) heldSince = now;
  // Checked only when a line is asked for, so a count can wait longer than reportEvery if none
  // comes.
  if (heldBack && (ok || now - heldSince >= reportEvery)) {
    SyncLogger() << label << ": " << heldBack << " log lines of connections without a valid token not shown";
    heldBack = 0;
  }
  return ok;
}

SyncLogger LogRateLimit::line()
{
  double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (pass(now)) return SyncLogger();
  return SyncLogger(nullptr, nullptr, 0, nullptr);
}

std::streambuf::int_type ControlEscapingBuf::overflow(int_type c)
{
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

// Hands on each run of plain bytes in one call, then escapes the byte that stopped it. The result
// counts input bytes, not the four written for an escape, so a short write tells the caller how
// far its own data got.
std::streamsize ControlEscapingBuf::xsputn(char const *s, std::streamsize n)
{
  static char const digits[] = "0123456789abcdef";
  std::streamsize done = 0;
  while (done < n) {
    std::streamsize run = done;
    auto safe = [](unsigned char c) { return (c >= 0x20 && c != 0x7f) || c == '\n' || c == '\t'; };
    while (run < n && safe(static_cast<unsigned char>(s[run]))) run++;
    if (run > done && to->sputn(s + done, run - done) != run - done) return done;
    done = run;
    if (done < n) {
      auto c = static_cast<unsigned char>(s[done]);
      char esc[4] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
      if (to->sputn(esc, 4) != 4) return done;
      done++;
    }
  }
  return n;
}
