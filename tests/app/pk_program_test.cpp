#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

} // namespace
