// The robot token's file: what is refused and how, a FIFO included, without waiting on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "link/link_auth.h"
#include "support/fifo_guard.h"

namespace {

namespace fs = std::filesystem;

TEST(TokenFile, ReadsTheTokenAndRefusesWhatCannotHoldOne)
{
  // The process id keeps test runs at the same time out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("pk_token_file_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string const token = "0123456789abcdefXYZ";
  // Returns the path so that the table can create its files while it is being built. The temporary
  // stream closes at the end of its statement, so the text is on disk before the mode changes.
  auto file = [&](std::string const &name, std::string const &text, mode_t mode) {
    std::string p = (dir / name).string();
    std::ofstream(p) << text;
    chmod(p.c_str(), mode);
    return p;
  };
  std::string fifo = (dir / "fifo.token").string(), folder = (dir / "folder.token").string();
  ASSERT_TRUE(makeFifo(fifo));
  fs::create_directory(folder);
  // The good file has spaces and a newline around the token, and neither may appear in the result.
  struct Case {
    std::string path;
    std::string err; // empty: the token is read
  } const cases[] = {
      {file("ok.token", "  " + token + "\n", 0600), ""},
      {fifo, fifo + ": not a regular file"},
      {folder, folder + ": not a regular file"},
      {file("open.token", token, 0640), (dir / "open.token").string() + ": readable by others (chmod 600 it)"},
      {file("short.token", "abc", 0600), (dir / "short.token").string() + ": the token is shorter than 16 characters"},
      {(dir / "absent.token").string(), (dir / "absent.token").string() + ": No such file or directory"},
  };
  for (auto const &c : cases) {
    std::string err;
    std::optional<std::string> got;
    // Opening a FIFO to read normally waits for a writer, so every read runs under the guard; got
    // and err are filled through the references.
    EXPECT_TRUE(returnsWithoutWaitingOn(fifo, [&] { got = readTokenFile(c.path, err); })) << c.path;
    if (c.err.empty()) {
      // value_or turns a missing token into a readable mismatch.
      EXPECT_EQ(got.value_or("(none)"), token) << err;
    }
    else {
      EXPECT_FALSE(got) << c.path;
      EXPECT_EQ(err, c.err);
    }
  }
  fs::remove_all(dir);
}

} // namespace
