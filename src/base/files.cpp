/*
 * Reads and writes whole files, lines and in-memory streams, takes paths apart and compares them,
 * and holds a few process, host and memory-limit helpers. The functions with "Full" in their names
 * share one loop that carries on after partial or interrupted calls. How a failure is told differs
 * by function: an exception, a return value with errno, or a message in the result, so callers
 * must check which one they use. Line and whole-stream reading collect text in a GrowBuf, whose
 * memory passes to the caller and must be freed there.
 */
#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <regex.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "base/log.h"
#include "base/text.h"

extern char **environ;

std::string errText(int err)
{
  return std::string(strerror(err));
}

// Runs `op` (a read or write of up to the bytes left at a position) until `n` bytes or a zero count.
template <typename Op>
static int64_t loopFull(uint64_t n, Op op)
{
  // The result falls below `n` when a call returns zero first. An error gives -1 even if earlier
  // calls moved some bytes, so the caller cannot tell how many.
  uint64_t done = 0;
  while (done < n) {
    ssize_t r = op(done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += uint64_t(r);
  }
  return int64_t(done);
}

int64_t readFull(int fd, void *buf, uint64_t n)
{
  auto *p = static_cast<uint8_t *>(buf);
  return loopFull(n, [&](uint64_t done) { return ::read(fd, p + done, n - done); });
}

int64_t preadFull(int fd, void *buf, uint64_t n, uint64_t off)
{
  auto *p = static_cast<uint8_t *>(buf);
  return loopFull(n, [&](uint64_t done) { return ::pread(fd, p + done, n - done, off_t(off + done)); });
}

// A write that stops at a zero count leaves no errno of its own, so ENOSPC is set for callers that
// report one. The short count is still returned, so comparing it with `n` is needed as well as
// testing for -1.
static int64_t markShort(int64_t r, uint64_t n)
{
  if (r >= 0 && uint64_t(r) < n) errno = ENOSPC;
  return r;
}

int64_t writeFull(int fd, void const *buf, uint64_t n)
{
  auto *p = static_cast<uint8_t const *>(buf);
  return markShort(loopFull(n, [&](uint64_t done) { return ::write(fd, p + done, n - done); }), n);
}

int64_t pwriteFull(int fd, void const *buf, uint64_t n, uint64_t off)
{
  auto *p = static_cast<uint8_t const *>(buf);
  return markShort(loopFull(n, [&](uint64_t done) { return ::pwrite(fd, p + done, n - done, off_t(off + done)); }),
                   n);
}

namespace {

// Closes a descriptor on scope exit unless released.
struct FdGuard {
  int fd;
  explicit FdGuard(int fd_) : fd(fd_) {}
  ~FdGuard()
  {
    if (fd >= 0) close(fd);
  }
  // Hands the descriptor back so that the caller can close it and see the result; the destructor
  // must not close the same number again, as another thread may have been given it by then.
  int release()
  {
    int ret = fd;
    fd = -1;
    return ret;
  }
  FdGuard(FdGuard const &) = delete;
  FdGuard &operator=(FdGuard const &) = delete;
};

// The process's umask, read without changing it; 077 when unknown.
mode_t currentUmask()
{
  // The umask call can read the mask only by setting it, which would affect files other threads
  // create in the meantime.
  FILE *f = fopen("/proc/self/status", "re");
  if (!f) return 077;
  mode_t mask = 077;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    unsigned value = 0;
    if (sscanf(line, "Umask: %o", &value) == 1) {
      mask = mode_t(value & 0777);
      break;
    }
  }
  fclose(f);
  return mask;
}

} // namespace

std::string readFile(int fd, std::string const &name)
{
  std::string ret;
  size_t got = 0;
  while (true) {
    // The size is not asked for beforehand, so pipes and other descriptors without a known size
    // work too. The unused tail is cut off after the loop.
    ret.resize(got + 4096);
    ssize_t n = read(fd, ret.data() + got, 4096);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("readFile: " + name + ": " + errText(errno));
    }
    if (n == 0) break;
    got += size_t(n);
  }
  ret.resize(got);
  return ret;
}

