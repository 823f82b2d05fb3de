// Reading and writing STL files: round trips, colours, and what malformed files do.
#include <cstring>
#include <gtest/gtest.h>

#include "geom/stl_solid.h"
#include "solid_fixtures.h"

namespace {

using Eigen::Vector3d;

// A binary STL from its parts: 80 header bytes, the stated count, then the records.
struct StlBytes {
  std::string bytes;
  // The count is written as given and is not tied to the calls of face, which lets a test state
  // more triangles than it supplies.
  StlBytes(std::string const &header, uint32_t count)
  {
    bytes = header;
    // Pads a short header with zero bytes and cuts a long one, so the count always sits at offset
    // 80.
    bytes.resize(80, '\0');
    bytes.append(reinterpret_cast<char const *>(&count), 4);
  }
  // Appends one record of 50 bytes: twelve floats, normal first, and the two attribute bytes.
  void face(Vector3d n, Vector3d a, Vector3d b, Vector3d c, uint16_t attr)
  {
    for (auto const &v : {n, a, b, c}) {
      for (int k = 0; k < 3; k++) {
        float f = float(v[k]);
        bytes.append(reinterpret_cast<char const *>(&f), 4);
      }
    }
    bytes.append(reinterpret_cast<char const *>(&attr), 2);
  }
};

// The outcome of one read. After a failure, solid still holds the faces read before it, and log
// has what was written to stderr.
struct ReadResult {
  bool ok;
  StlSolid solid;
  std::string log;
};

// Reads the bytes from a real file, whose size bounds what the reader reserves.
ReadResult readBytes(std::string const &bytes, bool detect = false)
{
  ReadResult r;
  TempPath path(".stl");
  FILE *fp = fopen(path.path.c_str(), "w+b");
  fwrite(bytes.data(), 1, bytes.size(), fp);
  // The handle was opened for writing and reading, and C requires a reposition between the two. It
  // also puts the reader at the first byte.
  rewind(fp);
  testing::internal::CaptureStderr();
  // readFile works out the format itself; readBinaryFile skips that step, so a malformed binary
  // can't be taken for text.
  r.ok = detect ? r.solid.readFile(fp, 1.0, "t.stl") : r.solid.readBinaryFile(fp, 1.0, "t.stl");
  r.log = testing::internal::GetCapturedStderr();
  fclose(fp);
  return r;
}

void expectSameFaces(StlSolid const &a, StlSolid const &b)
{
  // A fatal failure only leaves this helper, not the calling test, but it keeps the loop from
  // indexing past the shorter list.
  ASSERT_EQ(a.faces.size(), b.faces.size());
  for (size_t i = 0; i < a.faces.size(); i++) {
    auto const &x = a.faces[i], &y = b.faces[i];
    EXPECT_TRUE(x.p0 == y.p0 && x.p1 == y.p1 && x.p2 == y.p2) << "face " << i;
    // Corners must be equal bit for bit, while normals are allowed a small relative error.
    EXPECT_TRUE(x.normal.isApprox(y.normal, 1e-7)) << "face " << i;
  }
}

TEST(StlIo, BinaryAndAsciiRoundTripAndAgree)
{
  // Corners that are exact floats, so the binary copy is exact too.
  StlSolid s = makeTetrahedron(Vector3d(0, 0, 0), Vector3d(1.5, 0, 0), Vector3d(0, 2.25, 0), Vector3d(0.125, 0.5, -3));
  TempPath bin(".stl"), asc(".stl");
  FILE *fp = fopen(bin.path.c_str(), "wb");
  s.writeBinaryFile(fp, 1.0);
  fclose(fp);
  fp = fopen(asc.path.c_str(), "wb");
  s.writeAsciiFile(fp, 1.0, "tet");
  fclose(fp);

  // Both files go through readFile, so this also covers telling the two formats apart.
  for (auto const *path : {&bin.path, &asc.path}) {
    StlSolid back;
    fp = fopen(path->c_str(), "rb");
    ASSERT_TRUE(back.readFile(fp, 1.0, *path)) << *path;
    fclose(fp);
    expectSameFaces(s, back);
    EXPECT_EQ(back.bboxLo, Vector3d(0, 0, -3));
    EXPECT_EQ(back.bboxHi, Vector3d(1.5, 2.25, 0));
  }
}

TEST(StlIo, ScaleMillimetresToMetresAndBack)
{
  StlBytes b("mm part", 1);
  b.face(Vector3d(0, 0, 1), Vector3d(1000, 0, 0), Vector3d(0, 1000, 0), Vector3d(0, 0, 0), 0);
  StlSolid s;
  FILE *fp = fmemopen(b.bytes.data(), b.bytes.size(), "rb");
  // Reading multiplies by the scale, 1000 * 0.001 = 1, and writing below divides by it again.
  ASSERT_TRUE(s.readBinaryFile(fp, 0.001, "mm.stl"));
  fclose(fp);
  EXPECT_NEAR(s.faces[0].p0.x(), 1.0, 1e-12);
  std::string out(200, '\0');
  fp = fmemopen(out.data(), out.size(), "wb");
  s.writeBinaryFile(fp, 0.001);
  // The position must be taken before the close. One face makes 84 + 50 = 134 bytes, so the
  // 200-byte buffer is large enough.
  long n = ftell(fp);
  fclose(fp);
  ASSERT_EQ(n, 134);
  float x;
  // Skips the 84 bytes of header and count and the 12 bytes of the normal to reach x of the first
  // corner.
  memcpy(&x, out.data() + 84 + 12, 4);
  EXPECT_EQ(x, 1000.0f);
}

TEST(StlIo, HeaderColourAndFaceAttributes)
{
  std::string header = "solid with COLOR=";
  // The length is passed because the colour contains zero bytes, at which a plain C string would
  // end.
  header += std::string("\xff\x00\x00\x80", 4);
  StlBytes b(header, 3);
  Vector3d n(0, 0, 1), a(0, 0, 0), p(1, 0, 0), q(0, 1, 0);
  b.face(n, a, p, q, 0x001F);
  b.face(n, a, p, q, 0x7C00);
  b.face(n, a, p, q, 0x8000);
  auto r = readBytes(b.bytes);
  ASSERT_TRUE(r.ok) << r.log;
  float alpha = 128.0f / 255.0f;
  struct Row {
    size_t face;
    // With the top bit clear, a face has its own colour: the low five bits are red, so 0x001F is
    // full red, and 0x7C00 is full blue. 0x8000 has the top bit set and takes the red of the
    // header. Alpha is 128/255 from the header in all three.
    StlColor want;
  } rows[] = {{0, {1, 0, 0, alpha}}, {1, {0, 0, 1, alpha}}, {2, {1, 0, 0, alpha}}};
  for (auto const &row : rows) {
    for (size_t k = 0; k < 4; k++) EXPECT_FLOAT_EQ(r.solid.faces[row.face].color[k], row.want[k]) << row.face << "," << k;
  }
}

TEST(StlIo, MalformedFilesFailWithTheirReason)
{
  Vector3d n(0, 0, 1), a(0, 0, 0), p(1, 0, 0), q(0, 1, 0);
  StlBytes attr("plain", 2);
  // The first face has attribute 0 and is accepted; the second has 1, which fails without a colour
  // in the header, so one face is kept.
  attr.face(n, a, p, q, 0);
  attr.face(n, a, p, q, 1);
  // One more than the largest accepted count, which the next line uses.
  StlBytes silly("plain", 10000001);
  StlBytes most("plain", 10000000); // accepted count, but no records
  StlBytes shortRecs("plain", 3);
  shortRecs.face(n, a, p, q, 0);
  // A full header of 80 bytes and then only two of the four count bytes.
  std::string noCount(82, 'x');
  struct Row {
    char const *what;
    std::string bytes;
    char const *message;
    size_t facesKept;
  } rows[] = {
    {"attribute without COLOR=", attr.bytes, "t.stl: silly attrByteCount=1", 1},
    {"too many triangles", silly.bytes, "t.stl: silly nTriangles=10000001", 0},
    {"count beyond the records", most.bytes, "t.stl: reading face: ", 0},
    {"short last records", shortRecs.bytes, "t.stl: reading face: ", 1},
    {"no count", noCount, "t.stl: reading n_triangles: ", 0},
    {"short header", std::string(10, 'x'), "t.stl: reading header: ", 0},
  };
  for (auto const &row : rows) {
    auto r = readBytes(row.bytes);
    EXPECT_FALSE(r.ok) << row.what;
    EXPECT_NE(r.log.find(row.message), std::string::npos) << row.what << ": " << r.log;
    EXPECT_EQ(r.solid.faces.size(), row.facesKept) << row.what;
    // Nothing is reserved beyond what the file holds.
    EXPECT_LE(r.solid.faces.capacity(), 4u) << row.what;
  }
}

TEST(StlIo, AsciiErrorsNameTheLine)
{
  // The fifth line has two numbers where a vertex needs three. Detection is on, as the text format
  // is reached only through readFile.
  auto r = readBytes("solid x\nfacet normal 0 0 1\n outer loop\n vertex 0 0 0\n vertex 1 0\n", true);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.log.find("t.stl:5: expected a number"), std::string::npos) << r.log;
  // A facet that breaks off before its end adds no face.
  EXPECT_TRUE(r.solid.faces.empty());
}

