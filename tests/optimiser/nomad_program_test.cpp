#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "optimiser/blackbox.h"
#include "optimiser/functions.h"
#include "optimiser/run_process.h"

namespace fs = std::filesystem;

namespace {

std::string const standIn = PK_SOURCE_DIR "/tests/optimiser/bb_functions.sh";

using testproc::slurp;

std::vector<double> numbers(std::string const &line)
{
  std::istringstream in(line);
  std::vector<double> ret;
  std::string w;
  while (in >> w) ret.push_back(std::strtod(w.c_str(), nullptr));
  return ret;
}

// "KEY value" lines.
std::map<std::string, std::string> keyValues(std::string const &text)
{
  std::map<std::string, std::string> ret;
  for (auto const &l : testproc::lines(text)) {
    size_t sp = l.find(' ');
    ret[l.substr(0, sp)] = sp == std::string::npos ? "" : l.substr(sp + 1);
  }
  return ret;
}

// Processes of process group `pgrp` that have not ended (zombies do not count).
int liveInGroup(pid_t pgrp)
{
  int n = 0;
  for (auto const &e : fs::directory_iterator("/proc")) {
    std::string stat = slurp((e.path() / "stat").string());
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream in(stat.substr(close + 1));
    char state = 0;
    long ppid = 0, group = 0;
    in >> state >> ppid >> group;
    if (in && group == pgrp && state != 'Z' && state != 'X') n++;
  }
  return n;
}

struct NomadProgram : ::testing::Test {
  std::string dir;

  void SetUp() override
  {
    char tmpl[] = "/tmp/pk_nomad_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr) << strerror(errno);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string at(std::string const &name) const { return dir + "/" + name; }

  std::string write(std::string const &name, std::string const &text) const
  {
    std::ofstream(at(name)) << text;
    return at(name);
  }

  // The file the program writes at verbosity 2, with its files in our folder.
  std::string programFile(int dim, std::string const &exe, std::string const &minMesh = "0.001") const
  {
    return "BB_EXE $" + exe + "\nDIMENSION " + std::to_string(dim) +
           "\nBB_OUTPUT_TYPE OBJ EB\nX0 * 0.0\nLOWER_BOUND * -1.0\nUPPER_BOUND * 1.0\nMAX_BB_EVAL 10000\n"
           "DISPLAY_DEGREE 2\nDISPLAY_ALL_EVAL false\nDISPLAY_STATS EVAL ( SOL ) OBJ CONS_H\n"
           "EVAL_STATS_FILE " + at("nomad_eval_stats.tok.log") + "\nHISTORY_FILE " + at("nomad_history.tok.log") +
           "\nSTATS_FILE " + at("nomad_stats.tok.log") + "\nSOLUTION_FILE " + at("nomad_solution.tok.log") +
           "\nBB_MAX_BLOCK_SIZE 100\nSPECULATIVE_SEARCH false\nNM_SEARCH false\nQUAD_MODEL_SEARCH false\n"
           "INITIAL_MESH_SIZE * 0.1\nMIN_MESH_SIZE * " + minMesh + "\n";
  }
};

TEST_F(NomadProgram, ProgramsFileRunsToTheOptimumAndWritesItsFiles)
{
  std::string params = write("params.tok.txt", programFile(3, standIn));
  testproc::Done d = testproc::run({PK_NOMAD, params}, "", {"PK_TEST_BLOCKLOG=" + at("blocks")});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.err, "");
  EXPECT_TRUE(d.outClosed);

  // The run ends at the mesh floor: 0.1 * 4^-4 < 0.001, after a failed poll of frame 0.1 / 8.
  auto stats = keyValues(slurp(at("nomad_eval_stats.tok.log")));
  EXPECT_EQ(stats["STOP_REASON"], "MIN_MESH_SIZE reached");
  EXPECT_EQ(stats["MESH_LEVEL"], "4");
  int64_t evals = std::stoll(stats["BB_EVAL"]);

