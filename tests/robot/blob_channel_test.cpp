// The robot host's blob channel: what it serves from its "blobs" folder, and what serving costs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/sanitizer.h"
#include "base/text.h"
#include "data/blob.h"
#include "robot/robot_host.h"
#include "robot_support.h"

namespace {

// Runs the test in a folder of its own: the blob store works relative to the working directory.
struct InTmpDir {
  TmpDir dir;
  std::string old;
  InTmpDir()
  {
    char buf[4096];
    old = getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(chdir(dir.path.c_str()), 0);
    clearBlobCache();
  }
  ~InTmpDir()
  {
    clearBlobCache();
    EXPECT_EQ(chdir(old.c_str()), 0);
  }
};

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
uint64_t statusBytes(std::string const &field)
{
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) << 10;
  return 0;
}

// Lowers this process's peak resident memory to what it holds now.
void resetPeakRss()
{
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::string hexOf(std::string const &bytes)
{
  std::string s;
  for (unsigned char c : bytes) s += stringprintf("%02x", c);
  return s;
}

RobotHostOptions blobHost()
{
  RobotHostOptions opts;
  opts.robotPort = "0";
  opts.blobPort = "0";
  opts.forwardLogs = false;
  return opts;
}

// Starts the host and lowers the peak resident memory to what the process holds once it listens:
// the blob port ("" when it does not start), and that memory in `before`.
std::string startMeasured(RobotHost &host, uint64_t &before)
{
  if (host.start()) {
    ADD_FAILURE() << "the host did not start";
    return "";
  }
  runFor(0.05);
  resetPeakRss();
  before = statusBytes("VmRSS");
  return std::to_string(host.blobPortBound());
}

} // namespace

// A chunk file beyond the largest sent is refused from its size on the open descriptor, before it is
// read: a 256 MiB sparse file used to be allocated and read whole, and only then refused.
TEST(BlobChannel, ChecksAChunkFilesSizeBeforeReadingIt)
{
#if PK_ASAN
  GTEST_SKIP() << "the sanitizers' own memory hides what one request costs";
#endif
  InTmpDir here;
  ASSERT_TRUE(saveBlobFile(0x100, Blob("small chunk", 11)));
  ASSERT_TRUE(saveBlobFile(0x200, Blob()));
  ASSERT_EQ(truncate(blobFilename(0x200).c_str(), off_t(256) << 20), 0);
  RobotHostOptions opts = blobHost();
  opts.blobFileMax = 1 << 20;
  RobotHost host(opts);
  uint64_t before = 0;
  std::string port = startMeasured(host, before);
  ASSERT_FALSE(port.empty());
  testing::internal::CaptureStderr();
  PyPeer peer(linkPeer(), {"blob-client", port, "file:200", "file:100", "file:300"});
  int status = peer.finish();
  std::string log = testing::internal::GetCapturedStderr();
  uint64_t peak = statusBytes("VmHWM");
  EXPECT_EQ(status, 0) << peer.output();
  EXPECT_TRUE(peer.hasLine("GOT 1543 0 ")) << peer.output();
  EXPECT_TRUE(peer.hasLine("GOT 1542 11 " + hexOf("small chunk"))) << peer.output();
  EXPECT_EQ(peer.lines.size(), 3u) << peer.output();
  EXPECT_LT(peak - before, uint64_t(64) << 20) << "peak " << peak << " before " << before;
  EXPECT_NE(log.find(blobFilename(0x200) + ": 268435456 bytes, more than the 1048576 sent at most"), std::string::npos)
      << log;
  // A chunk this host does not have is no fault of anyone's.
  EXPECT_EQ(log.find(blobFilename(0x300)), std::string::npos) << log;
  host.stop();
}

