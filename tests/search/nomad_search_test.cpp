// The NOMAD run's files, environment, points, request targets and replies.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "search/nomad_search.h"
#include "support/tmp_dir.h"

namespace {

// Pins down the text that a NOMAD run exchanges with its optimiser: the parameter file, the
// child's environment, the point blocks, the request targets and the replies. Each test calls free
// functions on literal input and compares whole strings or vectors, so a change of order, wording
// or number format shows up here. The tests share no state and start neither optimiser nor server.
// linesOf cuts generated text at newlines so that a mismatch is reported by line, which also means
// that a final newline goes unnoticed.
std::vector<std::string> linesOf(std::string const &text)
{
  std::vector<std::string> r;
  std::istringstream is(text);
  for (std::string l; std::getline(is, l);) r.push_back(l);
  return r;
}

TEST(NomadSearch, ParameterFileHasItsLinesInOrder)
{
  NomadParamsInput in;
  in.bbEvalFn = "/opt/pk/bin/bb_eval.sh";
  in.nomadDim = 3;
  in.tmpDir = "/tmp";
  in.nomadId = "abcdefgh";
  std::vector<std::string> want = {"BB_EXE $/opt/pk/bin/bb_eval.sh", "DIMENSION 3", "BB_OUTPUT_TYPE OBJ EB",
                                   "X0 * 0.0", "LOWER_BOUND * -1.0", "UPPER_BOUND * 1.0", "MAX_BB_EVAL 10000",
                                   "DISPLAY_DEGREE 2", "DISPLAY_ALL_EVAL false",
                                   "DISPLAY_STATS EVAL ( SOL ) OBJ CONS_H", "BB_MAX_BLOCK_SIZE 100",
                                   "SPECULATIVE_SEARCH false", "NM_SEARCH false", "QUAD_MODEL_SEARCH false",
                                   "INITIAL_MESH_SIZE * 0.1", "MIN_MESH_SIZE * 0.001"};
  in.verbose = 1;
  EXPECT_EQ(linesOf(calcParamsFile(in)), want);
  in.verbose = 2;
  // Verbosity 2 adds four log files and changes nothing else. Index 10 puts them right after
  // DISPLAY_STATS and before BB_MAX_BLOCK_SIZE.
  want.insert(want.begin() + 10, {"EVAL_STATS_FILE /tmp/nomad_eval_stats.abcdefgh.log",
                                  "HISTORY_FILE /tmp/nomad_history.abcdefgh.log",
                                  "STATS_FILE /tmp/nomad_stats.abcdefgh.log",
                                  "SOLUTION_FILE /tmp/nomad_solution.abcdefgh.log"});
  EXPECT_EQ(linesOf(calcParamsFile(in)), want);
  in.nomadDim = 0;
  EXPECT_EQ(linesOf(calcParamsFile(in))[1], "DIMENSION 0");
  EXPECT_EQ(nomadFileName("/tmp", "params", "abcdefgh", ".txt"), "/tmp/params.abcdefgh.txt");
}

TEST(NomadSearch, ParameterFileIsPrivateAndEnvironmentHasFourVariables)
{
  TmpDir dir;
  std::string path = dir.path + "/params.x.txt";
  {
    std::ofstream old(path);
    old << "old";
  }
  ::chmod(path.c_str(), 0644);
  // The file already exists with mode 0644 and other content, so this write must both tighten the
  // rights and replace the text; creating a new file with 0600 would not be enough.
  writeParamsFile(path, "DIMENSION 1\n");
  struct stat sb {};
  ASSERT_EQ(::stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  std::ifstream f(path);
  std::string text((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(text, "DIMENSION 1\n");
  EXPECT_THROW(writeParamsFile(dir.path + "/no/such/dir/p.txt", "x"), std::runtime_error);

  // A null PATH still yields an entry, with an empty value, so the list keeps four variables in a
  // fixed order.
  auto env = nomadChildEnv(nullptr, "/tmp/plenvik_api.7", "/tmp", "tok");
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=", "PLENVIK_API_SOCKET=/tmp/plenvik_api.7", "PLENVIK_API_DIR=/tmp",
                                           "PLENVIK_API_TOKEN=tok"}));
  EXPECT_EQ(nomadChildEnv("/usr/bin", "s", "d", "t")[0], "PATH=/usr/bin");
}

TEST(NomadSearch, PointsSplitIntoTweaksAndRepliesFormat)
{
  std::vector<PolicySearchDim> dims = {{0, typeF, 0.25f}, {1, typeVec(2), 0.25f}, {2, typeF, 0.25f}};
  EXPECT_EQ(nomadDimOf(dims), 4u);
  // The flat point is cut by the size of each dimension in turn, 1 + 2 + 1: 0.5 goes to the first,
  // -1 and 0.25 become a 2x1 column, and 1 goes to the last.
  auto t = extractTweaks({0.5, -1, 0.25, 1}, dims);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0](0, 0), 0.5f);
  EXPECT_EQ(t[1](0, 0), -1.0f);
  EXPECT_EQ(t[1](1, 0), 0.25f);
  EXPECT_EQ(t[2](0, 0), 1.0f);
  // Each column is a point and each row a coordinate. The fifth number of the first line is
  // dropped, and the nines after the empty line are not read.
  Eigen::MatrixXd pts = parsePointsText("1 2 3 4 5\n0.5 x 7\n\n9 9 9 9\n", 4);
  ASSERT_EQ(pts.cols(), 2) << "reading stops at the first empty line";
  EXPECT_EQ(pts(3, 0), 4.0);
  EXPECT_EQ(pts(0, 1), 0.5);
  EXPECT_EQ(pts(1, 1), 0.0) << "a malformed number and the rest of the point are 0";
  EXPECT_EQ(pts(2, 1), 0.0);
  EXPECT_EQ(parsePointsText("", 4).cols(), 0);
  // The false flag turns the whole second line into NAN whatever its numbers are. Values print
  // with six significant digits, so 1e9 + 0.5 becomes 1e+09.
  EXPECT_EQ(formatEvalReply({true, false, true}, {2.5, 0, 1e9 + 0.5}, {0, 0, 1}), "2.5 0\nNAN NAN\n1e+09 1\n");
}