std::string readFile(std::string const &path)
{
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("readFile: Opening " + path + ": " + errText(errno));
  FdGuard guard(fd);
  std::string ret = readFile(fd, path);
  if (close(guard.release()) < 0) throw std::runtime_error("readFile: Closing " + path + ": " + errText(errno));
  return ret;
}

size_t writeFile(int fd, std::string const &data, std::string const &name)
{
  // One call, not a loop: a short count throws here, whereas writeFull carries on with the rest.
  ssize_t n = write(fd, data.data(), data.size());
  if (n < 0) throw std::runtime_error("writeFile: " + name + ": " + errText(errno));
  if (size_t(n) < data.size()) throw std::runtime_error("writeFile: " + name + ": short write");
  return size_t(n);
}

int writeFile(std::string const &path, std::string const &data)
{
  // The old content is gone once this succeeds, so a failed write leaves a partial file;
  // writeFileIfChanged keeps the old file until the new one is complete.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("writeFile: " + path + ": " + errText(errno));
  FdGuard guard(fd);
  writeFile(fd, data, path);
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (close(guard.release()) < 0) throw std::runtime_error("writeFile: " + path + ": " + errText(errno));
  return 0;
}

bool writeFileIfChanged(std::string const &path, std::string const &data)
{
  // A regular file with the same bytes is left alone; anything else counts as different.
  mode_t mode = 0666 & ~currentUmask();
  {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      FdGuard guard(fd);
      struct stat sb;
      if (fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode)) {
        if (readFile(fd, path) == data) return false;
        mode = sb.st_mode & 0777;
      }
    }
  }

  // The temporary file sits beside the target because rename works only within one file system.
  std::string tmpl = path + ".tmpXXXXXX";
  std::vector<char> nameBuf(tmpl.begin(), tmpl.end());
  nameBuf.push_back(0);
  // mkostemp puts the chosen name into the buffer, which is why it is a writable copy, and creates
  // the file for the owner alone, so the wanted mode has to be set afterwards.
  int fd = mkostemp(nameBuf.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Opening " + tmpl + ": " + errText(errno));
  std::string tmpName(nameBuf.data());

  auto fail = [&](std::string const &msg) {
    unlink(tmpName.c_str());
    throw std::runtime_error(msg);
  };
  try {
    // The replacement keeps the permissions of the file it replaces.
    fchmod(fd, mode);
    writeFile(fd, data, path);
  }
  catch (...) {
    close(fd);
    unlink(tmpName.c_str());
    throw;
  }
  // The data must be on disk before the rename, or a system crash could leave the final name on an
  // empty or partial file.
  if (fsync(fd) < 0) {
    int err = errno;
    close(fd);
    fail("Syncing " + tmpName + ": " + errText(err));
  }
  if (close(fd) < 0) fail("Closing " + tmpName + ": " + errText(errno));
  // rename swaps the name in one step: whoever opens the path gets the whole old file or the whole
  // new one.
  if (rename(tmpName.c_str(), path.c_str()) < 0) {
    fail("Renaming " + tmpName + " to " + path + ": " + errText(errno));
  }
  SyncLogger() << "Wrote " << path;
  return true;
}

// An error comes back as text in place of the content, and what was read up to then is dropped, so
// the caller cannot tell a failure from a file holding that message.
std::string file_string(std::string const &path)
{
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return stringprintf("error opening %s: %s\n", path.c_str(), strerror(errno));
  FdGuard guard(fd);
  std::string ret;
  char buf[8192];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return stringprintf("error reading %s: %s\n", path.c_str(), strerror(errno));
    }
    if (n == 0) break;
    ret.append(buf, size_t(n));
  }
  return ret;
}

