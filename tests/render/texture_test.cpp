// The texture cache: least-recently-used slots, uploads that come back byte for byte, decoding.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include "render/image_decode.h"
#include "render/tex_cache.h"
#include "render_fixture.h"

namespace {

// Exercises TexCache from its slot bookkeeping to pixels on screen, and the JPEG decoder with
// images made in memory by libjpeg. A frame is looked up by key with getIndexFor, which on a miss
// names the slot to fill, and setIndexFor then records the key there. Uploads go into numbered
// slots of a cache that was given its size with alloc, and are read back from the GL texture as
// BGRA. Keys here differ only in their first byte.
TexKey key(uint8_t n)
{
  TexKey k;
  k.bytes[0] = n;
  return k;
}

// A JPEG of w x h grey or colour pixels, made with libjpeg.
std::string makeJpeg(int w, int h, bool grey)
{
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  // The error handler has to be in place before jpeg_create_compress, which already reports
  // through it.
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char *buf = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer and may replace it as it grows; it belongs to the caller,
  // hence the free below.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // Chooses defaults from in_color_space, so that must be set before, and the quality after.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  // Every sample is 200, in grey and in colour, so any decoded pixel can be compared with one
  // number.
  std::vector<unsigned char> row(size_t(w) * (grey ? 1 : 3), 200);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  // Flushes the last bytes; buf and size are final only after this.
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char *>(buf), size);
  jpeg_destroy_compress(&c);
  free(buf);
  return out;
}

std::string textureBytes(GlTexture t, int w, int h)
{
  std::string out(size_t(w) * size_t(h) * 4, '\0');
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Reads the texture by its name, without binding it, and the size passed keeps GL from writing
  // beyond the string.
  glGetTextureImage(t.id, 0, GL_BGRA, GL_UNSIGNED_BYTE, GLsizei(out.size()), out.data());
  return out;
}

TEST_F(RenderTest, SlotsAreReusedLeastRecentlyUsedFirst)
{
  TexCache tc(*win);
  for (uint8_t i = 0; i < 16; i++) {
    int slot = -1;
    EXPECT_FALSE(tc.getIndexFor(key(i + 1), slot));
    EXPECT_EQ(slot, i);
    tc.setIndexFor(key(i + 1), slot);
  }
  int slot = -1;
  EXPECT_TRUE(tc.getIndexFor(key(1), slot)) << "a frame just shown is found";
  EXPECT_EQ(slot, 0);
  EXPECT_FALSE(tc.getIndexFor(key(17), slot));
  EXPECT_EQ(slot, 1) << "the 17th frame takes the oldest slot (slot 0 was used again)";
}

TEST_F(RenderTest, UploadsComeBackByteForByte)
{
  TexCache tc(*win);
  tc.alloc(16);
  std::string bgra(7 * 5 * 4, '\0');
  // 37 is odd, so the low bytes of these 140 values are all different, and any swapped row, column
  // or channel changes the result.
  for (size_t i = 0; i < bgra.size(); i++) bgra[i] = char(i * 37 + 11);
  ASSERT_TRUE(tc.setBGRA(3, 7, 5, bgra));
  EXPECT_EQ(textureBytes(tc.getTexture(3), 7, 5), bgra);
  EXPECT_EQ(tc.sizes[3][0], 7);
  // 7 x 6 pixels need 168 bytes and there are 140.
  EXPECT_FALSE(tc.setBGRA(3, 7, 6, bgra)) << "fewer bytes than the size needs";
  uint8_t rgb[6] = {10, 20, 30, 40, 50, 60};
  tc.setPixelsRGB(4, 2, 1, rgb);
  // RGB 10, 20, 30 comes back as BGRA 30, 20, 10 with alpha 255. A row of 6 bytes is no multiple
  // of 4, so padding assumed by the upload would show in the second pixel.
  EXPECT_EQ(textureBytes(tc.getTexture(4), 2, 1), std::string("\x1e\x14\x0a\xff\x3c\x32\x28\xff", 8));
}

