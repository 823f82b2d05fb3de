#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string err;
};

// Runs the pk program with args in dir; its exit status and standard error.
Outcome runPk(std::string const &args, fs::path const &dir)
{
  // Without a display: the window road answers at once instead of opening a window.
  std::string cmd = "cd '" + dir.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY '" PK_BINARY "' " + args + " 2>&1 >/dev/null";
  Outcome o{-1, ""};
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return o;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.err.append(buf, n);
  int st = pclose(p);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

TEST(PkProgram, ExitStatusesOfTheRoads)
{
  fs::path dir = fs::temp_directory_path() / ("pk_program_" + std::to_string(getpid()));
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "s.pk") << "# Plenvik2\n\n#pos 0 0\ntick_count = 3\n\n#pos 0 1\na = 4\n";
  struct Case {
    std::string args;
    int status;
    std::string inErr;
  } cases[] = {
      {"-h", 0, "usage: pk [options] foo.pk ..."},
      {"-t", 2, "usage: pk [options] foo.pk ..."},
      {"-C missing -P a s.pk", 1, "missing: No such file or directory"},
      {"--show-usb-devs -P a sub/s.pk", 0, ""},
      {"-C sub -P a s.pk", 0, "Write "},
      {"-P a@3 sub/s.pk", 1, "Step 3 requested but trace is only 3 long"},
      {"sub/s.pk", 1, "no display (DISPLAY is not set); the window needs one, -P exports traces without it"},
  };
  for (auto const &c : cases) {
    Outcome o = runPk(c.args, dir);
    EXPECT_EQ(o.status, c.status) << c.args << "\n" << o.err;
    EXPECT_NE(o.err.find(c.inErr), std::string::npos) << c.args << "\n" << o.err;
  }
  EXPECT_TRUE(fs::exists(dir / "sub" / "s.dump")) << "written by the -C run, next to the sheet";
  fs::remove(dir / "sub" / "s.dump");
  EXPECT_EQ(runPk("--show-usb-devs -P a sub/s.pk", dir).status, 0);
  EXPECT_FALSE(fs::exists(dir / "sub" / "s.dump")) << "listing devices reads no sheet";
  fs::remove_all(dir);
}

// A stop signal while the archive is written: the process ends by the signal, its temporary archive
// removed, the earlier archive as it was.
TEST(PkProgram, StopSignalDuringTheArchiveWriteLeavesNoTemporaryFile)
{
  fs::path dir = fs::temp_directory_path() / ("pk_program_stop_" + std::to_string(getpid()));
  // Cells of random numbers, which deflate hardly at all: a write long enough to be caught in.
  std::string sheet = "# Plenvik2\n\n#pos 0 0\ntick_count = 10000\n";
  std::vector<std::string> args = {PK_BINARY};
  for (int i = 1; i <= 8; i++) {
    sheet += "\n#pos 0 " + std::to_string(i) + "\nm" + std::to_string(i) + " = mat16x16.randomNormal(" + std::to_string(i) + ")\n";
    args.insert(args.end(), {"-P", "m" + std::to_string(i)});
  }
  args.push_back("big.pk");
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "big.pk") << sheet;
    std::ofstream(dir / "big.dump") << "earlier export";
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);

    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t acts;
    posix_spawn_file_actions_init(&acts);
    posix_spawn_file_actions_addopen(&acts, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&acts, 1, "/dev/null", O_WRONLY, 0);
    fs::path cwd = fs::current_path();
    fs::current_path(dir);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, PK_BINARY, &acts, nullptr, argv.data(), environ);
    fs::current_path(cwd);
    posix_spawn_file_actions_destroy(&acts);
    ASSERT_EQ(spawned, 0);

    // The signal goes as soon as a temporary archive is made (by any name that starts so), in the
    // middle of its write.
    std::string temp = "big.dump." + std::to_string(pid) + ".tmp";
    bool seen = false;
    alignas(inotify_event) char buf[8192];
    while (!seen) {
      pollfd pf{watch, POLLIN, 0};
      if (poll(&pf, 1, 120000) <= 0) break;
      ssize_t n = read(watch, buf, sizeof buf);
      for (ssize_t at = 0; n > 0 && at < n;) {
        auto const *ev = reinterpret_cast<inotify_event const *>(buf + at);
        if (ev->len && std::string(ev->name).rfind(temp, 0) == 0) seen = true;
        at += ssize_t(sizeof(inotify_event) + ev->len);
      }
    }
    if (seen) kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(watch);
    ASSERT_TRUE(seen) << "no temporary archive was made";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "the write ended before the signal came; status " << status;
    std::vector<std::string> names;
    for (auto const &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.dump", "big.pk"}));
    std::ifstream old(dir / "big.dump");
    std::string text((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "earlier export");
  }
  fs::remove_all(dir);
}

} // namespace