// Failures are told by `why`. A failed system call sets `err` too, while a file that is not
// regular or is over the limit sets `why` alone.
SmallFile readSmallFile(std::string const &path, uint64_t limit)
{
  SmallFile ret;
  auto failed = [&](int err) {
    ret.err = err;
    ret.why = errText(err);
    return ret;
  };
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  FdGuard guard(fd);
  struct stat st;
  if (fstat(fd, &st) < 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) {
    ret.why = S_ISDIR(st.st_mode) ? errText(EISDIR) : "not a regular file";
    return ret;
  }
  auto over = [&](uint64_t size) {
    ret.why = std::to_string(size) + " bytes, over the limit of " + std::to_string(limit);
    return ret;
  };
  if (uint64_t(st.st_size) > limit) return over(uint64_t(st.st_size));
  // A byte past the size fstat gave tells a file that grew since; it is read on up to the limit.
  uint64_t got = 0, want = uint64_t(st.st_size) + 1;
  // Getting less than `want` means the end was reached. With a limit of 100 and a reported size of
  // 10, a file that keeps growing is read up to 11, 22, 44, 88 and then 101 bytes; byte 101 proves
  // it is over the limit, while exactly 100 still passes.
  while (true) {
    ret.text.resize(size_t(want));
    int64_t n = readFull(fd, ret.text.data() + got, want - got);
    if (n < 0) {
      ret.text.clear();
      return failed(errno);
    }
    got += uint64_t(n);
    if (got < want) break;
    if (got > limit) {
      ret.text.clear();
      return over(got);
    }
    want = std::min(limit + 1, 2 * want);
  }
  ret.text.resize(size_t(got));
  return ret;
}

// ---- line reading

namespace {

// A growing malloc'd text: starts at 1024 bytes, doubles when within 5 bytes of full.
struct GrowBuf {
  char *buf = nullptr;
  size_t cap = 1024;
  size_t len = 0;

  GrowBuf() : buf(static_cast<char *>(malloc(1024))) {}
  ~GrowBuf() { free(buf); }
  GrowBuf(GrowBuf const &) = delete;
  GrowBuf &operator=(GrowBuf const &) = delete;

  // Called after text is added. At 1024 bytes the first doubling comes at length 1019, so there is
  // room for the next character and for the NUL that take() writes. When realloc fails the old
  // block is still held and the destructor frees it.
  bool roomy()
  {
    if (len + 5 < cap) return true;
    char *bigger = static_cast<char *>(realloc(buf, cap * 2));
    if (!bigger) return false;
    buf = bigger;
    cap *= 2;
    return true;
  }
  // The text NUL-terminated and shrunk to fit; the caller owns it.
  char *take()
  {
    buf[len] = 0;
    char *ret = static_cast<char *>(realloc(buf, len + 1));
    if (!ret) ret = buf;
    buf = nullptr;
    return ret;
  }
};

} // namespace

