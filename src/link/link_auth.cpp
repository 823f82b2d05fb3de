/*
 * Reads, sends and checks the token that link clients present. On the client side, clientTokenFile
 * picks the file, readTokenFile validates it and addClientToken puts the token in the request; on
 * the receiving side, presentedToken cuts it from the field and tokenMatches compares it. A
 * mutex-guarded set of host names is kept apart from this: addClientToken does not consult it, so
 * callers ask tokenHostAllowed themselves.
 */
#include "link/link_auth.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ui_log.h"
#include "remote/async_websocket.h"

namespace {

constexpr size_t tokenFileMax = 4096;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

std::optional<std::string> readTokenFile(std::string const &path, std::string &err)
{
  // Without blocking, so that a FIFO is refused below instead of waited on.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    err = path + ": " + strerror(errno);
    return std::nullopt;
  }
  struct stat st;
  std::string text;
  // Checks the open descriptor rather than the path, so the file examined is the one read.
  bool ok = fstat(fd, &st) == 0;
  if (!ok) err = path + ": " + strerror(errno);
  else if (!S_ISREG(st.st_mode)) {
    err = path + ": not a regular file";
    ok = false;
  }
  else if (st.st_mode & 077) {
    // Refuses any group or other permission bit: 0640 & 077 leaves 040, while 0600 and 0400 pass.
    err = path + ": readable by others (chmod 600 it)";
    ok = false;
  }
  else if (st.st_size > off_t(tokenFileMax)) {
    err = path + ": too large for a token";
    ok = false;
  }
  if (ok) {
    text.resize(size_t(st.st_size));
    ssize_t n = read(fd, text.data(), text.size());
    if (n < 0) {
      err = path + ": " + strerror(errno);
      ok = false;
    }
    else {
      text.resize(size_t(n));
    }
  }
  close(fd);
  if (!ok) return std::nullopt;
  size_t b = 0, e = text.size();
  while (b < e && isBlank(text[b])) b++;
  while (e > b && isBlank(text[e - 1])) e--;
  text = text.substr(b, e - b);
  if (text.size() < linkTokenMinLen) {
    err = path + ": the token is shorter than " + std::to_string(linkTokenMinLen) + " characters";
    return std::nullopt;
  }
  for (char c : text) {
    // The cast makes bytes from 0x80 up compare above 0x7e even where char is signed. Blanks
    // inside the token are refused too, which keeps line breaks out of the request field.
    if (isBlank(c) || uint8_t(c) < 0x21 || uint8_t(c) > 0x7e) {
      err = path + ": the token holds characters other than printable ASCII";
      return std::nullopt;
    }
  }
  return text;
}

bool tokenMatches(std::string_view presented, std::string_view expected)
{
  // Every byte of expected is looked at, whatever presented holds.
  unsigned char diff = presented.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); i++) {
    unsigned char p = i < presented.size() ? uint8_t(presented[i]) : 0;
    // XOR gives 0 for equal bytes and OR never clears a bit, so one difference persists to the
    // end.
    diff |= uint8_t(p ^ uint8_t(expected[i]));
  }
  // An empty expected token matches nothing, not even an empty presented one.
  return diff == 0 && !expected.empty();
}

std::optional<std::string> clientTokenFile()
{
  // Returned without an existence check, so a wrong path is reported by readTokenFile instead of
  // falling back to the default.
  if (char const *f = getenv("PLENVIK_ROBOT_TOKEN_FILE"); f && *f) return std::string(f);
  char const *home = getenv("HOME");
  if (!home || !*home) return std::nullopt;
  std::string path = std::string(home) + "/.config/plenvik/robot.token";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return path;
}

void addClientToken(AsyncWebsocket &ws, std::string const &label)
{
  auto file = clientTokenFile();
  if (!file) return;
  std::string err;
  auto token = readTokenFile(*file, err);
  if (!token) {
    Wred() << label << ": token file " << err << "; connecting without a token";
    return;
  }
  ws.requestFields.emplace_back(linkTokenField, linkTokenScheme + *token);
}

namespace {

std::mutex tokenHostsMutex;
std::set<std::string> tokenHosts;

std::string lowerHost(std::string h)
{
  for (char &c : h)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return h;
}

} // namespace

void allowTokenHost(std::string const &host)
{
  // Keeps an empty host name from ever being allowed.
  if (host.empty()) return;
  std::lock_guard lock(tokenHostsMutex);
  tokenHosts.insert(lowerHost(host));
}

void forgetTokenHosts()
{
  std::lock_guard lock(tokenHostsMutex);
  tokenHosts.clear();
}

bool tokenHostAllowed(std::string const &host)
{
  std::lock_guard lock(tokenHostsMutex);
  return tokenHosts.count(lowerHost(host)) != 0;
}

std::string_view presentedToken(std::string_view v)
{
  std::string_view scheme = linkTokenScheme;
  if (v.size() <= scheme.size() || v.substr(0, scheme.size()) != scheme) return {};
  // The result points into `v`, whose storage must outlive it.
  return v.substr(scheme.size());
}
