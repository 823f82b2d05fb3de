/*
 * Checks loading the ONNX Runtime library and running small models through it. The first tests
 * cover finding the library and its function table; the rest load fixture models through the
 * cache, look at their declared shapes, and run them on batches of lanes. A run takes input
 * tensors, an output buffer, the lane count and the values per lane. The same mismatches are
 * tested twice, once as failures of a run and once through checkCall, which looks only at the
 * declarations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <vector>

#include "data/cached_resources.h"
#include "data/onnx_model.h"
#include "data/ort_runtime.h"
#include "support/onnx_fixture.h"

namespace {

// Distance in units of the last place between two floats of one sign.
int64_t ulps(float a, float b)
{
  // Floats of one sign have bit patterns in the order of their values, so the integer difference
  // counts the steps between them: 1.0f and the next float above it give 1. Widening to 64 bits
  // keeps the subtraction from overflowing.
  int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  return std::llabs(int64_t(ia) - int64_t(ib));
}

TEST(OrtRuntime, LibraryAnswersTheWantedTable)
{
  std::string err;
  OrtRuntime *rt = loadOrtLibrary(ortLibraryCandidates(), err);
  ASSERT_NE(rt, nullptr) << err;
  EXPECT_EQ(rt->version, "1.30.0");
  auto getBase = reinterpret_cast<OrtGetApiBaseFn>(dlsym(rt->handle, ORT_ENTRY_POINT));
  ASSERT_NE(getBase, nullptr);
  // Asks the library directly through its entry point, so the table held in rt is compared with
  // what the library itself hands out.
  EXPECT_EQ(getBase()->GetApi(ORT_WANTED_API_VERSION), rt->api);
  // A version the library cannot know is refused rather than answered with a wrong table.
  EXPECT_EQ(getBase()->GetApi(100000), nullptr);
  // The caller owns what loadOrtLibrary returns. The pointer from ortRuntime below is shared by
  // the process and must not be deleted.
  delete rt;

  OrtRuntime const *proc = ortRuntime(err);
  ASSERT_NE(proc, nullptr) << err;
  EXPECT_NE(proc->env, nullptr);
  EXPECT_EQ(ortRuntime(err), proc);
}

TEST(OrtRuntime, MissingLibraryNamesIt)
{
  std::string err;
  EXPECT_EQ(loadOrtLibrary({"/nonexistent/libonnxruntime.so.1", "/tmp/also-missing.so"}, err), nullptr);
  EXPECT_NE(err.find("cannot load the ONNX Runtime library libonnxruntime.so.1"), std::string::npos) << err;
  EXPECT_NE(err.find("/nonexistent/libonnxruntime.so.1, /tmp/also-missing.so"), std::string::npos) << err;
  // A library that is not ONNX Runtime.
  EXPECT_EQ(loadOrtLibrary({"libm.so.6"}, err), nullptr);
  // libm can be loaded, so this failure comes from the entry point lookup. Comparing the whole
  // text also shows that err is replaced, not appended to the earlier message.
  EXPECT_EQ(err, "onnx: libm.so.6 has no OrtGetApiBase");
}

class OnnxModelTest : public ::testing::Test {
protected:
  CachedResources cache;
  // Without err a failed load fails the test. With err the text goes to the caller instead, empty
  // when the load worked.
  std::shared_ptr<OnnxLoad> model(std::string const &name, std::string *err = nullptr)
  {
    auto [m, e] = cache.load<OnnxLoad>(onnxModel(name));
    if (err) *err = e.value_or("");
    else EXPECT_FALSE(e) << *e;
    return m;
  }
};

TEST_F(OnnxModelTest, InputDimensionsAreRead)
{
  // A -1 stands for a dimension the model leaves open, here the batch. Each inner bracket is one
  // input, so add2 has two.
  struct Case {
    char const *name;
    std::string dims;
  } cases[] = {
      {"mlp", "[[-1 3]]"},         {"fixed_batch", "[[1 3]]"}, {"add2", "[[-1 3] [-1 3]]"},
      {"scalar", "[[-1]]"},        {"rank3", "[[-1 3 1]]"},    {"flatten23", "[[-1 2 3]]"},
  };
  for (auto const &c : cases) {
    auto m = model(c.name);
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(fmtOnnxDims(m->inputDims), c.dims) << c.name;
  }
}

TEST_F(OnnxModelTest, MlpRunsBatchedAndMatchesNumpy)
{
  auto m = model("mlp");
  ASSERT_NE(m, nullptr);
  std::string err;
  OrtMemoryInfo *mem = m->mkCpuMemoryInfo(err);
  ASSERT_NE(mem, nullptr) << err;
  // The first dimension is open in this model, so one loaded model must accept each of these batch
  // sizes.
  for (int n : {1, 3, 8}) {
    std::vector<float> x(size_t(n) * 3);
    for (size_t i = 0; i < x.size(); i++) x[i] = std::sin(float(i) * 1.7f + float(n)) * 2.0f;
    OnnxTensorIn in{x.data(), {n, 3}, 2};
    // The filler lies far from the expected outputs, so a value the run did not write fails the
    // comparison.
    std::vector<float> out(size_t(n) * 2, -99.0f);
    auto e = m->run(mem, {&in, 1}, out.data(), size_t(n), 2);
    ASSERT_FALSE(e) << *e;
    auto want = onnxMlpOracle("3, 4, 2", x, n);
    ASSERT_EQ(want.size(), out.size());
    // Runtime and numpy may round intermediate sums differently, so a few units in the last place
    // are allowed instead of exact equality.
    for (size_t i = 0; i < out.size(); i++) EXPECT_LE(ulps(out[i], want[i]), 4) << out[i] << " vs " << want[i];
  }
  m->releaseMemoryInfo(mem);
}

TEST_F(OnnxModelTest, RunFailuresAreReportedNotRead)
{
  std::string err;
  struct Case {
    char const *model;
    size_t perLane;
    std::string start;
    int64_t cols = 3; // of the input, two lanes of it
  } cases[] = {
      // Declared result larger or smaller than the model's output: refused before reading.
      {"mlp", 3, "onnx: model output has 2 values per lane but the result needs 3"},
      {"mlp", 1, "onnx: model output has 2 values per lane but the result needs 1"},
      // Elements of at most 2: the input repeated twice.
      {"tile_by_max", 2, "onnx: model output has 4 values per lane but the result needs 2", 2},
      {"double_output", 3, "onnx: model output has element type double, expected float"},
      {"wrong_name", 2, "onnx runtime: fatal error: "},
      {"int_input", 2, "onnx runtime: fatal error: "},
      {"other_output", 2, "onnx runtime: fatal error: "},
  };
  for (auto const &c : cases) {
    auto m = model(c.model);
    ASSERT_NE(m, nullptr) << c.model;
    OrtMemoryInfo *mem = m->mkCpuMemoryInfo(err);
    float x[8] = {1, 2, 1.5f, 2, 5, 6, 7, 8};
    OnnxTensorIn in{x, {2, c.cols}, 2};
    // Four spare floats follow the result, so a write past its end is caught as well. For mlp with
    // 3 per lane the buffer has 2 * 3 + 4 = 10 floats.
    std::vector<float> out(2 * c.perLane + 4, 7.0f);
    auto e = m->run(mem, {&in, 1}, out.data(), 2, c.perLane);
    ASSERT_TRUE(e) << c.model;
    // Only the start is compared, because what follows the prefix in the runtime's own errors is
    // its wording.
    EXPECT_EQ(e->substr(0, c.start.size()), c.start) << *e;
    for (float v : out) EXPECT_EQ(v, 7.0f) << c.model; // nothing written
    m->releaseMemoryInfo(mem);
  }
  // Values that do not split into the lanes.
  EXPECT_EQ(onnxOutputCountError(7, 2, 3), "onnx: model output has 7 values for 2 lanes but the result needs 3 per lane");
}

// What the declarations tell before anything runs, with the texts a run fails with.
TEST_F(OnnxModelTest, DeclarationsThatNoRunCanMeetAreFound)
{
  // Names and element types that a run reports only as a runtime error get a precise text here.
  // tile_by_max passes although its run fails, since its output width depends on the input's
  // values.
  struct Case {
    char const *model;
    size_t inputs, perLane;
    std::string err; // empty: nothing declared stands in the way
  } cases[] = {
      {"mlp", 1, 2, ""},
      {"mlp", 1, 3, "onnx: model output has 2 values per lane but the result needs 3"},
      {"mlp", 1, 4, "onnx: model output has 2 values per lane but the result needs 4"},
      {"scalar", 1, 1, ""},
      {"scalar", 1, 2, "onnx: model output has 1 values per lane but the result needs 2"},
      {"rank3", 1, 3, ""},
      {"fixed_batch", 1, 2, ""},
      {"tile_by_max", 1, 2, ""}, // only a run can tell
      {"double_output", 1, 3, "onnx: model output has element type double, expected float"},
      {"wrong_name", 1, 2, "onnx: model has no input named input1 (its inputs: obs)"},
      {"int_input", 1, 2, "onnx: model input input1 has element type int64, expected float"},
      {"other_output", 1, 2, "onnx: model has no output named output (its outputs: y)"},
      {"add2", 2, 3, ""},
  };
  for (auto const &c : cases) {
    auto m = model(c.model);
    ASSERT_NE(m, nullptr) << c.model;
    EXPECT_EQ(m->checkCall(c.inputs, c.perLane).value_or(""), c.err) << c.model << " " << c.perLane;
  }
}

TEST_F(OnnxModelTest, NotAModelFailsWithTheRuntimesMessage)
{
  // The 21 is the length of the text without its terminating zero.
  cache.stuffInCache("garbage.onnx", std::make_shared<Blob>("not a protobuf at all", 21));
  auto [m, e] = cache.load<OnnxLoad>("garbage.onnx");
  EXPECT_EQ(m, nullptr);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->empty());
  EXPECT_EQ(e->find("failed to load"), std::string::npos) << *e; // the runtime said why

  // Calling load directly with an empty resource shows that a model is read from memory only and
  // that the failure goes to the stream.
  OnnxLoad bare;
  CachedResource none;
  std::ostringstream errs;
  EXPECT_FALSE(bare.load("x.onnx", none, errs));
  EXPECT_EQ(errs.str(), "x.onnx: Not in memory");
}

} // namespace
