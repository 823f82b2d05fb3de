/*
 * Keeps GL textures in a fixed number of slots, each tagged with a TexKey, and gives a new key the
 * slot with the smallest lastUse. A caller asks getIndexFor; on a miss it claims the returned slot
 * with setIndexFor and fills it through a setter, and the setters all end in setPixelsBGRA, which
 * needs a current GL context. getTexidFromImagePng runs that whole sequence for an installed
 * image. The arrays textures, lastUse, keys and sizes are parallel, indexed by slot.
 */
#include "render/tex_cache.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <epoxy/gl.h>

#include "base/config.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "render/image_decode.h"

TexCache::TexCache(G8Window &window_) : window(window_) {}

TexCache::~TexCache()
{
  for (auto &t : textures) cacheReleaseValue(t);
}

void TexCache::alloc(size_t n)
{
  // The first call fixes the slot count. Lookups allocate 16 slots on their own, so a caller
  // wanting another number must call this before them.
  if (!textures.empty()) return;
  textures.resize(n);
  lastUse.assign(n, 0);
  keys.assign(n, TexKey{});
  sizes.assign(n, {0, 0});
}

bool TexCache::getIndexFor(TexKey const &ref, int &index)
{
  if (textures.empty()) alloc(16);
  for (size_t i = 0; i < keys.size(); i++) {
    if (keys[i] == ref) {
      markUsed(int(i));
      index = int(i);
      return true;
    }
  }
  // Ties go to the lowest index: lastUse of 5, 0, 0 picks slot 1. Nothing is marked on a miss, so
  // until setIndexFor is called the slot keeps its old key and another miss can return it again.
  size_t best = 0;
  for (size_t i = 1; i < lastUse.size(); i++)
    if (lastUse[i] < lastUse[best]) best = i;
  index = int(best);
  return false;
}

void TexCache::setIndexFor(TexKey const &ref, int index)
{
  // From here on the slot's former key misses, while the texture stays as it was until a setter
  // replaces it.
  keys.at(size_t(index)) = ref;
  markUsed(index);
}

GlTexture TexCache::getTexture(int index)
{
  markUsed(index);
  return textures.at(size_t(index));
}

void TexCache::setPixelsBGRA(int index, uint32_t w, uint32_t h, uint8_t const *pixels)
{
  auto &t = textures.at(size_t(index));
  // Storage made by glTextureStorage2D cannot be resized, so each upload releases the slot's
  // texture and creates a new one.
  cacheReleaseValue(t);
  glCreateTextures(GL_TEXTURE_2D, 1, &t.id);
  glObjectLabel(GL_TEXTURE, t.id, -1, "TexCache");
  glTextureStorage2D(t.id, 1, GL_RGBA8, GLsizei(w), GLsizei(h));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(w));
  glTextureSubImage2D(t.id, 0, 0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  // Row length is context-wide state; left at w it would skew later uploads of another width.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  sizes.at(size_t(index)) = {float(w), float(h)};
}

void TexCache::setPixelsRGB(int index, uint32_t w, uint32_t h, uint8_t const *pixels)
{
  std::string bgra = rgbToBgra(pixels, w, h);
  setPixelsBGRA(index, w, h, reinterpret_cast<uint8_t const *>(bgra.data()));
}

bool TexCache::setBGRA(int index, int w, int h, std::string const &blob)
{
  // The sign tests come first, since a negative size cast to size_t would turn huge. A 2x2 image
  // needs 16 bytes; extra bytes are ignored.
  if (w <= 0 || h <= 0 || blob.size() < size_t(w) * size_t(h) * 4) {
    SyncLogger() << "TexCache::setBGRA: " << blob.size() << " bytes for " << w << "x" << h;
    return false;
  }
  setPixelsBGRA(index, uint32_t(w), uint32_t(h), reinterpret_cast<uint8_t const *>(blob.data()));
  return true;
}

bool TexCache::setJpeg(int index, uint8_t const *data, size_t size)
{
  // The checks below read two bytes, so shorter input has to leave here.
  if (size <= 1) {
    SyncLogger() << "TexCache::setJpeg: short blob size=" << size;
    return false;
  }
  // A blob starting with two zero bytes is turned down without a log line, unlike other data that
  // lacks the JPEG start marker ff d8.
  if (data[0] == 0 && data[1] == 0) return false;
  if (data[0] != 0xff || data[1] != 0xd8) {
    SyncLogger() << "TexCache::setJpeg: not a jpeg " << stringprintf("%02x %02x", data[0], data[1]);
    return false;
  }
  BgraImage img;
  std::string err;
  if (!decodeJpegBGRA(data, size, img, err)) {
    SyncLogger() << err;
    return false;
  }
  setPixelsBGRA(index, img.width, img.height, reinterpret_cast<uint8_t const *>(img.pixels.data()));
  return true;
}

bool TexCache::setJpegFile(int index, std::string const &path)
{
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    SyncLogger() << path << ": " << strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  std::string blob(size_t(st.st_size), '\0');
  int64_t n = preadFull(fd, blob.data(), blob.size(), 0);
  // errno is saved because close may overwrite it before the message is built.
  int e = errno;
  close(fd);
  if (n < 0) {
    SyncLogger() << path << ": " << strerror(e);
    return false;
  }
  if (n == 0) {
    SyncLogger() << path << ": empty";
    return false;
  }
  // The buffer was sized by fstat, so a file that shrank since then shows up as a short count.
  if (uint64_t(n) < blob.size()) {
    SyncLogger() << path << ": partial read";
    return false;
  }
  return setJpeg(index, reinterpret_cast<uint8_t const *>(blob.data()), blob.size());
}

bool TexCache::setPngFile(int index, std::string const &path)
{
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    SyncLogger() << path << ": " << strerror(errno);
    return false;
  }
  std::string bytes = readFile(fd, path);
  close(fd);
  BgraImage img;
  std::string err;
  if (!decodePngBGRA(reinterpret_cast<uint8_t const *>(bytes.data()), bytes.size(), img, err)) {
    SyncLogger() << "PNG read " << shellEscape(path) << " failed: " << err;
    return false;
  }
  setPixelsBGRA(index, img.width, img.height, reinterpret_cast<uint8_t const *>(img.pixels.data()));
  return true;
}

GlTexture TexCache::getTexidFromImagePng(TexKey const &ref, std::string const &name)
{
  if (textures.empty()) alloc(16);
  for (size_t i = 0; i < keys.size(); i++) {
    if (keys[i] == ref) {
      markUsed(int(i));
      markUsed(int(i));
      return textures[i];
    }
  }
  int index = 0;
  // The search above found no match, so this call misses too and just supplies the slot to reuse;
  // its result needs no test.
  getIndexFor(ref, index);
  setIndexFor(ref, index);
  setPngFile(index, installDir + "/images/" + name);
  markUsed(index);
  return textures[size_t(index)];
}
