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

bool zipAddBuffer(zip *za, char const *name, std::string const &shownName, void *mem, size_t size, std::string &err)
{
  err.clear();
  // A zip entry's name length is 16 bits: a longer one would be cut, losing its end and extension.
  if (name && std::strlen(name) > maxZipNameBytes) {
    std::free(mem);
    err = "Zip entry name too long (" + std::to_string(std::strlen(name)) + " bytes, at most " +
          std::to_string(maxZipNameBytes) + "): " + std::string(name, 40) + "...";
    return false;
  }
  zip_source_t *src = zip_source_buffer(za, mem, size, 1);
  if (!src) {
    std::free(mem);
    return false;
  }
  if (zip_file_add(za, name, src, ZIP_FL_ENC_UTF_8) < 0) {
    err = "Failed to add " + shownName + " to zip: " + zip_strerror(za);
    // The source still owns the buffer and frees it.
    zip_source_free(src);
    return false;
  }
  return true;
}
