/*
 * Tests the onnx call, which feeds cell values to a model and turns its output into a vector or
 * matrix. Small fixture models, each built around one property such as an input shape, an element
 * type or an output name, are named in formulas that SheetHarness compiles. Results are compared
 * with a numpy oracle or with values worked out by hand, and mismatches with the expected message.
 * Failures that only a run can reveal go through runStep, which executes one step by hand and
 * hands back the pad and the failure lists. The final tests replace a model file and take the
 * runtime library away.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ops/lane_runner.h"
#include "support/onnx_fixture.h"
#include "support/sheet_harness.h"

namespace {

// Returns the path already wrapped in quotes, ready to be pasted into a formula as its file name
// argument.
std::string model(std::string const &name) { return "\"" + onnxModel(name) + "\""; }

// How far apart two floats are as the integers of their bits.
int64_t bitDistance(float a, float b)
{
  // For two finite floats of the same sign, the result is the number of representable steps
  // between them: 1.0f and the next larger float are 1 apart. Values on either side of zero are
  // far apart even when tiny. The difference is taken in 64 bits because it can exceed the range
  // of int32_t.
  int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  return std::llabs(int64_t(ia) - int64_t(ib));
}

TEST(OnnxOp, MlpPerLaneMatchesNumpyAtEveryWidth)
{
  SheetHarness h({{"p", "0.5~1"}, {"x", "[p, 2 * p - 1, 3 - p]"}, {"y", "vec2.onnx(" + model("mlp") + ", x)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(h.cs->dataFiles, std::vector<std::string>{onnxModel("mlp")});
  unsigned p = h.sheet->cellParams[h.cell("p")].at(0);
  std::vector<float> ps = {0.5f, -1.25f, 2.0f, 3.5f, -0.1f, 1.0f, 7.0f, -4.0f};
  std::vector<ParamSuite> suites(8, h.sheet->params);
  std::vector<float> x;
  for (size_t l = 0; l < 8; l++) {
    suites[l].mutValueByParam(p)(0, 0) = ps[l];
    // Repeats the formula of cell x for the oracle, and the two must be changed together. For p =
    // 0.5 the lane's input is 0.5, 0, 2.5.
    x.insert(x.end(), {ps[l], 2 * ps[l] - 1, 3 - ps[l]});
  }
  // One oracle run covers all eight lanes. A lane's result must not depend on the width or on its
  // neighbours, so the smaller runs below use the front of the same list.
  std::vector<float> want = onnxMlpOracle("3, 4, 2", x, 8);
  ASSERT_EQ(want.size(), 16u);
  auto v = h.result("y", AstType::onnx);
  ASSERT_TRUE(v);
  for (auto [width, active] : {std::pair{1, 1}, {4, 3}, {4, 4}, {8, 5}, {8, 8}}) {
    std::vector<LaneSpec> lanes;
    for (int l = 0; l < active; l++) lanes.push_back({0, -1, &suites[size_t(l)]});
    LaneRun r = runLanes(h, width, lanes, 2);
    for (int l = 0; l < active; l++) {
      for (uint32_t i = 0; i < 2; i++) {
        float got = r.f(l, 1, "y", i), w = want[size_t(l) * 2 + i];
        // A few units in the last place are allowed, since the runtime and numpy may round or
        // order the sums differently.
        EXPECT_LE(bitDistance(got, w), 4) << "width " << width << " lane " << l << ": " << got << " vs " << w;
      }
    }
  }
  // Lanes beyond the active count are not written.
  HarnessRun hr = h.run(8, 5, 1);
  EXPECT_EQ(laneRuleViolations(hr, 0, *v, LanePolicy::activeOnly), "");
}

TEST(OnnxOp, LayoutsOfMatrixInputsAndResults)
{
  struct Case {
    std::string formula;
    // In the first case the output 1 2 3 4 is read as rows 1 2 and 3 4, so storage index 1 is
    // element 1,0, which is 3.
    std::vector<float> storage; // the result, column by column
  } cases[] = {
      // The output row by row (1 2 / 3 4) fills a mat2 column by column.
      {"mat2.onnx(" + model("identity4") + ", [1, 2, 3, 4])", {1, 3, 2, 4}},
      // A mat2x3 (columns [1,2], [3,4], [5,6]) is sent row by row.
      {"vec6.onnx(" + model("flatten23") + ", [[1, 2], [3, 4], [5, 6]])", {1, 3, 5, 2, 4, 6}},
      {"vec1.onnx(" + model("scalar") + ", 1.5)", {3}},
      {"vec3.onnx(" + model("add2") + ", [1, 2, 3], [10, 20, 30])", {11, 22, 33}},
      {"vec1.onnx(" + model("sum10") + ", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)", {55}},
      // A keyword argument changes nothing.
      {"vec1.onnx(" + model("scalar") + ", 1.5, delay=3)", {3}},
  };
  for (auto const &c : cases) {
    SheetHarness h({{"y", c.formula}});
    ASSERT_TRUE(h.ok()) << c.formula << "\n" << h.errors();
    HarnessRun r = h.run(4, 3, 1);
    for (int l = 0; l < 3; l++) {
      // Exact equality is fine here because the expected results are small whole numbers.
      for (size_t i = 0; i < c.storage.size(); i++) EXPECT_EQ(r.elem(l, 0, "y", uint32_t(i)), c.storage[i]) << c.formula;
    }
  }
}

TEST(OnnxOp, CompileErrors)
{
  std::string dims = "onnx: Model input dims are ";
  // A call with eleven values to sum10 gets this text and not the one about the model's input
  // count, so the limit is reported first. Ten values are still accepted, as the layout test
  // shows.
  std::string limit = "onnx: input limit exceeded. Search for ONNX_MAX_INPUTS in source to increase the limit";
  std::string absent = onnxModelDir() + "/absent.onnx";
  // The argument numbers in the messages count the file name as argument 1, so a model's first
  // input is arg 2 and the second input of add2 is arg 3.
  struct Case {
    std::string formula;
    std::string start;
  } cases[] = {
      {"vec1.onnx(" + model("col1") + ", 1.5)", dims + "[[-1 1]] but arg 2 is F\nUsage:"},
      {"vec3.onnx(" + model("rank3") + ", [1, 2, 3])", dims + "[[-1 3 1]] but arg 2 is vec3\nUsage:"},
      {"vec3.onnx(" + model("add2") + ", [1, 2, 3], [1, 2])", dims + "[[-1 3] [-1 3]] but arg 3 is vec2\n"},
      {"vec3.onnx(" + model("mlp") + ", \"text\")", dims + "[[-1 3]] but arg 2 is string\n"},
      {"vec3.onnx(" + model("add2") + ", [1, 2, 3])", "onnx: model expects 2 inputs but 1 provided\nUsage:"},
      {"vec1.onnx(" + model("sum10") + ", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)", limit + "\nUsage:"},
      {"vec2.onnx(time, [1, 2, 3])", "Model name must be constant string\nUsage:"},
      {"vec2.onnx(" + model("mlp") + ")", "Usage:\n  vecN.onnx(\"filename\", input1) -- execute an ONNX model \n"},
      {"vec2.onnx(\"" + absent + "\", [1, 2, 3])", absent + ": No such file or directory\nUsage:"},
      // What the model declares and no step could meet, with the text a step would fail with.
      {"vec2.onnx(" + model("identity4") + ", [1, 2, 3, 4])", "onnx: model output has 4 values per lane but the result needs 2\nUsage:"},
      {"vec3.onnx(" + model("mlp") + ", [1, 2, 3])", "onnx: model output has 2 values per lane but the result needs 3\nUsage:"},
      {"vec3.onnx(" + model("double_output") + ", [1, 2, 3])", "onnx: model output has element type double, expected float\n"},
      {"vec2.onnx(" + model("wrong_name") + ", [1, 2, 3])", "onnx: model has no input named input1 (its inputs: obs)\n"},
      {"vec2.onnx(" + model("int_input") + ", [1, 2, 3])", "onnx: model input input1 has element type int64, expected float\n"},
      {"vec2.onnx(" + model("other_output") + ", [1, 2, 3])", "onnx: model has no output named output (its outputs: y)\n"},
  };
  for (auto const &c : cases) {
    SheetHarness h({{"y", c.formula}});
    std::string e = h.error("y");
    // Compares the beginning only; an expected text that ends in a line break also fixes where the
    // first line ends.
    EXPECT_EQ(e.substr(0, c.start.size()), c.start) << c.formula << "\ngot: " << e;
  }
}

// Runs one step of the sheet at width 4 with 3 active lanes over a canary pad; `disable` clears
// every lane's enable flag first.
struct OneStep {
  // Travels with the result because pad is read after the CpuState of runStep is gone, so the
  // memory behind it has to outlive that function.
  std::shared_ptr<Arena> arena = std::make_shared<Arena>();
  Pad *pad = nullptr;
  // One list per lane of the width, including lane 3, which is never set up and should stay empty.
  std::vector<uint32_t> flagged[4];
  std::vector<uint32_t> failed[4];
  int32_t incomplete = 0;
};
OneStep runStep(SheetHarness const &h, bool disable)
{
  OneStep o;
  CpuState st(h.cs.get(), o.arena.get(), 4);
  st.nLanes = 3;
  // The lanes point to these traces, so they have to exist until execSheet has returned.
  std::vector<HarnessTrace> traces(4);
  for (int l = 0; l < 3; l++) {
    st.setLane(l, &traces[size_t(l)], &h.sheet->params);
    st.cur[l] = CellVals::mk(h.cs.get(), *o.arena);
    // The lane remains active and has its cells and parameters; only its gate is closed, which
    // separates this case from an inactive lane.
    if (disable) st.laneGate[l] = 0;
  }
  o.pad = st.mkPad();
  // Filled before the step so that bytes nobody writes can be recognised afterwards.
  std::memset(o.pad->data(), padCanary, o.pad->size);
  st.execSheet(o.pad);
  // Copied out because the lists belong to st, which ends with this function.
  for (int l = 0; l < 4; l++) o.flagged[l] = st.flaggedCells[l];
  for (int l = 0; l < 4; l++) o.failed[l] = st.failedValues[l];
  o.incomplete = st.incomplete;
  return o;
}

TEST(OnnxOp, NoEnabledLaneRunsNothing)
{
  SheetHarness h({{"y", "vec2.onnx(" + model("mlp") + ", [1, 2, 3])"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  auto v = h.result("y", AstType::onnx);
  ASSERT_TRUE(v);
  // Copies the first 8 bytes of the result, the size of a vec2, from the offset that applies at
  // width 4, the width runStep uses. Returning a copy matters because the OneStep passed in is a
  // temporary.
  auto lane0 = [&](OneStep const &o) {
    uint8_t const *p = o.pad->data() + v->ofsFor<4>();
    return std::vector<uint8_t>(p, p + 8);
  };
  EXPECT_TRUE(allCanary(lane0(runStep(h, true))));
  // The counterpart with open gates: without it, the check above would also pass if the offset
  // pointed at bytes that are never written.
  EXPECT_FALSE(allCanary(lane0(runStep(h, false))));
}

TEST(OnnxOp, FailedStepsFailTheValueInsteadOfReadingPastTheOutput)
{
  // The model repeats its vec2 input as often as the largest element says: only a run tells the
  // output's size.
  struct Case {
    std::string formula;
    std::string log;
  } cases[] = {
      {"vec2.onnx(" + model("tile_by_max") + ", [1, 2])", "onnx: model output has 4 values per lane but the result needs 2"},
      {"vec4.onnx(" + model("tile_by_max") + ", [1, 1])", "onnx: model output has 2 values per lane but the result needs 4"},
  };
  for (auto const &c : cases) {
    // Compiling runs the step of time 0 once already.
    testing::internal::CaptureStderr();
    // Cell z is independent of the model, so the exact lists below also show that the failure does
    // not spread to it.
    SheetHarness h({{"y", c.formula}, {"z", "2 + 3"}});
    OneStep o = runStep(h, false);
    // The capture ends before the ASSERT, which could leave the test and keep stderr redirected.
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(h.ok()) << c.formula << "\n" << h.errors();
    EXPECT_NE(log.find(c.log), std::string::npos) << c.formula << "\nlog: " << log;
    EXPECT_EQ(o.incomplete, 1);
    for (int l = 0; l < 3; l++) {
      EXPECT_EQ(o.flagged[l], std::vector<uint32_t>{h.cell("y")}) << c.formula;
      EXPECT_EQ(o.failed[l], std::vector<uint32_t>{h.cell("y")}) << c.formula;
    }
    // Lane 3 is inactive, so the failure of the shared call must not be charged to it.
    EXPECT_TRUE(o.flagged[3].empty());
    EXPECT_TRUE(o.failed[3].empty());
    // Later failures of the same call are not logged again.
    testing::internal::CaptureStderr();
    // Uses the same compiled sheet with a fresh CpuState, so the memory of having logged cannot
    // lie in the state of a single run.
    runStep(h, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find(c.log), std::string::npos);
  }
  // Where the elements ask for the size declared, the same call runs.
  SheetHarness ok({{"y", "vec4.onnx(" + model("tile_by_max") + ", [2, 1])"}});
  OneStep o = runStep(ok, false);
  EXPECT_EQ(o.incomplete, 0);
  EXPECT_TRUE(o.failed[0].empty());
}

TEST(OnnxOp, OldCompiledSheetKeepsItsModelAfterTheFileChanged)
{
  std::string path = onnxModelDir() + "/changing.onnx";
  std::filesystem::copy_file(onnxModel("scalar"), path, std::filesystem::copy_options::overwrite_existing);
  std::string f = "vec1.onnx(\"" + path + "\", 1.5)";
  SheetHarness a({{"y", f}});
  ASSERT_TRUE(a.ok()) << a.errors();
  // Another model in its place (other size): the next compilation gets a new session and the cache
  // lets the old one go, while the first compiled sheet still runs it.
  std::filesystem::copy_file(onnxModel("sum10"), path, std::filesystem::copy_options::overwrite_existing);
  SheetHarness b({{"y", f}});
  // The complaint about ten inputs proves that the replacement was loaded, so the run of the first
  // sheet that follows really happens after the change.
  EXPECT_NE(b.error("y").find("onnx: model expects 10 inputs but 1 provided"), std::string::npos) << b.error("y");
  // The scalar model turns 1.5 into 3, the same answer as before the file was replaced.
  EXPECT_EQ(a.run(4, 2, 1).elem(1, 0, "y", 0), 3.0f);
}

TEST(OnnxOp, WithoutTheLibraryOnlyTheOnnxCellFails)
{
  // In this style the child process runs the test binary afresh instead of continuing from a fork,
  // so a library loaded by earlier tests is not already present there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The environment change stays inside the child, and its exit code is the only result that comes
  // back. Code 0 requires both that the message names the library and the configured path, and
  // that a and b work: a is 2 + 3 and b is 5 * 2 = 10. Cell y reads a, but nothing reads y, so its
  // failure has no cell to pass on to.
  EXPECT_EXIT(
      {
        setenv("PLENVIK_ORT_LIBRARY", "/nonexistent/libonnxruntime.so.1", 1);
        SheetHarness h({{"a", "2 + 3"}, {"y", "vec2.onnx(" + model("mlp") + ", [1, 2, a])"}, {"b", "a * 2"}});
        std::string e = h.error("y");
        bool named = e.find("cannot load the ONNX Runtime library libonnxruntime.so.1") != std::string::npos &&
                     e.find("/nonexistent/libonnxruntime.so.1") != std::string::npos;
        HarnessRun r = h.run(1, 1, 1);
        bool others = h.error("a").empty() && h.error("b").empty() && r.f(0, 0, "b") == 10.0f;
        std::exit(named && others ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

} // namespace
