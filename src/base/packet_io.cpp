// Packet files: descriptors, streams, whole files, boxed records (plain and gzip) and dumps.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "base/files.h"
#include <string>

#include "base/log.h"
#include "base/packet.h"
#include "base/text.h"

namespace {

// Bytes of a record body that are allocated before any of them arrived, when the source size is
// unknown; larger bodies grow with the data actually read.
constexpr uint64_t kTrustedBody = uint64_t(1) << 20;
// Room left after a boxed record body.
constexpr uint64_t kBodySlack = 32;
// Width of the boxed record length.
constexpr int kBoxLen = 8;

std::string errnoText()
{
  return strerror(errno);
}

std::string gzText(gzFile g)
{
  int errnum = 0;
  char const *s = gzerror(g, &errnum);
  return s ? s : "";
}

// gzread until n bytes or end of stream; the bytes read, or -1 on an error.
long gzReadAll(gzFile g, unsigned char *p, long n)
{
  long done = 0;
  while (done < n) {
    int r = gzread(g, p + done, unsigned(std::min<long>(n - done, 1L << 30)));
    if (r < 0) return -1;
    if (r == 0) break;
    done += r;
  }
  return done;
}

void putLen(unsigned char *hdr, uint64_t len)
{
  for (int i = 0; i < kBoxLen; i++) hdr[i] = (unsigned char)(len >> (8 * i));
}

uint64_t getLen(unsigned char const *hdr)
{
  uint64_t len = 0;
  for (int i = 0; i < kBoxLen; i++) len |= uint64_t(hdr[i]) << (8 * i);
  return len;
}

// Reads a boxed record body of len bytes with `rd`. When the source is known to hold them the
// block is sized once; otherwise it starts at kTrustedBody and doubles as data arrives, so that
// a corrupt length can't make it allocate much more than the source really holds.
template <typename Rd>
packet readBody(uint64_t len, bool sizeKnown, std::string const &who, Rd rd)
{
  if (len > uint64_t(packet::max_capacity) - kBodySlack)
    throw std::runtime_error(who + ": record too large (" + std::to_string(len) + ")");
  uint64_t cap = sizeKnown ? len : std::min(len, kTrustedBody);
  packet p(long(cap + kBodySlack));
  uint64_t got = 0;
  for (;;) {
    uint64_t ask = std::min(len, uint64_t(p.alloc())) - got;
    long r = rd(p.ptr() + got, long(ask));
    if (r < 0) throw std::runtime_error(who + ": read");
    got += uint64_t(r);
    if (got == len) break;
    if (uint64_t(r) < ask) throw std::runtime_error(who + ": short read 2");
    packet bigger(long(std::min(len, 2 * uint64_t(p.alloc())) + kBodySlack));
    memcpy(bigger.ptr(), p.ptr(), size_t(got));
    p = bigger;
  }
  p.wr_pos = int64_t(len);
  p.rd_pos = 0;
  return p;
}

}  // namespace

long packet::to_file(int fd) const
{
  return long(::write(fd, ptr(), size_t(wr_pos)));
}

long packet::to_file(FILE *f) const
{
  return long(fwrite(ptr(), 1, size_t(wr_pos), f));
}

long packet::rd_to_file(int fd) const
{
  return long(::write(fd, rd_ptr(), size_t(unread())));
}

long packet::rd_to_file(FILE *f) const
{
  return long(fwrite(rd_ptr(), 1, size_t(unread()), f));
}

int packet::write_to_file(char const *path) const
{
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777);
  if (fd < 0) throw std::runtime_error(std::string(path) + ": open failed: " + errnoText());
  if (writeFull(fd, ptr(), uint64_t(wr_pos)) != wr_pos) {
    ::close(fd);
    throw std::runtime_error(std::string(path) + ": partial write");
  }
  if (::close(fd) < 0) throw std::runtime_error(std::string(path) + ": close: " + errnoText());
  return 0;
}

long packet::to_file_boxed(int fd) const
{
  unsigned char hdr[kBoxLen];
  putLen(hdr, uint64_t(wr_pos));
  long h = writeFull(fd, hdr, kBoxLen);
  if (h < 0) throw std::runtime_error("to_file_boxed: write: " + errnoText());
  if (h < kBoxLen) throw std::runtime_error("to_file_boxed: short write");
  long n = writeFull(fd, ptr(), uint64_t(wr_pos));
  if (n < 0) throw std::runtime_error("to_file_boxed: write: " + errnoText());
  if (n < wr_pos) throw std::runtime_error("to_file_boxed: short write");
  return n;
}

long packet::to_gzfile_boxed(gzFile_s *g) const
{
  unsigned char hdr[kBoxLen];
  putLen(hdr, uint64_t(wr_pos));
  int h = gzwrite(g, hdr, kBoxLen);
  if (h <= 0) throw std::runtime_error("to_gzfile_boxed: write: " + gzText(g));
  if (h < kBoxLen) throw std::runtime_error("to_gzfile_boxed: short write");
  if (wr_pos == 0) return 0;
  int n = gzwrite(g, ptr(), unsigned(wr_pos));
  if (n <= 0) throw std::runtime_error("to_gzfile_boxed: write: " + gzText(g));
  if (n < wr_pos) throw std::runtime_error("to_gzfile_boxed: short write");
  return n;
}

