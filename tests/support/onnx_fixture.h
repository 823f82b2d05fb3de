#pragma once
// ONNX test models (tests/support/onnx_models.py, made with Debian's python3-onnx) and the numpy
// oracle of the MLP models.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/python.h"

// The folder holding the models, written once per process.
inline std::string const &onnxModelDir()
{
  static std::string dir = [] {
    char tmpl[] = "/tmp/pk_onnx_models.XXXXXX";
    std::string d = mkdtemp(tmpl) ? tmpl : "";
    EXPECT_FALSE(d.empty()) << "mkdtemp failed";
    runPythonScript(std::string(PK_SOURCE_DIR) + "/tests/support/onnx_models.py", d);
    return d;
  }();
  return dir;
}

// The path of one model.
inline std::string onnxModel(std::string const &name) { return onnxModelDir() + "/" + name + ".onnx"; }

// The float32 outputs of the MLP of layer sizes `sizes` (such as "3, 4, 2") for `rows` rows of x.
inline std::vector<float> onnxMlpOracle(std::string const &sizes, std::vector<float> const &x, int rows)
{
  std::ostringstream prog;
  prog << "import sys\nsys.path.insert(0, '" << PK_SOURCE_DIR << "/tests/support')\n"
       << "import numpy as np\nfrom onnx_models import mlp_eval\n"
       << "x = np.array([float(v) for v in sys.stdin.read().split()], dtype=np.float32).reshape(" << rows
       << ", -1)\nprint(' '.join('%.9g' % v for v in mlp_eval([" << sizes << "], x).ravel()))\n";
  std::ostringstream in;
  in.precision(9);
  for (float v : x) in << v << " ";
  std::istringstream out(runPython(prog.str(), "", in.str()));
  std::vector<float> ret;
  double d;
  while (out >> d) ret.push_back(float(d));
  return ret;
}
