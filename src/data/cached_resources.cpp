/*
 * Turns a name into an object of the requested loader type, going from entry to bytes to object
 * and reusing each stage while it stays current. A disk file is opened and statted on every call,
 * and a changed status drops both its bytes and its objects. One mutex covers the whole load, so a
 * builder must not call back into the cache.
 */
#include "data/cached_resources.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

CachedResources cachedResources;

namespace {

// Closes the descriptor on every way out of a load.
struct FdCloser {
  int fd = -1;
  ~FdCloser()
  {
    if (fd >= 0) close(fd);
  }
};

// Replacing a file by rename shows in the inode; rewriting it in place shows only in the time or
// size.
bool sameFile(struct stat const &a, struct stat const &b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_size == b.st_size;
}

} // namespace

std::shared_ptr<void> CachedResource::objectOf(std::type_info const &t) const
{
  for (auto const &[type, obj] : objects) {
    if (*type == t) return obj;
  }
  return nullptr;
}

std::tuple<std::shared_ptr<void>, std::optional<std::string>>
CachedResources::loadAs(std::string const &name, std::type_info const &t, CachedResourceBuild build)
{
  std::lock_guard<std::mutex> lock(mutex);
  CachedResource &e = entries[name];
  FdCloser fd;
  // Pairs whatever object exists with the error, so a file deleted after a good load yields its
  // old object plus the open error.
  auto done = [&e, &t]() { return std::tuple{e.objectOf(t), e.error}; };

  if (e.inMemory) {
    if (!e.haveBytes) {
      e.error = name + ": not in memory";
      return done();
    }
  }
  else {
    // Without blocking, so that a FIFO is refused below instead of waited on.
    fd.fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd.fd < 0 || fstat(fd.fd, &st) < 0) {
      e.error = name + ": " + strerror(errno);
      return done();
    }
    if (!S_ISREG(st.st_mode)) {
      e.error = name + ": " + (S_ISDIR(st.st_mode) ? strerror(EISDIR) : "not a regular file");
      return done();
    }
    // A load from disk that failed once keeps failing the same way.
    if (e.error) return done();
    if (!sameFile(st, e.st)) {
      e.st = st;
      e.bytes = nullptr;
      e.objects.clear();
      e.haveBytes = false;
    }
    e.onDisk = true;
    if (!e.haveBytes) {
      // A fresh Blob, since objects handed out earlier may still share the old one.
      e.bytes = std::make_shared<Blob>();
      if (auto err = readFileStatted(fd.fd, *e.bytes, st)) {
        e.error = name + ": " + *err;
        return done();
      }
      e.haveBytes = true;
    }
  }

  if (!e.objectOf(t)) {
    std::ostringstream errs;
    if (auto obj = build(name, e, errs)) {
      // Keeping the address is sound because type_info objects live until the program ends.
      e.objects.emplace_back(&t, std::move(obj));
    }
    else {
      std::string text = errs.str();
      e.error = text.empty() ? name + ": failed to load" : text;
    }
  }
  return done();
}

void CachedResources::stuffInCache(std::string const &name, std::shared_ptr<Blob> bytes)
{
  std::lock_guard<std::mutex> lock(mutex);
  CachedResource &e = entries[name];
  e.bytes = std::move(bytes);
  // From here loadAs skips the disk branch, including its early return on an old error.
  e.inMemory = true;
  e.haveBytes = true;
  e.onDisk = false;
}
