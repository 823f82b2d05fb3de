/*
 * Checks how parameter text becomes an OptParams: which spellings are accepted, which defaults
 * fill the gaps, and the exact message of each rejection. A fixture gives each test its own
 * temporary folder with one executable and one non-executable file, because BB_EXE is checked
 * against the file system while parsing. Most tests hand text straight to parseParams with a
 * made-up file name, which serves as the prefix of messages and as the base of relative paths.
 * Only the last checks go through readParams, to cover paths that cannot be read as a file.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "optimiser/params.h"

namespace fs = std::filesystem;

namespace {

// A folder with an executable evaluator "bb eval.sh" (a blank in its name) and a plain file.
struct ParamsTest : ::testing::Test {
  std::string dir;
  std::string exe;

  void SetUp() override
  {
    // A writable array, since mkdtemp replaces the X's in place with the name it made.
    char tmpl[] = "/tmp/pk_params_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr) << strerror(errno);
    dir = tmpl;
    exe = dir + "/bb eval.sh";
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before its mode is set.
    std::ofstream(exe) << "#!/bin/sh\n";
    chmod(exe.c_str(), 0755);
    std::ofstream(dir + "/plain") << "x\n";
    // Without an execute bit the file exists but cannot serve as BB_EXE, which
    // BadFilesNameTheirLine relies on.
    chmod((dir + "/plain").c_str(), 0644);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The file the program writes at verbosity 2, for a run with token `tok`.
  std::string programFile(bool logFiles) const
  {
    // The path after "$" is absolute and holds an unquoted blank, so a parser that split this line
    // into words would lose part of it.
    std::string t = "BB_EXE $" + exe + "\n" + "DIMENSION 3\n" + "BB_OUTPUT_TYPE OBJ EB\n" + "X0 * 0.0\n" +
                    "LOWER_BOUND * -1.0\n" + "UPPER_BOUND * 1.0\n" + "MAX_BB_EVAL 10000\n" + "DISPLAY_DEGREE 2\n" +
                    "DISPLAY_ALL_EVAL false\n" + "DISPLAY_STATS EVAL ( SOL ) OBJ CONS_H\n";
    if (logFiles) {
      t += "EVAL_STATS_FILE /tmp/nomad_eval_stats.tok.log\nHISTORY_FILE /tmp/nomad_history.tok.log\n"
           "STATS_FILE /tmp/nomad_stats.tok.log\nSOLUTION_FILE /tmp/nomad_solution.tok.log\n";
    }
    return t + "BB_MAX_BLOCK_SIZE 100\nSPECULATIVE_SEARCH false\nNM_SEARCH false\nQUAD_MODEL_SEARCH false\n"
               "INITIAL_MESH_SIZE * 0.1\nMIN_MESH_SIZE * 0.001\n";
  }
};

TEST_F(ParamsTest, ReadsTheProgramsFile)
{
  // Without the four log keys the file names must come out empty; with them, the absolute paths
  // must come out unchanged.
  for (bool logFiles : {false, true}) {
    OptParams p = parseParams(programFile(logFiles), "params.tok.txt");
    EXPECT_EQ(p.bbExe, exe) << "the whole rest of the line, blanks included";
    EXPECT_EQ(p.dimension, 3);
    EXPECT_EQ(p.outputs, (std::vector<OutputKind>{OutputKind::Obj, OutputKind::Eb}));
    EXPECT_EQ(p.objIndex(), 0);
    EXPECT_EQ(p.x0, std::vector<double>(3, 0.0));
    EXPECT_EQ(p.lower, std::vector<double>(3, -1.0));
    EXPECT_EQ(p.upper, std::vector<double>(3, 1.0));
    EXPECT_EQ(p.maxBbEval, 10000);
    EXPECT_EQ(p.displayDegree, 2);
    EXPECT_FALSE(p.displayAllEval);
    EXPECT_EQ(p.displayStats, (std::vector<std::string>{"EVAL", "(", "SOL", ")", "OBJ", "CONS_H"}));
    EXPECT_EQ(p.blockSize, 100);
    EXPECT_FALSE(p.speculativeSearch);
    EXPECT_EQ(p.initialMesh, std::vector<double>(3, 0.1));
    EXPECT_EQ(p.minMesh, std::vector<double>(3, 0.001));
    EXPECT_EQ(p.historyFile, logFiles ? "/tmp/nomad_history.tok.log" : "");
    EXPECT_EQ(p.statsFile, logFiles ? "/tmp/nomad_stats.tok.log" : "");
    EXPECT_EQ(p.solutionFile, logFiles ? "/tmp/nomad_solution.tok.log" : "");
    EXPECT_EQ(p.evalStatsFile, logFiles ? "/tmp/nomad_eval_stats.tok.log" : "");
  }
}

TEST_F(ParamsTest, OtherFormsAndDefaults)
{
  // Lists in brackets or bare, "-" for no bound, comments, blank lines, CRLF, lower-case keys, and
  // relative paths from the file's folder.
  std::ofstream(dir + "/rel.sh") << "#!/bin/sh\n";
  // The script must exist and be executable before parseParams runs, whereas h.txt is never
  // created: an output file need not exist yet.
  chmod((dir + "/rel.sh").c_str(), 0755);
  std::string text = "# a comment\r\n\r\nbb_exe rel.sh\r\nDIMENSION 2\r\nBB_OUTPUT_TYPE EB OBJ EB\r\n"
                     "X0 ( 0.5 -3 )\r\nLOWER_BOUND 0 -\r\nUPPER_BOUND ( 1 - )\r\nHISTORY_FILE h.txt\r\n";
  // Default meshes by coordinate: the first has bounds 0 and 1, so 1 / 10 = 0.1; the second has
  // none, so its start -3 gives 3 / 10 = 0.3. The comparison is exact, and in doubles 3 * 0.1 is
  // not 0.3, so the tenth has to come from a division.
  OptParams p = parseParams(text, dir + "/p.txt");
  EXPECT_EQ(p.bbExe, dir + "/rel.sh");
  EXPECT_EQ(p.historyFile, dir + "/h.txt");
  EXPECT_EQ(p.objIndex(), 1);
  EXPECT_EQ(p.x0, (std::vector<double>{0.5, -3}));
  EXPECT_EQ(p.lower[0], 0);
  EXPECT_EQ(p.lower[1], -INFINITY);
  EXPECT_EQ(p.upper[1], INFINITY);
  // Defaults: a tenth of a finite range, else of the start's size (at least 1); no limits.
  EXPECT_EQ(p.initialMesh, (std::vector<double>{0.1, 0.3}));
  EXPECT_EQ(p.minMesh, (std::vector<double>{0, 0}));
  // -1 cannot clash with a given budget, as the key accepts only numbers from 1 up.
  EXPECT_EQ(p.maxBbEval, -1);
  EXPECT_EQ(p.blockSize, 1);
  EXPECT_EQ(p.displayDegree, 1);
  EXPECT_TRUE(p.speculativeSearch);
}

TEST_F(ParamsTest, BadFilesNameTheirLine)
{
  std::string good = "BB_EXE $" + exe + "\nDIMENSION 2\nBB_OUTPUT_TYPE OBJ EB\nX0 * 0\n";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {good + "FOO 1\n", "f:5: unknown key FOO"},
      {good + "DIMENSION 3\n", "f:5: DIMENSION given twice (first on line 2)"},
      {good + "SEED\n", "f:5: SEED needs a value"},
      {"BB_EXE $" + exe + "\nDIMENSION 0\nBB_OUTPUT_TYPE OBJ\nX0 * 0\n",
       "f:2: DIMENSION must be a whole number from 1 to 10000, not 0"},
      {"BB_EXE $" + exe + "\nDIMENSION two\nBB_OUTPUT_TYPE OBJ\nX0 * 0\n",
       "f:2: DIMENSION must be a whole number from 1 to 10000, not two"},
      {"BB_EXE $" + exe + "\nDIMENSION 2\nBB_OUTPUT_TYPE OBJ\n", "f: no X0 given"},
      {"DIMENSION 2\nBB_OUTPUT_TYPE OBJ\nX0 * 0\n", "f: no BB_EXE given"},
      {"BB_EXE $" + exe + "\nDIMENSION 2\nBB_OUTPUT_TYPE OBJ\nX0 1 2 3\n",
       "f:4: X0 needs \"* value\" or 2 values, not 3"},
      {"BB_EXE $" + exe + "\nDIMENSION 2\nBB_OUTPUT_TYPE OBJ\nX0 * nan\n", "f:4: X0: nan is not a finite number"},
      {"BB_EXE $" + exe + "\nDIMENSION 2\nBB_OUTPUT_TYPE OBJ\nX0 ( 0 1e999 )\n",
       "f:4: X0: 1e999 is not a finite number"},
      {good + "LOWER_BOUND * 0.5\n", "f:4: X0 coordinate 1 lies outside the bounds"},
      {good + "LOWER_BOUND * 1\nUPPER_BOUND 2 -1\n", "f:6: the bounds of coordinate 2 leave no room"},
      {good + "UPPER_BOUND * x\n", "f:5: UPPER_BOUND: x is not a number or -"},
      {"BB_EXE $" + exe + "\nDIMENSION 2\nBB_OUTPUT_TYPE OBJ PB\nX0 * 0\n",
       "f:3: BB_OUTPUT_TYPE PB is not supported (only OBJ and EB)"},
      {"BB_EXE $" + exe + "\nDIMENSION 2\nBB_OUTPUT_TYPE EB EB\nX0 * 0\n", "f:3: BB_OUTPUT_TYPE needs exactly one OBJ"},
      {good + "MAX_BB_EVAL -5\n", "f:5: MAX_BB_EVAL must be a whole number from 1 to 1125899906842624, not -5"},
      {good + "BB_MAX_BLOCK_SIZE 0\n", "f:5: BB_MAX_BLOCK_SIZE must be a whole number from 1 to 100000, not 0"},
      {good + "INITIAL_MESH_SIZE * 0\n", "f:5: INITIAL_MESH_SIZE: 0 is not a positive number"},
      {good + "MIN_MESH_SIZE 1 -1\n", "f:5: MIN_MESH_SIZE: -1 is not a positive number"},
      {good + "DISPLAY_DEGREE 4\n", "f:5: DISPLAY_DEGREE must be a whole number from 0 to 3, not 4"},
      {good + "DISPLAY_ALL_EVAL maybe\n", "f:5: DISPLAY_ALL_EVAL must be true or false, not maybe"},
      {good + "NM_SEARCH true\n", "f:5: NM_SEARCH is not supported; write false"},
      {"BB_EXE $" + dir + "/none\nDIMENSION 2\nBB_OUTPUT_TYPE OBJ\nX0 * 0\n",
       "f:1: BB_EXE " + dir + "/none: No such file or directory"},
      {"BB_EXE $" + dir + "/plain\nDIMENSION 2\nBB_OUTPUT_TYPE OBJ\nX0 * 0\n",
       "f:1: BB_EXE " + dir + "/plain is not an executable file"},
      {"BB_EXE $" + dir + "\nDIMENSION 2\nBB_OUTPUT_TYPE OBJ\nX0 * 0\n",
       "f:1: BB_EXE " + dir + " is not an executable file"},
      {"BB_EXE $ \nDIMENSION 2\nBB_OUTPUT_TYPE OBJ\nX0 * 0\n", "f:1: BB_EXE needs a program after \"$\""},
  };
  for (auto const &c : cases) {
    // Stays empty when nothing is thrown, so text that is wrongly accepted fails the comparison
    // too.
    std::string got;
    try {
      parseParams(c.text, "f");
    }
    catch (ParamError const &e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.message) << c.text;
  }

  // Returns the message of the ParamError, or an empty string if the path was read without one.
  auto readError = [](std::string const &path) {
    try {
      readParams(path);
    }
    catch (ParamError const &e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(readError(dir + "/missing.txt"), dir + "/missing.txt: No such file or directory");
  // A directory can exist and even be opened, so it needs a message of its own.
  EXPECT_EQ(readError(dir), dir + ": not a regular file");
}

} // namespace
