#include "base/zip_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <zip.h>

#include "base/files.h"

void ZipDiscard::operator()(zip *za) const
{
  if (za) zip_discard(za);
}

namespace {

// Where an archive made by zipCreateAt is written.
struct PathSink {
  std::string path;
  int fd = -1;
  uint64_t size = 0, pos = 0;
  zip_error_t error;

  explicit PathSink(std::string p) : path(std::move(p)) { zip_error_init(&error); }
  ~PathSink()
  {
    if (fd >= 0) close(fd);
    zip_error_fini(&error);
  }
  zip_int64_t fail(int zipCode, int sysErr)
  {
    zip_error_set(&error, zipCode, sysErr);
    return -1;
  }
};

// The source callback of a PathSink: an archive with nothing in it yet, written at one path.
zip_int64_t pathSinkCall(void *user, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
  auto *s = static_cast<PathSink *>(user);
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                            ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                            ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT:
      // No archive there yet: the open makes a new one.
      return s->fail(ZIP_ER_READ, ENOENT);
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_TELL: return 0;
    case ZIP_SOURCE_SEEK: return s->fail(ZIP_ER_SEEK, EINVAL);
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_BEGIN_WRITE:
      s->fd = open(s->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (s->fd < 0) return s->fail(ZIP_ER_TMPOPEN, errno);
      s->size = s->pos = 0;
      return 0;
    case ZIP_SOURCE_WRITE: {
      int64_t n = pwriteFull(s->fd, data, len, s->pos);
      if (n < 0 || uint64_t(n) < len) return s->fail(ZIP_ER_WRITE, n < 0 ? errno : ENOSPC);
      s->pos += len;
      s->size = std::max(s->size, s->pos);
      return zip_int64_t(len);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      zip_int64_t at = zip_source_seek_compute_offset(s->pos, s->size, data, len, &s->error);
      if (at < 0) return -1;
      s->pos = uint64_t(at);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: return zip_int64_t(s->pos);
    case ZIP_SOURCE_COMMIT_WRITE: {
      int fd = s->fd;
      s->fd = -1;
      if (ftruncate(fd, off_t(s->size)) < 0 || fsync(fd) < 0) {
        int e = errno;
        close(fd);
        return s->fail(ZIP_ER_WRITE, e);
      }
      if (close(fd) < 0) return s->fail(ZIP_ER_CLOSE, errno);
      return 0;
    }
    case ZIP_SOURCE_ROLLBACK_WRITE:
      if (s->fd >= 0) close(s->fd);
      s->fd = -1;
      unlink(s->path.c_str());
      return 0;
    case ZIP_SOURCE_REMOVE:
      if (unlink(s->path.c_str()) < 0 && errno != ENOENT) return s->fail(ZIP_ER_REMOVE, errno);
      return 0;
    case ZIP_SOURCE_FREE: delete s; return 0;
    default: return s->fail(ZIP_ER_OPNOTSUPP, 0);
  }
}

} // namespace

ZipHandle zipCreateAt(std::string const &path, std::string &err)
{
  zip_error_t ze;
  zip_error_init(&ze);
  auto *sink = new PathSink(path);
  zip_source_t *src = zip_source_function_create(pathSinkCall, sink, &ze);
  if (!src) {
    delete sink;
    err = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return nullptr;
  }
  zip *za = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &ze);
  if (!za) {
    err = zip_error_strerror(&ze);
    zip_source_free(src);
  }
  zip_error_fini(&ze);
  return ZipHandle(za);
}

std::string zipErrorText(int code)
{
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = zip_error_strerror(&e);
  zip_error_fini(&e);
  return s;
}

ZipRead readZipMember(zip *za, uint64_t index, uint64_t maxBytes, std::string &bytes)
{
  bytes.clear();
  zip_file_t *f = zip_fopen_index(za, index, 0);
  if (!f) return {ZipReadFault::open, zip_strerror(za)};
  ZipRead ret;
  char buf[65536];
  while (true) {
    zip_int64_t n = zip_fread(f, buf, sizeof(buf));
    if (n < 0) {
      ret = {ZipReadFault::read, zip_file_strerror(f)};
      break;
    }
    if (n == 0) break;
    if (bytes.size() + uint64_t(n) > maxBytes) {
      ret = {ZipReadFault::tooLarge, ""};
      break;
    }
    bytes.append(buf, size_t(n));
  }
  zip_fclose(f);
  return ret;
}