  std::vector<double> sol;
  for (auto const &l : testproc::lines(slurp(at("nomad_solution.tok.log")))) sol.push_back(std::stod(l));
  ASSERT_EQ(sol.size(), 3u);
  for (size_t i = 0; i < 3; i++) EXPECT_NEAR(sol[i], testfn::centre(i), 0.02) << i;
  EXPECT_DOUBLE_EQ(std::stod(stats["BEST_OBJ"]), testfn::sphere(sol));

  // Every evaluation is in the history, within the bounds, with the stand-in's values; the blocks
  // add up to the same count and none exceeds 100 points.
  auto history = testproc::lines(slurp(at("nomad_history.tok.log")));
  ASSERT_EQ(int64_t(history.size()), evals);
  double bestF = INFINITY;
  for (auto const &l : history) {
    std::vector<double> v = numbers(l);
    ASSERT_EQ(v.size(), 5u) << l;
    std::vector<double> x(v.begin(), v.begin() + 3);
    for (double c : x) ASSERT_LE(std::fabs(c), 1.0);
    EXPECT_NEAR(v[3], testfn::sphere(x), 1e-12);
    bestF = std::min(bestF, v[3]);
  }
  EXPECT_EQ(bestF, testfn::sphere(sol));
  int64_t sum = 0;
  for (auto const &l : testproc::lines(slurp(at("blocks")))) {
    EXPECT_LE(std::stoll(l), 100);
    sum += std::stoll(l);
  }
  EXPECT_EQ(sum, evals);

