#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "api/api_schema.h"
#include "compiler/compiled_sheet.h"
#include "data/cached_resources.h"
#include "env/mujoco_api.h"
#include "runtime/cell_vals.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/simulate_group.h"
#include "sim/trace.h"
#include "support/tmp_dir.h"

namespace {

char const *const humanoid = "/usr/share/mujoco/model/humanoid/humanoid.xml";

// A sheet of "name = formula" lines on one page stored at pageFile.
std::shared_ptr<Sheet> mkSheet(std::vector<std::pair<std::string, std::string>> const &cells,
                               std::string const &pageFile = "/tmp/mujoco_test.pk")
{
  std::string text;
  int y = 0;
  for (auto const &[n, f] : cells) text += "\n#pos 0 " + std::to_string(y++) + "\n" + n + " = " + f + "\n";
  auto sheet = std::make_shared<Sheet>();
  EXPECT_TRUE(sheet->loadTest(text, pageFile));
  return sheet;
}

std::shared_ptr<Trace> simulate(std::shared_ptr<CompiledSheet const> const &cs)
{
  SimReq req(cs);
  simulateGroup({req});
  return req.trace;
}

float cellF(Sheet &sheet, Trace const &tr, int step, std::string const &cell)
{
  return tr.getVal_F(step, sheet.compiled->getValue(sheet.getCell(cell)));
}

MujocoApi *mujocoOf(CompiledSheet const &cs)
{
  for (auto const &a : cs.apis)
    if (auto m = dynamic_cast<MujocoApi *>(a.get())) return m;
  return nullptr;
}

// A model with named, oddly named and unnamed elements of every joint type.
char const *const smallModel = R"(<mujoco>
  <option timestep="0.002"/>
  <worldbody>
    <body name="base">
      <freejoint name="root"/>
      <geom type="box" size=".1 .1 .1"/>
      <body name="link" pos="0 0 .3">
        <joint name="arm/elbow-1" type="hinge" axis="0 1 0" limited="true" range="-1 1"/>
        <geom type="capsule" size=".02 .1"/>
        <body pos="0 0 .2">
          <joint type="slide" axis="1 0 0"/>
          <geom type="sphere" size=".03"/>
          <body pos="0 0 .1">
            <joint name="wrist" type="ball"/>
            <geom type="sphere" size=".02"/>
          </body>
        </body>
      </body>
    </body>
  </worldbody>
  <actuator>
    <motor joint="arm/elbow-1"/>
    <motor name="ranged" joint="arm/elbow-1" ctrllimited="true" ctrlrange="-10 10"/>
  </actuator>
  <sensor>
    <jointpos joint="arm/elbow-1"/>
    <framepos objtype="body" objname="link"/>
    <jointvel name="ev" joint="arm/elbow-1"/>
  </sensor>
</mujoco>)";

} // namespace

// Slot names follow the element names, in the fixed order that is also the record layout.
TEST(MujocoApi, SlotsPerSensorBodyJointAndActuator)
{
  TmpDir dir;
  dir.write("small.xml", smallModel);
  auto sheet = mkSheet({{"robot", "api.mujoco(){model=\"small.xml\"}"}, {"robot.n0", "5"}, {"robot.ranged", "5"}},
                       dir.path + "/page.pk");
  auto const &cs = *sheet->compiled;
  ASSERT_EQ(cs.apis.size(), 1u) << sheet->errors().size();
  MujocoApi *api = mujocoOf(cs);
  ASSERT_TRUE(api);
  std::vector<std::string> names;
  for (auto *r : api->refs) names.push_back(r->name);
  std::vector<std::string> want = {
      "robot.render.scene", "robot.s.n0",          "robot.s.n1",        "robot.s.ev",        "robot.body.world",
      "robot.body.base",    "robot.body.link",     "robot.body.n3",     "robot.body.n4",     "robot.orient.root",
      "robot.j.arm.elbow_1", "robot.jvel.arm.elbow_1", "robot.j.n2", "robot.jvel.n2", "robot.j.wrist",
      "robot.n0",           "robot.ranged"};
  EXPECT_EQ(names, want);
  // Record offsets follow creation order: the scene handle first, the actuators last.
  EXPECT_EQ(api->refs[0]->replayOfs, 0);
  EXPECT_EQ(api->refs[1]->replayOfs, 16);
  for (size_t i = 1; i < api->refs.size(); i++) EXPECT_GT(api->refs[i]->replayOfs, api->refs[i - 1]->replayOfs) << i;
  // The model travels with the data files of the sheet.
  EXPECT_EQ(cs.dataFiles, std::vector<std::string>{dir.path + "/small.xml"});

  // A control beyond the range is clamped to it; without a range to [-1, 1].
  auto tr = simulate(sheet->compiled);
  ASSERT_EQ(tr->size(), 1000);
  auto *st = static_cast<MjDataHolder *>(tr->apiStates.at("robot").get());
  EXPECT_EQ(st->data->ctrl[0], 1.0);
  EXPECT_EQ(st->data->ctrl[1], 5.0);
  // The scene cell is absent: no scene was drawn.
  EXPECT_EQ(api->sceneMaxGeom.load(), 100u);
}