TEST_F(RenderTest, JpegsDecodeOrFailWithTheirReason)
{
  TexCache tc(*win);
  tc.alloc(16);
  std::string colour = makeJpeg(16, 8, false), grey = makeJpeg(16, 8, true);
  auto ok = [&](std::string const &b) { return tc.setJpeg(0, reinterpret_cast<uint8_t const *>(b.data()), b.size()); };
  ASSERT_TRUE(ok(colour));
  std::string px = textureBytes(tc.getTexture(0), 16, 8);
  // JPEG is lossy, so colours get a tolerance; the alpha is added in decoding and must be exact.
  EXPECT_NEAR(uint8_t(px[0]), 200, 3);
  EXPECT_EQ(uint8_t(px[3]), 255);
  ASSERT_TRUE(ok(grey)) << "grey-scale decodes to BGRA too";
  px = textureBytes(tc.getTexture(0), 16, 8);
  EXPECT_NEAR(uint8_t(px[1]), 200, 3);

  struct Row {
    std::string bytes;
    // The start of the expected log, or empty where the failure has to be silent, as for the blob
    // that begins with two zero bytes. The truncated image has a valid start and fails only inside
    // the decoder.
    char const *log;
  } rows[] = {{"x", "TexCache::setJpeg: short blob size=1"}, {std::string("\x89\x50xyz", 5), "TexCache::setJpeg: not a jpeg 89 50"},
    {std::string("\0\0abc", 5), ""}, {colour.substr(0, colour.size() / 3), "jpeg error "}};
  for (auto const &row : rows) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ok(row.bytes));
    std::string log = testing::internal::GetCapturedStderr();
    if (*row.log) EXPECT_EQ(log.rfind(row.log, 0), 0u) << log;
    else EXPECT_EQ(log, "");
  }
  EXPECT_EQ(textureBytes(tc.getTexture(0), 16, 8), px) << "a failed decode leaves the slot";
}

TEST_F(RenderTest, VideoFrameShowsItsTextureFirstRowOnTop)
{
  TexCache tc(*win);
  tc.alloc(16);
  // 2 x 2 BGRA: red, green on top; blue, white below.
  std::string tex("\x00\x00\xff\xff\x00\xff\x00\xff\xff\x00\x00\xff\xff\xff\xff\xff", 16);
  ASSERT_TRUE(tc.setBGRA(0, 2, 2, tex));
  mat4 m = mat4::Identity();
  // Enlarges the picture in x and y so that the points 2 units from the centre, sampled below,
  // each fall into a different quarter.
  m.topLeftCorner<2, 2>() *= 3;
  dl->addVideo(m, tc.getTexture(0), 0, &videoShader);
  render();
  vec2 tl = dl->projectToScreen(vec3(-2, 2, 0)), br = dl->projectToScreen(vec3(2, -2, 0));
  auto at = [&](vec2 p) { return px(int(p.x()), int(p.y())); };
  // Filtered linearly (and wrapped), so each quarter leans to its texel's colour.
  auto r = at(tl);
  // Pixels are in BGRA order, so index 2 is red. The margin of 80 allows for what the filter mixes
  // in from neighbouring texels.
  EXPECT_GT(r[2], r[1] + 80) << "red at the top left";
  EXPECT_GT(r[2], r[0] + 80);
  auto w = at(br);
  EXPECT_GT(std::min({w[0], w[1], w[2]}), 120) << "white at the bottom right";
  auto g = at(dl->projectToScreen(vec3(2, 2, 0)));
  EXPECT_GT(g[1], g[2] + 80) << "green at the top right";
}

TEST(ImageDecode, SizesAreCheckedBeforeAllocating)
{
  // A JPEG header claiming 60000 x 60000 pixels in a few hundred bytes.
  std::string j = makeJpeg(8, 8, true);
  // Looks for the baseline frame header. After the 2 marker bytes come 2 of length and 1 of
  // precision, so the height is at offsets 5 and 6 and the width at 7 and 8, high byte first:
  // 0xea60 is 60000.
  size_t sof = j.find("\xff\xc0", 0, 2);
  ASSERT_NE(sof, std::string::npos);
  j[sof + 5] = char(0xea);
  j[sof + 6] = char(0x60);
  j[sof + 7] = char(0xea);
  j[sof + 8] = char(0x60);
  BgraImage img;
  std::string err;
  EXPECT_FALSE(decodeJpegBGRA(reinterpret_cast<uint8_t const *>(j.data()), j.size(), img, err));
  EXPECT_NE(err.find("refusing image size 60000x60000"), std::string::npos) << err;
  // No pixel storage was set up; at 4 bytes a pixel this size would ask for 14.4 GB.
  EXPECT_TRUE(img.pixels.empty());
}

} // namespace
