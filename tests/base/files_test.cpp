/*
 * Runs the file, stream, path, process and directory helpers against the real system and compares
 * results, error texts and side effects. Tests that need files share one fixture, which gives each
 * test its own directory; `at` builds paths in it and `listing` shows what is left behind, such as
 * a forgotten temporary. Expected error texts are assembled from `strerror`, and thrown ones are
 * fetched through `thrownMessage`. Several tests change state of the whole process (umask, file
 * size limit, HOME, the directory globals) and must put it back before the next test runs. Calls
 * that replace or end the process run inside `EXPECT_EXIT`, which uses a child process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/config.h"
#include "base/files.h"
#include "base/log.h"
#include "support/fifo_guard.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory under /tmp, removed with everything in it.
struct TempDir : ::testing::Test {
  // Has no trailing slash; `at` adds the separator. So `at("")` names the directory itself with a
  // slash after it, which the small-file test uses.
  std::string dir;

  void SetUp() override
  {
    // Must be a writable array, because `mkdtemp` replaces the six X characters in place.
    char tmpl[] = "/tmp/pk_files_test.XXXXXX";
    // A fatal failure in `SetUp` makes GoogleTest skip the test body, so no test goes on with an
    // empty `dir`.
    ASSERT_NE(mkdtemp(tmpl), nullptr) << strerror(errno);
    dir = tmpl;
  }
  // `remove_all` deletes symbolic links without following them, so links to places outside the
  // directory, such as `/dev/zero`, are harmless here.
  void TearDown() override { fs::remove_all(dir); }

  std::string at(std::string const &rel) const { return dir + "/" + rel; }

  // Names in `d` (default: the temp directory), sorted.
  std::vector<std::string> listing(std::string const &d = "") const
  {
    std::vector<std::string> ret;
    for (auto &e : fs::directory_iterator(d.empty() ? dir : d)) ret.push_back(e.path().filename().string());
    // Directory iteration has no defined order; without sorting, comparisons with a fixed list
    // would depend on the file system.
    std::sort(ret.begin(), ret.end());
    return ret;
  }
};

// The message of the runtime_error thrown by `fn`, or "" when nothing is thrown.
template <typename F>
std::string thrownMessage(F fn)
{
  // Exceptions that are not a `runtime_error` pass through and fail the test. One with an empty
  // message can't be told from no exception.
  try {
    fn();
  }
  catch (std::runtime_error const &e) {
    return e.what();
  }
  return "";
}

std::string sysText(int err)
{
  return strerror(err);
}

// Takes a malloc'd text into a string (null becomes "<null>") and frees it.
std::string takeText(char *s)
{
  // Building a string from null is undefined, so an unexpected null becomes a visible mismatch in
  // the comparison instead.
  if (!s) return "<null>";
  std::string ret(s);
  free(s);
  return ret;
}

// Limits the size of files this process may write until destroyed; SIGXFSZ is ignored meanwhile.
struct FileSizeLimit {
  struct rlimit old;
  void (*oldHandler)(int);
  explicit FileSizeLimit(rlim_t bytes)
  {
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ kills a process that writes past the limit. With the signal ignored, the
    // write fails with EFBIG, which the tests look for.
    oldHandler = signal(SIGXFSZ, SIG_IGN);
    // Starting from a copy keeps the hard limit as it was. Only the soft limit drops, so a process
    // without privileges can raise it again in the destructor.
    struct rlimit lim = old;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit()
  {
    // The limit goes back before the signal handler, so there is no moment with the low limit and
    // the default, deadly signal action.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
  }
};

// Sets the file's modification time to `sec` seconds since the epoch.
void setMtime(std::string const &path, time_t sec)
{
  struct timespec times[2] = {{sec, 0}, {sec, 0}};
  // `ASSERT_EQ` returns from this helper only; the calling test records the failure but carries
  // on.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << strerror(errno);
}

struct stat statOf(std::string const &path)
{
  struct stat sb;
  // The function returns a value, so it can't use a fatal assertion. Zeroing gives the caller
  // defined fields when `stat` fails.
  memset(&sb, 0, sizeof sb);
  EXPECT_EQ(stat(path.c_str(), &sb), 0) << path << ": " << strerror(errno);
  return sb;
}

// ---- whole files

using WholeFiles = TempDir;

TEST_F(WholeFiles, ReadWriteRoundTripBinaryAndLarge)
{
  std::string big;
  // 7 is odd, so each full block of 256 bytes holds every byte value once. The `i >> 8` term
  // shifts each block: byte 0 is 0 and byte 256 is 1, so blocks that are swapped or repeated show
  // up.
  for (int i = 0; i < 20000; i++) big.push_back(char(i * 7 + (i >> 8)));
  big[5] = 0;
  // Covers the empty file, one byte, a round block size and 20000 bytes with zeros inside. Reusing
  // one path means each later round overwrites an earlier file.
  for (std::string const &data : {std::string(), std::string("x"), std::string(4096, 'q'), big}) {
    std::string p = at("data.bin");
    EXPECT_EQ(writeFile(p, data), 0);
    EXPECT_EQ(readFile(p), data) << "size " << data.size();
    EXPECT_EQ(file_string(p), data) << "size " << data.size();
  }
}

TEST_F(WholeFiles, WriteTruncatesAndCreatesWithoutExecuteBits)
{
  std::string p = at("f.txt");
  // The umask is fixed so the result doesn't depend on the caller's shell: 0666 without 022 gives
  // 0644, while a request for 0777 would show as 0755.
  mode_t old = umask(022);
  writeFile(p, "a long first version");
  writeFile(p, "short");
  umask(old);
  EXPECT_EQ(readFile(p), "short");
  EXPECT_EQ(statOf(p).st_mode & 0777, 0644u);
}

TEST_F(WholeFiles, DescriptorFunctionsLeaveItOpen)
{
  std::string p = at("fd.txt");
  int fd = open(p.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(writeFile(fd, "abc", "nm"), 3u);
  EXPECT_EQ(writeFile(fd, "de", "nm"), 2u);
  // The two writes follow each other at the descriptor's own offset, leaving "abcde". Reading then
  // starts at offset 1, not at the start of the file.
  ASSERT_EQ(lseek(fd, 1, SEEK_SET), 1);
  EXPECT_EQ(readFile(fd, "nm"), "bcde");
  // The descriptor was opened without close-on-exec, so its flags are 0; on a closed descriptor
  // `fcntl` would return -1.
  EXPECT_EQ(fcntl(fd, F_GETFD), 0) << "descriptor must still be open";
  close(fd);
}

TEST_F(WholeFiles, ErrorMessagesNameStepFileAndSystemError)
{
  std::string missing = at("missing.txt");
  std::string plain = at("plain");
  writeFile(plain, "x");
  // A path that goes through a regular file fails with ENOTDIR even for root, whereas a permission
  // error would depend on who runs the test.
  std::string underFile = plain + "/child";

  EXPECT_EQ(thrownMessage([&] { readFile(missing); }),
            "readFile: Opening " + missing + ": " + sysText(ENOENT));
  EXPECT_EQ(thrownMessage([&] { writeFile(underFile, "x"); }), "writeFile: " + underFile + ": " + sysText(ENOTDIR));

  // Linux lets a directory be opened for reading but fails the read with EISDIR. Writing fails
  // with EBADF because the descriptor is read-only. Both errors thus come after a successful open.
  int dfd = open(dir.c_str(), O_RDONLY);
  ASSERT_GE(dfd, 0);
  EXPECT_EQ(thrownMessage([&] { readFile(dfd, "the dir"); }), "readFile: the dir: " + sysText(EISDIR));
  EXPECT_EQ(thrownMessage([&] { writeFile(dfd, "x", "the dir"); }), "writeFile: the dir: " + sysText(EBADF));
  close(dfd);
}

TEST_F(WholeFiles, WriteErrorsFromFileSizeLimit)
{
  std::string p = at("limited.txt");
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  {
    // Of the 100 bytes only 10 fit, which is reported as a short write and has no system error.
    // The next write starts at offset 10, the limit itself, so nothing fits and EFBIG is reported.
    FileSizeLimit lim(10);
    EXPECT_EQ(thrownMessage([&] { writeFile(fd, std::string(100, 'z'), "lim"); }), "writeFile: lim: short write");
    EXPECT_EQ(thrownMessage([&] { writeFile(fd, "more", "lim"); }), "writeFile: lim: " + sysText(EFBIG));
  }
  close(fd);
}

TEST_F(WholeFiles, FileStringReportsErrorsAsText)
{
  std::string missing = at("nope");
  // Errors come back as the text itself, with a newline, and not as an exception. A missing file
  // fails on opening; a directory opens and fails on reading, hence the two wordings.
  EXPECT_EQ(file_string(missing), "error opening " + missing + ": " + sysText(ENOENT) + "\n");
  EXPECT_EQ(file_string(dir), "error reading " + dir + ": " + sysText(EISDIR) + "\n");
}

TEST_F(WholeFiles, SmallFilesAreReadWholeAndAnythingElseRefusedWithoutWaiting)
{
  writeFile(at("ten"), "0123456789");
  writeFile(at("empty"), "");
  writeFile(at("eleven"), "0123456789a");
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  // `/dev/zero` has no end, so reading it whole would not finish. The type must be judged on the
  // link's target, which also lets the link to "ten" through.
  fs::create_symlink("/dev/zero", at("zeros"));
  fs::create_symlink(at("ten"), at("link"));
  struct Case {
    std::string name;
    std::string text, why;
    // Set only for the missing file. A directory reports the EISDIR text in `why` but leaves `err`
    // at 0, like the other refusals. The limit is inclusive: 10 bytes pass, 11 don't.
    int err;
  };
  for (auto const &c : std::vector<Case>{
         {"ten", "0123456789", "", 0},
         {"link", "0123456789", "", 0},
         {"empty", "", "", 0},
         {"eleven", "", "11 bytes, over the limit of 10", 0},
         {"missing", "", sysText(ENOENT), ENOENT},
         {"fifo", "", "not a regular file", 0},
         {"zeros", "", "not a regular file", 0},
         {"", "", sysText(EISDIR), 0},
       }) {
    // A FIFO without a writer would block a reader that waits on it: this one must not.
    SmallFile f;
    EXPECT_TRUE(returnsWithoutWaitingOn(at("fifo"), [&] { f = readSmallFile(at(c.name), 10); })) << c.name;
    EXPECT_EQ(f.text, c.text) << c.name;
    EXPECT_EQ(f.why, c.why) << c.name;
    EXPECT_EQ(f.err, c.err) << c.name;
  }
}

// ---- replacing a file only when it changes

using ReplaceIfChanged = TempDir;

TEST_F(ReplaceIfChanged, NewFileIsWrittenAndLogged)
{
  std::string p = at("new.pk");
  testing::internal::CaptureStderr();
  bool wrote = writeFileIfChanged(p, "cell = 1\n");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(wrote);
  EXPECT_EQ(log, "Wrote " + p + "\n");
  EXPECT_EQ(readFile(p), "cell = 1\n");
  // The new file must be the only entry, so no temporary is left next to it.
  EXPECT_EQ(listing(), std::vector<std::string>{"new.pk"});
}

TEST_F(ReplaceIfChanged, SameContentsTouchNothing)
{
  std::string p = at("same.pk");
  writeFile(p, "a = 2\n");
  // A modification time far in the past makes any rewrite visible, without waiting for the clock
  // to move on.
  setMtime(p, 1000000000);
  // The inode catches a replacement by rename, even one that carried the old modification time
  // over.
  ino_t inode = statOf(p).st_ino;

  testing::internal::CaptureStderr();
  bool wrote = writeFileIfChanged(p, "a = 2\n");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(wrote);
  EXPECT_EQ(log, "");
  struct stat after = statOf(p);
  EXPECT_EQ(after.st_mtime, 1000000000);
  EXPECT_EQ(after.st_ino, inode);
  EXPECT_EQ(listing(), std::vector<std::string>{"same.pk"});
}

TEST_F(ReplaceIfChanged, ChangedContentsReplaceTheFileKeepingItsMode)
{
  std::string p = at("chg.pk");
  writeFile(p, "a = 2\n");
  // 0640 differs from the 0600 that `mkstemp` gives a file and from the usual 0644, so it can
  // survive only if the old file's mode is carried over.
  ASSERT_EQ(chmod(p.c_str(), 0640), 0);
  setMtime(p, 1000000000);
  // A prefix of the old contents is a change too.
  for (std::string data : {"a = 3\n", "a = 3", ""}) {
    // Each round starts from the result of the one before: "a = 3" is the first 5 of the 6 bytes
    // in "a = 3\n", so comparing only the new length would wrongly find no change. The empty text
    // is the extreme case.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(writeFileIfChanged(p, data));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wrote " + p + "\n");
    EXPECT_EQ(readFile(p), data);
  }
  struct stat after = statOf(p);
  EXPECT_NE(after.st_mtime, 1000000000);
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  EXPECT_EQ(listing(), std::vector<std::string>{"chg.pk"});
}

TEST_F(ReplaceIfChanged, NewFileTakesUmaskPermissions)
{
  std::string p = at("perm.pk");
  mode_t old = umask(027);
  testing::internal::CaptureStderr();
  writeFileIfChanged(p, "x");
  // Fetching the text ends the capture; the log line itself is of no interest here.
  testing::internal::GetCapturedStderr();
  umask(old);
  // 0666 without 027 gives 0640. A temporary left with the 0600 of `mkstemp` would fail this
  // check.
  EXPECT_EQ(statOf(p).st_mode & 0777, 0640u);
}

TEST_F(ReplaceIfChanged, TemporaryCannotBeMade)
{
  std::string plain = at("plain");
  writeFile(plain, "x");
  // The parent is a regular file, so the temporary beside the target can't be created. The message
  // shows the name pattern with its X characters unfilled.
  std::string p = plain + "/f.pk";
  EXPECT_EQ(thrownMessage([&] { writeFileIfChanged(p, "data"); }),
            "Opening " + p + ".tmpXXXXXX: " + sysText(ENOTDIR));
  EXPECT_EQ(listing(), std::vector<std::string>{"plain"});
}

TEST_F(ReplaceIfChanged, FailedRenameRemovesTemporary)
{
  std::string target = at("isdir");
  // A file can't be renamed over a directory, so everything succeeds up to the last step, which
  // fails with EISDIR.
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  std::string msg = thrownMessage([&] { writeFileIfChanged(target, "data"); });
  std::string head = "Renaming " + target + ".tmp";
  std::string tail = " to " + target + ": " + sysText(EISDIR);
  // Must be fatal: with a shorter message the subtraction two lines down would wrap around, and
  // `substr` would throw.
  ASSERT_GT(msg.size(), head.size() + tail.size()) << msg;
  EXPECT_EQ(msg.substr(0, head.size()), head) << msg;
  EXPECT_EQ(msg.substr(msg.size() - tail.size()), tail) << msg;
  // Exactly six characters, the filled-in X part of the temporary's name, stand between the two
  // known texts.
  EXPECT_EQ(msg.size(), head.size() + 6 + tail.size()) << msg;
  EXPECT_EQ(listing(), std::vector<std::string>{"isdir"});
  EXPECT_TRUE(fs::is_directory(target));
}

TEST_F(ReplaceIfChanged, FailedWriteRemovesTemporaryAndKeepsOldFile)
{
  std::string p = at("keep.pk");
  writeFile(p, "old contents\n");
  std::string msg;
  {
    // With limit 0 not even one byte fits, so the write fails with EFBIG. The message is checked
    // after the block because the limit would also hit the test's own output when that goes to a
    // file.
    FileSizeLimit lim(0);
    msg = thrownMessage([&] { writeFileIfChanged(p, "new contents that do not fit\n"); });
  }
  EXPECT_EQ(msg, "writeFile: " + p + ": " + sysText(EFBIG));
  EXPECT_EQ(readFile(p), "old contents\n");
  EXPECT_EQ(listing(), std::vector<std::string>{"keep.pk"});

  {
    // 4 of the 29 bytes fit, giving the short write case. The old file survives since only the
    // temporary was being written.
    FileSizeLimit lim(4);
    msg = thrownMessage([&] { writeFileIfChanged(p, "new contents that do not fit\n"); });
  }
  EXPECT_EQ(msg, "writeFile: " + p + ": short write");
  EXPECT_EQ(readFile(p), "old contents\n");
  EXPECT_EQ(listing(), std::vector<std::string>{"keep.pk"});
}

// ---- line reading

TEST(LineReading, GetlnSplitsLinesAndDropsOneCarriageReturn)
{
  struct Case {
    std::string in;
    // The lines `getln` returns in order, before the null that marks the end. A final newline
    // doesn't start another line, and a carriage return at the end of the input is dropped even
    // without a newline.
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb", {"a", "b"}},
      {"", {}},
      {"\n", {""}},
      {"\n\nx\n", {"", "", "x"}},
      {"a\r\r\nb\r", {"a\r", "b"}},
      {"\r", {""}},
      {"no newline", {"no newline"}},
  };
  for (auto &c : cases) {
    FILE *f = mfopen_data(c.in.data(), int(c.in.size()));
    ASSERT_NE(f, nullptr);
    for (auto &want : c.lines) EXPECT_EQ(takeText(getln(f)), want) << "input [" << c.in << "]";
    EXPECT_EQ(getln(f), nullptr) << "input [" << c.in << "]";
    fclose(f);
  }
}

TEST(LineReading, LongLinesGrowTheBuffer)
{
  // The lengths lie closely around 1024 and far above it, to hit the points where a buffer fills
  // exactly or must grow more than once.
  for (size_t len : {1018u, 1019u, 1020u, 1023u, 1024u, 5000u, 100000u}) {
    std::string line;
    for (size_t i = 0; i < len; i++) line.push_back(char('a' + i % 26));
    // The second copy has no newline, so `getln` must stop exactly at the first line's end for
    // `getall` to return the same text. The repeating alphabet reveals bytes lost or doubled when
    // the buffer grows.
    std::string text = line + "\n" + line;
    FILE *f = mfopen_str(text.c_str());
    EXPECT_EQ(takeText(getln(f)), line) << len;
    EXPECT_EQ(takeText(getall(f)), line) << len;
    EXPECT_EQ(getall(f), nullptr);
    fclose(f);
  }
}

TEST(LineReading, GetallAndFlscanf)
{
  FILE *empty = mfopen();
  // An empty stream gives null and not an empty text.
  EXPECT_EQ(getall(empty), nullptr);
  fclose(empty);

  FILE *f = mfopen_str("12 ab\nnot a number\n3.5\n");
  int n = 0;
  char word[8] = {};
  // The width 7 leaves room for the terminating zero in the 8 bytes of `word`.
  EXPECT_EQ(flscanf(f, "%d %7s", &n, word), 2);
  EXPECT_EQ(n, 12);
  EXPECT_STREQ(word, "ab");
  // No conversion succeeds, yet the whole line is used up: the next call reads "3.5". End of input
  // is told apart by -1.
  EXPECT_EQ(flscanf(f, "%d", &n), 0);
  double x = 0;
  EXPECT_EQ(flscanf(f, "%lf", &x), 1);
  EXPECT_EQ(x, 3.5);
  EXPECT_EQ(flscanf(f, "%d", &n), -1);
  fclose(f);
}

// ---- memory streams and temporary files

// Everything in a memory stream, read from its start.
std::string contentsOf(FILE *f)
{
  // Besides going back to the start, the seek is what C requires between writing and reading on
  // the same stream.
  EXPECT_EQ(fseek(f, 0, SEEK_SET), 0);
  std::string ret;
  char buf[1000];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) ret.append(buf, n);
  return ret;
}

TEST(MemoryStream, WritePastEndFillsGapWithZeros)
{
  FILE *f = mfopen();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite("0123456789", 1, 10, f), 10u);
  // Ten bytes are written, so positions 10 to 19 form the gap and the '!' at 20 makes the size 21.
  ASSERT_EQ(fseek(f, 20, SEEK_SET), 0);
  ASSERT_EQ(fputc('!', f), '!');
  ASSERT_EQ(fseek(f, 0, SEEK_END), 0);
  EXPECT_EQ(ftell(f), 21);
  EXPECT_EQ(contentsOf(f), std::string("0123456789") + std::string(10, '\0') + "!");
  fclose(f);
}

TEST(MemoryStream, SeekReadAndOverwrite)
{
  char const raw[] = {'a', 0, 'b', 'c', 0};
  FILE *f = mfopen_data(raw, 5);
  ASSERT_NE(f, nullptr);
  // The length is given because the data holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(contentsOf(f), std::string(raw, 5));

  ASSERT_EQ(fseek(f, 2, SEEK_SET), 0);
  // 2 - 3 would be position -1, which is refused.
  EXPECT_EQ(fseek(f, -3, SEEK_CUR), -1);
  EXPECT_EQ(ftell(f), 2) << "a failed seek leaves the position";
  EXPECT_EQ(fgetc(f), 'b');
  // Position 4 holds the last of the 5 bytes. "XYZ" overwrites it and adds two more, so 7 bytes
  // remain.
  ASSERT_EQ(fseek(f, -1, SEEK_END), 0);
  // The GNU C library returns 1 here; the standard only promises a nonnegative value.
  ASSERT_EQ(fputs("XYZ", f), 1);
  EXPECT_EQ(contentsOf(f), std::string("a\0bcXYZ", 7));
  // Seeking past the end is allowed and adds nothing by itself; a read there just finds the end.
  ASSERT_EQ(fseek(f, 100, SEEK_SET), 0);
  EXPECT_EQ(fgetc(f), EOF);
  fclose(f);

  EXPECT_EQ(mfopen_data(raw, -1), nullptr);
  FILE *s = mfopen_str("");
  EXPECT_EQ(contentsOf(s), "");
  fclose(s);
}

TEST(MemoryStream, ManyMegabytes)
{
  FILE *f = mfopen();
  // 4093 is just short of 4096, so chunk borders keep moving against power-of-two buffer borders.
  // The first byte carries the chunk number modulo 256, which is 231 for the last chunk.
  std::string chunk(4093, 'k');
  for (int i = 0; i < 1000; i++) {
    chunk[0] = char(i);
    ASSERT_EQ(fwrite(chunk.data(), 1, chunk.size(), f), chunk.size());
  }
  std::string all = contentsOf(f);
  ASSERT_EQ(all.size(), 4093u * 1000);
  EXPECT_EQ(all[4093 * 999], char(999));
  EXPECT_EQ(all[4093 * 999 + 1], 'k');
  fclose(f);
}

TEST(TempFile, ExistsExactlyAsLongAsTheObject)
{
  // The names are copied out because the objects are gone when their files are looked for.
  std::string name1, name2;
  {
    tmpfn t1, t2;
    name1 = t1.name;
    name2 = t2.name;
    ASSERT_GE(t1.fd, 0);
    EXPECT_EQ(name1.rfind("/tmp/temp.", 0), 0u) << name1;
    EXPECT_EQ(name1.size(), strlen("/tmp/temp.XXXXXX"));
    EXPECT_NE(name1, name2);
    // Writing through the descriptor and reading by name proves that both mean the same file.
    writeFile(t1.fd, "hello", t1.name);
    EXPECT_EQ(readFile(t1.name), "hello");
  }
  EXPECT_FALSE(fs::exists(name1));
  EXPECT_FALSE(fs::exists(name2));
}

// ---- paths

TEST(Paths, Splitting)
{
  struct Case {
    // `dirname` cuts at the last slash, even a trailing one, and returns a name without a slash
    // unchanged. `first` and `notFirst` split at the first slash; without one, `first` is empty
    // and `notFirst` is the whole text. `basename` ignores trailing slashes and turns "" into ".".
    std::string in, dirname, first, notFirst, basename;
  } cases[] = {
      {"dir/file", "dir", "dir", "file", "file"},
      {"/file", "", "", "file", "file"},
      {"file", "file", "", "file", "file"},
      {"a/b/c", "a/b", "a", "b/c", "c"},
      {"/usr/lib/", "/usr/lib", "", "usr/lib/", "lib"},
      {"a/b//", "a/b/", "a", "b//", "b"},
      {"", "", "", "", "."},
      {"/", "", "", "", "/"},
      {"///", "//", "", "//", "/"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(myDirname(c.in), c.dirname) << c.in;
    EXPECT_EQ(firstPathComponent(c.in), c.first) << c.in;
    EXPECT_EQ(notFirstPathComponent(c.in), c.notFirst) << c.in;
    EXPECT_EQ(lastPathComponent(c.in), c.basename) << c.in;
  }
}

using PathResolve = TempDir;

TEST_F(PathResolve, RealpathResolvesLinksAndDots)
{
  // The temporary directory's path may itself pass through a link, so expectations start from its
  // resolved form.
  std::string real = fs::canonical(dir).string();
  fs::create_directories(at("a/b"));
  fs::create_directory_symlink(at("a/b"), at("ln"));
  // `ln` must be followed before "..": its target is a/b, whose parent is a, so the result is a/b.
  // Cancelling "ln/.." as text would lead to a "b" that doesn't exist.
  EXPECT_EQ(myRealpath(at("ln/../b/./")), real + "/a/b");
  EXPECT_EQ(myRealpath(at("ln")), real + "/a/b");
  // An unresolvable path comes back unchanged from `myRealpath`, whereas `jqm_realpath` returns an
  // empty string.
  EXPECT_EQ(myRealpath(at("ghost/../a")), at("ghost/../a"));
  EXPECT_EQ(jqm_realpath(at("ln")), real + "/a/b");
  EXPECT_EQ(jqm_realpath(at("ghost")), "");
}

TEST_F(PathResolve, DotDotDotLinkOfDeepestDirectoryWins)
{
  std::string real = fs::canonical(dir).string();
  fs::create_directories(at("proj/sub"));
  writeFile(at("proj/sub/file.pk"), "x");
  // The link's target is used as the preferred name of the directory holding it. It doesn't exist
  // here, so it can only be read as text and not followed.
  fs::create_symlink("/preferred/proj", at("proj/..."));
  fs::create_symlink("/elsewhere", at("..."));
  EXPECT_EQ(jqm_realpath(at("proj/sub/file.pk")), "/preferred/proj/sub/file.pk");
  EXPECT_EQ(jqm_realpath(at("proj/sub")), "/preferred/proj/sub");
  // The directory holding the link is itself mapped by its parent's link.
  EXPECT_EQ(jqm_realpath(at("proj")), "/elsewhere/proj");
  fs::remove(at("..."));
  EXPECT_EQ(jqm_realpath(at("proj")), real + "/proj");
}

TEST_F(PathResolve, RelativePath)
{
  std::string d = fs::canonical(dir).string();
  // "a", "ab" and "abc" are prefixes of each other as text, though none contains another as a
  // directory. Comparing characters instead of whole components would give wrong answers.
  for (char const *sub : {"a/b", "a/c/d", "ab", "abc", "x"}) fs::create_directories(d + "/" + sub);
  fs::create_directory_symlink(d + "/a", d + "/lnA");

  struct Case {
    // `from` is taken as a directory, while `to` may be a file or not exist yet. Equal places give
    // an empty result.
    std::string from, to, want;
  } cases[] = {
      {d, d + "/a/b/f.pk", "a/b/f.pk"},
      {d, d, ""},
      {d + "/a/../a", d + "/a/", ""},
      {d + "/a/b", d + "/a/c/d", "../c/d"},
      {d + "/a/b", d + "/x", "../../x"},
      {d + "/a/c/d", d + "/a/b/f.pk", "../../b/f.pk"},
      {d + "/ab", d + "/abc", "../abc"},
      {d + "/abc", d + "/ab", "../ab"},
      {d + "/a", d + "/ab/f", "../ab/f"},
      {d + "/a/b", d, "../.."},
      {d + "/a/c/d", d + "/a", "../.."},
      {d + "/lnA", d + "/a/b/f.pk", "b/f.pk"},
      {d + "/a", d + "/a/not/yet/there.pk", "not/yet/there.pk"},
      {d + "/a/b", d + "/a/gone/../x.pk", "../x.pk"},
      {"/", d + "/a/f.pk", d.substr(1) + "/a/f.pk"},
      {"same/text", "same/text", ""},
  };
  for (auto &c : cases) {
    EXPECT_EQ(relativePath(c.from, c.to), c.want) << c.from << " -> " << c.to;
    // Independent check: the result leads from `from` to `to`.
    if (!c.want.empty() && fs::exists(c.to)) {
      EXPECT_EQ(fs::canonical(fs::path(c.from) / c.want), fs::canonical(c.to)) << c.from << " -> " << c.to;
    }
  }
  // Up to the root: one ".." per component of `from`.
  std::string up = "..";
  // For "/tmp/x" the two slashes add two steps to the first "..", matching the three components of
  // "/tmp/x/a".
  for (char ch : d) if (ch == '/') up += "/..";
  EXPECT_EQ(relativePath(d + "/a", "/"), up);
  EXPECT_EQ(fs::canonical(fs::path(d + "/a") / up), fs::path("/"));
}

// ---- processes, host and small helpers

TEST(Process, ExecReplacesTheProcessWithArguments)
{
  // `sh -c` takes the first word after the script as `$0` and the next as `$1`. The output proves
  // the order of the arguments, and status 7 proves that the shell really took over.
  EXPECT_EXIT(stl_exec({"sh", "-c", "echo \"ran $0 $1\" >&2; exit 7", "first", "second"}),
              testing::ExitedWithCode(7), "ran first second");
}

TEST(Process, ExecFailureExitsWithStatus2)
{
  // The anchors demand that this line is all of standard error. A name with a slash is used as a
  // path; the one below has none and is searched for in PATH.
  EXPECT_EXIT(stl_exec({"/nonexistent/prog", "x"}), testing::ExitedWithCode(2),
              "^execvp /nonexistent/prog: No such file or directory\n$");
  EXPECT_EXIT(stl_exec({"pk-no-such-program-anywhere"}), testing::ExitedWithCode(2),
              "^execvp pk-no-such-program-anywhere: No such file or directory\n$");
}

using ExecWatcher = TempDir;

TEST_F(ExecWatcher, NoticesChangedModificationTime)
{
  exec_change_watcher w;
  EXPECT_FALSE(w.w_check());
  EXPECT_EQ(w.get_signature(), "none");

  std::string p = at("prog");
  writeFile(p, "v1");
  // Explicit times one second apart make the change certain without sleeping.
  setMtime(p, 1600000000);
  ASSERT_TRUE(w.watch(p));
  EXPECT_FALSE(w.w_check());
  setMtime(p, 1600000001);
  EXPECT_TRUE(w.w_check());
  // `setup` forgets the recorded file, so the change reported just before is gone.
  w.setup();
  EXPECT_FALSE(w.w_check()) << "a cleared record never reports";

  ASSERT_TRUE(w.watch(p));
  fs::remove(p);
  EXPECT_FALSE(w.w_check()) << "a failed stat is not a change";
  EXPECT_FALSE(w.watch(p));
  EXPECT_FALSE(w.watch(std::string(2000, 'a')));
}

TEST_F(ExecWatcher, SignatureIsCksumLineAndPathIsNeverShellText)
{
  exec_change_watcher w;
  std::string plain = at("prog");
  writeFile(plain, "hello\n");
  ASSERT_TRUE(w.watch(plain));
  // The line holds the checksum, the size (6 bytes for "hello\n") and the path.
  EXPECT_EQ(w.get_signature(), "3015617425 6 " + plain);

  // If a shell ever parsed this name, one of the `touch` commands would leave a file behind. They
  // would run in the current directory, so that is searched as well as the temporary one.
  std::string nasty = at("-n a b;touch pwned;$(touch pwned2)`touch pwned3`");
  writeFile(nasty, "hello\n");
  ASSERT_TRUE(w.watch(nasty));
  EXPECT_EQ(w.get_signature(), "3015617425 6 " + nasty);
  EXPECT_FALSE(fs::exists(at("pwned")));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
  EXPECT_FALSE(fs::exists("pwned3"));

  ASSERT_FALSE(w.watch(at("absent")));
  // After the failed `watch` the signature is empty: neither "none" nor the line of the file
  // watched before.
  EXPECT_EQ(w.get_signature(), "") << "cksum prints nothing on standard output for a missing file";
}

TEST(Host, MatchHostname)
{
  // One byte more than `gethostname` may fill, so the text stays terminated even when the name is
  // cut off.
  char host[257] = {};
  ASSERT_EQ(gethostname(host, 256), 0);
  std::string exact = "^";
  std::string upper = "^";
  for (char *p = host; *p; p++) {
    bool alnum = isalnum((unsigned char)*p);
    // Brackets make other characters literal, so "a-1.b" becomes "^a[-]1[.]b$" and the dot can't
    // match just anything. The uppercase pattern shows that case is ignored.
    exact += alnum ? std::string(1, *p) : "[" + std::string(1, *p) + "]";
    upper += alnum ? std::string(1, char(toupper((unsigned char)*p))) : "[" + std::string(1, *p) + "]";
  }
  exact += "$";
  upper += "$";
  EXPECT_TRUE(re_match_hostname(exact.c_str())) << exact;
  EXPECT_TRUE(re_match_hostname(upper.c_str())) << upper;
  // Grouping with bare parentheses, `+` and `|` needs the extended syntax.
  EXPECT_TRUE(re_match_hostname("^(x+|.+)$"));
  EXPECT_FALSE(re_match_hostname("^$"));
  EXPECT_FALSE(re_match_hostname((exact + "extra").c_str()));

  EXPECT_EXIT(re_match_hostname("(unclosed"), testing::ExitedWithCode(1), "^regcomp\n$");
}

struct Base {
  // The virtual function makes the class polymorphic; without one, `typeid(ref)` would give the
  // static type `Base`.
  virtual ~Base() = default;
};
struct Derived : Base {};

TEST(SmallHelpers, FracAndSameType)
{
  struct Case {
    double x, want;
  } cases[] = {{-0.25, 0.75}, {3.0, 0.0}, {2.5, 0.5}, {-3.0, 0.0}, {0.0, 0.0}, {1e300, 0.0}};
  for (auto &c : cases) EXPECT_EQ(frac(c.x), c.want) << c.x;
  // The exact result, 1 - 1e-20, rounds to 1.0 as a double, so subtracting the floor alone would
  // leave the range [0, 1).
  double tiny = frac(-1e-20);
  EXPECT_LT(tiny, 1.0);
  EXPECT_GT(tiny, 0.99);
  EXPECT_TRUE(std::isnan(frac(std::nan(""))));

  Derived obj;
  Base &ref = obj;
  EXPECT_TRUE(same_type(typeid(int), typeid(int)));
  EXPECT_TRUE(same_type(typeid(ref), typeid(Derived)));
  EXPECT_FALSE(same_type(typeid(ref), typeid(Base)));
  EXPECT_FALSE(same_type(typeid(int), typeid(unsigned)));
}

// ---- install and home directories

struct SavedEnv {
  std::string home;
  // Tells an unset HOME from an empty one, so the destructor can unset it again instead of leaving
  // an empty value.
  bool hadHome;
  // These initializers copy the globals when the object is made, so it must be created before
  // `setupPaths` changes them.
  std::string savedInstall = installDir, savedHomeDir = homeDir;
  SavedEnv() : hadHome(getenv("HOME") != nullptr)
  {
    if (hadHome) home = getenv("HOME");
  }
  ~SavedEnv()
  {
    if (hadHome)
      setenv("HOME", home.c_str(), 1);
    else
      unsetenv("HOME");
    installDir = savedInstall;
    homeDir = savedHomeDir;
  }
};

TEST(Config, InstallAndHomeDirectories)
{
  SavedEnv saved;
  EXPECT_EQ(installDir, ".");
  EXPECT_EQ(homeDir, "/tmp");

  setenv("HOME", "/some/where", 1);
  setupPaths("ignored");
  fs::path exe = fs::read_symlink("/proc/self/exe");
  // The install directory is two levels above the running program: /x/bin/prog gives /x. The
  // argument has no influence, be it some text or null.
  EXPECT_EQ(installDir, fs::canonical(exe.parent_path().parent_path()).string());
  EXPECT_EQ(homeDir, "/some/where");

  struct passwd *pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  for (bool empty : {false, true}) {
    // An empty HOME counts as unset; both cases fall back to the user's password entry.
    if (empty)
      setenv("HOME", "", 1);
    else
      unsetenv("HOME");
    // Without this reset, the first round's result could make the second pass by itself.
    homeDir = "/tmp";
    setupPaths(nullptr);
    EXPECT_EQ(homeDir, pw->pw_dir) << (empty ? "empty HOME" : "no HOME");
  }
}

} // namespace

TEST(FullReadsAndWrites, LoopToCountEndOrError)
{
  char path[] = "/tmp/pk_full_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string data(100000, 'x');
  for (size_t i = 0; i < data.size(); i++) data[i] = char('a' + i % 26);
  EXPECT_EQ(writeFull(fd, data.data(), data.size()), int64_t(data.size()));
  // Writes at offset 10 without using the descriptor's position; `data` gets the same two letters
  // below before the comparison.
  EXPECT_EQ(pwriteFull(fd, "ZZ", 2, 10), 2);
  std::string back(data.size() + 50, '\0');
  EXPECT_EQ(preadFull(fd, back.data(), back.size(), 0), int64_t(data.size()));  // stops at end of file
  data[10] = data[11] = 'Z';
  EXPECT_EQ(back.substr(0, data.size()), data);
  // Ten bytes remain before the end, so a request for 20 returns 10 and not an error.
  ASSERT_EQ(lseek(fd, 99990, SEEK_SET), 99990);
  char tail[20];
  EXPECT_EQ(readFull(fd, tail, sizeof tail), 10);
  close(fd);
  unlink(path);

  // Writes to this Linux device fail with ENOSPC. Clearing `errno` first proves that the value
  // comes from this call.
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  errno = 0;
  EXPECT_EQ(writeFull(full, "abc", 3), -1);
  EXPECT_EQ(errno, ENOSPC);
  close(full);
  EXPECT_EQ(readFull(-1, tail, 1), -1);
  EXPECT_EQ(errno, EBADF);
}
