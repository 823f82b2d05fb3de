#pragma once
// Device APIs: the base class, slots bound to cells, the kind registry, replay buffers.
#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/chunky.h"
#include "data/blob.h"
#include "formula/with_sheet.h"
#include "runtime/boxed.h"
#include "values/value_layouts.h"

struct Assoc;
struct AssocValue;
struct CellVals;
struct CompileState;
struct CompiledSheet;
struct SheetDoc;
struct Trace;
struct ApiSchemaConv;
struct SheetApi;
namespace YAML {
class Node;
}

// What an API slot does with its cell.
enum class ApiDirection : uint32_t {
  none = 0,     // not an API slot
  sensor = 1,   // read from the device or a replay into the cell
  actuator = 2, // computed by the sheet and sent to the device
  monitor = 3,  // read from the device for display and recording
  replay = 4,   // recorded value
  section = 5,  // a heading over the following slots; no value
};

// The direction's name ("none", "sensor", ...), or "ApiDirection(<n>)" for another value.
std::string apiDirectionName(ApiDirection dir);
// The direction of exactly that name; none for any other text.
ApiDirection apiDirectionByName(std::string_view name);
// Writes apiDirectionName.
std::ostream &operator<<(std::ostream &os, ApiDirection dir);

// The state of one live run, handed to the device hooks.
struct LiveRobotState {
  // Phases of a live run.
  enum State : uint32_t {
    idle = 0,
    warmup = 1,
    running = 2,
    cooldown = 3,
    done = 4,
    emergency = 5,
    error = 6,
  };
  // The current phase.
  State state = idle;
  // Wall-clock seconds when the current phase began.
  double startTime = 0.0;
  // Seconds since running began.
  double elapsed = 0.0;
  // Ticks since running began.
  int32_t tickCount = 0;
  // Warm-up ticks that ended with some API still waiting.
  int32_t warmupWaitCount = 0;
  // Cool-down ticks that ended with some API still waiting.
  int32_t cooldownWaitCount = 0;
  // What each API still waits for in warm-up.
  std::vector<std::string> warmupWaiting;
  // What each API still waits for in cool-down.
  std::vector<std::string> cooldownWaiting;
};

// Writes the state's name ("idle", ...), or "LiveRobotState::State(<n>)" for another value.
std::ostream &operator<<(std::ostream &os, LiveRobotState::State s);

// The declaration of one API instance, made for each API cell.
struct ApiSpec {
  // The kind name written after "api.".
  std::string apiType;
  // The API cell's name; prefix of every slot's cell name.
  std::string apiInstance;
  // The cell's option list in its shared form; empty when none.
  std::shared_ptr<AssocValue> options;
  // The API cell's index.
  uint32_t cell = BoxedRef::none;
};

// The value of an Api cell: the kind name (in the parse tree) and the cell's option list.
struct ApiHandle {
  // The kind name: pointer, then length.
  StrView apiType;
  // The option list in the compiled sheet's arena; null when none.
  Assoc *options = nullptr;
};
static_assert(sizeof(ApiHandle) == 24, "an API handle is a kind view and an option-list pointer");

// Writes "api.<kind>()" and the option list in braces.
std::ostream &operator<<(std::ostream &os, WithSheet<ApiHandle> const &h);
// Writes "api.<kind>()" and the option list's address.
std::ostream &operator<<(std::ostream &os, ApiHandle const &h);

// The records of one API instance in a replay buffer.
struct ReplayBufferForApi {
  // The API version the records were made under.
  std::string apiVersion;
  // One record per step, in step order.
  std::vector<Blob> records;
};

// The recorded data of one run. Writers hold `mutex` exclusively, readers shared.
struct ReplayBuffer {
  // Wall-clock seconds when the recorded run started; 0 when not set.
  double createTime = 0.0;
  // The records of each API instance by instance name.
  std::map<std::string, ReplayBufferForApi> byApi;
  // Guards byApi and the records in it.
  mutable std::shared_mutex mutex;

  // An empty buffer.
  ReplayBuffer() = default;
  // A copy of other's time and records, taken under other's shared lock.
  ReplayBuffer(ReplayBuffer const &other);
  ReplayBuffer &operator=(ReplayBuffer const &) = delete;

  // True when no entry holds a record; takes no lock.
  bool empty() const;
  // The fewest records over the APIs' instances (0 for one without an entry), under the shared lock;
  // 2147483647 when there are no APIs.
  uint32_t maxSizeFor(std::vector<std::shared_ptr<SheetApi>> const &apis) const;
  // The same over the compiled sheet's APIs.
  uint32_t maxSizeFor(CompiledSheet const *compiled) const;
};

