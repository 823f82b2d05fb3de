#pragma once
// Independent oracles in tests: Python programs run with Debian's python3 (numpy, PyYAML).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

// Runs the Python script at `path` with `args`, feeding `input` on standard input; what it printed.
// A failure to run or a non-zero exit is a test failure.
inline std::string runPythonScript(std::string const &path, std::string const &args = "",
                                   std::string const &input = "")
{
  char inName[] = "/tmp/pk_oracle_in.XXXXXX";
  int fd = mkstemp(inName);
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp failed";
    return "";
  }
  bool wrote = write(fd, input.data(), input.size()) == ssize_t(input.size());
  close(fd);
  EXPECT_TRUE(wrote) << "writing the oracle's input";
  std::string cmd = std::string(PK_TEST_PYTHON) + " " + path + " " + args + " < " + inName;
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << "oracle failed: " << cmd;
  } else {
    ADD_FAILURE() << "cannot run " << cmd;
  }
  unlink(inName);
  return out;
}

// Runs the Python program `program` the same way.
inline std::string runPython(std::string const &program, std::string const &args = "",
                             std::string const &input = "")
{
  char name[] = "/tmp/pk_oracle.XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp failed";
    return "";
  }
  bool wrote = write(fd, program.data(), program.size()) == ssize_t(program.size());
  close(fd);
  EXPECT_TRUE(wrote) << "writing the oracle program";
  std::string out = runPythonScript(name, args, input);
  unlink(name);
  return out;
}

// Runs a line-oriented oracle script: one request per line in, one line of numbers back per request.
// A missing line is a test failure and gives an empty row.
inline std::vector<std::vector<float>> runLineOracle(std::string const &path, std::vector<std::string> const &reqs)
{
  std::string in;
  for (auto const &r : reqs) in += r + "\n";
  std::istringstream lines(runPythonScript(path, "", in));
  std::vector<std::vector<float>> out;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream ls(line);
    std::vector<float> v;
    double x;
    while (ls >> x) v.push_back(float(x));
    out.push_back(v);
  }
  EXPECT_EQ(out.size(), reqs.size());
  out.resize(reqs.size());
  return out;
}

// The numbers a numpy program prints (numpy imported as np), in order.
inline std::vector<double> numpyValues(std::string const &program)
{
  std::istringstream in(runPython("import numpy as np\n" + program));
  std::vector<double> out;
  double v;
  while (in >> v) out.push_back(v);
  return out;
}