// Null means end of input or no memory. An empty line gives "" because its newline sets `any`, and
// a last line without a newline is returned like the others. One '\r' at the end is dropped, so
// CRLF text reads the same as LF text.
char *getln(FILE *f)
{
  GrowBuf g;
  if (!g.buf) return nullptr;
  bool any = false;
  // Taking the lock once per line allows the cheaper getc_unlocked and keeps a line whole when
  // threads share the stream.
  flockfile(f);
  int c;
  while ((c = getc_unlocked(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    g.buf[g.len++] = char(c);
    if (!g.roomy()) {
      funlockfile(f);
      return nullptr;
    }
  }
  funlockfile(f);
  if (!any) return nullptr;
  if (g.len > 0 && g.buf[g.len - 1] == '\r') g.len--;
  return g.take();
}

char *getall(FILE *f)
{
  GrowBuf g;
  if (!g.buf) return nullptr;
  while (true) {
    // One byte is held back for the NUL. roomy() leaves more than that free, so the request is
    // never for zero bytes and a zero count means end or error.
    size_t n = fread(g.buf + g.len, 1, g.cap - 1 - g.len, f);
    if (n == 0) break;
    g.len += n;
    if (!g.roomy()) return nullptr;
  }
  if (g.len == 0) return nullptr;
  return g.take();
}

// The whole line is consumed even when the format matches only its start, so the next call begins
// on a fresh line. vsscanf also returns EOF for an empty line when `fmt` asks for a field, so that
// value does not prove the end of the stream.
int flscanf(FILE *f, char const *fmt, ...)
{
  char *line = getln(f);
  if (!line) return -1;
  va_list ap;
  va_start(ap, fmt);
  int ret = vsscanf(line, fmt, ap);
  va_end(ap);
  free(line);
  return ret;
}

// ---- temporary files

tmpfn::tmpfn() : name("/tmp/temp.XXXXXX")
{
  // mkstemp replaces the X's in the string itself, so `name` then holds the real path.
  fd = mkstemp(name.data());
  if (fd < 0) name = "/tmp/temp.XXXXXX";
}

tmpfn::~tmpfn()
{
  // Only a file this object created is removed.
  if (fd >= 0) {
    close(fd);
    unlink(name.c_str());
  }
}

// ---- memory streams

namespace {

// The state behind one memory stream. `data` is null until something is stored, and a seek may put
// `pos` past `size`. The 32-bit fields keep a stream below 2 GiB, and both writing and seeking
// check for that.
struct MemStream {
  char *data = nullptr;
  int32_t pos = 0;
  int32_t size = 0;
  int32_t capacity = 0;
};

ssize_t memRead(void *cookie, char *buf, size_t n)
{
  auto *m = static_cast<MemStream *>(cookie);
  if (m->pos >= m->size) return 0;
  size_t avail = size_t(m->size - m->pos);
  size_t count = n < avail ? n : avail;
  memcpy(buf, m->data + m->pos, count);
  m->pos += int32_t(count);
  return ssize_t(count);
}

ssize_t memWrite(void *cookie, char const *buf, size_t n)
{
  auto *m = static_cast<MemStream *>(cookie);
  // A write function given to fopencookie reports failure by returning 0, not -1. This test also
  // keeps `end` within INT32_MAX, so capping `want` below still leaves enough room.
  if (n > size_t(INT32_MAX - m->pos)) {
    errno = EFBIG;
    return 0;
  }
  int64_t end = int64_t(m->pos) + int64_t(n);
  if (end > m->capacity) {
    // Doubling keeps the number of copies low, and the extra 1024 helps small streams: a first
    // write of 10 bytes reserves 1034, and a later one ending at 1100 reserves 2124.
    int64_t want = std::max<int64_t>(2 * int64_t(m->capacity), end + 1024);
    if (want > INT32_MAX) want = INT32_MAX;
    char *bigger = static_cast<char *>(realloc(m->data, size_t(want)));
    if (!bigger) {
      errno = ENOMEM;
      return 0;
    }
    m->data = bigger;
    m->capacity = int32_t(want);
  }
  // A write after a seek past the end leaves a gap, which must read as zeros, as in a file, and
  // not as whatever realloc left there.
  if (m->pos > m->size) memset(m->data + m->size, 0, size_t(m->pos - m->size));
  if (n) memcpy(m->data + m->pos, buf, n);
  m->pos = int32_t(end);
  if (m->pos > m->size) m->size = m->pos;
  return ssize_t(n);
}

int memSeek(void *cookie, off64_t *offset, int whence)
{
  auto *m = static_cast<MemStream *>(cookie);
  int64_t target;
  switch (whence) {
    case SEEK_SET: target = *offset; break;
    case SEEK_CUR: target = int64_t(m->pos) + *offset; break;
    case SEEK_END: target = int64_t(m->size) + *offset; break;
    default: *offset = m->pos; return 0;
  }
  // A refused seek returns before `pos` is touched, so the stream stays where it was.
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  if (target > INT32_MAX) {
    errno = EOVERFLOW;
    return -1;
  }
  m->pos = int32_t(target);
  *offset = m->pos;
  return 0;
}

int memClose(void *cookie)
{
  auto *m = static_cast<MemStream *>(cookie);
  free(m->data);
  delete m;
  return 0;
}

// Takes over `m`: closing the stream frees it through memClose, and so does a failed open. "w+"
// allows reading and writing and does not empty preset data, since truncation would be up to the
// callbacks; with `pos` at 0 the first read starts at the first byte.
FILE *openMem(MemStream *m)
{
  cookie_io_functions_t fns{memRead, memWrite, memSeek, memClose};
  FILE *f = fopencookie(m, "w+", fns);
  if (!f) memClose(m);
  return f;
}

} // namespace

FILE *mfopen()
{
  return openMem(new MemStream);
}

FILE *mfopen_str(char const *s)
{
  return mfopen_data(s, int(strlen(s)));
}

FILE *mfopen_data(void const *p, int n)
{
  if (n < 0) {
    errno = EINVAL;
    return nullptr;
  }
  auto *m = new MemStream;
  if (n > 0) {
    // The bytes are copied, so the caller's buffer may go away while the stream is in use.
    m->data = static_cast<char *>(malloc(size_t(n)));
    if (!m->data) {
      delete m;
      errno = ENOMEM;
      return nullptr;
    }
    memcpy(m->data, p, size_t(n));
    m->size = m->capacity = n;
  }
  return openMem(m);
}

// ---- paths

std::string myRealpath(std::string const &path)
{
  char *r = realpath(path.c_str(), nullptr);
  // A path that cannot be resolved, for example because it does not exist, comes back unchanged.
  if (!r) return path;
  std::string ret(r);
  free(r);
  return ret;
}

// Works on the text alone: "a/b" gives "a" and "/x" gives "". A path without a slash is returned
// whole, where the library's dirname would give ".".
std::string myDirname(std::string const &path)
{
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return path.substr(0, slash);
}

std::string firstPathComponent(std::string const &path)
{
  size_t slash = path.find('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash);
}

// Counterpart of firstPathComponent: "a/b/c" splits into "a" and "b/c". A path without a slash has
// an empty first part and is wholly the rest.
std::string notFirstPathComponent(std::string const &path)
{
  size_t slash = path.find('/');
  if (slash == std::string::npos) return path;
  return path.substr(slash + 1);
}

// Trailing slashes are ignored: "a/b//" gives "b". An empty path gives "." and one of slashes
// alone gives "/".
std::string lastPathComponent(std::string const &path)
{
  if (path.empty()) return ".";
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  size_t slash = path.rfind('/', end);
  size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(begin, end + 1 - begin);
}

std::string jqm_realpath(std::string const &path)
{
  char *r = realpath(path.c_str(), nullptr);
  if (!r) return std::string();
  std::string resolved(r);
  free(r);
  if (resolved.empty()) diee("realpath: %s (2)", path.c_str());

  std::vector<char> target(PATH_MAX + 1);
  // Searches from the deepest directory up for a symbolic link named "...", whose target replaces
  // that directory in the result. For "/w/a/f.c" with "/w/..." pointing to "/src", the answer is
  // "/src/a/f.c". A name that is missing or not a link makes readlink fail, and the search moves
  // one level up.
  for (size_t j = resolved.size(); j-- > 0;) {
    if (resolved[j] != '/') continue;
    std::string link = resolved.substr(0, j + 1) + "...";
    ssize_t n = readlink(link.c_str(), target.data(), target.size());
    if (n > 0 && size_t(n) < target.size()) return std::string(target.data(), size_t(n)) + resolved.substr(j);
  }
  return resolved;
}

namespace {

// `path` resolved, made absolute against the working directory and without "."/".." or repeated "/".
std::string canonicalForCompare(std::string const &path)
{
  std::string p = myRealpath(path);
  if (p.empty() || p[0] != '/') {
    std::vector<char> cwd(PATH_MAX + 1);
    if (getcwd(cwd.data(), cwd.size())) p = std::string(cwd.data()) + "/" + p;
  }
  // Matters mainly for paths realpath could not resolve, as resolved ones are already in this
  // form. "/a/./b//../c" becomes "/a/c", and ".." at the root is dropped.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    }
    else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string ret;
  for (auto &part : parts) ret += "/" + part;
  return ret.empty() ? std::string("/") : ret;
}

} // namespace

// Treats `from` as a directory and gives the way from there to `to`, or "" when both are the same.
// From "/a/b/c" to "/a/d/e" the shared part ends at the slash after "a", leaving "b/c" to climb
// and "/d/e" to descend: "../../d/e".
std::string relativePath(std::string from, std::string to)
{
  if (from == to) return std::string();
  from = canonicalForCompare(from);
  to = canonicalForCompare(to);
  if (from == to) return std::string();

  size_t fi = from.find_first_not_of('/');
  size_t ti = to.find_first_not_of('/');
  std::string f = fi == std::string::npos ? std::string() : from.substr(fi);
  std::string t = ti == std::string::npos ? std::string() : to.substr(ti);
  if (f.empty()) return t;

  size_t n = std::min(f.size(), t.size());
  size_t i = 0;
  // Only a slash ends the shared part, so "a/bc" and "a/bd" have "a" in common and not "a/b".
  ptrdiff_t lastSlash = -1;
  for (; i < n && f[i] == t[i]; i++) {
    if (f[i] == '/') lastSlash = ptrdiff_t(i);
  }
  if (i == f.size() && t.size() > f.size() && t[f.size()] == '/') return t.substr(f.size() + 1);
  // `to` is an ancestor of `from`: only climb.
  if (i == t.size() && f.size() > t.size() && f[t.size()] == '/') lastSlash = ptrdiff_t(t.size());

  // For an ancestor, as from "/a/b/c" to "/a/b", `lastSlash` now equals the length of "a/b", so
  // "c" is climbed and nothing follows: "..". Without that step the result would be "../../b".
  std::string climb = f.substr(size_t(lastSlash + 1));
  std::string rest = lastSlash >= 0 ? t.substr(size_t(lastSlash)) : (t.empty() ? std::string() : "/" + t);

  std::string dots;
  size_t k = 0;
  while (k < climb.size()) {
    size_t j = climb.find('/', k);
    if (j == std::string::npos) j = climb.size();
    if (j > k) dots += dots.empty() ? ".." : "/..";
    k = j + 1;
  }
  if (dots.empty()) return rest.empty() ? rest : rest.substr(1);
  return dots + rest;
}

// ---- processes and host

void stl_exec(std::vector<std::string> const &args)
{
  // Does not return: either execvp replaces the program or the process exits with code 2.
  if (args.empty()) {
    eprintf("execvp %s: %s\n", "", strerror(EINVAL));
    exit(2);
  }
  std::vector<char *> argv;
  // The array borrows the strings' own memory, so `args` must stay unchanged up to the execvp
  // call.
  for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  eprintf("execvp %s: %s\n", argv[0], strerror(errno));
  exit(2);
}

exec_change_watcher::exec_change_watcher()
{
  memset(path, 0, sizeof path);
  memset(&st, 0, sizeof st);
}

// Forgets the recorded time, so w_check reports no change until the next watch. The path is kept,
// and get_signature can still use it.
void exec_change_watcher::setup()
{
  memset(&st, 0, sizeof st);
}

bool exec_change_watcher::watch(std::string const &p)
{
  memset(&st, 0, sizeof st);
  // A path that is too long or has a NUL inside would be cut short in the buffer and name another
  // file, so it is refused.
  if (p.size() >= sizeof path || p.find('\0') != std::string::npos) {
    path[0] = 0;
    return false;
  }
  memcpy(path, p.c_str(), p.size() + 1);
  if (stat(path, &st) < 0) {
    memset(&st, 0, sizeof st);
    return false;
  }
  return true;
}

bool exec_change_watcher::w_check()
{
  if (st.st_mtime == 0) return false;
  struct stat now;
  // A file that is missing for the moment, as while it is being replaced, does not count as
  // changed.
  if (stat(path, &now) < 0) return false;
  return now.st_mtime != st.st_mtime;
}

std::string exec_change_watcher::get_signature()
{
  if (!path[0]) return "none";
  // cksum runs without a shell, so the path is only ever an argument.
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) < 0) return std::string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipe ends close by themselves in the child at exec, but the copy made as its standard
  // output does not, so cksum holds that one alone.
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  char const *argv[] = {"cksum", "--", path, nullptr};
  pid_t pid = -1;
  int err = posix_spawnp(&pid, "cksum", &actions, nullptr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading, or the read would never see the end if
  // cksum printed nothing.
  close(pipefd[1]);
  if (err != 0) {
    close(pipefd[0]);
    return std::string();
  }
  std::string ret;
  if (FILE *f = fdopen(pipefd[0], "r")) {
    if (char *line = getln(f)) {
      ret = line;
      free(line);
    }
    fclose(f);
  }
  else {
    close(pipefd[0]);
  }
  int status = 0;
  // Collects the child so that it does not stay a zombie, trying again when a signal interrupts
  // the wait. The read end is already closed, so the child cannot be stuck writing to it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ret;
}

bool re_match_hostname(char const *pattern)
{
  char host[257];
  if (gethostname(host, 256) < 0) host[0] = 0;
  // gethostname need not end a cut name with a NUL, so the last byte is set here.
  host[256] = 0;
  regex_t re;
  if (regcomp(&re, pattern, REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) die("regcomp");
  bool match = regexec(&re, host, 0, nullptr, 0) == 0;
  regfree(&re);
  return match;
}

// ---- small helpers

double frac(double x)
{
  // floor rounds towards minus infinity, so negative values wrap into the same range: -0.25 gives
  // 0.75.
  double ret = x - std::floor(x);
  // A tiny negative x would round up to 1.
  return ret >= 1.0 ? std::nextafter(1.0, 0.0) : ret;
}

bool same_type(std::type_info const &a, std::type_info const &b)
{
  // The library's own comparison handles names that may be duplicated across loaded objects.
  return &a == &b || a.name() == b.name() || a == b;
}

namespace {

// Megabytes past which PK_TRACE_MEMORY_MB would overflow a byte count.
constexpr uint64_t maxBudgetMb = (uint64_t(1) << 40) - 1;

// PK_TRACE_MEMORY_MB as bytes: 0 when it is unset or not a whole number from 1 to maxBudgetMb, with
// why in *err (when given) for the latter.
uint64_t memoryBudgetSetting(std::string *err)
{
  char const *mb = getenv("PK_TRACE_MEMORY_MB");
  // An unset variable is no error, so `*err` stays untouched and memoryBudgetSettingError returns
  // "".
  if (!mb) return 0;
  std::string text = mb;
  uint64_t v = 0;
  bool digits = !text.empty();
  for (char c : text) {
    if (c < '0' || c > '9') digits = false;
    // Held just past the largest allowed, however many digits follow.
    else v = std::min(v * 10 + uint64_t(c - '0'), maxBudgetMb + 1);
  }
  // Shifting by 20 turns megabytes into bytes: 4096 becomes 4,294,967,296.
  if (digits && v >= 1 && v <= maxBudgetMb) return v << 20;
  if (err) {
    *err = "PK_TRACE_MEMORY_MB=" + shellEscape(text) +
           (digits && v > maxBudgetMb ? ": more than " + std::to_string(maxBudgetMb) + " megabytes"
                                      : ": not a positive whole number of megabytes (such as 4096)");
  }
  return 0;
}

} // namespace

uint64_t defaultMemoryBudget()
{
  long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  // Falls back to 4 GiB when the system does not tell its memory size; otherwise the budget is
  // half the physical memory.
  if (pages <= 0 || pageSize <= 0) return uint64_t(4) << 30;
  return uint64_t(pages) * uint64_t(pageSize) / 2;
}

uint64_t memoryBudget()
{
  uint64_t set = memoryBudgetSetting(nullptr);
  // Zero stands for no usable setting, so a malformed value silently gets the default here;
  // memoryBudgetSettingError gives the reason.
  return set ? set : defaultMemoryBudget();
}

std::string memoryBudgetSettingError()
{
  std::string err;
  memoryBudgetSetting(&err);
  return err;
}
