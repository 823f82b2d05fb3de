/*
 * Tests writing and reading of .npy arrays and of zip archives that hold them, with numpy itself
 * as the reference on both sides. Hand-built members go through parseNpy to pin down layout,
 * element order and error texts, and parsePy is tested alone on header literals. The archive tests
 * let Python write real files into a temporary directory, then check that MatZipLoad lists members
 * on load and reads each matrix on request. Errors come back as text, with an empty string for
 * success.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <unistd.h>

#include "base/npy.h"
#include "support/python.h"

namespace {

// Copies header and data together; the buffer stays with the caller, who frees b.mem.
std::string bufBytes(NpyFileBuf const &b) { return std::string(static_cast<char const *>(b.mem), b.size); }

// A .npy member with the given header dict text padded so that 10 + length is a multiple of `align`.
std::string npyWithAlign(std::string dict, size_t align, std::string const &data)
{
  while ((10 + dict.size() + 1) % align) dict.push_back(' ');
  // The loop above left room for this newline, which ends the header. A 59-character dict with
  // align 64 has 10 + 59 + 1 = 70, so it is padded to 128 in total and dict ends up 118 long.
  dict.push_back('\n');
  // The length 8 is given because the literal holds a NUL, the minor version, that would cut the
  // string short.
  std::string out("\x93NUMPY\x01\x00", 8);
  // The header length is a 16-bit number with its low byte first.
  out.push_back(char(dict.size() & 0xff));
  out.push_back(char(dict.size() >> 8));
  return out + dict + data;
}

// Takes the floats as they lie in memory, which matches '<f4' on a little-endian host.
std::string floats(std::vector<float> v) { return std::string(reinterpret_cast<char const *>(v.data()), v.size() * 4); }

TEST(NpyFormat, HeaderPadsToSixtyFourAndNumpyReadsIt)
{
  // The fixed part of 10 bytes and 58 of text make 68, so the header is padded to 128, and 24
  // bytes of data bring the total to 152. With mem itself on a 64-byte boundary, the data is
  // aligned too.
  NpyFileBuf b = fmtNpyFile("<f4", {2, 3}, 24);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.mem) % 64, 0u);
  EXPECT_EQ(b.data - static_cast<uint8_t *>(b.mem), 128);
  EXPECT_EQ(b.size, 152u);
  std::string hdr = bufBytes(b).substr(10, 118);
  EXPECT_EQ(hdr.substr(0, 58), "{'descr': '<f4', 'fortran_order': False, 'shape': (2,3,),}");
  // Header text of 118 characters: 58 of dict, 59 spaces and the final newline.
  EXPECT_EQ(hdr.substr(58), std::string(59, ' ') + "\n");
  float vals[6] = {1, 2, 3, 4, 5, 6.5f};
  memcpy(b.data, vals, 24);
  std::string bytes = bufBytes(b);
  free(b.mem);
  // numpy reads the bytes from standard input. Printing a[1, 2] and a[0, 1] shows that the six
  // values were taken row by row.
  std::string out = runPython("import sys, io, numpy as np\n"
                              "a = np.load(io.BytesIO(sys.stdin.buffer.read()))\n"
                              "print(a.dtype, a.shape, a[1, 2], a[0, 1])\n",
                              "", bytes);
  EXPECT_EQ(out, "float32 (2, 3) 6.5 2.0\n");

  // Each dimension is followed by a comma, so one dimension reads as a Python tuple and not as a
  // number in brackets.
  struct Case {
    std::vector<int32_t> shape;
    std::string text;
  } cases[] = {{{5}, "(5,)"}, {{}, "()"}, {{1, 2, 3}, "(1,2,3,)"}};
  for (auto const &c : cases) {
    NpyFileBuf e = fmtNpyFile("<f4", c.shape, 0);
    std::string s = bufBytes(e);
    free(e.mem);
    EXPECT_EQ(s.size() % 64, 0u);
    EXPECT_NE(s.find("'shape': " + c.text + ",}"), std::string::npos) << c.text;
  }
}

TEST(NpyFormat, ReadsRowsFromDataRightAfterTheHeader)
{
  std::string data = floats({1, 2, 3, 4, 5, 6});
  // The data is 1 to 6 in file order. As a 2 by 3 matrix, element (0, 1) is 2 when stored by rows
  // and 3 when stored by columns. A vector becomes a single column, where at01 is not looked at.
  struct Case {
    std::string dict;
    size_t align;
    int rows, cols;
    float at01;
  } cases[] = {
      {"{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }", 64, 2, 3, 2},
      {"{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }", 16, 2, 3, 2},
      {"{'descr': '<f4', 'fortran_order': True, 'shape': (2, 3), }", 16, 2, 3, 3},
      {"{'descr': '<f4', 'shape': (6,), }", 16, 6, 1, 0},
      {"{'descr': '<f4', 'fortran_order': True, 'shape': (6,)}", 64, 6, 1, 0},
  };
  for (auto const &c : cases) {
    std::string bytes = npyWithAlign(c.dict, c.align, data);
    size_t headerEnd = bytes.size() - data.size();
    // A 16-byte header ends at 80 or 48 here. A reader that rounded the data start up to a
    // multiple of 64 would pass the 64-byte cases and fail only on these.
    if (c.align == 16) {
      ASSERT_NE(headerEnd % 64, 0u) << "the fixture must end its header off the 64-byte grid";
    }
    Eigen::MatrixXf m;
    ASSERT_EQ(parseNpy(bytes, m), "") << c.dict;
    ASSERT_EQ(m.rows(), c.rows);
    ASSERT_EQ(m.cols(), c.cols);
    EXPECT_EQ(m(0, 0), 1.0f) << c.dict << " align " << c.align;
    if (c.cols > 1) {
      EXPECT_EQ(m(0, 1), c.at01) << c.dict << " align " << c.align;
    }
    EXPECT_EQ(m(c.rows - 1, c.cols - 1), 6.0f);
  }
}

TEST(NpyFormat, EmptyMatricesKeepTheirShapeWithoutWalkingIt)
{
  // One dimension 0 and the other huge (the fuzz target's timeout found a walk over it).
  for (char const *order : {"False", "True"}) {
    // The column count still fits an int, so the shape is valid and no data bytes are needed. A
    // loop over the columns would run two billion times for nothing.
    std::string dict = std::string("{'descr': '<f4', 'fortran_order': ") + order + ", 'shape': (0, 2000000000), }";
    Eigen::MatrixXf m;
    ASSERT_EQ(parseNpy(npyWithAlign(dict, 64, ""), m), "");
    EXPECT_EQ(m.rows(), 0);
    EXPECT_EQ(m.cols(), 2000000000);
  }
}

TEST(NpyFormat, MalformedMembersFailWithTheirReason)
{
  std::string ok = "{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }";
  // The cases cut or spoil the member at successive stages: magic, version, length, header, data,
  // then element type and shape. In the data case two floats give 8 bytes where 2 * 3 * 4 = 24 are
  // needed. The shape of two 4294967296 dimensions has a product of 2^64, which wraps to 0 in 64
  // bits, so each dimension has to be checked before multiplying.
  struct Case {
    std::string bytes;
    std::string err;
  } cases[] = {
      {"\x93NUM", ": truncated in magic"},
      {"PK\x03\x04zz", ": Not a numpy file"},
      {std::string("\x93NUMPY\x02\x00", 8) + "xx", ": Unknown numpy format"},
      {std::string("\x93NUMPY\x01\x00\x40", 9), ": truncated in len"},
      {std::string("\x93NUMPY\x01\x00\x40\x00", 10) + "{", ": truncated in header 64"},
      {npyWithAlign(ok, 64, floats({1, 2})), ": truncated in data 8/24"},
      {npyWithAlign("{'descr': '<f8', 'shape': (2,)}", 64, floats({1, 2, 3, 4})),
       ": Expected '<f4' element type, got '<f8'"},
      {npyWithAlign("{'shape': (2,)}", 64, floats({1, 2})), ": Expected '<f4' element type, got ''"},
      {npyWithAlign("{'descr': '<f4'}", 64, ""), ": Invalid shape (must be vector or matrix)"},
      {npyWithAlign("{'descr': '<f4', 'shape': ()}", 64, ""), ": Invalid shape (must be vector or matrix)"},
      {npyWithAlign("{'descr': '<f4', 'shape': (1,1,1)}", 64, floats({1})), ": Invalid shape (must be vector or matrix)"},
      {npyWithAlign("{'descr': '<f4', 'shape': ('a',)}", 64, ""), ": Invalid shape"},
      {npyWithAlign("{'descr': '<f4', 'shape': (-1, 2)}", 64, ""), ": Invalid shape (dimension out of range)"},
      {npyWithAlign("{'descr': '<f4', 'shape': (4294967296, 4294967296)}", 64, ""),
       ": Invalid shape (dimension out of range)"},
      {npyWithAlign("[1]", 64, ""), ": Can't read format string"},
      {npyWithAlign("(1,)", 64, ""), ": Invalid format string"},
  };
  // Some of these headers make the literal parser log to stderr; capturing keeps that out of the
  // test output.
  testing::internal::CaptureStderr();
  for (auto const &c : cases) {
    Eigen::MatrixXf m;
    EXPECT_EQ(parseNpy(c.bytes, m), c.err);
  }
  testing::internal::GetCapturedStderr();
}

TEST(NpyFormat, HeaderLiteralParser)
{
  // Null is not always logged: None and a blank before the colon both give null silently. Parsing
  // stops after the first literal, so 1.5 gives 1 and leaves ".5" unread. The 100000 opening
  // brackets must hit the depth limit instead of using up the stack.
  struct Case {
    std::string text;
    std::string printed; // empty: null
    std::string log;
  } cases[] = {
      {"{'descr': '<f4', 'fortran_order': False, 'shape': (3,), }", "{descr: '<f4', fortran_order: False, shape: (3)}", ""},
      {"('a\\'b', -12, True)", "('a'b', -12, True)", ""},
      {"()", "()", ""},
      {"1.5", "1", ""},
      {"(1 ,2)", "", "pyParse: unexpected char parsing tuple\n"},
      {"{'a' : 1}", "", ""},
      {"{1: 2}", "", "pyParse: key not a string\n"},
      {"'abc", "", "parsePy: EOF in string\n"},
      {"+3", "", "parsePy: bad number\n"},
      {"99999999999999999999", "", "parsePy: bad number\n"},
      {"  ", "", "parsePy: EOF\n"},
      {"(1,", "", "pyParse: EOF parsing tuple\n"},
      {"{'a': 1 ;", "", "pyParse: Expected ',' or '{'\n"},
      {"None", "", ""},
      {std::string(100000, '('), "", "parsePy: nesting too deep\n"},
  };
  for (auto const &c : cases) {
    testing::internal::CaptureStderr();
    auto v = parsePy(c.text);
    std::string log = testing::internal::GetCapturedStderr();
    std::ostringstream os;
    if (v) os << *v;
    EXPECT_EQ(os.str(), c.printed) << c.text.substr(0, 40);
    EXPECT_EQ(log, c.log) << c.text.substr(0, 40);
  }
  size_t pos = 0;
  // This overload reports where it stopped: "(7,)" takes four characters, and the text after it is
  // no error.
  auto v = parsePy("(7,) rest", pos);
  ASSERT_TRUE(v);
  EXPECT_EQ(pos, 4u);
}

TEST(NpyFormat, ZipOfNumpyMembersLoadsByFullName)
{
  // The process id keeps test runs at the same time from sharing a directory.
  auto dir = std::filesystem::temp_directory_path() / ("pk_npyzip_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string good = (dir / "good.zip").string();
  // The script pads old16.npy by hand: 59 characters of dict give 69 % 16 = 5, so 10 spaces and a
  // newline bring the header to 80 bytes. Its own assert confirms that 80 is off the 64-byte grid
  // and that numpy accepts the result.
  runPython("import sys, io, zipfile, numpy as np\n"
            "def npy(a):\n"
            "    b = io.BytesIO(); np.save(b, a); return b.getvalue()\n"
            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
            "    z.writestr('m.npy', npy(np.arange(6, dtype=np.float32).reshape(2, 3)))\n"
            "    z.writestr('a/b.npy', npy(np.array([4, 5], dtype=np.float32)))\n"
            "    z.writestr('c.NPY', npy(np.array([1], dtype=np.float32)))\n"
            "    z.writestr('notes.txt', 'x')\n"
            "    d = \"{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }\"\n"
            "    d += ' ' * (15 - (10 + len(d)) % 16) + '\\n'\n"
            "    old = b'\\x93NUMPY\\x01\\x00' + len(d).to_bytes(2, 'little') + d.encode() + np.arange(6, dtype=np.float32).tobytes()\n"
            "    assert (10 + len(d)) % 64 != 0 and (np.load(io.BytesIO(old)) == np.arange(6).reshape(2, 3)).all()\n"
            "    z.writestr('old16.npy', old)\n",
            good);
  MatZipLoad z;
  std::string err;
  ASSERT_TRUE(z.load(good, err)) << err;
  // Names come back sorted, not in the order written, and only those ending in lowercase .npy are
  // listed.
  EXPECT_EQ(z.memberNames(), (std::vector<std::string>{"a/b.npy", "m.npy", "old16.npy"}));
  // A header padded to 16 bytes (the older alignment): its data follows it at once, as numpy reads it.
  Eigen::MatrixXf const *old16 = z.matrix("old16.npy", err);
  ASSERT_NE(old16, nullptr) << err;
  // Eigen's comma initializer fills by rows, like numpy's default order.
  EXPECT_EQ(*old16, (Eigen::MatrixXf(2, 3) << 0, 1, 2, 3, 4, 5).finished());
  Eigen::MatrixXf const *m = z.matrix("m.npy", err);
  ASSERT_NE(m, nullptr) << err;
  EXPECT_EQ((*m)(1, 0), 3.0f);
  Eigen::MatrixXf const *b = z.matrix("a/b.npy", err);
  ASSERT_NE(b, nullptr) << err;
  EXPECT_EQ(b->rows(), 2);
  EXPECT_EQ((*b)(1, 0), 5.0f);
  // The same pointer means that the matrix was kept from the first request.
  EXPECT_EQ(z.matrix("m.npy", err), m) << "read once";
  // An absent name gives null with an empty error, which sets it apart from a member that exists
  // but fails to load. "b.npy" is absent because the folder is part of the name.
  for (char const *absent : {"c.NPY", "notes.txt", "b.npy", "zz.npy"}) {
    EXPECT_EQ(z.matrix(absent, err), nullptr) << absent;
    EXPECT_EQ(err, "") << absent;
  }
  MatZipLoad y;
  std::string missing = (dir / "missing.zip").string();
  EXPECT_FALSE(y.load(missing, err));
  EXPECT_EQ(err.rfind(missing + ": ", 0), 0u) << err;
  std::filesystem::remove_all(dir);
}

// Only the member asked for is inflated: a bad or damaged member fails only itself, and a member
// that would inflate past the memory budget is refused before it is inflated.
TEST(NpyFormat, ZipMembersInflateOnlyWhenAskedForAndWithinTheBudget)
{
  auto dir = std::filesystem::temp_directory_path() / ("pk_npyzip_lazy_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The script finds the data of crc.npy by skipping the 30-byte local header plus the name and
  // extra field, whose lengths stand at offsets 26 and 28. Flipping the lowest bit of the last
  // byte turns the final float from 12.0 into 3.0, still a well-formed array, so only the checksum
  // can reveal the change.
  std::string path = (dir / "mixed.zip").string();
  // big.npy: 32 MB of zeros deflated to a few kilobytes; crc.npy: its stored bytes changed after
  // writing, so that its check fails once read to the end.
  runPython("import sys, io, zipfile, numpy as np\n"
            "def npy(a):\n"
            "    b = io.BytesIO(); np.save(b, a); return b.getvalue()\n"
            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
            "    z.writestr('big.npy', npy(np.zeros((4096, 2048), dtype=np.float32)), zipfile.ZIP_DEFLATED)\n"
            "    z.writestr('crc.npy', npy(np.arange(6, dtype=np.float32) + 7))\n"
            "    z.writestr('f8.npy', npy(np.array([1.0])))\n"
            "    z.writestr('scalar.npy', npy(np.float32(3)))\n"
            "    z.writestr('ok.npy', npy(np.arange(6, dtype=np.float32).reshape(2, 3)))\n"
            "info = zipfile.ZipFile(sys.argv[1]).getinfo('crc.npy')\n"
            "raw = bytearray(open(sys.argv[1], 'rb').read())\n"
            "o = info.header_offset\n"
            "start = o + 30 + int.from_bytes(raw[o + 26:o + 28], 'little') + int.from_bytes(raw[o + 28:o + 30], 'little')\n"
            "raw[start + info.compress_size - 1] ^= 1\n"
            "open(sys.argv[1], 'wb').write(raw)\n",
            path);
  std::string const budget = "PK_TRACE_MEMORY_MB";
  // The budget is in place before the loader exists.
  ASSERT_EQ(setenv(budget.c_str(), "16", 1), 0);
  MatZipLoad z;
  std::string err;
  ASSERT_TRUE(z.load(path, err)) << err;
  // A good member loads although others in the same archive are damaged or too large.
  Eigen::MatrixXf const *ok = z.matrix("ok.npy", err);
  ASSERT_NE(ok, nullptr) << err;
  EXPECT_EQ((*ok)(1, 2), 5.0f);
  // big.npy holds 4096 * 2048 * 4 bytes, which is 32 MB against the 16 allowed. The last two are
  // sound archives members with a type or shape that a float matrix cannot take: numpy's default
  // double, and a scalar with an empty shape.
  struct Case {
    char const *member;
    std::string err;
  } const cases[] = {
      {"big.npy", path + ": member would inflate to 32 MB, more than the 16 MB allowed (PK_TRACE_MEMORY_MB)"},
      {"crc.npy", path + ": CRC error"},
      {"f8.npy", path + ": Expected '<f4' element type, got '<f8'"},
      {"scalar.npy", path + ": Invalid shape (must be vector or matrix)"},
  };
  for (auto const &c : cases) {
    // Asking twice shows that a failure repeats its full reason and does not turn into the empty
    // error of an absent name.
    for (int again = 0; again < 2; again++) {
      EXPECT_EQ(z.matrix(c.member, err), nullptr) << c.member;
      EXPECT_EQ(err, c.err) << c.member << (again ? ", asked again" : "");
    }
  }
  ASSERT_EQ(setenv(budget.c_str(), "64", 1), 0);
  // A new loader is used under the larger budget, so the refusal seen by z plays no part.
  MatZipLoad roomy;
  ASSERT_TRUE(roomy.load(path, err)) << err;
  Eigen::MatrixXf const *big = roomy.matrix("big.npy", err);
  ASSERT_NE(big, nullptr) << err;
  EXPECT_EQ(big->rows(), 4096);
  EXPECT_EQ(big->cols(), 2048);
  // The environment belongs to the whole process, so the budget is removed for the tests that
  // follow.
  unsetenv(budget.c_str());
  std::filesystem::remove_all(dir);
}

} // namespace