namespace {

// A zip entry's name length is 16 bits: a longer one would be cut, losing its end and extension.
bool zipNameFits(char const *name, std::string &err)
{
  if (!name || std::strlen(name) <= maxZipNameBytes) return true;
  err = "Zip entry name too long (" + std::to_string(std::strlen(name)) + " bytes, at most " +
        std::to_string(maxZipNameBytes) + "): " + std::string(name, 40) + "...";
  return false;
}

// Adds src as member name; on refusal frees src and sets err.
bool zipAddSource(zip *za, char const *name, std::string const &shownName, zip_source_t *src, std::string &err)
{
  if (zip_file_add(za, name, src, ZIP_FL_ENC_UTF_8) >= 0) return true;
  err = "Failed to add " + shownName + " to zip: " + zip_strerror(za);
  zip_source_free(src);
  return false;
}

} // namespace

bool zipAddBuffer(zip *za, char const *name, std::string const &shownName, void *mem, size_t size, std::string &err)
{
  err.clear();
  if (!zipNameFits(name, err)) {
    std::free(mem);
    return false;
  }
  // libzip never frees the block of an empty buffer.
  zip_source_t *src = zip_source_buffer(za, size ? mem : nullptr, size, 1);
  if (!src || !size) std::free(mem);
  if (!src) return false;
  // On refusal the source still owns the buffer and frees it.
  return zipAddSource(za, name, shownName, src, err);
}

ZipDeflated zipDeflate(void *mem, size_t size)
{
  ZipDeflated out;
  zip_error_t ze;
  zip_error_init(&ze);
  // The archive is written into a buffer source kept past zip_close, then opened again to read.
  zip_source_t *store = zip_source_buffer_create(nullptr, 0, 0, &ze);
  zip_source_t *data = store ? zip_source_buffer_create(size ? mem : nullptr, size, 1, &ze) : nullptr;
  if (!data || !size) std::free(mem);
  if (!data) {
    out.err = zip_error_strerror(&ze);
    if (store) zip_source_free(store);
    zip_error_fini(&ze);
    return out;
  }
  zip_source_keep(store);
  zip *w = zip_open_from_source(store, ZIP_TRUNCATE, &ze);
  if (!w) {
    out.err = zip_error_strerror(&ze);
    zip_source_free(data);
    zip_source_free(store);
    zip_source_free(store);
    zip_error_fini(&ze);
    return out;
  }
  if (zip_file_add(w, "m", data, 0) < 0 || zip_close(w) < 0) {
    out.err = zip_strerror(w);
    if (zip_get_num_entries(w, 0) == 0) zip_source_free(data);
    zip_discard(w);
    zip_source_free(store);
    zip_error_fini(&ze);
    return out;
  }
  // The written archive is read back into a block of its own size: the buffer source grows in
  // fragments of 64 KiB, more than most entries need, and the export keeps every entry until it ends.
  zip_stat_t st;
  void *bytes = nullptr;
  zip_int64_t got = -1;
  if (zip_source_open(store) == 0) {
    zip_stat_init(&st);
    if (zip_source_stat(store, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && (bytes = std::malloc(st.size ? st.size : 1)))
      got = zip_source_read(store, bytes, st.size);
    if (got < 0) out.err = zip_error_strerror(zip_source_error(store));
    zip_source_close(store);
  }
  else {
    out.err = zip_error_strerror(zip_source_error(store));
  }
  zip_source_free(store);
  zip_source_t *copy = got >= 0 && zip_uint64_t(got) == st.size ? zip_source_buffer_create(bytes, st.size, 1, &ze) : nullptr;
  zip *r = copy ? zip_open_from_source(copy, ZIP_RDONLY, &ze) : nullptr;
  if (!r) {
    if (out.err.empty()) out.err = zip_error_strerror(&ze);
    if (copy) zip_source_free(copy);
    else std::free(bytes);
  }
  out.archive.reset(r);
  zip_error_fini(&ze);
  return out;
}

bool zipAddDeflated(zip *za, char const *name, std::string const &shownName, ZipDeflated const &src, std::string &err)
{
  err.clear();
  if (!zipNameFits(name, err)) return false;
  // The whole member from its start: libzip copies the compressed bytes with their size and CRC.
  zip_source_t *s = src.archive ? zip_source_zip(za, src.archive.get(), 0, 0, 0, -1) : nullptr;
  if (!s) {
    err = "Failed to add " + shownName + " to zip: " + (src.archive ? zip_strerror(za) : src.err);
    return false;
  }
  zip_int64_t index = zip_file_add(za, name, s, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    err = "Failed to add " + shownName + " to zip: " + zip_strerror(za);
    zip_source_free(s);
    return false;
  }
  // A member that deflate could not shrink was stored; left at the default it would be deflated
  // again at zip_close, only to be stored once more.
  zip_stat_t st;
  if (zip_stat_index(src.archive.get(), 0, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE &&
      zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_STORE, 0) < 0) {
    err = "Failed to add " + shownName + " to zip: " + zip_strerror(za);
    return false;
  }
  return true;
}
