#include "base/zip_file.h"

#include <cstdlib>
#include <cstring>

#include <zip.h>

void ZipDiscard::operator()(zip *za) const
{
  if (za) zip_discard(za);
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