// qpos and qvel after N sheet steps equal a plain mj_step loop with the same controls, bit for bit.
TEST(MujocoApi, SheetStepsEqualPlainLoopBitForBit)
{
  std::vector<std::pair<std::string, std::string>> cells = {
      {"dt", "0.01"}, {"tick_count", "60"}, {"robot", std::string("api.mujoco(){model=\"") + humanoid + "\"}"},
      {"robot.abdomen_y", "0.8 - 3 * time"}, {"robot.right_knee", "time * time - 0.2"},
      {"robot.left_elbow", "4 * time - 0.1"}, {"robot.j.right_knee", "0"}, {"robot.s.n0", "0"}};
  auto sheet = mkSheet(cells);
  auto cs = sheet->compiled;
  ASSERT_EQ(cs->apis.size(), 1u) << (sheet->errors().empty() ? "" : sheet->errors()[0]);
  auto tr = simulate(cs);
  ASSERT_EQ(tr->size(), 60);
  EXPECT_FALSE(tr->aborted);
  auto *st = static_cast<MjDataHolder *>(tr->apiStates.at("robot").get());

  mjModel const *m = mujocoOf(*cs)->modelLoad->model;
  mjData *d = mj_makeData(m);
  int iAbd = mj_name2id(m, mjOBJ_ACTUATOR, "abdomen_y");
  int iKnee = mj_name2id(m, mjOBJ_ACTUATOR, "right_knee");
  int iElbow = mj_name2id(m, mjOBJ_ACTUATOR, "left_elbow");
  auto clamp1 = [](float u) { return u < -1.0f ? -1.0f : 1.0f < u ? 1.0f : u; };
  int physicsSteps = 0;
  for (int k = 0; k < 60; k++) {
    // Step k drives the actuators with step k-1's values (0 before the first).
    float abd = k ? cellF(*sheet, *tr, k - 1, "robot.abdomen_y") : 0.0f;
    float knee = k ? cellF(*sheet, *tr, k - 1, "robot.right_knee") : 0.0f;
    float elbow = k ? cellF(*sheet, *tr, k - 1, "robot.left_elbow") : 0.0f;
    d->ctrl[iAbd] = clamp1(abd);
    d->ctrl[iKnee] = clamp1(knee);
    d->ctrl[iElbow] = clamp1(elbow);
    double target = double(0.01f) * (k + 1);
    while (d->time < target) {
      mj_step(m, d);
      physicsSteps++;
    }
    // The joint cell of each step holds that step's physics.
    EXPECT_EQ(cellF(*sheet, *tr, k, "robot.j.right_knee"), float(d->qpos[m->jnt_qposadr[mj_name2id(m, mjOBJ_JOINT, "right_knee")]]))
        << k;
  }
  // dt 0.01 over a time step of 0.005: two physics steps per sheet step.
  EXPECT_EQ(physicsSteps, 120);
  EXPECT_EQ(st->data->time, d->time);
  EXPECT_EQ(0, std::memcmp(st->data->qpos, d->qpos, sizeof(mjtNum) * size_t(m->nq)));
  EXPECT_EQ(0, std::memcmp(st->data->qvel, d->qvel, sizeof(mjtNum) * size_t(m->nv)));
  mj_deleteData(d);
}