// The channel serves regular files of "blobs" only: a link in it (to a secret beside it), a FIFO, and
// everything below a "blobs" that is itself a link are refused, whole or as a blob; the host's own
// chunk files are served both ways, and its writers keep working.
TEST(BlobChannel, ServesNoLinksAndNothingButRegularFiles)
{
  InTmpDir here;
  std::string const secret = "the secret of the host";
  here.dir.write("secret.txt", secret);
  ASSERT_EQ(mkdir("blobs", 0755), 0);
  ASSERT_EQ(symlink("../secret.txt", blobFilename(0x0000000200000000).c_str()), 0);
  ASSERT_EQ(mkfifo(blobFilename(0x0000000300000000).c_str(), 0644), 0);
  BlobRef own = mkBlob(0x0000000400000000, "own bytes", 9);
  ASSERT_FALSE(own.isNull());

  RobotHost host(blobHost());
  ASSERT_FALSE(host.start());
  std::string port = std::to_string(host.blobPortBound());
  struct Case {
    std::string req, answer;
  } cases[] = {
      {"file:0000000200000000", "GOT 1543 0 "},
      {"blob:0000000200000000:0:10", "GOT 1540 0 "},
      {"file:0000000300000000", "GOT 1543 0 "},
      {"blob:0000000300000000:0:4", "GOT 1540 0 "},
      {"file:0000000400000000", "GOT 1542 9 " + hexOf("own bytes")},
      {"blob:0000000400000000:4:5", "GOT 1539 5 " + hexOf("bytes")},
      {"blob:0000000400000000:4:50", "GOT 1540 0 "},
  };
  auto ask = [&](std::string const &what) {
    std::vector<std::string> args{"blob-client", port};
    for (auto const &c : cases) args.push_back(c.req);
    testing::internal::CaptureStderr();
    PyPeer peer(linkPeer(), args);
    EXPECT_EQ(peer.finish(), 0) << what << "\n" << peer.output();
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(peer.lines.size(), std::size(cases)) << what << "\n" << peer.output();
    for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(peer.lines[i], cases[i].answer) << what << ": " << cases[i].req;
    EXPECT_EQ(peer.output().find(hexOf("secret")), std::string::npos) << peer.output();
    EXPECT_NE(log.find(blobFilename(0x0000000200000000) + ": a link, not served"), std::string::npos) << log;
    EXPECT_NE(log.find(blobFilename(0x0000000300000000) + ": not a regular file, not served"), std::string::npos) << log;
  };
  ask("in the host's own folder");

  // "blobs" a link to a folder holding a regular chunk file: nothing below it is served.
  ASSERT_EQ(rename("blobs", "real-blobs"), 0);
  ASSERT_EQ(symlink("real-blobs", "blobs"), 0);
  clearBlobCache();
  testing::internal::CaptureStderr();
  PyPeer peer(linkPeer(), {"blob-client", port, "file:0000000400000000", "blob:0000000400000000:0:9"});
  EXPECT_EQ(peer.finish(), 0) << peer.output();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(peer.hasLine("GOT 1543 0 ")) << peer.output();
  EXPECT_TRUE(peer.hasLine("GOT 1540 0 ")) << peer.output();
  EXPECT_NE(log.find("blobs: a link, not served"), std::string::npos) << log;
  ASSERT_EQ(unlink("blobs"), 0);
  ASSERT_EQ(rename("real-blobs", "blobs"), 0);

  // The writers go on: appends, and whole files fetched from elsewhere.
  clearBlobCache();
  BlobRef more = mkBlob(own.chunkId, "more", 4);
  EXPECT_EQ(more.offset, 16u);
  ASSERT_TRUE(saveBlobFile(0x0000000500000000, Blob("fetched", 7)));
  Blob back;
  std::string why;
  EXPECT_EQ(readChunkFileForPeer(0x0000000500000000, 100, back, why), ChunkRead::ok) << why;
  EXPECT_EQ(back.view(), "fetched");
  EXPECT_EQ(readBlobForPeer(more, back, why), ChunkRead::ok) << why;
  EXPECT_EQ(back.view(), "more");
  host.stop();
}

// A client that asks 30 times for a chunk file of 20 MB and reads nothing holds the host's queue for
// it to 64 MiB and one answer (it used to hold all 600 MB while it stayed); the host says so, and a
// client that reads gets the chunk file whole.
TEST(BlobChannel, AnswersForAClientThatReadsNothingAreBounded)
{
#if PK_ASAN
  GTEST_SKIP() << "the sanitizers' own memory hides what the queue holds";
#endif
  InTmpDir here;
  ASSERT_TRUE(saveBlobFile(0x400, Blob()));
  ASSERT_EQ(truncate(blobFilename(0x400).c_str(), off_t(20'000'000)), 0);
  RobotHost host(blobHost());
  uint64_t before = 0;
  std::string port = startMeasured(host, before);
  ASSERT_FALSE(port.empty());
  testing::internal::CaptureStderr();
  PyPeer hoard(linkPeer(), {"hoard-client", port, "400", "30", "3"});
  int hoardStatus = hoard.finish();
  uint64_t peak = statusBytes("VmHWM");
  PyPeer reader(linkPeer(), {"blob-client", port, "file:400"});
  int readerStatus = reader.finish();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(hoardStatus, 0) << hoard.output();
  EXPECT_TRUE(hoard.hasLine("HELD")) << hoard.output();
  EXPECT_EQ(readerStatus, 0) << reader.output();
  EXPECT_TRUE(reader.hasLine("GOT 1542 20000000 " + hexOf(std::string(32, '\0')))) << reader.output();
  EXPECT_LT(peak - before, uint64_t(160) << 20) << "peak " << peak << " before " << before;
  EXPECT_NE(log.find(" bytes queued for a peer that does not read them; its next message is read once no more than "
                     "33554432 are left"),
            std::string::npos)
      << log;
  host.stop();
}