TEST(NomadSearch, RequestTargetsAreSplitAndUnsafeFileNamesRefused)
{
  struct Case {
    char const *target;
    NomadEvalTarget::Kind kind;
    char const *token;
    char const *file;
  };
  // Splitting accepts an empty token, so refusing it is left to the caller. The file name must be
  // one non-empty path component other than . and .. to count as an evaluation.
  for (Case c : {Case{"/nomad/eval/abc/pts.1", NomadEvalTarget::eval, "abc", "pts.1"},
                 Case{"/nomad/eval//pts", NomadEvalTarget::eval, "", "pts"},
                 Case{"/other", NomadEvalTarget::unknown, "", ""},
                 Case{"/nomad/eval/", NomadEvalTarget::invalid, "", ""},
                 Case{"/nomad/eval/abc", NomadEvalTarget::invalid, "", ""},
                 Case{"/nomad/eval/abc/", NomadEvalTarget::invalid, "", ""},
                 Case{"/nomad/eval/abc/../../etc/passwd", NomadEvalTarget::invalid, "", ""},
                 Case{"/nomad/eval/abc/sub/pts", NomadEvalTarget::invalid, "", ""},
                 Case{"/nomad/eval/abc/..", NomadEvalTarget::invalid, "", ""},
                 Case{"/nomad/eval/abc/.", NomadEvalTarget::invalid, "", ""}}) {
    NomadEvalTarget t = parseEvalTarget(c.target);
    EXPECT_EQ(t.kind, c.kind) << c.target;
    if (c.kind == NomadEvalTarget::eval) {
      EXPECT_EQ(t.token, c.token);
      EXPECT_EQ(t.fileName, c.file);
    }
  }
  EXPECT_EQ(maskToken("abcdefgh"), "ab******");
  EXPECT_EQ(maskToken("a"), "a");
}

} // namespace
