#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <thread>

#include "optimiser/functions.h"
#include "optimiser/run_process.h"

namespace fs = std::filesystem;

namespace {

// The evaluation script as the build placed it, beside the optimiser.
std::string const script = (fs::path(PK_NOMAD).parent_path() / "bb_eval.sh").string();
// The first test spells this value out in the request path it expects, so the two have to change
// together.
std::string const token = "abcdefgh";

using testproc::slurp;

// A folder with the API directory, the socket and a stand-in server's request log.
struct BbEval : ::testing::Test {
  std::string dir, api, sock, log;
  // Stays -1 while no server runs. stopServer relies on that: kill with -1 or 0 would signal many
  // processes instead of one.
  pid_t server = -1;

  void SetUp() override
  {
    // mkdtemp writes the folder's name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pk_bb_eval_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr) << strerror(errno);
    dir = tmpl;
    api = dir + "/api";
    sock = dir + "/plenvik_api.sock";
    log = dir + "/log";
    fs::create_directories(api);
    // The log is kept out of the API directory, so that an empty API directory means the points
    // file is gone.
    fs::create_directories(log);
  }
  void TearDown() override
  {
    // The server writes into the folder, so it has to be gone before the folder is removed.
    stopServer();
    fs::remove_all(dir);
  }

  void startServer(std::string const &mode)
  {
    stopServer();
    // The wait below takes the socket file as the sign that the server is up; one left by an
    // earlier server would end it too soon.
    fs::remove(sock);
    server = fork();
    if (server == 0) {
      execl(PK_TEST_PYTHON, PK_TEST_PYTHON, PK_SOURCE_DIR "/tests/optimiser/eval_server.py", sock.c_str(),
            api.c_str(), log.c_str(), mode.c_str(), nullptr);
      // Reached only if execl fails. _exit leaves out the exit handlers and stream buffers copied
      // from the test process, which would otherwise run or be written twice.
      _exit(127);
    }
    // Waits at most 500 times 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !fs::exists(sock); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(sock)) << "the server did not start";
  }
  void stopServer()
  {
    if (server <= 0) return;
    kill(server, SIGTERM);
    // Collects the child, so no zombie stays and the old server has ended before another takes its
    // place.
    waitpid(server, nullptr, 0);
    server = -1;
  }

  std::vector<std::string> env() const
  {
    // FailedRequestsGiveEveryPointNan replaces entry 0 to change the API directory, so that
    // setting has to stay first.
    return {"PLENVIK_API_DIR=" + api, "PLENVIK_API_SOCKET=" + sock, "PLENVIK_API_TOKEN=" + token};
  }
  // Counts 0.target, 1.target and so on up to the first gap, so the server's numbering has to
  // start at 0 and run on without holes.
  int requests() const
  {
    int n = 0;
    while (fs::exists(log + "/" + std::to_string(n) + ".target")) n++;
    return n;
  }
  std::string request(int k, std::string const &what) const { return slurp(log + "/" + std::to_string(k) + "." + what); }
};

TEST_F(BbEval, SendsThePointsFileAndHandsBackTheReply)
{
  // The long decimals show that the text passes through unchanged: the logged file is compared
  // with this string character by character. The sums of the three lines are 0.3, -0.5 and 0.5.
  std::string points = "0.10000000000000001 0.20000000000000001\n-1 0.5\n0.25 0.25\n";
  std::string nan3 = "NAN NAN\nNAN NAN\nNAN NAN\n";
  struct Case {
    char const *mode;
    std::string out;
    std::string err; // in standard error
  } cases[] = {
      {"sum", "0.3 0\n-0.5 0\n0.5 0\n", ""},
      {"nanpoint", "0.3 0\nNAN NAN\n0.5 0\n", ""},
      {"400", nan3, "error: 400"},
      {"drop", nan3, "curl: (52)"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.mode);
    // An empty log for each mode makes request 0 the one just sent and lets the count below be
    // exactly 1.
    fs::remove_all(log);
    fs::create_directories(log);
    startServer(c.mode);
    testproc::Done d = testproc::run({script}, points, env());
    // A failed request still ends with status 0; the failure shows as one line of NANs per point
    // and a message in standard error.
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, c.out) << d.err;
    if (c.err.empty()) {
      EXPECT_EQ(d.err, "");
    }
    else {
      EXPECT_NE(d.err.find(c.err), std::string::npos) << d.err;
    }
    // One request: "/nomad/eval/" + token + "/" + the name of a private points file in the API
    // directory holding exactly the block; the file is gone once the reply is in.
    ASSERT_EQ(requests(), 1);
    std::string target = request(0, "target");
    std::string prefix = "/nomad/eval/abcdefgh/bb_points.abcdefgh.";
    ASSERT_EQ(target.substr(0, prefix.size()), prefix);
    std::string tail = target.substr(prefix.size());
    EXPECT_EQ(tail.size(), 8u) << target;
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)); }))
        << target;
    EXPECT_EQ(request(0, "points"), points);
    // Readable and writable by the owner alone.
    EXPECT_EQ(request(0, "mode"), "600");
    EXPECT_EQ(request(0, "method"), "GET");
    EXPECT_TRUE(fs::is_empty(api)) << "points file left behind";
  }
}