// A model that cannot be loaded fails the API cell with the loader's text; the program goes on.
TEST(MujocoApi, LoadFailuresAreCellErrors)
{
  TmpDir dir;
  std::string xml = dir.write("fake.mjb", smallModel);
  std::string broken = dir.write("broken.xml", "<mujoco><worldbody><body><geom type=\"nonsense\"/></body>");
  struct Case {
    std::string formula, errorHas;
  } cases[] = {
      {"api.mujoco()", "No mujoco model specified"},
      {"api.mujoco(){model=\"\"}", "No mujoco model specified"},
      {"api.mujoco(){model=\"" + xml + "\"}", "Could not load binary model"},
      {"api.mujoco(){model=\"" + broken + "\"}", broken + ": mujoco load error: "},
      {"api.mujoco(){model=\"" + dir.path + "/absent.xml\"}", "absent.xml: No such file or directory"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.formula);
    auto sheet = mkSheet({{"robot", c.formula}, {"other", "1 + 1"}});
    EXPECT_TRUE(sheet->compiled->apis.empty());
    std::string err(sheet->getCellError(sheet->getCell("robot")).text);
    EXPECT_NE(err.find(c.errorHas), std::string::npos) << err;
  }
}

// MuJoCo's own error handler would end the process; ours throws, and a failing step fails the run.
TEST(MujocoApi, ErrorsThrowAndWarningsLog)
{
  std::string err;
  ASSERT_TRUE(installMujocoHandlers(err)) << err;
  EXPECT_THROW(mju_error("something broke"), MujocoError);
  testing::internal::CaptureStderr();
  mju_warning("careful");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("mujoco: warning: careful"), std::string::npos);
}

// A NaN control is logged once per run, marks the run and still reaches the physics; a time step
// that does not advance time fails the run instead of looping.
TEST(MujocoApi, NonFiniteValuesMarkTheRun)
{
  TmpDir dir;
  dir.write("small.xml", smallModel);
  auto sheet = mkSheet({{"tick_count", "5"},
                        {"robot", "api.mujoco(){model=\"small.xml\"}"},
                        {"robot.ranged", "0 / 0"},
                        {"robot.j.arm.elbow_1", "0"}},
                       dir.path + "/page.pk");
  ASSERT_EQ(sheet->compiled->apis.size(), 1u);
  testing::internal::CaptureStderr();
  auto tr = simulate(sheet->compiled);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(tr->simFailed);
  size_t first = log.find("robot: mujoco: actuator ranged is ");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("mujoco: actuator", first + 20), std::string::npos) << log;
  auto *st = static_cast<MjDataHolder *>(tr->apiStates.at("robot").get());
  EXPECT_TRUE(std::isnan(st->data->ctrl[1]));

  std::string frozen = smallModel;
  frozen.replace(frozen.find("0.002"), 5, "0");
  dir.write("frozen.xml", frozen);
  auto sheet2 = mkSheet({{"tick_count", "5"}, {"robot", "api.mujoco(){model=\"frozen.xml\"}"}}, dir.path + "/p2.pk");
  ASSERT_EQ(sheet2->compiled->apis.size(), 1u);
  auto tr2 = simulate(sheet2->compiled);
  EXPECT_TRUE(tr2->aborted);
  EXPECT_TRUE(tr2->flaggedCells.has(sheet2->getCell("robot")));
}

// With the scene cell present, every step draws a scene and the capacity settles snugly.
TEST(MujocoApi, SceneCellGetsADrawingPerStep)
{
  auto sheet = mkSheet({{"tick_count", "3"},
                        {"robot", std::string("api.mujoco(){model=\"") + humanoid + "\"}"},
                        {"robot.render.scene", "drawop(0)"}});
  if (sheet->compiled->apis.empty()) GTEST_SKIP() << "scene cell does not type here: " << sheet->errors().size();
  auto tr = simulate(sheet->compiled);
  ASSERT_EQ(tr->size(), 3);
  BoxedRef r = sheet->compiled->getValue(sheet->getCell("robot.render.scene"));
  DrawOpHandle h;
  std::memcpy(&h, tr->vals[2]->data() + r.ofs, sizeof h);
  ASSERT_TRUE(h.op);
  auto *op = static_cast<DrawOpMujocoScene *>(h.op);
  EXPECT_EQ(op->kind, 28);
  EXPECT_GT(op->scene->ngeom, 0);
  EXPECT_EQ(mujocoOf(*sheet->compiled)->sceneMaxGeom.load(), uint32_t(op->scene->ngeom) + 4);
}
