/*
 * Feeds argument lists to parseCommandLine and checks the status, the options, the file names and
 * the text it leaves on stderr. Each test goes through parse(), which builds an argv as main would
 * get it and gathers the results in a Parsed. The status tells the outcomes apart: -1 for a line
 * that was accepted, 0 after help, 1 when -C fails and 2 for a usage error. The -C option changes
 * the working directory of the whole process, so its test has to put the old one back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "app/sim_options.h"

namespace {

struct Parsed {
  int status;
  SimOptions opts;
  std::vector<std::string> files;
  std::string err;
};

Parsed parse(std::vector<std::string> args)
{
  // Inserted before the pointers are taken, since an insert moves the strings that argv points
  // into.
  args.insert(args.begin(), "pk");
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  // argv ends in a null pointer that argc does not count: parse({}) passes an argc of 1.
  argv.push_back(nullptr);
  Parsed p;
  testing::internal::CaptureStderr();
  p.status = parseCommandLine(int(args.size()), argv.data(), p.opts, p.files);
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

WriteCellCmd all(std::string name) { return WriteCellCmd{std::move(name), std::nullopt}; }
// A step is set as soon as the name has an "@": "x@" and "x@abc" give step 0, while plain "b"
// gives nullopt.
WriteCellCmd at(std::string name, int32_t s) { return WriteCellCmd{std::move(name), s}; }

TEST(CommandLine, CellListsSplitAtEveryCommaAndAccumulate)
{
  // "," yields two empty names but "" yields none; a second "@" and what follows it are dropped,
  // and 99999999999 is clamped to INT32_MAX.
  struct Case {
    std::vector<std::string> args;
    std::vector<WriteCellCmd> want;
  } cases[] = {
      {{"-P", "a@5,b"}, {at("a", 5), all("b")}},
      {{"-P", "x@"}, {at("x", 0)}},
      {{"-P", "x@abc"}, {at("x", 0)}},
      {{"-P", "a,,b"}, {all("a"), all(""), all("b")}},
      {{"-P", ","}, {all(""), all("")}},
      {{"-P", ""}, {}},
      {{"-P", "a@1@2"}, {at("a", 1)}},
      {{"-P", "a@-3"}, {at("a", -3)}},
      {{"-P", "a@99999999999"}, {at("a", INT32_MAX)}},
      {{"-P", "a", "--write-trace-npy", "b@2", "-Pc"}, {all("a"), at("b", 2), all("c")}},
      {{"--write-trace-npy=q@7"}, {at("q", 7)}},
  };
  for (auto const &c : cases) {
    auto p = parse(c.args);
    EXPECT_EQ(p.status, -1) << c.args[1];
    // A switch, not a count like verbose: three lists in one command line still give 1, and so
    // does an empty list.
    EXPECT_EQ(p.opts.writeTraceNpy, 1);
    EXPECT_EQ(p.opts.writeCellCmds, c.want) << c.args[1];
  }
}

TEST(CommandLine, FlagsSeedsVerbosityAndFiles)
{
  auto p = parse({"-v", "--light-mode", "-N", "3", "a.pk", "-v", "--podcast", "--show-usb-devs",
                  "--ui-perf-test-mode", "b.replays"});
  EXPECT_EQ(p.status, -1);
  EXPECT_EQ(p.opts.verbose, 2);
  EXPECT_EQ(p.opts.lightMode, 1);
  EXPECT_EQ(p.opts.podcast, 1);
  EXPECT_EQ(p.opts.showUsbDevs, 1);
  EXPECT_EQ(p.opts.uiPerfTestMode, 1);
  EXPECT_EQ(p.opts.writeTraceNpy, 0);
  EXPECT_EQ(p.opts.numSeeds, 3);
  EXPECT_EQ(p.files, (std::vector<std::string>{"a.pk", "b.replays"}));
  EXPECT_EQ(parse({}).opts.numSeeds, 1);
  EXPECT_EQ(parse({"--num-seeds", std::to_string(maxSeeds)}).opts.numSeeds, maxSeeds);
}

TEST(CommandLine, SeedCountIsAWholeNumberInRange)
{
  // "3x" and "1.5" begin with a valid number, so the whole text must parse; 1001 is the first
  // value past the limit, and the last one overflows 64 bits.
  for (std::string bad : {"abc", "0", "-5", "", "3x", "1.5", "1001", "2147483647", "99999999999999999999"}) {
    auto p = parse({"-N", bad, "s.pk"});
    EXPECT_EQ(p.status, 2) << bad;
    EXPECT_NE(p.err.find("pk: -N takes a whole number from 1 to 1000, not "), std::string::npos) << p.err;
    EXPECT_NE(p.err.find(usageText()), std::string::npos) << bad;
  }
}

TEST(CommandLine, HelpAndBadOptionsPrintUsage)
{
  // Help ends the parsing, so the "--bogus" after it does not turn the 0 into a 2.
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-h"}, 0}, {{"-v", "--help", "--bogus"}, 0}, {{"-t"}, 2}, {{"--bogus"}, 2}, {{"-P"}, 2}, {{"-x"}, 2},
  };
  for (auto const &c : cases) {
    auto p = parse(c.args);
    EXPECT_EQ(p.status, c.status) << c.args[0];
    EXPECT_NE(p.err.find(usageText()), std::string::npos) << c.args[0];
  }
  EXPECT_EQ(usageText().substr(0, 31), "usage: pk [options] foo.pk ...\n");
  EXPECT_NE(usageText().find("  -P, --write-trace-npy [cell, ...] : write trace as npy files\n"
                             "    --num-seeds N: change number of random seeds from default 1\n"
                             "  --light-mode: light mode\n"),
            std::string::npos);
  std::string text = usageText();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
}

TEST(CommandLine, ChangesDirectoryWhileParsing)
{
  auto old = std::filesystem::current_path();
  auto dir = std::filesystem::temp_directory_path() / ("pk_cmdline_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto p = parse({"-C", dir.string(), "s.pk"});
  EXPECT_EQ(p.status, -1);
  // The temporary directory may be reached through a symbolic link, which the current path shows
  // resolved; hence canonical().
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir));
  // Back before the second parse, which must leave the directory as it was, and before dir is
  // removed.
  std::filesystem::current_path(old);

  auto missing = dir / "missing";
  auto q = parse({"-C", missing.string(), "s.pk", "-P", "a"});
  EXPECT_EQ(q.status, 1);
  EXPECT_EQ(q.err, missing.string() + ": No such file or directory\n");
  EXPECT_TRUE(q.files.empty());
  EXPECT_EQ(q.opts.writeTraceNpy, 0) << "parsing stops at the failed -C";
  EXPECT_EQ(std::filesystem::current_path(), old);
  std::filesystem::remove_all(dir);
}

} // namespace