// One slot of an API: a named, typed value bound to the cell "<instance>.<slot name>".
struct GenericApiRef {
  // The owning API.
  SheetApi *api = nullptr;
  // The full cell name.
  std::string name;
  // The slot's own errors, joined by newlines.
  std::string errorText;
  // Before binding the expected type and the cell (or none); after binding the cell's value reference.
  BoxedRef ref;
  // What the slot does.
  ApiDirection dir = ApiDirection::none;
  // Byte offset of the value in the API's replay record; -1 when it has none.
  int32_t replayOfs = -1;
  // What the value is (units, range), shown beside the slot in the API window; may be empty.
  std::string comment;

  // Makes the slot, claims its cell's direction and enters it in the API's slots and record.
  GenericApiRef(SheetApi *api, std::string const &slotName, TypeTag type, ApiDirection dir, std::string comment = {});
  // Leaves the API's slot list alone (the API is going away with its slots).
  virtual ~GenericApiRef();
  GenericApiRef(GenericApiRef const &) = delete;
  GenericApiRef &operator=(GenericApiRef const &) = delete;

  // Writes the slot's value from vals into the record at replayOfs (zeros when unbound).
  virtual void copyToReplayBuffer(CellVals const *vals, Blob &buffer) const = 0;
  // Writes the record's value at replayOfs into the slot's cell in vals (nothing when unbound).
  virtual void copyFromReplayBuffer(CellVals *vals, Blob const &buffer) const = 0;

  // Binds ref to the cell's compiled value; logs "no value" or a type mismatch on failure.
  void bindValue(SheetApi *owner);
  // True when bound to a cell's value.
  bool valid() const { return ref.valid(); }
  // Appends msg to errorText and reports it on the API as "<cell name>: <msg>".
  void logError(std::string_view msg);
};

// A heading among an API's slots: no value, no record bytes, left out of the schema.
struct ApiSection : GenericApiRef {
  // A section of that name.
  ApiSection(SheetApi *api, std::string const &name);
  // Does nothing.
  void copyToReplayBuffer(CellVals const *vals, Blob &buffer) const override;
  // Does nothing.
  void copyFromReplayBuffer(CellVals *vals, Blob const &buffer) const override;
};

template <typename T, ApiDirection D>
struct ApiRef;

// The base of every device API. Owned by shared pointers from its factory on.
struct SheetApi : std::enable_shared_from_this<SheetApi>, AllocTrackingMixin<SheetApi> {
  // The compiled sheet that made the API; not owned.
  CompiledSheet *compiled = nullptr;
  // The compiled sheet's sheet.
  SheetDoc *sheet = nullptr;
  // The kind name.
  std::string apiType;
  // The API cell's name.
  std::string apiInstance;
  // Starts every log line of the API.
  std::string logName;
  // The API class's version text.
  std::string apiVersion;
  // The API cell's options.
  std::shared_ptr<AssocValue> options;
  // The API cell's index.
  uint32_t apiCell = BoxedRef::none;
  // Every slot in creation order; not owning.
  std::vector<GenericApiRef *> refs;
  // Owners of slots made by mkDynamic.
  std::vector<std::shared_ptr<GenericApiRef>> dynamicRefs;
  // Error messages in the order they were logged.
  std::vector<std::string> errors;
  // Bytes of one replay record; grows as slots are made.
  uint32_t replayBufferSize = 0;
  // Log level: the option "verbose", else 0; negative silences errors.
  int32_t verbose = 0;
  // The replay record of the current live tick.
  Blob liveRecord;
  // While set, the blob references of every blob the API produces are added to it.
  std::shared_ptr<std::set<BlobRef>> liveBlobRefs;
  // Set by APIs of devices whose live runs are recorded (their replays feed later runs).
  bool recordsLive = false;
  // Set by APIs that simulate their device, so runs keep what they copy into sensor cells.
  bool simulates = false;

  // The base of an API declared by spec for compiled, with the class's version text.
  SheetApi(CompiledSheet *compiled, ApiSpec const &spec, std::string apiVersion);
  // Logs "<logName>: destructed" when verbose is above 1 and marks logName.
  virtual ~SheetApi();
  SheetApi(SheetApi const &) = delete;
  SheetApi &operator=(SheetApi const &) = delete;

  // Binds every slot to its cell, in order.
  virtual void bindApi();
  // Warm-up step of a live run; nothing in the base.
  virtual void txWarmup(LiveRobotState &state);
  // Cool-down step of a live run; nothing in the base.
  virtual void txCooldown(LiveRobotState &state);
  // Sends the previous step's actuator values; nothing in the base.
  virtual void txActuators(CellVals *prev, LiveRobotState &state);
  // Reads sensor values into liveRecord; nothing in the base.
  virtual void rxSensors(LiveRobotState &state);
  // Reads monitor values into liveRecord; nothing in the base.
  virtual void rxMonitors(LiveRobotState &state);
  // Lets the API edit its recorded values by knob steps; nothing in the base.
  virtual void doInteractive(ReplayBuffer &buffer, std::vector<int> const &deltas, int tick, bool propagate);
  // Changes one recorded sensor value; nothing in the base.
  virtual void modifySensor(ReplayBuffer &buffer, std::string const &name, float value, int tick, bool propagate);
  // Allocates liveRecord zeroed; true.
  virtual bool startLive();
  // Ends a live run; nothing in the base.
  virtual void stopLive();
  // Advances a simulation by one step of one lane; nothing in the base.
  virtual void simAdvance(CellVals *prev, CellVals *cur, Trace *trace, int lane);
  // Adjusts a schema conversion at the end of its set-up; nothing in the base.
  virtual void finalizeConv(ApiSchemaConv &conv);
  // Takes the state of 128 keys; nothing in the base.
  virtual void setKbd(std::array<bool, 128> const &keys);

