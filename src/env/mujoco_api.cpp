/*
 * Runs a MuJoCo model as a simulation API of a sheet. The library is opened at the first model
 * load, and its functions are called through one table. Construction loads the model, then turns
 * its sensors, bodies, joints and actuators into slots and records closures that copy values
 * between cells and mjData. simAdvance() runs the closures that write controls, steps the physics
 * up to the sheet's time, then runs those that read results and build the scene to draw. The model
 * is only read after loading; each trace has its own mjData.
 */
#include "env/mujoco_api.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <mutex>
#include <sstream>

#include "base/lazy_library.h"
#include "base/log.h"
#include "base/repr.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "data/cached_resources.h"
#include "doc/sheet_doc.h"
#include "runtime/arena.h"
#include "runtime/assoc.h"
#include "sim/trace.h"

namespace {

// MuJoCo's functions this file calls, found when the first model loads (a sheet without a MuJoCo
// cell never maps the library).
#define PK_MUJOCO_FUNCTIONS(X) \
  X(mj_defaultVFS) \
  X(mj_deleteData) \
  X(mj_deleteModel) \
  X(mj_deleteVFS) \
  X(mj_findFileVFS) \
  X(mj_loadModel) \
  X(mj_loadXML) \
  X(mj_makeData) \
  X(mj_makeEmptyFileVFS) \
  X(mj_step) \
  X(mjv_defaultCamera) \
  X(mjv_defaultOption) \
  X(mjv_defaultScene) \
  X(mjv_freeScene) \
  X(mjv_makeScene) \
  X(mjv_updateScene) \
  X(mju_quat2Mat) \
  X(mjv_cameraInModel) \
  X(mju_n2f)

struct MujocoLib {
// Each field takes its exact pointer type from the MuJoCo header, so adding a function means
// adding one name to the list above.
#define PK_MUJOCO_FIELD(f) decltype(&::f) f;
  PK_MUJOCO_FUNCTIONS(PK_MUJOCO_FIELD)
#undef PK_MUJOCO_FIELD
};

// Static storage makes every pointer null until installMujocoHandlers() fills the table;
// mujocoCameraInModel() relies on that to see whether the library is open.
MujocoLib theLib;

// The table, once the library is open: only code running on a loaded model calls it.
MujocoLib const &mjl() { return theLib; }

ApiRegister mujocoRegister("mujoco", [](CompiledSheet *compiled, ApiSpec const &spec) -> std::shared_ptr<SheetApi> {
  return std::make_shared<MujocoApi>(compiled, spec);
});

// Throws instead of returning, so a MuJoCo error leaves the failed call at once and reaches the
// catch in MujocoModelLoad::load() or simAdvance().
void onMujocoError(char const *msg)
{
  throw MujocoError(std::string("mujoco: ") + (msg ? msg : "error"));
}

void onMujocoWarning(char const *msg)
{
  SyncLogger() << "mujoco: warning: " << (msg ? msg : "");
}

[[maybe_unused]] AllocTracker const &mujocoTracker = MujocoApi::AllocTrackingMixin<MujocoApi>::tracker();

bool endsWith(std::string const &s, std::string const &tail)
{
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string baseName(std::string const &path)
{
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The pose of a frame: rotation of the unit quaternion (w, x, y, z), position in the last column.
Eigen::Matrix4f poseOf(mjtNum const *pos, mjtNum const *quat)
{
  mjtNum rot[9];
  mjl().mju_quat2Mat(rot, quat);
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  for (int r = 0; r < 3; r++) {
    // MuJoCo writes the rotation row by row while Eigen stores by column, so elements are copied
    // by index: rot[5] goes to row 1, column 2.
    for (int c = 0; c < 3; c++) m(r, c) = float(rot[3 * r + c]);
    m(r, 3) = float(pos[r]);
  }
  return m;
}

Eigen::Matrix3f rotOf(mjtNum const *quat)
{
  mjtNum rot[9];
  mjl().mju_quat2Mat(rot, quat);
  Eigen::Matrix3f m;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) m(r, c) = float(rot[3 * r + c]);
  return m;
}

bool finite(float x) { return std::isfinite(x); }

// Looks for NaN only; an infinity passes, as it does in hasNaN(). The scalar slots use finite(),
// which rejects both.
bool rawNaN(mjtNum const *v, int n)
{
  for (int i = 0; i < n; i++)
    if (std::isnan(v[i])) return true;
  return false;
}

template <typename M>
bool hasNaN(M const &m)
{
  return m.hasNaN();
}

template <typename M>
std::string matText(M const &m)
{
  std::ostringstream s;
  s << "[";
  // Elements come out in storage order, which for these Eigen matrices is column by column.
  for (int i = 0; i < int(m.size()); i++) s << (i ? " " : "") << m.data()[i];
  return s.str() + "]";
}

std::string timeText(mjData const *d)
{
  std::ostringstream s;
  s << d->time;
  return s.str();
}

} // namespace

// Opens the library and fills the table once, under a lock. A failed attempt leaves done false, so
// a later load tries again.
bool installMujocoHandlers(std::string &err)
{
  static LazyLibrary lib("MuJoCo", {PK_MUJOCO_LIBRARY});
  static std::mutex mutex;
  static bool done = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (done) return true;
  // Functions are bound into a local table first, so theLib is never left half filled when a
  // symbol is missing.
  MujocoLib t;
  // mju_user_error and mju_user_warning are variables in the library that hold function pointers,
  // hence the extra level: binding finds the variable, and the handler is stored through it.
  void (**userError)(char const *) = nullptr;
  void (**userWarning)(char const *) = nullptr;
// Expands to a chain of bind calls joined by &&, whose last && leads into the two handler
// variables. The chain ends at the first failure, so err speaks of that symbol.
#define PK_MUJOCO_BIND(f) lib.bind(t.f, #f, err) &&
  bool ok = PK_MUJOCO_FUNCTIONS(PK_MUJOCO_BIND) lib.bind(userError, "mju_user_error", err) &&
            lib.bind(userWarning, "mju_user_warning", err);
#undef PK_MUJOCO_BIND
  if (!ok) {
    err = "mujoco: " + err;
    return false;
  }
  theLib = t;
  *userError = onMujocoError;
  *userWarning = onMujocoWarning;
  done = true;
  return true;
}

MujocoModelLoad::~MujocoModelLoad()
{
  if (model) mjl().mj_deleteModel(model);
}

bool MujocoModelLoad::load(std::string const &file, CachedResource const &entry, std::ostream &err)
{
  if (std::string libErr; !installMujocoHandlers(libErr)) {
    err << libErr;
    return false;
  }
  // mj_loadModel takes no error buffer, so this text is what a failed .mjb load reports;
  // mj_loadXML gets the buffer to write its own message.
  char error[1000] = "Could not load binary model";
  // The model's own bytes come from the cache (a robot host holds the client's copy only there);
  // files it includes are looked for beside it.
  auto vfs = std::make_unique<mjVFS>();
  mjl().mj_defaultVFS(vfs.get());
  std::string name = baseName(file);
  bool inVfs = false;
  // MuJoCo takes the size as an int and keeps names in fixed arrays with a terminator. If the
  // bytes are absent or a limit is passed, v stays null below and MuJoCo reads the file from disk.
  if (entry.haveBytes && entry.bytes && entry.bytes->size < uint64_t(INT32_MAX) && name.size() < mjMAXVFSNAME) {
    int size = int(entry.bytes->size);
    if (mjl().mj_makeEmptyFileVFS(vfs.get(), name.c_str(), size) == 0) {
      // The empty entry already has a buffer of the right size; its index is needed to copy the
      // bytes in.
      int i = mjl().mj_findFileVFS(vfs.get(), name.c_str());
      if (i >= 0) {
        if (size) memcpy(vfs->filedata[i], entry.bytes->data, size_t(size));
        inVfs = true;
      }
    }
  }
  mjVFS const *v = inVfs ? vfs.get() : nullptr;
  try {
    if (endsWith(file, ".mjb")) model = mjl().mj_loadModel(file.c_str(), v);
    else model = mjl().mj_loadXML(file.c_str(), v, error, sizeof error);
  }
  catch (MujocoError const &e) {
    // Uses the same buffer as ordinary load errors, so the VFS is still deleted and both kinds of
    // failure share one report below.
    snprintf(error, sizeof error, "%s", e.what());
    model = nullptr;
  }
  mjl().mj_deleteVFS(vfs.get());
  if (!model) {
    err << file << ": mujoco load error: " << error;
    return false;
  }
  static std::atomic<uint64_t> loads{0};
  // Numbers start at 1 and grow with every successful load in the process, so two loads can be
  // told apart even if a freed model's address is used again.
  serial = ++loads;
  uiPollLive = true;
  W() << "Loaded " << file;
  return true;
}

void mujocoCameraInModel(mjvScene const &scene, float head[3])
{
  // A scene made by another caller of the library (a test, a tool) may come before any model loads here.
  std::string err;
  // The table may still be empty here. If the library can't be opened either, the head position is
  // reported as the origin.
  if (!mjl().mjv_cameraInModel && !installMujocoHandlers(err)) {
    head[0] = head[1] = head[2] = 0;
    return;
  }
  mjtNum pos[3], forward[3], up[3];
  mjl().mjv_cameraInModel(pos, forward, up, &scene);
  mjl().mju_n2f(head, pos, 3);
}

MjDataHolder::MjDataHolder(mjModel const *m) : data(mjl().mj_makeData(m)) {}

MjDataHolder::~MjDataHolder()
{
  if (data) mjl().mj_deleteData(data);
}

MjScene::MjScene()
{
  // Puts the scene in a defined empty state, so the destructor may free it even if mjv_makeScene
  // never ran.
  mjl().mjv_defaultScene(&scene);
}

MjScene::~MjScene()
{
  mjl().mjv_freeScene(&scene);
}

MujocoApi::MujocoApi(CompiledSheet *compiled_, ApiSpec const &spec) : SheetApi(compiled_, spec, "muj1.0")
{
  simulates = true;
  loadModel();
  // The setup steps below read modelLoad->model without a check, so a failed load must end
  // construction here.
  if (!ok()) return;
  mjl().mjv_defaultCamera(&visCamera);
  mjl().mjv_defaultOption(&visOptions);
  setupSensors();
  setupBodies();
  setupJoints();
  setupActuators();
  setupRender();
}

MujocoApi::~MujocoApi() = default;

// Builds a slot name from the model's name pool. With prefix "j.", "left-leg/knee" becomes
// "j.left_leg.knee"; an unnamed joint 3 becomes "j.n3".
std::string MujocoApi::getname(int nameAdr, std::string const &prefix, int index) const
{
  mjModel const *m = modelLoad->model;
  if (nameAdr < 0 || nameAdr >= m->nnames || m->names[nameAdr] == 0) return prefix + "n" + std::to_string(index);
  std::string n(m->names + nameAdr);
  for (char &c : n) {
    if (c == '-') c = '_';
    else if (c == '/') c = '.';
  }
  return prefix + n;
}

void MujocoApi::loadModel()
{
  auto file = assoc_string_view(options, "model");
  if (!file || file->empty()) {
    logError("No mujoco model specified");
    return;
  }
  std::string path = sheet ? sheet->resolveFilename(apiCell, std::string(*file)) : std::string(*file);
  auto [model, err] = cachedResources.load<MujocoModelLoad>(path);
  if (!model || !model->model) {
    errors.push_back(err ? *err : path + ": failed to load");
    return;
  }
  modelLoad = model;
  // The model travels with the sheet's other data files to a robot host.
  if (compiled) {
    auto &files = compiled->dataFiles;
    // The list is kept sorted and free of duplicates, so two cells that use the same model add its
    // path once.
    auto at = std::lower_bound(files.begin(), files.end(), path);
    if (at == files.end() || *at != path) files.insert(at, path);
  }
  if (verbose > 0) {
    mjModel const *m = model->model;
    SyncLogger() << logName << ": nq=" << m->nq << " nv=" << m->nv << " nu=" << m->nu << " na=" << m->na
                 << " nbody=" << m->nbody << " njnt=" << m->njnt << " nsensor=" << m->nsensor;
  }
}

// Only the first failure of a trace is logged. It marks the trace as failed but lets the run go
// on, unlike fail in simAdvance(), which aborts it.
void MujocoApi::markFailure(Trace *trace, std::string const &what) const
{
  if (trace->simFailed) return;
  SyncLogger() << logName << ": " << what;
  trace->simFailed = true;
}

void MujocoApi::setupSensors()
{
  mjModel const *m = modelLoad->model;
  for (int i = 0; i < m->nsensor; i++) {
    std::string slotName = getname(m->name_sensoradr[i], "s.", i);
    if (verbose > 0)
      SyncLogger() << logName << ": Sensor " << i << " type=" << m->sensor_type[i] << " cutoff=" << m->sensor_cutoff[i]
                   << " adr=" << m->sensor_adr[i] << " dim=" << m->sensor_dim[i];
    int dim = m->sensor_dim[i];
    auto *slot = mkDynamic<float, ApiDirection::sensor>(slotName, dim > 1 ? "first of " + std::to_string(dim) + " values" : "");
    int adr = m->sensor_adr[i];
    copiesAfterStep.push_back([this, slot, adr, slotName](mjData *d, CellVals *vals, Trace *trace) {
      float &x = slot->at(vals);
      // A sensor with several values fills dim entries from adr on; only the first one reaches the
      // slot.
      x = float(d->sensordata[adr]);
      if (!finite(x))
        markFailure(trace, "mujoco: sensor " + slotName + " is " + std::to_string(x) + " at time " + timeText(d) +
                               " marking failure");
    });
  }
}

void MujocoApi::setupBodies()
{
  mjModel const *m = modelLoad->model;
  for (int i = 0; i < m->nbody; i++) {
    std::string slotName = getname(m->name_bodyadr[i], "body.", i);
    if (verbose > 0) SyncLogger() << logName << ": body[" << i << "] " << slotName;
    auto *slot = mkDynamic<Eigen::Matrix4f, ApiDirection::sensor>(slotName, "pose in the world");
    copiesAfterStep.push_back([this, slot, i, slotName](mjData *d, CellVals *vals, Trace *trace) {
      // A pose nothing reads is not built; its NaNs still count.
      if (!slot->valid()) {
        if (rawNaN(d->xpos + 3 * i, 3) || rawNaN(d->xquat + 4 * i, 4))
          markFailure(trace, "mujoco: body sensor " + slotName + " has NaN at time " + timeText(d) + " marking failure");
        return;
      }
      Eigen::Matrix4f &p = slot->at(vals);
      p = poseOf(d->xpos + 3 * i, d->xquat + 4 * i);
      if (hasNaN(p))
        markFailure(trace, "mujoco: body sensor " + slotName + " has NaN at time " + timeText(d) + " marking failure");
    });
  }
}

void MujocoApi::setupJoints()
{
  mjModel const *m = modelLoad->model;
  for (int i = 0; i < m->njnt; i++) {
    // Positions and velocities are indexed apart because a free joint takes 7 position entries but
    // 6 velocity entries, and a ball joint 4 and 3. A hinge after one free joint has a = 7 and v =
    // 6.
    int a = m->jnt_qposadr[i], v = m->jnt_dofadr[i];
    // For joints these limits serve only the log and the slot's description; nothing is clamped to
    // them. The -1 to 1 stand in when the joint has no limits.
    float lo = m->jnt_limited[i] ? float(m->jnt_range[2 * i]) : -1.0f;
    float hi = m->jnt_limited[i] ? float(m->jnt_range[2 * i + 1]) : 1.0f;
    int type = m->jnt_type[i];
    if (type == mjJNT_FREE) {
      std::string slotName = getname(m->name_jntadr[i], "orient.", i);
      if (verbose > 0) SyncLogger() << logName << ": Joint free " << i << " name=" << slotName << " qposadr=" << a;
      auto *slot = mkDynamic<Eigen::Matrix4f, ApiDirection::sensor>(slotName, "free joint, pose in the world");
      copiesAfterStep.push_back([this, slot, a, slotName](mjData *d, CellVals *vals, Trace *trace) {
        Eigen::Matrix4f &p = slot->at(vals);
        // A free joint's entries are three position numbers followed by the quaternion, hence the
        // offset of 3.
        p = poseOf(d->qpos + a, d->qpos + a + 3);
        if (hasNaN(p))
          markFailure(trace, "mujoco: free joint pos sensor " + slotName + " is " + matText(p) + " at time " +
                                 timeText(d) + " marking failure");
      });
    }
    else if (type == mjJNT_BALL) {
      std::string slotName = getname(m->name_jntadr[i], "j.", i);
      if (verbose > 0)
        SyncLogger() << logName << ": Joint ball " << i << " name=" << slotName << " lo=" << lo << " hi=" << hi
                     << " qposadr=" << a;
      auto *slot = mkDynamic<Eigen::Matrix3f, ApiDirection::sensor>(slotName, "ball joint rotation");
      copiesAfterStep.push_back([this, slot, a, slotName](mjData *d, CellVals *vals, Trace *trace) {
        Eigen::Matrix3f &r = slot->at(vals);
        r = rotOf(d->qpos + a);
        if (hasNaN(r))
          markFailure(trace, "mujoco: ball joint pos sensor " + slotName + " is " + matText(r) + " at time " +
                                 timeText(d) + " marking failure");
      });
    }
    else if (type == mjJNT_SLIDE || type == mjJNT_HINGE) {
      std::string posName = getname(m->name_jntadr[i], "j.", i);
      std::string velName = getname(m->name_jntadr[i], "jvel.", i);
      char const *kind = type == mjJNT_SLIDE ? "slide" : "hinge";
      if (verbose > 0)
        SyncLogger() << logName << ": Joint " << kind << " " << i << " name=" << posName << "/" << velName
                     << " lo=" << lo << " hi=" << hi << " qposadr=" << a << " qveladr=" << v;
      bool hinge = type == mjJNT_HINGE;
      std::string posWhat = hinge ? "hinge angle (rad)" : "slide position (m)";
      if (m->jnt_limited[i]) posWhat += ", limits " + repr_0_3g(lo) + " to " + repr_0_3g(hi);
      auto *posSlot = mkDynamic<float, ApiDirection::sensor>(posName, posWhat);
      auto *velSlot = mkDynamic<float, ApiDirection::sensor>(velName, hinge ? "hinge velocity (rad/s)" : "slide velocity (m/s)");
      copiesAfterStep.push_back(
          [this, posSlot, velSlot, a, v, hinge, kind, posName, velName](mjData *d, CellVals *vals, Trace *trace) {
            float &p = posSlot->at(vals);
            p = float(d->qpos[a]);
            float &w = velSlot->at(vals);
            w = float(d->qvel[v]);
            if (!finite(p))
              markFailure(trace, std::string("mujoco: ") + kind + " joint pos sensor " + posName + " is " +
                                     std::to_string(p) + " at time " + timeText(d) + " marking failure");
            if (hinge && !finite(w))
              markFailure(trace, "mujoco: hinge joint vel sensor " + velName + " is " + std::to_string(w) +
                                     " at time " + timeText(d) + " marking failure");
          });
    }
    else if (verbose >= 0) {
      SyncLogger() << logName << ": Joint unknown " << i << "/" << m->njnt << " type=" << type;
    }
  }
}

void MujocoApi::setupActuators()
{
  mjModel const *m = modelLoad->model;
  if (verbose > 0) SyncLogger() << logName << ": nu=" << m->nu;
  for (int i = 0; i < m->nu; i++) {
    std::string slotName = getname(m->name_actuatoradr[i], "", i);
    // Unlike the joint limits, this range is enforced: an actuator without limits of its own is
    // held to -1 to 1.
    float lo = m->actuator_ctrllimited[i] ? float(m->actuator_ctrlrange[2 * i]) : -1.0f;
    float hi = m->actuator_ctrllimited[i] ? float(m->actuator_ctrlrange[2 * i + 1]) : 1.0f;
    if (verbose > 0)
      SyncLogger() << logName << ": Actuator " << i << " name=" << slotName << " lo=" << lo << " hi=" << hi;
    auto *slot = mkDynamic<float, ApiDirection::actuator>(slotName, "control, clamped to " + repr_0_3g(lo) + " to " + repr_0_3g(hi));
    copiesBeforeStep.push_back([this, slot, i, lo, hi, slotName](mjData *d, CellVals *prev, Trace *trace) {
      // Controls come from the previous step's cells; an unused slot or a missing previous step
      // gives 0, which is then clamped too, so a range of 2 to 5 yields 2.
      float u = slot->valid() && prev ? slot->at(prev) : 0.0f;
      // NaN fails both comparisons and passes through unchanged, so the test below still sees it.
      // An infinity is cut to the nearer finite limit and does not count as a failure.
      u = u < lo ? lo : hi < u ? hi : u;
      if (!finite(u))
        markFailure(trace, "mujoco: actuator " + slotName + " is " + std::to_string(u) + " at time " + timeText(d) +
                               " marking failure");
      d->ctrl[i] = u;
    });
  }
}

void MujocoApi::setupRender()
{
  copiesAfterStep.push_back([this](mjData *d, CellVals *vals, Trace *trace) {
    if (!renderScene.valid() || !trace->arena) return;
    mjModel const *m = modelLoad->model;
    auto scn = trace->arena->mkObject<MjScene>();
    uint32_t cap = sceneMaxGeom.load(std::memory_order_relaxed);
    // A full scene may have lost geoms, so only a count below the capacity is accepted. Otherwise
    // the capacity doubles, to at least 64, and the scene is built again: 10 goes to 64, then 128.
    for (;;) {
      mjl().mjv_makeScene(m, &scn->scene, int(cap));
      mjl().mjv_updateScene(m, d, &visOptions, nullptr, &visCamera, mjCAT_ALL, &scn->scene);
      if (uint32_t(scn->scene.ngeom) < cap) break;
      cap = std::max<uint32_t>(2 * cap, 64);
    }
    // Remembers the size for the next scene, with slack for the strict comparison: 50 geoms store
    // 54, so up to 53 fit at the first try. Relaxed ordering is enough, since a stale value costs
    // only another round or some memory.
    sceneMaxGeom.store(uint32_t(scn->scene.ngeom) + 4, std::memory_order_relaxed);
    auto *op = trace->arena->mk<DrawOpMujocoScene>();
    // The op holds bare pointers: the scene lives in the trace's arena and the model in modelLoad,
    // so both must outlast its use.
    op->model = m;
    op->scene = &scn->scene;
    op->modelSerial = modelLoad->serial;
    renderScene.at(vals) = DrawOpHandle{op, nullptr};
  });
}

// Makes the physics state at the first step of a trace and finds it again by apiInstance
// afterwards. The cast relies on nothing else storing an object under that index.
MjDataHolder *MujocoApi::getState(Trace *trace)
{
  auto &ent = trace->apiStates[apiInstance];
  if (!ent) ent = std::make_shared<MjDataHolder>(modelLoad->model);
  return static_cast<MjDataHolder *>(ent.get());
}

void MujocoApi::simAdvance(CellVals *prev, CellVals *cur, Trace *trace, int)
{
  if (!modelLoad || !trace) return;
  mjModel const *m = modelLoad->model;
  // Flags this cell and aborts the run. Callers return right after it, so the result closures are
  // skipped and cur gets no values from them.
  auto fail = [&](std::string const &why) {
    SyncLogger() << logName << ": " << why;
    trace->flaggedCells.set(apiCell, true);
    trace->aborted = true;
  };
  try {
    MjDataHolder *st = getState(trace);
    mjData *d = st->data;
    if (!d) return fail("mujoco: no data for the model");
    for (auto &c : copiesBeforeStep) c(d, prev, trace);
    // The target is computed from the step count, not summed up, so rounding errors don't build
    // up. With dt 0.01 and 4 steps in the trace it is 0.05; physics steps of 0.002 s take about
    // five to get there from 0.04. Any overshoot stays in d->time and shortens the next call's
    // work.
    double target = double(trace->dt) * double(trace->size() + 1);
    // Written as a negated comparison so that NaN is refused along with zero and negative steps.
    if (!(m->opt.timestep > 0.0)) return fail("mujoco: the model's time step " + std::to_string(m->opt.timestep) +
                                              " does not advance time");
    uint64_t steps = 0;
    while (d->time < target) {
      double before = d->time;
      mjl().mj_step(m, d);
      // MuJoCo resets its data, time included, when the state becomes unstable. Without this check
      // the loop would quietly simulate again from the start. The break still lets the result
      // closures below run.
      if (d->time < before) {
        SyncLogger() << logName << ": Mujoco time went back: " << before << " -> " << d->time;
        trace->flaggedCells.set(apiCell, true);
        trace->aborted = true;
        break;
      }
      // Bounds the loop when the time step is tiny next to dt, which could otherwise hold the
      // caller for a very long time.
      if (++steps > maxPhysicsStepsPerStep) {
        return fail("mujoco: more than " + std::to_string(maxPhysicsStepsPerStep) + " physics steps for one step");
      }
    }
    if (verbose >= 3) {
      std::ostringstream s;
      s << std::fixed << std::setprecision(3) << d->time;
      SyncLogger() << logName << ": steps to " << s.str();
    }
    for (auto &c : copiesAfterStep) c(d, cur, trace);
  }
  catch (MujocoError const &e) {
    // The run's physics state may be half-updated: the run goes no further.
    fail(e.what());
  }
}
