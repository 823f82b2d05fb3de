#pragma once
// A robot simulated by the MuJoCo physics engine inside every run of a sheet: one slot per sensor,
// body, joint and actuator of the model, and a drawable scene.
#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <mujoco/mujoco.h>

#include "api/api_ref.h"

struct CachedResource;

// A failure MuJoCo reported through its error handler (which must not return).
struct MujocoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Opens the MuJoCo library and installs our error and warning handlers: an error throws MujocoError, a
// warning is a log line. Done by the first model load; idempotent. False with the one-line reason in
// err when the library cannot be opened.
bool installMujocoHandlers(std::string &err);

// A model loaded from a file, shared through the resource cache; read-only after loading.
struct MujocoModelLoad {
  mjModel *model = nullptr;
  // Different for every successful load in the process (from 1): drawings key what they cache of
  // the model by it, since a later model may be given the same address.
  uint64_t serial = 0;

  MujocoModelLoad() = default;
  ~MujocoModelLoad();
  MujocoModelLoad(MujocoModelLoad const &) = delete;
  MujocoModelLoad &operator=(MujocoModelLoad const &) = delete;

  // Compiles the cached bytes of `file` (XML, or binary for ".mjb"); false with the reason in err.
  bool load(std::string const &file, CachedResource const &entry, std::ostream &err);
};

// The physics state of one run.
struct MjDataHolder : AllocTrackingMixin<MjDataHolder> {
  mjData *data = nullptr;
  explicit MjDataHolder(mjModel const *m);
  ~MjDataHolder();
  MjDataHolder(MjDataHolder const &) = delete;
  MjDataHolder &operator=(MjDataHolder const &) = delete;
};

// One abstract scene, kept by a run's arena.
struct MjScene : AllocTrackingMixin<MjScene> {
  mjvScene scene;
  MjScene();
  ~MjScene();
  MjScene(MjScene const &) = delete;
  MjScene &operator=(MjScene const &) = delete;
};

// The drawing record of one scene (kind 28), in a run's arena.
struct DrawOpMujocoScene {
  int32_t kind = DK_mujocoScene;
  mjModel const *model = nullptr;
  mjvScene *scene = nullptr;
  // The load the model came from (MujocoModelLoad::serial).
  uint64_t modelSerial = 0;
};

// The position of the scene's camera in the model's space (the mean of its two eyes), for drawings
// that sort the scene's geoms by their distance from it.
void mujocoCameraInModel(mjvScene const &scene, float head[3]);

struct MujocoApi : SheetApi, AllocTrackingMixin<MujocoApi> {
  // One copy between the physics and a step's values.
  using CopyStep = std::function<void(mjData *, CellVals *, Trace *)>;

  std::shared_ptr<MujocoModelLoad> modelLoad;
  // Sensors, bodies, joints, then the scene: after the physics advanced.
  std::vector<CopyStep> copiesAfterStep;
  // Actuators: before the physics advances.
  std::vector<CopyStep> copiesBeforeStep;
  ApiRef<DrawOpHandle, ApiDirection::monitor> renderScene{this, "render.scene", "the simulated scene"};
  mjvOption visOptions;
  mjvCamera visCamera;
  // Geometry capacity of new scenes; a hint shared by the runs.
  std::atomic<uint32_t> sceneMaxGeom{100};
  // Physics steps one sheet step may take before the run is failed.
  static constexpr uint64_t maxPhysicsStepsPerStep = 1'000'000;

  MujocoApi(CompiledSheet *compiled, ApiSpec const &spec);
  ~MujocoApi() override;

  // Actuators in, physics up to the step's time, sensors and scene out.
  void simAdvance(CellVals *prev, CellVals *cur, Trace *trace, int lane) override;

  // The run's physics state, made at its first step.
  MjDataHolder *getState(Trace *trace);
  // The slot name of a model element: prefix + name ("-" to "_", "/" to "."), else prefix "n" index.
  std::string getname(int nameAdr, std::string const &prefix, int index) const;

  void loadModel();
  void setupSensors();
  void setupBodies();
  void setupJoints();
  void setupActuators();
  void setupRender();

  // Logs the failure once per run and sets the run's saw-NaN flag.
  void markFailure(Trace *trace, std::string const &what) const;
};