  // The display shows each new incumbent as "EVAL ( SOL ) OBJ CONS_H", like the stats file, with
  // falling objective values, and ends with the summary.
  auto statLines = testproc::lines(slurp(at("nomad_stats.tok.log")));
  auto shown = testproc::lines(d.out);
  ASSERT_GE(shown.size(), statLines.size() + 3);
  EXPECT_TRUE(std::equal(statLines.begin(), statLines.end(), shown.begin()));
  double lastF = INFINITY;
  for (auto const &l : statLines) {
    std::istringstream in(l);
    std::string eval, open, close;
    double x[3], f, h;
    in >> eval >> open >> x[0] >> x[1] >> x[2] >> close >> f >> h;
    ASSERT_TRUE(in && open == "(" && close == ")") << l;
    EXPECT_LT(f, lastF);
    EXPECT_EQ(h, 0);
    lastF = f;
  }
  EXPECT_EQ(shown[shown.size() - 3], "stop: MIN_MESH_SIZE reached");
  printf("program's file, 3-dimensional sphere: %lld evaluations, f %g\n", (long long)evals, lastF);
}

TEST_F(NomadProgram, StandardFunctionsThroughTheStandIn)
{
  struct Case {
    char const *name;
    int dim;
    std::vector<std::string> env;
    std::vector<double> xStar;
    double tolX;
  } cases[] = {
      {"sphere", 5, {"PK_TEST_FUNC=sphere"}, {}, 1e-5},
      {"rosenbrock on the unit disc", 2, {"PK_TEST_FUNC=rosenbrock", "PK_TEST_CUT=ball", "PK_TEST_CUT_VALUE=1"},
       testfn::rosenbrockOnDisc(), 1e-3},
      {"sphere failing where x1 > 0.2", 2, {"PK_TEST_FUNC=sphere", "PK_TEST_NAN_ABOVE=0.2"},
       {0.2, testfn::centre(1)}, 1e-2},
  };
  for (auto const &c : cases) {
    std::vector<double> xStar = c.xStar;
    for (size_t i = xStar.size(); i < size_t(c.dim); i++) xStar.push_back(testfn::centre(i));
    std::string params = write("p.txt", programFile(c.dim, standIn, "1e-10"));
    // Each block starts a shell and awk, so a loaded machine can stretch a run well past its usual
    // seconds; it counts as stuck only when its history stops growing.
    testproc::Proc p = testproc::start({PK_NOMAD, params}, "", c.env);
    uintmax_t historySize = 0;
    testproc::Done d = testproc::finish(p, 20, [&] {
      std::error_code ec;
      uintmax_t n = fs::file_size(at("nomad_history.tok.log"), ec);
      if (ec || n == historySize) return false;
      historySize = n;
      return true;
    });
    ASSERT_EQ(d.status, 0) << c.name << d.err;
    std::vector<double> sol;
    for (auto const &l : testproc::lines(slurp(at("nomad_solution.tok.log")))) sol.push_back(std::stod(l));
    ASSERT_EQ(sol.size(), size_t(c.dim)) << c.name;
    for (size_t i = 0; i < sol.size(); i++) EXPECT_NEAR(sol[i], xStar[i], c.tolX) << c.name << " " << i;
    auto stats = keyValues(slurp(at("nomad_eval_stats.tok.log")));
    printf("%s in %d dimensions: %s evaluations (%s failed, %s infeasible), f %s, %.2f s\n", c.name, c.dim,
           stats["BB_EVAL"].c_str(), stats["FAILED_EVAL"].c_str(), stats["INFEASIBLE_EVAL"].c_str(),
           stats["BEST_OBJ"].c_str(), d.seconds);
  }
}

TEST_F(NomadProgram, SigintEndsTheRunCleanly)
{
  // x0 is answered at once; the first poll block sleeps until the run is interrupted.
  std::string params = write("p.txt", programFile(3, standIn));
  testproc::Proc p = testproc::start({PK_NOMAD, params}, "",
                                     {"PK_TEST_SLEEP=60", "PK_TEST_PIDFILE=" + at("pid")});
  for (int i = 0; i < 500 && slurp(at("pid")).empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string pidText = slurp(at("pid"));
  ASSERT_FALSE(pidText.empty()) << "the poll block never started";
  pid_t script = pid_t(std::stol(pidText));
  ASSERT_EQ(kill(p.pid, SIGINT), 0);
  testproc::Done d = testproc::finish(p, 5);
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_TRUE(d.outClosed);
  EXPECT_LT(d.seconds, 3.5);
  printf("interrupted run ended %.3f s after SIGINT\n", d.seconds);
  EXPECT_NE(d.out.find("stop: interrupted\n"), std::string::npos) << d.out;
  // The evaluation program's whole group has ended, its sleep included.
  EXPECT_EQ(liveInGroup(script), 0);
  auto stats = keyValues(slurp(at("nomad_eval_stats.tok.log")));
  EXPECT_EQ(stats["STOP_REASON"], "interrupted");
  EXPECT_EQ(stats["BB_EVAL"], "1");
  EXPECT_EQ(slurp(at("nomad_solution.tok.log")), "0\n0\n0\n") << "x0 is the best point so far";
  EXPECT_EQ(testproc::lines(slurp(at("nomad_history.tok.log"))).size(), 1u);
}

TEST_F(NomadProgram, FailuresOfTheCommandLineTheFileAndTheEvaluator)
{
  // A bad command line or parameter file: exit status 2 and one line naming the file and line.
  testproc::Done d = testproc::run({PK_NOMAD});
  EXPECT_EQ(d.status, 2);
  EXPECT_EQ(d.err, "usage: nomad PARAMETER_FILE\n");
  std::string params = write("bad.txt", programFile(2, standIn) + "MAX_BB_EVAL 5\n");
  d = testproc::run({PK_NOMAD, params});
  EXPECT_EQ(d.status, 2);
  EXPECT_EQ(d.err, "nomad: " + params + ":21: MAX_BB_EVAL given twice (first on line 7)\n");
  EXPECT_EQ(d.out, "");

  // A history file that cannot be made: exit status 1 before any evaluation.
  std::string text = programFile(2, standIn);
  text.replace(text.find(at("nomad_history")), at("").size(), dir + "/no/such/");
  d = testproc::run({PK_NOMAD, write("p.txt", text)}, "", {"PK_TEST_BLOCKLOG=" + at("blocks")});
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err, "nomad: " + dir + "/no/such/nomad_history.tok.log: No such file or directory\n");
  EXPECT_FALSE(fs::exists(at("blocks")));

  // An evaluator that cannot be run (no "#!" line) stops the run: exit status 1.
  std::string noShebang = write("noshebang", "echo 1 0\n");
  chmod(noShebang.c_str(), 0755);
  d = testproc::run({PK_NOMAD, write("p.txt", programFile(2, noShebang))});
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err, "nomad: cannot run BB_EXE " + noShebang + ": Exec format error\n");

