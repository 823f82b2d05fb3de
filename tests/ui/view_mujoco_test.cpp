// MuJoCo scenes drawn offscreen for a fixed camera: the humanoid's checkerboard floor and bodies
// where the camera puts them, the mug's texture colours, a model reloaded at the same address
// showing its own meshes, the scene left unwritten, the one-mirror and see-through rules, and unknown
// geom types logged once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <mujoco/mujoco.h>

#include "env/mujoco_api.h"
#include "support/tmp_dir.h"
#include "support/ui_frame.h"
#include "ui/frame_cache.h"
#include "ui/view_draw_trace.h"
#include "ui/view_mujoco.h"
#include "value_fixture.h"

namespace {

std::string const samples = "/usr/share/mujoco/model/";

// A model, its state after one forward pass and an abstract scene of it from MuJoCo's default camera.
struct MjFixture {
  mjModel *model = nullptr;
  mjData *data = nullptr;
  mjvScene scene;
  mjvOption opt;
  mjvCamera cam;

  explicit MjFixture(std::string const &path)
  {
    char err[1000] = "";
    model = mj_loadXML(path.c_str(), nullptr, err, sizeof err);
    EXPECT_NE(model, nullptr) << path << ": " << err;
    mjv_defaultScene(&scene);
    mjv_defaultOption(&opt);
    mjv_defaultCamera(&cam);
    if (model) update();
  }
  ~MjFixture()
  {
    mjv_freeScene(&scene);
    if (data) mj_deleteData(data);
    if (model) mj_deleteModel(model);
  }
  MjFixture(MjFixture const &) = delete;
  MjFixture &operator=(MjFixture const &) = delete;

  // The state and the scene anew from the model as it is now.
  void update()
  {
    if (data) mj_deleteData(data);
    data = mj_makeData(model);
    mj_forward(model, data);
    mjv_freeScene(&scene);
    mjv_makeScene(model, &scene, 2000);
    mjv_updateScene(model, data, &opt, nullptr, &cam, mjCAT_ALL, &scene);
  }
  DrawOpMujocoScene op(uint64_t serial)
  {
    DrawOpMujocoScene r;
    r.model = model;
    r.scene = &scene;
    r.modelSerial = serial;
    return r;
  }
};

struct MjScene : testing::Test {
  UiFrameRig rig;
  G8DrawList list{rig.win};
  FrameCache cache;
  mat4 id = mat4::Identity();

