// The evaluation server over its unix socket, driven by curl: good blocks, refused targets and
// tokens, a malformed request; the socket's rights.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/config.h"
#include "compiler/compiled_sheet.h"
#include "remote/event_loop.h"
#include "search/nomad_server.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "support/sheet_harness.h"
#include "support/width_runner.h"

namespace {

// Runs a command while the event loop turns; returns its standard output.
std::string runWhileServing(std::string const &cmd)
{
  // Atomic because the helper thread sets it while the calling thread polls it.
  std::atomic<bool> done{false};
  std::string out;
  // The command blocks in fread until its output ends, so it gets a thread of its own. The server
  // answers from the event loop turned below; running both on one thread would leave curl waiting
  // for a reply that nobody sends.
  std::thread t([&] {
    FILE *p = ::popen(cmd.c_str(), "r");
    std::array<char, 256> b{};
    size_t n;
    while (p && (n = fread(b.data(), 1, b.size(), p)) > 0) out.append(b.data(), n);
    if (p) ::pclose(p);
    done = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < deadline) ioContext().run_for(std::chrono::milliseconds(5));
  // The deadline above ends only the serving. The join still waits for the command to exit, so
  // commands passed in need a time limit of their own, such as curl's --max-time.
  t.join();
  return out;
}

std::string curl(std::string const &target)
{
  // Without --path-as-is curl would collapse the .. segments itself and the server would never see
  // them. The -w format appends a blank and the status after the body, hence expected strings such
  // as "NAN\n 400".
  return runWhileServing("curl -s --path-as-is --max-time 10 -w ' %{http_code}' --unix-socket '" + nomadSocketFn() +
                         "' 'http://localhost" + target + "'");
}

// The quadratic with its optimum at a = 0.3, b = -0.2 (tweak (0.3, -0.2) with range 0.25 * 4) and a
// NOMAD search state over a and b.
struct NomadFixture {
  // Members are destroyed in reverse order, so the fixture lets go of the search state before the
  // sheet it was built on.
  SheetHarness h;
  std::vector<PolicySearchDim> dims;
  std::shared_ptr<NomadSearchState> st;

  explicit NomadFixture(float regularization, std::string const &cost = "(a - 0.3) * (a - 0.3) + (b + 0.2) * (b + 0.2)",
                        int32_t numSeeds = 1)
      : h({{"tick_count", "3"}, {"dt", "0.1"}, {"a", "0~4"}, {"b", "0~4"}, {"cost", cost},
           {"s", "minimize.nomad(cost, a, b)"}},
          false)
  {
    // With a range of 4 and a fraction of 0.25, one tweak unit moves a parameter by 1. Both
    // parameters start at 0, so tweaks and parameter values are the same numbers in these tests.
    for (char const *c : {"a", "b"}) dims.push_back({int32_t(h.sheet->cellParams[h.cell(c)][0]), typeF, 0.25f});
    NomadSearchSpec spec;
    spec.params = dims;
    spec.rMetric = h.cs->getValue(h.cell("cost"));
    spec.sampleIndex = 1;
    spec.regularization = regularization;
    spec.numSeeds = numSeeds;
    st = std::make_shared<NomadSearchState>(h.cs, spec);
    st->lastLookupTime = realtime();
  }
};

TEST(NomadServer, AnswersBlocksAndRefusesBadTargetsTokensAndRequests)
{
  installDir = "/nonexistent";  // no optimiser: the test sends the requests itself
  NomadFixture fx(0.1f);
  ASSERT_TRUE(fx.h.ok()) << fx.h.errors();
  simulateStartupWith(2, nullptr);
  auto &st = fx.st;
  st->start();
  ASSERT_TRUE(st->running);
  ASSERT_TRUE(st->deets);
  // The run's id doubles as the token in the request path, and it is also part of the points
  // file's name.
  std::string tok = st->deets->nomadId;

  struct stat sb {};
  ASSERT_EQ(::stat(nomadSocketFn().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  // The rights of the directory count as well as those of the socket: 0700 keeps other users from
  // reaching anything inside it.
  std::string dir = nomadSocketFn().substr(0, nomadSocketFn().rfind('/'));
  ASSERT_EQ(::stat(dir.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(st->deets->paramsFn.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  // The request carries only the bare file name; the block itself is read from the NOMAD temporary
  // directory, so the file has to be written there before curl runs.
  std::string pts = "bb_points." + tok + ".test";
  {
    std::ofstream f(nomadTmpDir() + "/" + pts);
    // Tweak 0.3 of range 0.25 * 4 is 0.3; -0.2 likewise -0.2.
    f << "0 0\n0.3 -0.2 9\nx\n";
  }
  // cost + 0.1 * |x|^2: 0.13; 0 + 0.1 * 0.13 = 0.013 (extra numbers ignored); a malformed line is 0, 0.
  EXPECT_EQ(curl("/nomad/eval/" + tok + "/" + pts), "0.13 0\n0.013 0\n0.13 0\n 200");
  simulateShutdown();
  simulateJoinWorkers();
  std::remove((nomadTmpDir() + "/" + pts).c_str());
  std::lock_guard lk(st->mutex);
  // The malformed line counts as a solution too, evaluated at the origin. The second point wins
  // with 0.013 against 0.13 for the other two, because its penalty is smaller than the cost at the
  // origin.
  ASSERT_EQ(st->solns.size(), 3u);
  EXPECT_NEAR(st->bestSoln->fx, 0.013, 1e-6);
  EXPECT_FLOAT_EQ(st->bestSoln->tweaks[0](0, 0), 0.3f);
}

TEST(NomadServer, BlockRepliesAreTheSameAtEveryBatchWidth)
{
  installDir = "/nonexistent";
  std::vector<std::string> replies;
  for (int width : {1, 4, 8}) {
    // Three seeds per point, each with its own noise: the mean shows a lane that ran another seed.
    NomadFixture fx(0.1f, "(a - 0.3) * (a - 0.3) + (b + 0.2) * (b + 0.2) + 0.01 * randomNormalRun()", 3);
    ASSERT_TRUE(fx.h.ok()) << fx.h.errors();
    simulateStartupWith(3, widthRunner(width));
    fx.st->start();
    ASSERT_TRUE(fx.st->running);
    std::string tok = fx.st->deets->nomadId;
    std::string pts = "bb_points." + tok + ".w";
    {
      std::ofstream f(nomadTmpDir() + "/" + pts);
      // Five points with three seeds make 15 runs, a number that neither 4 nor 8 divides, so full
      // batches alone cannot cover the block.
      f << "0 0\n0.3 -0.2\n-1 1\n0.5 0.5\n0.25 -0.75\n";
    }
    replies.push_back(curl("/nomad/eval/" + tok + "/" + pts));
    // The search is stopped before the workers go down, and both are set up afresh for the next
    // width.
    fx.st->stop();
    simulateShutdown();
    simulateJoinWorkers();
    std::remove((nomadTmpDir() + "/" + pts).c_str());
    EXPECT_EQ(std::count(replies.back().begin(), replies.back().end(), '\n'), 5) << replies.back();
    // Failed evaluations would give equal text at all three widths, so the comparisons after the
    // loop prove something only if no reply contains NAN.
    EXPECT_EQ(replies.back().find("NAN"), std::string::npos) << replies.back();
  }
  // The replies are compared as text, status included, so the values must agree to the digits
  // printed.
  EXPECT_EQ(replies[0], replies[1]) << "width 4";
  EXPECT_EQ(replies[0], replies[2]) << "width 8";
}

TEST(NomadServer, RefusesWhatItMustNotServe)
{
  ASSERT_TRUE(startLocalServer());
  // Most of these targets fail while the path is split. The ones with nosuchtok and with an empty
  // token split correctly and have to be refused for the token instead; the caller sees the same
  // 400 either way.
  for (std::string target : {"/other", "/nomad/eval/", "/nomad/eval/abc", "/nomad/eval/abc/",
                             "/nomad/eval/nosuchtok/x", "/nomad/eval//x",
                             "/nomad/eval/abc/../../../etc/passwd", "/nomad/eval/abc/sub/file"})
    EXPECT_EQ(curl(target), "NAN\n 400") << target;
  // A request that is not HTTP gets no reply, and the server goes on serving.
  std::string garbage = runWhileServing("printf 'NOT HTTP AT ALL\\r\\n\\x01\\x02\\r\\n\\r\\n' | /usr/bin/python3 -c \""
                                        "import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect('" +
                                        nomadSocketFn() + "'); s.sendall(sys.stdin.buffer.read()); s.settimeout(5);\n"
                                        "try: print(repr(s.recv(100)))\nexcept Exception as e: print('timeout')\"");
  // Python prints b'' when the peer closes without sending anything. The word timeout would mean
  // that the connection was left open with no answer.
  EXPECT_NE(garbage.find("b''"), std::string::npos) << garbage;
  EXPECT_EQ(curl("/other"), "NAN\n 400");
  // A chunked body whose trailer holds a field of 65534 bytes (its parser used to throw out of the
  // event loop) and one whose trailer never ends: the connection is dropped, the server serves on.
  for (char const *tail : {"'X: ' + 'v' * 65534 + '\\r\\n\\r\\n'", "'X: ' + 'v' * 300000"}) {
    SCOPED_TRACE(tail);
    // The one-byte chunk and the zero chunk complete the body, so everything in the tail is read
    // as trailer fields. The server may close while sendall is still writing, which raises
    // ConnectionError; that counts as closed just like an empty read.
    std::string big = runWhileServing(
        "/usr/bin/python3 -c \"import socket; s=socket.socket(socket.AF_UNIX); s.connect('" + nomadSocketFn() +
        "'); s.settimeout(5)\ntry:\n s.sendall(('POST /other HTTP/1.1\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n"
        "1\\r\\na\\r\\n0\\r\\n' + " + tail + ").encode())\n print('closed' if s.recv(100) == b'' else 'answered')\n"
        "except socket.timeout: print('timeout')\nexcept ConnectionError: print('closed')\"");
    EXPECT_EQ(big, "closed\n");
    // A normal request after each oversized one shows that the event loop survived and still
    // accepts connections.
    EXPECT_EQ(curl("/other"), "NAN\n 400");
  }
}

TEST(NomadServer, WholeChainSheetServerScriptOptimiserFindsTheMinimum)
{
  // Without regularization the objective is the bare cost, so the best value should approach 0 and
  // the best tweaks (0.3, -0.2).
  NomadFixture fx(0.0f);
  ASSERT_TRUE(fx.h.ok()) << fx.h.errors();
  installDir = PK_INSTALL_DIR;
  simulateStartupWith(3, nullptr);
  auto &st = fx.st;
  // At verbosity 2 the optimiser keeps its stats and solution files.
  nomadVerbose = 2;
  st->start();
  nomadVerbose = 0;
  ASSERT_TRUE(st->running);
  ASSERT_GT(st->deets->pid, 0) << "the optimiser started";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (st->running && std::chrono::steady_clock::now() < deadline) {
    st->lastLookupTime = realtime();
    ioContext().run_for(std::chrono::milliseconds(10));
    // Taken after the loop has turned and released at the end of each pass, so handlers that need
    // the mutex during run_for are not blocked by this thread.
    std::lock_guard lk(st->mutex);
    // Waiting for more than 50 solutions as well as a good one gives the bounds check below a fair
    // number of points to look at.
    if (st->bestSoln && st->bestSoln->fx < 1e-5 && st->solns.size() > 50) break;
  }
  // This copy keeps the process record alive, since its reaped flag and id are needed after stop.
  auto d = st->deets;
  st->stop();
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!d->reaped && std::chrono::steady_clock::now() < deadline) ioContext().run_for(std::chrono::milliseconds(10));
  // The workers go down after the wait for the optimiser, so that a block it still has in flight
  // can be evaluated.
  simulateShutdown();
  simulateJoinWorkers();
  EXPECT_TRUE(d->reaped) << "the optimiser exits on SIGINT and is reaped";
  // A unique_lock because it has to be released by hand before writeBackBestParams further down;
  // the solutions and the best one are read under it until then.
  std::unique_lock lk(st->mutex);
  ASSERT_TRUE(st->bestSoln);
  EXPECT_LT(st->bestSoln->fx, 1e-4);
  EXPECT_NEAR(st->bestSoln->tweaks[0](0, 0), 0.3f, 0.01f);
  EXPECT_NEAR(st->bestSoln->tweaks[1](0, 0), -0.2f, 0.01f);
  for (auto const &s : st->solns) {
    for (auto const &t : s->tweaks) EXPECT_LE(t.cwiseAbs().maxCoeff(), 1.0f) << "within the bounds";
  }

  // The solution file holds the best point, one coordinate a line; the last stats line (EVAL ( SOL )
  // OBJ CONS_H) the best objective.
  std::ifstream sol(nomadFileName(nomadTmpDir(), "nomad_solution", d->nomadId, ".log"));
  double x0 = NAN, x1 = NAN;
  ASSERT_TRUE(sol >> x0 >> x1);
  EXPECT_NEAR(x0, st->bestSoln->tweaks[0](0, 0), 1e-3);
  EXPECT_NEAR(x1, st->bestSoln->tweaks[1](0, 0), 1e-3);
  std::ifstream stats(nomadFileName(nomadTmpDir(), "nomad_stats", d->nomadId, ".log"));
  std::string line, last;
  int statLines = 0;
  while (std::getline(stats, line)) last = line, statLines++;
  EXPECT_GT(statLines, 1) << "one line per improvement";
  std::istringstream ls(last);
  std::string eval, open, close;
  double s0, s1, obj, consH;
  // The stream splits at blanks, so the parentheses must stand apart from the numbers, as in "12 (
  // 0.3 -0.2 ) 0 0". A line with another number of coordinates fails here.
  ASSERT_TRUE(ls >> eval >> open >> s0 >> s1 >> close >> obj >> consH) << last;
  EXPECT_EQ(open + close, "()");
  EXPECT_NEAR(obj, st->bestSoln->fx, 1e-6);
  EXPECT_EQ(consH, 0.0);

  size_t undo = fx.h.sheet->undoLog.size();
  lk.unlock();
  st->writeBackBestParams();
  EXPECT_EQ(fx.h.sheet->undoLog.size(), undo + 1) << "one undo step";
  EXPECT_NEAR(fx.h.sheet->params.valueByParam_F(unsigned(fx.dims[0].param)), 0.3f, 0.01f);
  EXPECT_NEAR(fx.h.sheet->params.valueByParam_F(unsigned(fx.dims[1].param)), -0.2f, 0.01f);
  for (char const *f : {"nomad_solution", "nomad_stats", "nomad_history", "nomad_eval_stats"})
    std::remove(nomadFileName(nomadTmpDir(), f, d->nomadId, ".log").c_str());
}

TEST(NomadServer, WriteBackSetsEveryDimensionInOneUndoStep)
{
  NomadFixture fx(0.0f);
  ASSERT_TRUE(fx.h.ok()) << fx.h.errors();
  auto &st = fx.st;
  size_t undo = fx.h.sheet->undoLog.size();
  st->writeBackBestParams();
  EXPECT_EQ(fx.h.sheet->undoLog.size(), undo) << "no best solution: nothing written";
  // Builds a solution from one scalar tweak for each of the two dimensions and its objective
  // value, where lower is better.
  auto mk = [](float a, float b, double f) {
    return std::make_shared<PolicySoln>(
        PolicySoln{{Eigen::MatrixXf::Constant(1, 1, a), Eigen::MatrixXf::Constant(1, 1, b)}, f});
  };
  st->recordSolns({mk(0.5f, -0.25f, 2.0), mk(0.25f, 0.75f, 1.0), mk(-1.0f, 1.0f, 1.0)});
  st->writeBackBestParams();
  EXPECT_EQ(fx.h.sheet->undoLog.size(), undo + 1);
  // Range 0.25 of the parameters' range 4: one tweak unit is 1; a tie keeps the earlier best.
  EXPECT_FLOAT_EQ(fx.h.sheet->params.valueByParam_F(unsigned(fx.dims[0].param)), 0.25f);
  EXPECT_FLOAT_EQ(fx.h.sheet->params.valueByParam_F(unsigned(fx.dims[1].param)), 0.75f);
  // One tweak for two dimensions must abort with both shapes in the message. EXPECT_DEATH runs the
  // statement in a child process, so this test's sheet stays as it is.
  EXPECT_DEATH(st->writeBack(std::make_shared<PolicySoln>(PolicySoln{{Eigen::MatrixXf::Zero(1, 1)}, 0.0})),
               "soln->tweaks=.* nDim=2");
}

TEST(NomadServer, VerboseRunsLogBlocksAndReplies)
{
  installDir = "/nonexistent";
  NomadFixture fx(0.0f);
  ASSERT_TRUE(fx.h.ok()) << fx.h.errors();
  simulateStartupWith(2, nullptr);
  // Raised before start because the line naming the socket is expected in the log as well, and the
  // capture begins before start for the same reason.
  nomadVerbose = 2;
  testing::internal::CaptureStderr();
  fx.st->start();
  std::string tok = fx.st->deets->nomadId;
  std::string pts = "bb_points." + tok + ".v";
  {
    std::ofstream f(nomadTmpDir() + "/" + pts);
    f << "0 0\n0.3 -0.2\n";
  }
  std::string reply = curl("/nomad/eval/" + tok + "/" + pts);
  // The write's own line comes from the event loop after curl has the reply.
  for (int i = 0; i < 20; i++) ioContext().run_for(std::chrono::milliseconds(5));
  std::string err = testing::internal::GetCapturedStderr();
  nomadVerbose = 0;
  fx.st->stop();
  simulateShutdown();
  simulateJoinWorkers();
  std::remove((nomadTmpDir() + "/" + pts).c_str());
  // The second value is 0 here, not 0.013 as in the first server test, because this fixture has no
  // regularization.
  EXPECT_EQ(reply, "0.13 0\n0 0\n 200");
  for (std::string want : {"nomad daemon socket: " + nomadSocketFn(), std::string("Block 2*2"),
                           std::string("Eval block 2*1 dim=2"), std::string("fx= 0.13 0"),
                           std::string("evalOut=0.13 0\n0 0\n"), std::string("nomad eval server write: ")})
    EXPECT_NE(err.find(want), std::string::npos) << want << " in:\n" << err;
  // The points file's name contains the token, so logging a request path or file name unmasked
  // would fail this check.
  EXPECT_EQ(err.find(tok), std::string::npos) << "the token is not logged";
}

} // namespace
