#pragma once
// A small least-recently-used set of texture slots keyed by the reference of the frame they
// hold (a BlobRef's 32 bytes), decoding JPEG and PNG images into them.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "render/g8_buffers.h"

// The bytes of a 32-byte reference (a BlobRef), compared whole.
struct TexKey {
  std::array<uint8_t, 32> bytes{};
  template <typename T>
  static TexKey of(T const &ref)
  {
    static_assert(sizeof(T) == 32 && std::is_trivially_copyable_v<T>);
    TexKey k;
    memcpy(k.bytes.data(), &ref, 32);
    return k;
  }
  bool operator==(TexKey const &o) const { return bytes == o.bytes; }
};

struct TexCache {
  G8Window &window;
  std::vector<GlTexture> textures;
  std::vector<uint64_t> lastUse;
  std::vector<TexKey> keys;
  std::vector<std::array<float, 2>> sizes;
  uint64_t useCounter = 0;

  explicit TexCache(G8Window &window);
  ~TexCache();
  TexCache(TexCache const &) = delete;
  TexCache &operator=(TexCache const &) = delete;

  // Sizes the slots to n when there are none yet.
  void alloc(size_t n);
  // True and the slot when ref is cached; else false and the least recently used slot.
  bool getIndexFor(TexKey const &ref, int &index);
  // The slot now holds ref; marks it used.
  void setIndexFor(TexKey const &ref, int index);
  // The slot's texture; marks it used.
  GlTexture getTexture(int index);
  // Replaces the slot's texture by w x h BGRA pixels.
  void setPixelsBGRA(int index, uint32_t w, uint32_t h, uint8_t const *pixels);
  // The same from RGB pixels.
  void setPixelsRGB(int index, uint32_t w, uint32_t h, uint8_t const *pixels);
  // setPixelsBGRA from bytes holding w x h x 4; false when they hold fewer.
  bool setBGRA(int index, int w, int h, std::string const &blob);
  // Decodes a JPEG into the slot; false (logged) on failure, the slot unchanged.
  bool setJpeg(int index, uint8_t const *data, size_t size);
  // Reads a JPEG file whole and decodes it.
  bool setJpegFile(int index, std::string const &path);
  // Decodes a PNG file into the slot.
  bool setPngFile(int index, std::string const &path);
  // The texture of the install directory's "/images/" + name, cached under ref.
  GlTexture getTexidFromImagePng(TexKey const &ref, std::string const &name);

private:
  // Stamps start at 1: a slot used once is never taken for one that was never used.
  void markUsed(int index) { lastUse.at(size_t(index)) = ++useCounter; }
};