  void look(vec3 eye, vec3 at, float fov = 0.7f)
  {
    list.viewport = {0, 0, rig.win.width, rig.win.height};
    list.eyepos = eye;
    list.lookat = at;
    list.up = vec3(0, 0, 1);
    list.fov = fov;
    list.zNear = 0.05f;
    list.zFar = 50;
  }
  // Draws the scene through an identity command and renders the list alone.
  void draw(DrawOpMujocoScene const &op)
  {
    rig.win.cleanupGpuResources();
    list.clear();
    list.setProjView();
    DrawTraceCmd cmd{&id, &id, 0, 1, 0, nullptr, &op};
    drawMjScene(&cache, list, cmd, op);
    rig.render(list);
    rig.dump(testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // The pixels covering the box [lo, hi] as the camera projects it, grown by `grow` on each side.
  PixelRect rectOf(vec3 lo, vec3 hi, int grow = 0) const
  {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (int k = 0; k < 8; k++) {
      vec2 p = list.projectToScreen(vec3(k & 1 ? hi.x() : lo.x(), k & 2 ? hi.y() : lo.y(), k & 4 ? hi.z() : lo.z()));
      x0 = std::min(x0, p.x());
      y0 = std::min(y0, p.y());
      x1 = std::max(x1, p.x());
      y1 = std::max(y1, p.y());
    }
    return {int(std::floor(x0)) - grow, int(std::floor(y0)) - grow, int(std::ceil(x1)) + grow, int(std::ceil(y1)) + grow};
  }
};

// Orange-brown body pixels (the material's 0.8, 0.6, 0.4 under the light), greys of the floor.
bool bodyPx(std::array<int, 4> const &p) { return p[2] > 60 && p[2] > p[0] + 40 && p[1] > p[0] + 15; }
bool floorPx(std::array<int, 4> const &p) { return p[2] > 20 && std::abs(p[2] - p[0]) < 12 && std::abs(p[1] - p[0]) < 12; }

TEST_F(MjScene, TheHumanoidShowsItsCheckerboardFloorAndItsBodiesWhereTheCameraPutsThem)
{
  MjFixture f(samples + "humanoid/humanoid.xml");
  ASSERT_NE(f.model, nullptr);
  look(vec3(0, -4.2f, 2.4f), vec3(0, 0, 0.7f));
  draw(f.op(901));

  // The bodies: inside the box of their geoms (grown by their sizes), nowhere else.
  vec3 lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
  for (int i = 0; i < f.scene.ngeom; i++) {
    mjvGeom const &g = f.scene.geoms[i];
    if (g.type == mjGEOM_PLANE) continue;
    float r = std::max({g.size[0], g.size[1], g.size[2]});
    for (int k = 0; k < 3; k++) {
      lo[k] = std::min(lo[k], g.pos[k] - r);
      hi[k] = std::max(hi[k], g.pos[k] + r);
    }
  }
  PixelRect bodies = rectOf(lo, hi, 3);
  int inside = rig.countIn(bodies, bodyPx), all = rig.countIn({0, 0, rig.win.width, rig.win.height}, bodyPx);
  EXPECT_GT(inside, 2000) << "the bodies";
  EXPECT_EQ(all, inside) << "body colour outside the bodies' box";

  // The floor: the 32 squares with (column + row) even are drawn, the others not. Squares beside
  // the bodies are sampled at their centres.
  int drawnLit = 0, drawn = 0, gapsDark = 0, gaps = 0;
  for (int N = -4; N <= 3; N++) {
    for (int J = -4; J <= 3; J++) {
      if (N > -3 && N < 2) continue;
      vec2 c = list.projectToScreen(vec3((float(N) + 0.5f) / 4, (float(J) + 0.5f) / 4, 0));
      int x = int(c.x()), y = int(c.y());
      bool lit = rig.countIn({x - 1, y - 1, x + 2, y + 2}, floorPx) >= 5;
      bool dark = rig.litIn({x - 1, y - 1, x + 2, y + 2}, 12) == 0;
      if ((N + J) % 2 == 0) {
        drawn++;
        drawnLit += lit;
      }
      else {
        gaps++;
        gapsDark += dark;
      }
    }
  }
  EXPECT_EQ(drawnLit, drawn) << "drawn squares";
  EXPECT_EQ(gapsDark, gaps) << "squares between them";
  // Nothing of the floor beyond its 2 x 2 board.
  PixelRect board = rectOf(vec3(-1, -1, 0), vec3(1, 1, 0), 3);
  EXPECT_EQ(rig.countIn({0, 0, rig.win.width, rig.win.height}, floorPx), rig.countIn(board, floorPx));
}

TEST_F(MjScene, TheMugShowsItsTexturesColoursAndATextureIsMadeOnce)
{
  MjFixture f(samples + "mug/mug.xml");
  ASSERT_NE(f.model, nullptr);
  look(vec3(0, -0.32f, 0.2f), vec3(0, 0, 0.045f));
  MjUploads before = cache.mjUploads;
  draw(f.op(902));
  auto blue = [](std::array<int, 4> const &p) { return p[0] > p[2] + 40 && p[0] > 60; };
  auto lightMesh = [](std::array<int, 4> const &p) { return p[0] > 120 && p[1] > 120 && p[2] > 120; };
  PixelRect mug = rectOf(vec3(-0.06f, -0.06f, 0), vec3(0.1f, 0.06f, 0.1f), 3);
  EXPECT_GT(rig.countIn(mug, blue), 500) << "the texture's blues";
  EXPECT_GT(rig.countIn(mug, lightMesh), 500) << "its whites";
  EXPECT_EQ(cache.mjUploads.textures, before.textures + 1);
  EXPECT_EQ(cache.mjUploads.meshes, before.meshes + 1);
  // A second frame, and a second cell showing the same model, make nothing anew.
  draw(f.op(902));
  draw(f.op(902));
  EXPECT_EQ(cache.mjUploads.textures, before.textures + 1);
  EXPECT_EQ(cache.mjUploads.meshes, before.meshes + 1);
}

// A model of one mesh box of half size s, for the reload case.
std::string boxModel(float s)
{
  std::string v;
  for (int i = 0; i < 8; i++)
    v += std::to_string(i & 1 ? s : -s) + " " + std::to_string(i & 2 ? s : -s) + " " + std::to_string(i & 4 ? s : -s) + " ";
  return "<mujoco><asset><mesh name=\"box\" vertex=\"" + v + "\"/></asset><worldbody>"
         "<geom type=\"mesh\" mesh=\"box\" rgba=\"1 1 1 1\"/></worldbody></mujoco>";
}

TEST_F(MjScene, AModelLoadedAgainAtTheSameAddressShowsItsOwnMeshes)
{
  TmpDir dir;
  MjFixture small(dir.write("small.xml", boxModel(0.1f)));
  MjFixture big(dir.write("big.xml", boxModel(0.5f)));
  ASSERT_TRUE(small.model && big.model);
  look(vec3(0, -3, 0), vec3(0, 0, 0), 0.6f);
  list.up = vec3(0, 0, 1);
  draw(small.op(903));
  PixelRect core = rectOf(vec3(-0.08f, 0, -0.08f), vec3(0.08f, 0, 0.08f)), corner = rectOf(vec3(0.2f, 0, 0.2f), vec3(0.45f, 0, 0.45f));
  EXPECT_GT(rig.litIn(core), 100);
  EXPECT_EQ(rig.litIn(corner), 0);

  // The second model copied into the first one's memory: the same model address and the same
  // table addresses, a new load.
  mjModel *same = mj_copyModel(small.model, big.model);
  ASSERT_EQ(same, small.model);
  small.update();
  draw(small.op(904));
  EXPECT_GT(rig.litIn(corner), 1000) << "the new model's larger box";
}

TEST_F(MjScene, DrawingWritesItsOrderIntoTheSceneAndNothingElse)
{
  MjFixture f(samples + "humanoid/humanoid.xml");
  ASSERT_NE(f.model, nullptr);
  look(vec3(0, -4, 2), vec3(0, 0, 0.8f));
  // Make the last geom see-through, so that sorting has something to order.
  f.scene.geoms[f.scene.ngeom - 1].rgba[3] = 0.5f;
  std::vector<mjvGeom> geoms(f.scene.geoms, f.scene.geoms + f.scene.ngeom);
  std::vector<int> order(f.scene.geomorder, f.scene.geomorder + f.scene.ngeom);
  MjSceneOrder const o = mjSceneOrder(f.scene, mjHeadPos(f.scene));
  ASSERT_FALSE(o.order.empty());
  draw(f.op(905));
  for (int i = 0; i < f.scene.ngeom; i++) {
    SCOPED_TRACE(i);
    mjvGeom want = geoms[size_t(i)];
    want.transparent = o.transparent[size_t(i)];
    if (want.transparent) want.camdist = o.camdist[size_t(i)];
    want.reflectance = o.reflectance[size_t(i)];
    EXPECT_EQ(memcmp(&want, &f.scene.geoms[i], sizeof(mjvGeom)), 0);
  }
  std::copy(o.order.begin(), o.order.end(), order.begin());
  EXPECT_TRUE(std::equal(order.begin(), order.end(), f.scene.geomorder));
}

TEST(MjSceneOrder, SeeThroughGeomsPlanesFromBehindAndTheOneMirror)
{
  std::vector<mjvGeom> g(6);
  auto put = [](mjvGeom &x, int type, float alpha, float z, float refl) {
    std::memset(&x, 0, sizeof x);
    x.type = type;
    x.objtype = mjOBJ_UNKNOWN;
    x.rgba[3] = alpha;
    x.pos[2] = z;
    x.mat[0] = x.mat[4] = x.mat[8] = 1;
    x.size[0] = x.size[1] = x.size[2] = 0.1f;
    x.reflectance = refl;
  };
  put(g[0], mjGEOM_SPHERE, 0.99f, 1, 0);  // see-through
  put(g[1], mjGEOM_SPHERE, 0.995f, 1, 0); // opaque
  put(g[2], mjGEOM_PLANE, 1, 5, 0.2f);    // above the camera: seen from behind
  put(g[3], mjGEOM_PLANE, 1, 0, 0.3f);    // the mirror
  put(g[4], mjGEOM_BOX, 1, 0, 0.4f);      // loses its reflectance
  put(g[5], mjGEOM_SPHERE, 0.5f, 0.5f, 0); // see-through, nearer than g[0]
  mjvScene scene;
  std::memset(&scene, 0, sizeof scene);
  scene.ngeom = scene.maxgeom = int(g.size());
  scene.geoms = g.data();
  MjSceneOrder o = mjSceneOrder(scene, vec3(0, 0, 2));
  EXPECT_EQ(o.transparent, (std::vector<uint8_t>{1, 0, 1, 0, 0, 1}));
  EXPECT_EQ(o.mirror, 3);
  EXPECT_EQ(o.reflectance, (std::vector<float>{0, 0, 0.2f, 0.3f, 0, 0}));
  EXPECT_FLOAT_EQ(o.camdist[0], 1 - 0.1f);
  EXPECT_FLOAT_EQ(o.camdist[2], 1e10f);
  EXPECT_EQ(o.order, (std::vector<int>{0, 5, 2}));

  // Written back into the scene: flags, distances, the one reflection left, the order.
  std::vector<int> order(g.size(), -1);
  scene.geomorder = order.data();
  g[1].camdist = 7;
  mjWriteSceneOrder(scene, o);
  for (size_t i = 0; i < g.size(); i++) {
    EXPECT_EQ(g[i].transparent, o.transparent[i]) << i;
    EXPECT_EQ(g[i].reflectance, o.reflectance[i]) << i;
  }
  EXPECT_EQ(g[4].reflectance, 0.0f) << "the box after the mirror";
  EXPECT_FLOAT_EQ(g[0].camdist, 1 - 0.1f);
  EXPECT_EQ(g[1].camdist, 7.0f) << "an opaque geom's distance is left alone";
  EXPECT_EQ(order, (std::vector<int>{0, 5, 2, -1, -1, -1}));
}

TEST_F(MjScene, UnknownGeomTypesAreLoggedOncePerType)
{
  TmpDir dir;
  MjFixture f(dir.write("odd.xml", "<mujoco><worldbody><geom type=\"ellipsoid\" size=\".1 .2 .3\"/>"
                                   "<geom type=\"cylinder\" size=\".1 .2\" pos=\"1 0 0\"/>"
                                   "<geom type=\"ellipsoid\" size=\".1 .1 .1\" pos=\"2 0 0\"/></worldbody></mujoco>"));
  ASSERT_NE(f.model, nullptr);
  look(vec3(0, -4, 1), vec3(0, 0, 0));
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; i++) draw(f.op(906));
  std::string err = testing::internal::GetCapturedStderr();
  auto count = [&](std::string const &s) {
    size_t n = 0;
    for (size_t at = err.find(s); at != std::string::npos; at = err.find(s, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("Unknown geom type 4\n"), 1u) << err;
  EXPECT_EQ(count("Unknown geom type 5\n"), 1u) << err;
  EXPECT_EQ(rig.litAll(), 0) << "nothing is drawn for them";
}

} // namespace

namespace {

// A sheet simulating the humanoid and the mug, each drawing its scene in a cell of its own.
std::string const robots = "#pos 0 0\nrobot = api.mujoco(){model=\"" + samples + "humanoid/humanoid.xml\"}\n"
                           "#pos 0 -2\nrobot.render.scene = drawop()\n"
                           "#pos 5.5 0\nmug = api.mujoco(){model=\"" + samples + "mug/mug.xml\"}\n"
                           "#pos 5.5 -2\nmug.render.scene = drawop()\n"
                           "#pos 40 0\ndt = 0.01\n#pos 40 -1\ntick_count = 200\n";

using MjSheet = ValueSheet;

TEST_F(MjSheet, ARobotShowsInItsCellAndMovesWhileScrubbingWithoutUploadingAgain)
{
  open(robots, vec3(5.2f, -3.2f, 0), [](SheetUi &s) { s.data.view.zoomScale = 1.2f; }, 0);
  for (auto const &e : ui->model.sheet->errors()) ADD_FAILURE() << e;
  // The value area of a drawing: centred 2.5 right of the cell's corner, 2.375 below its text.
  uint32_t c = cell("robot.render.scene");
  auto const &p = ui->model.sheet->cellPos.at(c);
  float textHeight = ui->data.cache.cellGeom.at(c).textHeight;
  vec3 centre(p.x() + 2.5f, p.y() - 2.375f - textHeight, 0);
  auto inArea = [&](std::function<bool(Px const &)> const &keep) {
    return count(centre.x() - 2.4f, centre.y() + 2.4f, centre.x() + 2.4f, centre.y() - 2.4f, keep);
  };
  int floorAt0 = inArea(floorPx), bodyAt0 = inArea(bodyPx);
  EXPECT_GT(floorAt0, 2000) << "the checkerboard under the robot";
  EXPECT_GT(bodyAt0, 300) << "the robot's bodies, seen from above";
  // Below the cells' text (whose brackets have colours of their own): the bodies in their area only.
  EXPECT_EQ(count(centre.x() - 20, p.y() - 2 * textHeight, centre.x() + 20, centre.y() - 20, bodyPx), bodyAt0) << "none outside its cell";
  std::string before = rig.pixels;

  // Scrubbing: the robot has fallen by the last step; meshes and textures are not made again and
  // the kept buffers upload nothing.
  MjUploads made = ui->data.cache.mjUploads;
  for (int cursor : {50, 120, 199}) {
    ui->data.view.visCursIndex = cursor;
    rig.frame(*ui);
    for (G8ShaderGeneric const *s : std::vector<G8ShaderGeneric const *>{&litSolidShader, &litTexSolidShader}) {
      auto const &sw = rig.win.perShader.at(size_t(s->index));
      if (sw.vtxGpuBufs.size() < 2) continue;
      EXPECT_EQ(sw.vtxGpuBufs[1].lastUploadBytes, 0u) << s->name << " at " << cursor;
      EXPECT_EQ(sw.idxGpuBufs[1].lastUploadBytes, 0u) << s->name << " at " << cursor;
    }
  }
  rig.dump("fallen");
  EXPECT_EQ(ui->data.cache.mjUploads.meshes, made.meshes);
  EXPECT_EQ(ui->data.cache.mjUploads.textures, made.textures);
  EXPECT_GT(made.meshes, 0u) << "the mug's mesh";
  int changed = 0;
  for (size_t i = 0; i < before.size(); i += 4) changed += before.compare(i, 3, rig.pixels, i, 3) != 0;
  EXPECT_GT(changed, 500) << "the robot moved";
  EXPECT_GT(inArea(bodyPx), 300) << "and is still in its cell";
}

} // namespace