TEST(StlIo, BinaryFileWhoseHeaderSaysSolidIsReadAsBinary)
{
  // ASCII files start with the word "solid" too, so that word alone can't decide the format.
  StlBytes b("solid exported by a CAD program", 1);
  b.face(Vector3d(0, 0, 1), Vector3d(0, 0, 0), Vector3d(2, 0, 0), Vector3d(0, 2, 0), 0);
  TempPath path(".stl");
  FILE *fp = fopen(path.path.c_str(), "wb");
  fwrite(b.bytes.data(), 1, b.bytes.size(), fp);
  fclose(fp);
  StlSolid s;
  fp = fopen(path.path.c_str(), "rb");
  EXPECT_TRUE(s.readFile(fp, 1.0, path.path));
  fclose(fp);
  ASSERT_EQ(s.faces.size(), 1u);
  EXPECT_EQ(s.faces[0].p1, Vector3d(2, 0, 0));
}

TEST(StlIo, NamedSolidsAreCachedAndTransformed)
{
  StlSolid cube = makeBox(Vector3d(0, 0, 0), Vector3d(1, 1, 1));
  TempPath path(".stl");
  FILE *fp = fopen(path.path.c_str(), "wb");
  cube.writeBinaryFile(fp, 1.0);
  fclose(fp);
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m(0, 3) = 10;
  // Replaces only the rotation block and leaves the shift of 10 in the last column.
  m.topLeftCorner<3, 3>() << 0, -1, 0, 1, 0, 0, 0, 0, 1; // 90 degrees about z
  auto a = StlSolid::getNamedSolid(path.path, 1.0, m);
  auto again = StlSolid::getNamedSolid(path.path, 1.0, m);
  auto plain = StlSolid::getNamedSolid(path.path, 1.0, Eigen::Matrix4d::Identity());
  // The same path, scale and matrix give the same object, not just an equal one, while another
  // matrix gives a separate entry.
  EXPECT_EQ(a.get(), again.get());
  EXPECT_NE(a.get(), plain.get());
  EXPECT_EQ(a->faces.size(), 12u);
  // The turn sends (x, y) to (-y, x), so x covers -1 to 0 and the shift moves it to 9 to 10.
  EXPECT_TRUE(a->bboxLo.isApprox(Vector3d(9, 0, 0)));
  EXPECT_TRUE(a->bboxHi.isApprox(Vector3d(10, 1, 1)));
  // Normals turn with the rotation only: the +x side now faces +y.
  bool found = false;
  for (auto const &f : a->faces) found |= f.normal.isApprox(Vector3d(0, 1, 0));
  EXPECT_TRUE(found);

  testing::internal::CaptureStderr();
  auto missing = StlSolid::getNamedSolid("/nonexistent/x.stl", 1.0, Eigen::Matrix4d::Identity());
  std::string log = testing::internal::GetCapturedStderr();
  // A file that can't be opened still yields a valid pointer, to a solid without faces; the only
  // sign of failure is the message on stderr.
  EXPECT_TRUE(missing->faces.empty());
  EXPECT_NE(log.find("Loading STL file /nonexistent/x.stl: No such file or directory"), std::string::npos) << log;
  // Cached: not tried again.
  testing::internal::CaptureStderr();
  StlSolid::getNamedSolid("/nonexistent/x.stl", 1.0, Eigen::Matrix4d::Identity());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
