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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/sanitizer.h"
#include "support/python.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string err;
};

// Runs the pk program with args in dir, with `env` (NAME=value words for env) added to its
// environment and, when addressKb is not 0, that address-space limit; its exit status and standard
// error.
Outcome runPk(std::string const &args, fs::path const &dir, std::string const &env = "", long addressKb = 0)
{
  std::string limit = addressKb ? "ulimit -v " + std::to_string(addressKb) + " && " : "";
  // Without a display: the window road answers at once instead of opening a window.
  std::string cmd = "cd '" + dir.string() + "' && " + limit + "env -u DISPLAY -u WAYLAND_DISPLAY " + env + " '" PK_BINARY "' " +
                    args + " 2>&1 >/dev/null";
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

std::string fileBytes(fs::path const &p)
{
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void putBytes(fs::path const &p, std::string const &bytes)
{
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::vector<std::string> folderNames(fs::path const &dir)
{
  std::vector<std::string> names;
  for (auto const &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A trace budget that is not a positive whole number of megabytes is refused as a bad option is,
// before anything is read or written; a good one is taken.
TEST(PkProgram, TraceMemoryBudgetMustBeAPositiveWholeNumber)
{
  fs::path dir = fs::temp_directory_path() / ("pk_program_budget_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "s.pk") << "# Plenvik2\n\n#pos 0 0\ntick_count = 3\n\n#pos 0 1\na = 4\n";
  std::string const notWhole = ": not a positive whole number of megabytes (such as 4096)";
  struct Case {
    std::string value, line;
  } const cases[] = {
      {"2G", "pk: PK_TRACE_MEMORY_MB=2G" + notWhole},
      {"abc", "pk: PK_TRACE_MEMORY_MB=abc" + notWhole},
      {"-1", "pk: PK_TRACE_MEMORY_MB=-1" + notWhole},
      {"0", "pk: PK_TRACE_MEMORY_MB=0" + notWhole},
      {"", "pk: PK_TRACE_MEMORY_MB=\"\"" + notWhole},
      {" 64", "pk: PK_TRACE_MEMORY_MB=\" 64\"" + notWhole},
      {"64 ", "pk: PK_TRACE_MEMORY_MB=\"64 \"" + notWhole},
      {"+64", "pk: PK_TRACE_MEMORY_MB=\"+64\"" + notWhole},
      {"1.5", "pk: PK_TRACE_MEMORY_MB=1.5" + notWhole},
      {"99999999999999999999", "pk: PK_TRACE_MEMORY_MB=99999999999999999999: more than 1099511627775 megabytes"},
  };
  for (auto const &c : cases) {
    Outcome o = runPk("-P a s.pk", dir, "PK_TRACE_MEMORY_MB='" + c.value + "'");
    EXPECT_EQ(o.status, 2) << "'" << c.value << "'\n" << o.err;
    EXPECT_NE(o.err.find(c.line + "\n"), std::string::npos) << "'" << c.value << "'\n" << o.err;
    EXPECT_FALSE(fs::exists(dir / "s.dump")) << "'" << c.value << "'";
  }
  Outcome o = runPk("-P a s.pk", dir, "PK_TRACE_MEMORY_MB=4096");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(fs::exists(dir / "s.dump"));
  fs::remove_all(dir);
}

// A run the estimate lets through but the allocator refuses (a budget above an address limit): the
// export ends with status 1 and a line, keeping the earlier archive, instead of aborting.
TEST(PkProgram, ARunTheAllocatorRefusesFailsTheExportAndKeepsTheArchive)
{
#if PK_ASAN
  GTEST_SKIP() << "a program built with AddressSanitizer does not start under an address limit";
#endif
  fs::path dir = fs::temp_directory_path() / ("pk_program_oom_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // 6000 steps of a 256 x 256 matrix: 1.5 GB of trace under a 1 GB limit.
  std::ofstream(dir / "s.pk") << "# Plenvik2\n\n#pos 0 0\ntick_count = 6000\n\n#pos 0 1\nx = mat256x256()\n\n#pos 0 2\na = 1\n";
  std::ofstream(dir / "s.dump") << "earlier export";
  Outcome o = runPk("-P a s.pk", dir, "PK_TRACE_MEMORY_MB=100000", 1048576);
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find("Simulation ran out of memory; its 1 runs are dropped"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("The pure run did not fit in memory\n"), std::string::npos) << o.err;
  EXPECT_EQ(fileBytes(dir / "s.dump"), "earlier export");
  EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"s.dump", "s.pk"}));
  fs::remove_all(dir);
}

// The example's replay database with 10 bits flipped, as a disk or a copy may do: the export fails
// and keeps the archive that holds the replay's entries, instead of writing one without them.
TEST(PkProgram, DamagedReplayDatabaseFailsTheExportAndKeepsTheArchive)
{
  fs::path dir = fs::temp_directory_path() / ("pk_program_replays_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string examples = std::string(PK_SOURCE_DIR) + "/examples/";
  fs::copy_file(examples + "follow.pk", dir / "follow.pk");
  std::string const intact = fileBytes(examples + "follow.replays");
  putBytes(dir / "follow.replays", intact);
  Outcome first = runPk("-P t,lag follow.pk", dir);
  ASSERT_EQ(first.status, 0) << first.err;
  std::string const archive = fileBytes(dir / "follow.dump");
  ASSERT_NE(archive.find("/20261215_073308_xyn/0/t.npy"), std::string::npos) << "the replay's entries";

  // Bit numbers (byte * 8 + bit) of four copies that went bad in different places.
  struct Case {
    char const *what;
    std::vector<uint32_t> bits;
  } const cases[] = {
      {"the schema", {168966, 1017191, 548660, 77222, 947, 305299, 986194, 782574, 669800, 45906}},
      {"a page of the records", {535707, 751903, 60828, 976481, 522301, 108744, 328941, 237410, 779707, 983709}},
      {"an index page alone; every query still answers", {475436, 776809, 787206, 264935, 404994, 91810, 178646, 286980, 518921, 439138}},
      {"the keys of records, which then go missing from queries", {607999, 175218, 35812, 643288, 888662, 795208, 750947, 273265, 402647, 560740}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = intact;
    for (uint32_t b : c.bits) damaged[b / 8] = char(uint8_t(damaged[b / 8]) ^ (1u << (b % 8)));
    putBytes(dir / "follow.replays", damaged);
    // The copy must really be damaged, as SQLite itself sees it, for the case to mean anything.
    std::string check = runPython("import sqlite3, sys\n"
                                  "try:\n"
                                  "    c = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)\n"
                                  "    print(c.execute('PRAGMA integrity_check').fetchone()[0])\n"
                                  "except sqlite3.DatabaseError as e:\n"
                                  "    print(e)\n",
                                  (dir / "follow.replays").string());
    ASSERT_NE(check, "ok\n");
    Outcome o = runPk("-P t,lag follow.pk", dir);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("Can't read the replays of " + (dir / "follow.replays").string()), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("; nothing exported, " + (dir / "follow.dump").string() + " is unchanged"), std::string::npos) << o.err;
    EXPECT_EQ(fileBytes(dir / "follow.dump") == archive, true) << "the earlier archive is kept";
    EXPECT_EQ(fileBytes(dir / "follow.replays") == damaged, true) << "the database is only read";
    EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"follow.dump", "follow.pk", "follow.replays"}));
  }
  fs::remove_all(dir);
}

// A terminating signal while the archive is written: the process ends by that signal, its temporary
// archive removed, the earlier archive as it was. A signal ignored when pk started stays ignored.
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
  // SIGQUIT, SIGXCPU and SIGXFSZ dump a core by default, which would land in the folder.
  struct rlimit noCore = {0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
  struct Case {
    int sig;
    char const *name;
    bool ignored = false; // ignored by the parent, as nohup does
  } const cases[] = {{SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},       {SIGQUIT, "SIGQUIT"},
                     {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},     {SIGXCPU, "SIGXCPU"},
                     {SIGXFSZ, "SIGXFSZ"}, {SIGPIPE, "SIGPIPE"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
                     {SIGHUP, "SIGHUP ignored", true}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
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
    // The child starts with the signal at its default (whatever the test runner ignores) and
    // unblocked, or ignored for the nohup case.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t sigs, none;
    sigemptyset(&sigs);
    sigaddset(&sigs, c.sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &sigs);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    struct sigaction ign = {}, was = {};
    ign.sa_handler = SIG_IGN;
    if (c.ignored) sigaction(c.sig, &ign, &was);
    fs::path cwd = fs::current_path();
    fs::current_path(dir);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, PK_BINARY, &acts, c.ignored ? nullptr : &attr, argv.data(), environ);
    fs::current_path(cwd);
    if (c.ignored) sigaction(c.sig, &was, nullptr);
    posix_spawnattr_destroy(&attr);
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
    if (seen) kill(pid, c.sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(watch);
    ASSERT_TRUE(seen) << "no temporary archive was made";
    EXPECT_EQ(folderNames(dir), (std::vector<std::string>{"big.dump", "big.pk"}));
    if (c.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      EXPECT_NE(fileBytes(dir / "big.dump"), "earlier export") << "the export went on to its end";
    }
    else {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "the write ended before the signal came; status " << status;
      EXPECT_EQ(fileBytes(dir / "big.dump"), "earlier export");
    }
  }
  fs::remove_all(dir);
}

// pk -P on sheets whose step is 0 and below 0: the sheet runs with that step and each filter
// follows its own rule for it, as numpy reads the archive.
TEST(PkProgram, StepsOfZeroAndBelowRunAsWritten)
{
  fs::path dir = fs::temp_directory_path() / ("pk_program_dt_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string const cells = "#pos 0 1\ntick_count = 4\n\n#pos 0 2\nu = srlatch(subtick(0, 1))\n\n"
                            "#pos 0 3\nlp1 = lpfilter1(1, u)\n\n#pos 0 4\nlp2 = lpfilter2(0, 0.5, u)\n\n"
                            "#pos 0 5\nv = vel(3)\n\n#pos 0 6\nla = lookahead(1, 3)\n\n#pos 0 7\nint = integrate(1)\n\n"
                            "#pos 0 8\ndur = duration(1)\n\n#pos 0 9\nt = time\n";
  std::ofstream(dir / "zero.pk") << "# Plenvik2\n\n#pos 0 0\ndt = 0\n\n" << cells;
  std::ofstream(dir / "neg.pk") << "# Plenvik2\n\n#pos 0 0\ndt = -0.01\n\n" << cells;
  // The expected values are the filters' rules written out: lpfilter1 counts a step below 0.00001
  // as 0.00001, so with period 1 a = 1 / 100001; lpfilter2 with period 0 has no corner and gives
  // NaN after the first step, as vel and lookahead of a constant do with a step of 0.
  std::string const check = R"(import sys, zipfile, io, numpy as np
z = zipfile.ZipFile(sys.argv[1])
dt = float(sys.argv[2])
v = {n.split('/')[-1][:-4]: np.load(io.BytesIO(z.read(n))) for n in z.namelist()}
a = 1 / 100001
lp1 = [0.0, a, a + (1 - a) * a, a + (1 - a) * (a + (1 - a) * a)]
nan = float('nan')
want = {
  'lp1': lp1,
  'lp2': [0, nan, nan, nan],
  'v': [0, nan, nan, nan] if dt == 0 else [0, 0, 0, 0],
  'la': [3, nan, nan, nan] if dt == 0 else [3, 3, 3, 3],
  'int': [dt * (k + 1) for k in range(4)],
  'dur': [dt * (k + 1) for k in range(4)],
  't': [dt * k for k in range(4)],
}
for name in sorted(want):
  got = v.get(name)
  ok = got is not None and got.dtype == np.float32 and got.shape == (4,) and \
       np.allclose(got, np.array(want[name]), rtol=1e-5, atol=1e-9, equal_nan=True)
  print(name, 'ok' if ok else 'got %r want %r' % (None if got is None else got.tolist(), want[name]))
)";
  std::string const allOk = "dur ok\nint ok\nla ok\nlp1 ok\nlp2 ok\nt ok\nv ok\n";
  for (auto [name, dt] : {std::pair{"zero", "0"}, {"neg", "-0.01"}}) {
    Outcome o = runPk(std::string("-P lp1,lp2,v,la,int,dur,t ") + name + ".pk", dir);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("dt must"), std::string::npos) << o.err;
    EXPECT_EQ(runPython(check, (dir / (std::string(name) + ".dump")).string() + " " + dt), allOk) << name;
  }
  fs::remove_all(dir);
}

} // namespace