  // Logs "<logName>: <msg>" unless verbose is negative, and keeps msg in errors.
  void logError(std::string_view msg);
  // True while no error was logged.
  bool ok() const { return errors.empty(); }
  // A slot made now and owned by dynamicRefs (definition in api_ref.h).
  template <typename T, ApiDirection D>
  ApiRef<T, D> *mkDynamic(std::string const &slotName, std::string comment = {});

  // The slot schema: one map per slot that is neither none nor section (see api_schema.h).
  YAML::Node getSchema() const;
  // The slot schema as YAML text.
  std::string getSchemaText() const;

  // Copies the valid slots of vals into a record (allocated zeroed when empty), skipping sensors unless
  // sensors and actuators unless actuators. Aborts when the record is shorter than replayBufferSize.
  void copyToReplayBuffer(CellVals const *vals, Blob &buffer, bool sensors, bool actuators) const;
  // Copies a record of exactly replayBufferSize bytes into the valid slots' cells, filtered alike.
  // Aborts on another size.
  void copyFromReplayBuffer(CellVals *vals, Blob const &buffer, bool sensors, bool actuators) const;
  // Records every step into this API's entry of buffer (made when missing), one record per step;
  // surplus records are dropped. Takes no lock.
  void copyToReplayBuffer(std::vector<CellVals const *> const &steps, ReplayBuffer &buffer, bool sensors,
                          bool actuators) const;
  // Copies record i into stepAt(i) for every record of this API's entry; false when buffer has no entry.
  // Records of another size than replayBufferSize are skipped and logged, never copied.
  bool copyFromReplayBuffer(ReplayBuffer const &buffer, std::function<CellVals *(size_t)> const &stepAt,
                            bool sensors, bool actuators) const;
  // Writes a float into liveRecord at the slot's offset; nothing when the record is not allocated.
  void setLiveF(GenericApiRef const &slot, float value);
  // Makes a record from elsewhere (a peer, a file) safe to use: false when its size is not
  // replayBufferSize; otherwise zeroes the slots that hold in-process pointers (drawings) and gives true.
  bool acceptForeignRecord(Blob &record) const;
};

// A device API kind: its name and its factory. Define one static object per kind.
struct ApiRegister {
  // Makes the API of one API cell.
  using Maker = std::function<std::shared_ptr<SheetApi>(CompiledSheet *, ApiSpec const &)>;

  // The kind name (static text).
  char const *name;
  // The factory.
  Maker make;

  // Registers the kind, replacing an earlier registration of the same name.
  ApiRegister(char const *name, Maker make);
  // Removes the registration when it is still this object's.
  ~ApiRegister();
  ApiRegister(ApiRegister const &) = delete;
  ApiRegister &operator=(ApiRegister const &) = delete;

  // The registry by kind name; made by the first registration.
  static std::map<std::string, ApiRegister *> *registryByType;
  // The API the kind's factory makes for spec; empty for a kind that is not registered.
  static std::shared_ptr<SheetApi> mk(CompiledSheet *compiled, ApiSpec const &spec);
};

// True when some API records live runs (see SheetApi::recordsLive).
bool hasLiveApis(std::vector<std::shared_ptr<SheetApi>> const &apis);
// True when some API simulates its device (see SheetApi::simulates).
bool hasSimApis(std::vector<std::shared_ptr<SheetApi>> const &apis);

// Makes the APIs of a freshly compiled sheet's API cells from their time-0 handles, binds their slots and
// keeps those without errors in compiled.apis; the others give their cell's error ("No such API ...").
void bindSheetApis(CompileState &st, CellVals *t0);
// The "daemon_robot_host" option of the first API that has one.
std::optional<std::string> apiRobotHost(CompiledSheet const &compiled);

// Kind to version for every API, a later API of a kind overwriting an earlier one.
std::map<std::string, std::string> getExpectedApiVersions(std::vector<std::shared_ptr<SheetApi>> const &apis);
// True when every expected kind has an API and every API of it the expected version; each failure is
// reported ("API version mismatch: client expected ...", "No API ...").
bool checkExpectedApiVersions(std::vector<std::shared_ptr<SheetApi>> const &apis,
                              std::map<std::string, std::string> const &expected,
                              std::function<void(std::string const &)> const &report);