  // An evaluator that fails every block: its points are failures, the run still ends, with no
  // feasible point and no solution file.
  std::string failing = write("failing.sh", "#!/bin/sh\ncat >/dev/null\nexit 3\n");
  chmod(failing.c_str(), 0755);
  d = testproc::run({PK_NOMAD, write("p.txt", programFile(2, failing) + "SEED 1\n")});
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_NE(d.err.find("nomad: BB_EXE " + failing + " exited with status 3; its block of 1 points failed\n"),
            std::string::npos);
  EXPECT_NE(d.out.find("no feasible point\n"), std::string::npos);
  auto stats = keyValues(slurp(at("nomad_eval_stats.tok.log")));
  EXPECT_EQ(stats["FAILED_EVAL"], stats["BB_EVAL"]);
  EXPECT_EQ(stats["BEST_OBJ"], "none");
  EXPECT_FALSE(fs::exists(at("nomad_solution.tok.log")));
}

TEST(NomadBlackbox, BlockAndReplyTexts)
{
  // Coordinates go out exactly, one point per line.
  std::vector<std::vector<double>> pts = {{0.1, -1e-300}, {1.0 / 3, 2}};
  std::string text = Blackbox::formatBlock(pts);
  EXPECT_EQ(text, "0.10000000000000001 -1e-300\n0.33333333333333331 2\n");
  auto back = testproc::lines(text);
  ASSERT_EQ(back.size(), 2u);
  for (size_t i = 0; i < 2; i++) EXPECT_EQ(numbers(back[i]), pts[i]);

  // Each reply line gives a point's outputs; what is missing, short or malformed fails the point.
  std::string reply = "1.5 0\nNAN NAN\n2 -1 extra\n3\n4 x\n  5e-1\t1e+09  \n";
  auto out = Blackbox::parseReply(reply, 8, 2);
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[0], (std::vector<double>{1.5, 0}));
  EXPECT_TRUE(std::isnan(out[1][0]) && std::isnan(out[1][1]));
  EXPECT_EQ(out[2], (std::vector<double>{2, -1})) << "values past the outputs are ignored";
  for (int i : {3, 4, 6, 7}) EXPECT_TRUE(std::isnan(out[size_t(i)][0])) << i;
  EXPECT_EQ(out[5], (std::vector<double>{0.5, 1e9}));
  EXPECT_TRUE(std::isnan(Blackbox::parseReply("1 0 2x\n", 1, 3)[0][2]));
}

TEST(NomadInstall, TheProgramFindsBothUnderItsInstallDirectory)
{
  // pk's install directory is the folder above its executable's.
  fs::path bin = fs::path(PK_PK_BINARY).parent_path().parent_path() / "bin";
  EXPECT_EQ(fs::canonical(bin / "nomad"), fs::canonical(PK_NOMAD));
  fs::path script = bin / "bb_eval.sh";
  ASSERT_TRUE(fs::exists(script));
  EXPECT_EQ(access(script.c_str(), X_OK), 0);
  EXPECT_EQ(slurp(script), slurp(PK_SOURCE_DIR "/src/optimiser/bb_eval.sh"));
}

} // namespace
