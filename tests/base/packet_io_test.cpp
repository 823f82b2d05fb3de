/*
 * Sends packets through files, pipes, gzip streams, descriptors and C streams, and compares the
 * stored bytes, block sizes and error texts. A boxed record is an eight-byte little-endian length
 * followed by that many bytes, while the whole-file calls store the bytes alone. Raw helpers read
 * and write files without going through packet, so a mistake made alike in its writer and reader
 * would still show. Tests on the fixture work in a temporary directory of their own, which is
 * removed afterwards.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/packet_checks.h"
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/packet.h"

namespace {




// Builds repeatable contents: patterned(3, 1) holds 0, 16 and 32. The pattern repeats after 2048
// bytes, not 256, so a lost or doubled chunk of 256 or 1024 bytes in a long packet can't go
// unnoticed.
packet patterned(long n, unsigned seed)
{
  packet p;
  for (long i = 0; i < n; i++) p.add_le_uint8(uint32_t((i * 131 + seed) >> 3));
  return p;
}

// Owns the temporary directory of a single test. SetUp creates it, path() names files inside it,
// and TearDown deletes it with its contents.
class PacketFiles : public testing::Test {
protected:
  std::string dir;
  void SetUp() override
  {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/packet_io_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(char const *name) const { return dir + "/" + name; }
  // A failed ASSERT leaves this helper but not the calling test, which then goes on without the
  // file.
  void writeRaw(std::string const &p, Bytes const &b) const
  {
    FILE *f = fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
  }
  // A file that can't be opened gives empty bytes, the same as an empty file.
  Bytes readRaw(std::string const &p) const
  {
    FILE *f = fopen(p.c_str(), "rb");
    Bytes b;
    if (!f) return b;
    // Needs to be an int: in a char, the byte 0xFF could not be told from EOF.
    int c;
    while ((c = fgetc(f)) != EOF) b.push_back((unsigned char)c);
    fclose(f);
    return b;
  }
};

TEST_F(PacketFiles, BoxedRecordsReadBackInOrder)
{
  std::string file = path("records");
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  packet a = patterned(3, 1);
  a.get_skip(2);  // the whole packet is stored, not only the unread bytes
  packet b = patterned(5000, 2);
  packet empty;
  EXPECT_EQ(a.to_file_boxed(fd), 3);
  EXPECT_EQ(empty.to_file_boxed(fd), 0);
  EXPECT_EQ(b.to_file_boxed(fd), 5000);
  close(fd);

  Bytes raw = readRaw(file);
  ASSERT_EQ(raw.size(), size_t(8 + 3 + 8 + 8 + 5000));
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 8), (Bytes{3, 0, 0, 0, 0, 0, 0, 0}));
  // The third record starts at 8 + 3 + 8 = 19, since the empty packet still writes its length.
  // 5000 is 0x1388, stored low byte first.
  EXPECT_EQ(Bytes(raw.begin() + 19, raw.begin() + 27), (Bytes{0x88, 0x13, 0, 0, 0, 0, 0, 0}));

  fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  packet ra = packet::from_file_boxed(fd);
  EXPECT_EQ(bytesOf(ra), bytesOf(a));
  // The writer's read position of 2 is not part of the record.
  EXPECT_EQ(ra.rd_pos, 0);
  EXPECT_EQ(ra.alloc(), 1000);  // a block for at least L + 32 bytes
  EXPECT_EQ(packet::from_file_boxed(fd).size(), 0);
  packet rb = packet::from_file_boxed(fd);
  EXPECT_EQ(bytesOf(rb), bytesOf(b));
  // Capacities are multiples of 1024 less 24: 5000 + 32 = 5032 fits in 5 * 1024 - 24 = 5096.
  EXPECT_EQ(rb.alloc(), 5096);
  // The end of the file comes back as an empty packet without an error, so its size can't tell it
  // from a stored empty record.
  packet end = packet::from_file_boxed(fd);
  EXPECT_EQ(end.size(), 0);
  close(fd);
}

TEST_F(PacketFiles, BoxedRecordsThroughAPipe)
{
  // A pipe hides the size, so large bodies grow with the data that arrives.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  packet small = patterned(10, 3);
  packet large = patterned(2500000, 4);
  // The large record exceeds what a pipe normally buffers. Written from this thread, it would
  // block before the reading starts.
  std::thread writer([&] {
    small.to_file_boxed(fds[1]);
    large.to_file_boxed(fds[1]);
    // Without this close the third read below would wait for more data instead of seeing the end.
    close(fds[1]);
  });
  packet rs = packet::from_file_boxed(fds[0]);
  packet rl = packet::from_file_boxed(fds[0]);
  packet end = packet::from_file_boxed(fds[0]);
  writer.join();
  close(fds[0]);
  EXPECT_TRUE(rs == small);
  EXPECT_TRUE(rl == large);
  EXPECT_EQ(end.size(), 0);
}

TEST_F(PacketFiles, MalformedBoxedRecords)
{
  struct Case {
    char const *name;
    Bytes data;
    // An empty pipeError means that the pipe gives the same text as the file. "Short read 1"
    // concerns the length and "short read 2" the body.
    std::string error, pipeError;
  } cases[] = {
      {"length cut", {5, 0, 0}, "from_file_boxed: short read 1", ""},
      {"seven length bytes", {5, 0, 0, 0, 0, 0, 0}, "from_file_boxed: short read 1", ""},
      {"body cut", {5, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'}, "from_file_boxed: short read 2", ""},
      {"length of 2^30", {0, 0, 0, 0x40, 0, 0, 0, 0, 'a'}, "from_file_boxed: short read 2", ""},
      {"length of 2^40", {0, 0, 0, 0, 0, 1, 0, 0, 'a'}, "from_file_boxed: short read 2",
       "from_file_boxed: record too large (1099511627776)"},
      {"length of 2^64-1", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "from_file_boxed: short read 2",
       "from_file_boxed: record too large (18446744073709551615)"},
  };
  // A file's size exposes a false length at once as a short body. A pipe gives no such limit, so
  // 2^40 is refused for its size, while 2^30 is accepted as a length and then runs out of data.
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = path("bad");
    writeRaw(file, c.data);
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(errorOf<std::runtime_error>([&] { packet::from_file_boxed(fd); }), c.error);
    close(fd);

    // The same bytes from a pipe, whose size is unknown.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // These few bytes fit in the pipe's buffer, so no second thread is needed.
    ASSERT_EQ(write(fds[1], c.data.data(), c.data.size()), ssize_t(c.data.size()));
    // Closed before reading, or the reader would wait for the missing bytes and not report them.
    close(fds[1]);
    EXPECT_EQ(errorOf<std::runtime_error>([&] { packet::from_file_boxed(fds[0]); }), c.pipeError.empty() ? c.error : c.pipeError);
    close(fds[0]);
  }

  // A write-only descriptor can't be read, a read-only one can't be written.
  std::string file = path("ro");
  writeRaw(file, {1, 2, 3});
  int wfd = open(file.c_str(), O_WRONLY);
  EXPECT_EQ(errorOf<std::runtime_error>([&] { packet::from_file_boxed(wfd); }), "from_file_boxed nr=-1 errno=Bad file descriptor");
  close(wfd);
  int rfd = open(file.c_str(), O_RDONLY);
  packet p = patterned(4, 0);
  EXPECT_EQ(errorOf<std::runtime_error>([&] { p.to_file_boxed(rfd); }), "to_file_boxed: write: Bad file descriptor");
  close(rfd);
  EXPECT_EQ(readRaw(file), (Bytes{1, 2, 3}));
}

TEST_F(PacketFiles, GzipBoxedRecords)
{
  std::string file = path("records.gz");
  gzFile g = gzopen(file.c_str(), "wb");
  ASSERT_NE(g, nullptr);
  packet a = patterned(7, 5);
  packet b = patterned(3000000, 6);  // larger than what is allocated before data arrives
  packet empty;
  EXPECT_EQ(a.to_gzfile_boxed(g), 7);
  EXPECT_EQ(empty.to_gzfile_boxed(g), 0);
  EXPECT_EQ(b.to_gzfile_boxed(g), 3000000);
  // gzclose writes out the compressed data still held back, so the file is complete only after it
  // succeeds.
  ASSERT_EQ(gzclose(g), Z_OK);

  g = gzopen(file.c_str(), "rb");
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(packet::from_gzfile_boxed(g) == a);
  EXPECT_EQ(packet::from_gzfile_boxed(g).size(), 0);
  EXPECT_TRUE(packet::from_gzfile_boxed(g) == b);
  EXPECT_EQ(packet::from_gzfile_boxed(g).size(), 0);
  // Writing to a stream opened for reading fails with zlib's text.
  std::string err = errorOf<std::runtime_error>([&] { a.to_gzfile_boxed(g); });
  // Compares the prefix alone, as the rest of the text belongs to zlib.
  EXPECT_EQ(err.rfind("to_gzfile_boxed: write: ", 0), 0u) << err;
  gzclose(g);

  struct Case {
    char const *name;
    Bytes data;
    std::string error;
  } cases[] = {
      {"length cut", {5, 0}, "from_gzfile_boxed: short read 1"},
      {"body cut", {5, 0, 0, 0, 0, 0, 0, 0, 'a'}, "from_gzfile_boxed: short read 2"},
      {"huge length", {0, 0, 0, 0x40, 0, 0, 0, 0, 'a'}, "from_gzfile_boxed: short read 2"},
      {"beyond any block", {0, 0, 0, 0, 1, 0, 0, 0}, "from_gzfile_boxed: record too large (4294967296)"},
  };
  // The bad records are compressed first, so the length and body checks see them after
  // decompression. A length of 2^32 is refused outright, whereas 2^30 fails when the body ends
  // early.
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = path("bad.gz");
    gzFile w = gzopen(bad.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    gzwrite(w, c.data.data(), unsigned(c.data.size()));
    gzclose(w);
    gzFile r = gzopen(bad.c_str(), "rb");
    EXPECT_EQ(errorOf<std::runtime_error>([&] { packet::from_gzfile_boxed(r); }), c.error);
    gzclose(r);
  }
}

TEST_F(PacketFiles, WholeFiles)
{
  std::string file = path("whole");
  packet p = patterned(200000, 7);
  p.get_skip(10);
  // Returns 0 on success, not a byte count, and stores the whole packet although ten bytes were
  // skipped.
  EXPECT_EQ(p.write_to_file(file.c_str()), 0);
  EXPECT_EQ(readRaw(file), bytesOf(p));
  packet shorter = patterned(3, 1);
  shorter.write_to_file(file.c_str());  // truncates
  EXPECT_EQ(readRaw(file).size(), 3u);
  // Puts the long contents back for the reads below.
  p.write_to_file(file.c_str());

  // The counters belong to the class, so they are reset to make expand_count cover this one read.
  packet::clear_stats();
  packet back = packet::read_from_file(file.c_str());
  EXPECT_TRUE(back == p);
  EXPECT_EQ(back.rd_pos, 0);
  // 200000 + 8192 = 208192, and the next capacity of the form 1024 * k - 24 is 204 * 1024 - 24 =
  // 208872.
  EXPECT_EQ(back.alloc(), 208872);  // sized once for the file plus 8,192 bytes
  EXPECT_EQ(packet::expand_count.load(), 0);

  int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // read_from_fd takes over the descriptor and closes it, so a caller must not close it again.
  EXPECT_TRUE(packet::read_from_fd(fd) == p);
  // Cleared so that EBADF below can come only from fcntl.
  errno = 0;
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(packet::read_from_fd(-1).size(), 0);

  std::string missing = path("missing");
  // A file that can't be opened for reading prints a message and gives an empty packet, while
  // write_to_file throws in the same situation.
  testing::internal::CaptureStderr();
  packet none = packet::read_from_file(missing.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open " + missing + ": No such file or directory\n");
  EXPECT_EQ(none.size(), 0);

  std::string noDir = path("no/such");
  EXPECT_EQ(errorOf<std::runtime_error>([&] { p.write_to_file(noDir.c_str()); }), noDir + ": open failed: No such file or directory");

  // Reading a directory fails mid-way; what came before stays appended.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  packet d;
  d.add_le_uint8(9);
  EXPECT_EQ(errorOf<std::runtime_error>([&] { d.add_file_contents(dfd); }), "packet::from_file");
  EXPECT_EQ(d.size(), 1);
  close(dfd);
}

TEST_F(PacketFiles, DescriptorsAndStreams)
{
  std::string file = path("text");
  writeRaw(file, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  packet p;
  // Takes five bytes from offset 6 without moving the descriptor, so the add_read below still
  // starts at the beginning and gets 11 bytes.
  EXPECT_EQ(p.add_pread(fd, 5, 6), 5);
  EXPECT_EQ(p.as_string(), "world");
  EXPECT_EQ(p.add_read(fd, 100), 11);
  EXPECT_EQ(p.add_read(fd, 100), 0);
  EXPECT_EQ(p.as_string(), "worldhello world");
  close(fd);

  // A shared packet reads into a private copy.
  packet shared(p);
  FILE *f = fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(shared.add_read(f, 5), 5);
  EXPECT_EQ(shared.as_string(), "worldhello worldhello");
  EXPECT_EQ(p.as_string(), "worldhello world");
  // Continues from the stream's position after "hello", and returns 0 for success instead of a
  // count.
  EXPECT_EQ(shared.add_file_contents(f), 0);
  EXPECT_EQ(shared.as_string(), "worldhello worldhello world");
  fclose(f);

  // 20000 bytes outgrow the 1000 of a new packet, and the period of 251 does not line up with
  // block sizes.
  Bytes big(20000);
  for (size_t i = 0; i < big.size(); i++) big[i] = (unsigned char)(i % 251);
  FILE *mem = fmemopen(big.data(), big.size(), "rb");
  packet fromStream;
  fromStream.add_file_contents(mem);
  fclose(mem);
  EXPECT_EQ(bytesOf(fromStream), big);

  // Writers: whole packet or the unread bytes, to descriptors and streams.
  packet five(reinterpret_cast<unsigned char const *>("abcde"), 5);
  five.get_skip(2);
  std::string out = path("out");
  int wfd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // rd_to_file writes the three unread bytes and to_file the whole packet. Neither moves rd_pos,
  // so the same packet serves both for the descriptor and the stream.
  EXPECT_EQ(five.rd_to_file(wfd), 3);
  EXPECT_EQ(five.to_file(wfd), 5);
  close(wfd);
  EXPECT_EQ(readRaw(out), (Bytes{'c', 'd', 'e', 'a', 'b', 'c', 'd', 'e'}));
  FILE *wf = fopen(out.c_str(), "wb");
  EXPECT_EQ(five.rd_to_file(wf), 3);
  EXPECT_EQ(five.to_file(wf), 5);
  // Closing flushes the stream's buffer, which must happen before the file is read back.
  fclose(wf);
  EXPECT_EQ(readRaw(out), (Bytes{'c', 'd', 'e', 'a', 'b', 'c', 'd', 'e'}));
  EXPECT_EQ(five.rd_pos, 2);
}

// Collects what dump prints in memory. Buffer and length are valid only after fclose, and the
// buffer is then the caller's to free.
std::string dumpOf(packet const &p)
{
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  p.dump(f);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

TEST(PacketDumps, HexDumpsAndDescription)
{
  EXPECT_EQ(dumpOf(packet()), "");
  // The length is given because the text holds a zero byte, at which a plain literal would end.
  // Six mixed characters and ten of 'a' fill the first row, leaving the newline to the second.
  std::string text("Hi\0\x7f\tZaaaaaaaaaa\n", 17);
  packet p(text);
  EXPECT_EQ(dumpOf(p),
            "0000:  48 69 00 7f 09 5a 61 61 61 61 61 61 61 61 61 61   Hi\\x00\\x7f\\tZaaaaaaaaaa\n"
            "0010:  0a   \\n\n");
  // Exactly sixteen bytes must not bring an empty second row.
  packet sixteen(std::string(16, 'b'));
  EXPECT_EQ(dumpOf(sixteen), "0000:  62 62 62 62 62 62 62 62 62 62 62 62 62 62 62 62   bbbbbbbbbbbbbbbb\n");

  EXPECT_EQ(packet().dump_hex(), "[] size=0");
  packet two(std::string("\x01\xab", 2));
  two.get_skip(1);
  // The byte already read is shown too, since the dump ignores the read position.
  EXPECT_EQ(two.dump_hex(), "[01 ab] size=2");

  std::ostringstream os;
  os << packet(std::string("abc"));
  EXPECT_EQ(os.str(), "packet(3 bytes)");
}

}  // namespace