TEST_F(BbEval, FailedRequestsGiveEveryPointNan)
{
  std::string points = "1 2\n3 4\n";
  // No server at the socket.
  testproc::Done d = testproc::run({script}, points, env());
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.out, "NAN NAN\nNAN NAN\n");
  EXPECT_NE(d.err.find("curl: (7)"), std::string::npos) << d.err;
  EXPECT_TRUE(fs::is_empty(api));

  // A setting missing: nothing is written or sent.
  startServer("sum");
  std::vector<std::string> partial = {"PLENVIK_API_DIR=" + api, "PLENVIK_API_SOCKET=" + sock};
  d = testproc::run({script}, points, partial);
  EXPECT_EQ(d.out, "NAN NAN\nNAN NAN\n");
  EXPECT_EQ(d.err, "bb_eval.sh: PLENVIK_API_DIR, PLENVIK_API_SOCKET and PLENVIK_API_TOKEN must be set\n");
  // An API directory that does not exist.
  std::vector<std::string> noDir = env();
  noDir[0] = "PLENVIK_API_DIR=" + dir + "/missing";
  d = testproc::run({script}, points, noDir);
  EXPECT_EQ(d.out, "NAN NAN\nNAN NAN\n");
  // The server was up during the last two runs, so a count of 0 shows that neither of them sent
  // anything.
  EXPECT_EQ(requests(), 0);

  // Blanks and quotes in the settings stay inside their words.
  std::string odd = dir + "/a b'c";
  fs::create_directories(odd);
  std::string oddSock = odd + "/s $x.sock";
  stopServer();
  std::string keepSock = sock, keepApi = api;
  // startServer and env() both read these members, so changing them moves the server and the
  // script together. The log folder stays the same and is still empty, so the next request is
  // number 0.
  sock = oddSock;
  api = odd;
  startServer("sum");
  d = testproc::run({script}, points, env());
  // The sums 1 + 2 and 3 + 4, each with 0 as its second output.
  EXPECT_EQ(d.out, "3 0\n7 0\n") << d.err;
  EXPECT_EQ(request(0, "points"), points);
  sock = keepSock;
  api = keepApi;
}

TEST_F(BbEval, TheOptimiserRunsThroughTheScriptAndServer)
{
  startServer("sphere");
  std::string params = dir + "/params.tok.txt";
  // One X0 and one pair of bounds serve both dimensions through the "*". Both coordinates of the
  // sphere's centre lie inside the bounds of -1 and 1.
  std::ofstream(params) << "BB_EXE $" << script << "\nDIMENSION 2\nBB_OUTPUT_TYPE OBJ EB\nX0 * 0.0\n"
                        << "LOWER_BOUND * -1.0\nUPPER_BOUND * 1.0\nMAX_BB_EVAL 10000\nDISPLAY_DEGREE 2\n"
                        << "DISPLAY_ALL_EVAL false\nDISPLAY_STATS EVAL ( SOL ) OBJ CONS_H\n"
                        << "EVAL_STATS_FILE " << dir << "/stats.log\nSOLUTION_FILE " << dir << "/sol.log\n"
                        << "BB_MAX_BLOCK_SIZE 100\nSPECULATIVE_SEARCH false\nNM_SEARCH false\n"
                        << "QUAD_MODEL_SEARCH false\nINITIAL_MESH_SIZE * 0.1\nMIN_MESH_SIZE * 0.001\n";
  testproc::Done d = testproc::run({PK_NOMAD, params}, "", env(), 30);
  ASSERT_EQ(d.status, 0) << d.err;
  std::istringstream sol(slurp(dir + "/sol.log"));
  double x0, x1;
  ASSERT_TRUE(sol >> x0 >> x1);
  // The centre is at 0.7 sin(1.3), about 0.675, and 0.7 sin(2.6), about 0.361, well away from the
  // start at 0, so an unmoved start cannot pass.
  EXPECT_NEAR(x0, testfn::centre(0), 0.02);
  EXPECT_NEAR(x1, testfn::centre(1), 0.02);
  // One request per block, each within the block size.
  std::string stats = slurp(dir + "/stats.log");
  // Skips the 7 characters of "BLOCKS " to reach the number.
  int blocks = std::stoi(stats.substr(stats.find("BLOCKS ") + 7));
  EXPECT_EQ(requests(), blocks);
  for (int k = 0; k < requests(); k++) EXPECT_LE(testproc::lines(request(k, "points")).size(), 100u);
  EXPECT_TRUE(fs::is_empty(api));
  printf("through bb_eval.sh: %d blocks, %s", blocks, stats.substr(0, stats.find('\n') + 1).c_str());
}

TEST_F(BbEval, InterruptedDuringARequestLeavesNoPointsFile)
{
  // This mode keeps the request open, so the signal comes while the script waits and its points
  // file still exists.
  startServer("hang");
  std::string params = dir + "/p.txt";
  std::ofstream(params) << "BB_EXE $" << script << "\nDIMENSION 2\nBB_OUTPUT_TYPE OBJ EB\nX0 * 0.0\n"
                        << "DISPLAY_DEGREE 0\nEVAL_STATS_FILE " << dir << "/stats.log\n";
  testproc::Proc p = testproc::start({PK_NOMAD, params}, "", env());
  // A signal sent before the first request is logged could arrive before there is a points file to
  // remove.
  for (int i = 0; i < 500 && requests() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(requests(), 1);
  // The signal goes to the optimiser's process alone, not to the script.
  ASSERT_EQ(kill(p.pid, SIGINT), 0);
  testproc::Done d = testproc::finish(p, 5);
  EXPECT_EQ(d.status, 0) << d.err;
  // Ending within 3 seconds shows that the optimiser does not wait for the reply that is being
  // held back.
  EXPECT_LT(d.seconds, 3);
  EXPECT_NE(slurp(dir + "/stats.log").find("STOP_REASON interrupted\n"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(api)) << "the script removes its points file when it is ended";
}

} // namespace
