#include "doc/page_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/ui_log.h"
#include "doc/sheet_file.h"

std::optional<std::string> readFileOrUrl(std::string const &name)
{
  if (isUrl(name)) {
    Wred() << name << ": failed: no http";
    return std::nullopt;
  }
  // Non-blocking, so that a FIFO is refused below instead of waiting for a writer.
  int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Wred() << "loadPage: " << name << ": " << strerror(errno);
    return std::nullopt;
  }
  std::optional<std::string> ret;
  struct stat st;
  if (fstat(fd, &st) < 0) {
    Wred() << "loadPage: " << name << ": " << strerror(errno);
  }
  else if (!S_ISREG(st.st_mode)) {
    Wred() << "loadPage: " << name << ": " << (S_ISDIR(st.st_mode) ? strerror(EISDIR) : "not a regular file");
  }
  else {
    try {
      ret = readFile(fd, name);
    }
    catch (std::exception const &e) {
      Wred() << "loadPage: " << e.what();
    }
  }
  if (close(fd) < 0) {
    Wred() << "loadPage: closing " << name << ": " << strerror(errno);
    return std::nullopt;
  }
  return ret;
}

namespace {

// Replaces the contents of the existing file in place; used where its directory takes no new file.
// With `noFollow` a link at the name is refused instead of written through.
bool writeInPlace(std::string const &name, std::string const &target, std::string const &text, bool noFollow)
{
  int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
  if (fd < 0) {
    Wred() << name << ": " << strerror(errno);
    return false;
  }
  int64_t n = text.empty() ? 0 : writeFull(fd, text.data(), text.size());
  if (n < 0) {
    int err = errno;
    close(fd);
    Wred() << name << ": " << strerror(err);
    return false;
  }
  if (size_t(n) < text.size()) {
    close(fd);
    Wred() << name << ": short write";
    return false;
  }
  if (close(fd) < 0) {
    Wred() << name << ": " << strerror(errno);
    return false;
  }
  return true;
}

// The temporary's own name beside `base`: "." base ".tmp-" pid "-" serial, with base cut short
// where the whole would be longer than a file name may be.
std::string tempNameFor(std::string const &base, unsigned serial)
{
  std::string tail = ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial);
  size_t room = NAME_MAX - 1 - tail.size();
  return "." + base.substr(0, std::min(base.size(), room)) + tail;
}

// Writes `text` to `target` (named `name` in messages) through a temporary file in its folder and a
// rename over it. With `noFollow` the target is taken as the name itself: a link there is replaced,
// never written through.
bool writeReplacing(std::string const &name, std::string const &target, std::string const &text, bool noFollow)
{
  struct stat st;
  bool exists = (noFollow ? lstat(target.c_str(), &st) : stat(target.c_str(), &st)) == 0;
  bool isLink = exists && S_ISLNK(st.st_mode);
  if (exists && !isLink && !S_ISREG(st.st_mode)) {
    Wred() << name << ": " << (S_ISDIR(st.st_mode) ? strerror(EISDIR) : "not a regular file");
    return false;
  }
  // A file the user may not write stays as it is, although its directory would allow the rename.
  if (exists && !isLink && access(target.c_str(), W_OK) < 0) {
    Wred() << name << ": " << strerror(errno);
    return false;
  }

  std::string dir = target.find('/') == std::string::npos ? "." : myDirname(target);
  if (dir.empty()) dir = "/";
  std::string base = target.substr(target.find('/') == std::string::npos ? 0 : target.rfind('/') + 1);
  static std::atomic<unsigned> serial{0};
  std::string tmp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; tries++) {
    tmp = dir + "/" + tempNameFor(base, serial++);
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int err = errno;
    // A writable file in a directory that takes no new file is still saved, in place.
    if (exists && (err == EACCES || err == EPERM)) return writeInPlace(name, target, text, noFollow);
    Wred() << name << ": " << strerror(err);
    return false;
  }
  auto fail = [&](char const *why) {
    Wred() << name << ": " << why;
    unlink(tmp.c_str());
    return false;
  };
  if (exists && !isLink && fchmod(fd, st.st_mode & 07777) < 0) {
    int err = errno;
    close(fd);
    return fail(strerror(err));
  }
  ssize_t n = text.empty() ? 0 : write(fd, text.data(), text.size());
  if (n < 0 || fsync(fd) < 0) {
    int err = errno;
    close(fd);
    return fail(strerror(err));
  }
  if (size_t(n) < text.size()) {
    close(fd);
    return fail("short write");
  }
  if (close(fd) < 0) return fail(strerror(errno));
  if (rename(tmp.c_str(), target.c_str()) < 0) return fail(strerror(errno));
  return true;
}

} // namespace

bool writeFileOrUrl(std::string const &name, std::string const &text)
{
  if (isUrl(name)) {
    Wred() << name << ": failed: no http";
    return false;
  }
  // Through a link, the file it names is replaced and the link kept.
  return writeReplacing(name, myRealpath(name), text, false);
}

bool writeCopyFile(std::string const &name, std::string const &text)
{
  if (isUrl(name)) {
    Wred() << name << ": failed: no http";
    return false;
  }
  return writeReplacing(name, name, text, true);
}