packet packet::from_file_boxed(int fd)
{
  unsigned char hdr[kBoxLen];
  long nr = readFull(fd, hdr, kBoxLen);
  if (nr < 0) throw std::runtime_error("from_file_boxed nr=" + std::to_string(nr) + " errno=" + errnoText());
  if (nr == 0) return packet();
  if (nr < kBoxLen) throw std::runtime_error("from_file_boxed: short read 1");
  uint64_t len = getLen(hdr);

  // In a regular file the bytes left are known: a length beyond them fails before allocating.
  bool sizeKnown = false;
  struct stat st;
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    uint64_t left = st.st_size > at ? uint64_t(st.st_size - at) : 0;
    if (len > left) throw std::runtime_error("from_file_boxed: short read 2");
    sizeKnown = true;
  }
  return readBody(len, sizeKnown, "from_file_boxed", [fd](unsigned char *p, long n) { return readFull(fd, p, uint64_t(n)); });
}

packet packet::from_gzfile_boxed(gzFile_s *g)
{
  unsigned char hdr[kBoxLen];
  long nr = gzReadAll(g, hdr, kBoxLen);
  if (nr < 0) throw std::runtime_error("from_gzfile_boxed: nr=" + std::to_string(nr) + " errno=" + gzText(g));
  if (nr == 0) return packet();
  if (nr < kBoxLen) throw std::runtime_error("from_gzfile_boxed: short read 1");
  uint64_t len = getLen(hdr);
  return readBody(len, false, "from_gzfile_boxed", [g](unsigned char *p, long n) { return gzReadAll(g, p, n); });
}

packet packet::read_from_fd(int fd)
{
  struct stat st;
  if (::fstat(fd, &st) < 0) return packet();
  try {
    packet p(long(st.st_size) + 8192);
    p.add_file_contents(fd);
    ::close(fd);
    return p;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

packet packet::read_from_file(char const *path)
{
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    eprintf("Can't open %s: %s\n", path, strerror(errno));
    return packet();
  }
  return read_from_fd(fd);
}

long packet::add_read(int fd, long n)
{
  check_len(n);
  unsigned char *w = wr_room(n);
  ssize_t r = ::read(fd, w, size_t(n));
  if (r > 0) wr_pos += r;
  return long(r);
}

long packet::add_read(FILE *f, long n)
{
  check_len(n);
  unsigned char *w = wr_room(n);
  size_t r = fread(w, 1, size_t(n), f);
  wr_pos += int64_t(r);
  return long(r);
}

long packet::add_pread(int fd, long n, long long offset)
{
  check_len(n);
  unsigned char *w = wr_room(n);
  ssize_t r = ::pread(fd, w, size_t(n), off_t(offset));
  if (r > 0) wr_pos += r;
  return long(r);
}

int packet::add_file_contents(int fd)
{
  constexpr int64_t chunk = 65536;
  for (;;) {
    // Room already in a private block is used first, so a block sized for the file is not regrown.
    int64_t room = contents->capacity - wr_pos;
    if (room <= 0 || contents->refcnt.load(std::memory_order_acquire) >= 2) {
      wr_room(chunk);
      room = chunk;
    }
    ssize_t r = ::read(fd, wr_ptr(), size_t(std::min(room, chunk)));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("packet::from_file");
    }
    if (r == 0) return 0;
    wr_pos += r;
  }
}

int packet::add_file_contents(FILE *f)
{
  constexpr int64_t chunk = 8192;
  for (;;) {
    unsigned char *w = wr_room(chunk);
    size_t r = fread(w, 1, size_t(chunk), f);
    if (r == 0) return 0;
    wr_pos += int64_t(r);
  }
}

void packet::dump(FILE *f) const
{
  unsigned char const *b = ptr();
  for (int64_t o = 0; o < wr_pos; o += 16) {
    int64_t n = std::min<int64_t>(16, wr_pos - o);
    fprintf(f, "%04lx: ", long(o));
    for (int64_t i = 0; i < n; i++) fprintf(f, " %02x", b[o + i]);
    fputs("   ", f);
    for (int64_t i = 0; i < n; i++) fputs(charname_hex(b[o + i]), f);
    fputc('\n', f);
  }
}

std::string packet::dump_hex() const
{
  static char const digits[] = "0123456789abcdef";
  std::string s = "[";
  unsigned char const *b = ptr();
  for (int64_t i = 0; i < wr_pos; i++) {
    if (i) s += ' ';
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  s += "] size=" + std::to_string(wr_pos);
  return s;
}

std::ostream &operator<<(std::ostream &s, packet const &p)
{
  return s << "packet(" << p.size() << " bytes)";
}
