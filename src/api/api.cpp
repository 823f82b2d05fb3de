/*
 * Turns the API cells of a compiled sheet into device objects, binds their slots to cells, and
 * moves slot values between cell memory and flat replay records. Set-up runs through
 * bindSheetApis: it reads a handle from the time-0 values, looks up the factory by kind name, and
 * has the new API resolve the slots that their constructors entered in refs. Slot construction
 * also assigns record offsets and grows replayBufferSize, so slots must exist before a record is
 * allocated. Errors logged on the way collect in the API and decide whether it is kept.
 */
#include "api/api.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <ostream>
#include <utility>

#include "api/api_ref.h"
#include "base/log.h"
#include "base/text.h"
#include "compiler/compile_state.h"
#include "doc/sheet_doc.h"
#include "runtime/assoc.h"
#include "runtime/cell_vals.h"
#include "runtime/emit_context.h"
#include "runtime/value_print.h"
#include "values/type_layout.h"

namespace {

// Indexed by the numeric value of ApiDirection, and apiDirectionByName casts the index back, so
// the order here must follow the enum.
char const *const directionNames[] = {"none", "sensor", "actuator", "monitor", "replay", "section"};
// Indexed by LiveRobotState::State, in enum order: running = 2 picks the third name.
char const *const stateNames[] = {"idle", "warmup", "running", "cooldown", "done", "emergency", "error"};

// The root context's value reference of the cell; invalid when it has none.
BoxedRef rootValueRef(CompiledSheet const *compiled, uint32_t cell)
{
  return compiled ? compiled->getValue(cell) : BoxedRef();
}

// A number option truncated toward zero into the int range; 0 for NaN.
int32_t truncToInt(float x)
{
  if (std::isnan(x)) return 0;
  // Compared as double because INT_MAX has no exact float value, and casting an out-of-range
  // number to int is undefined. So 3e9 gives INT_MAX, and -2.7 gives -2.
  double t = std::trunc(double(x));
  if (t <= double(INT_MIN)) return INT_MIN;
  if (t >= double(INT_MAX)) return INT_MAX;
  return int32_t(t);
}

// The slot passes the sensors/actuators filter of the record copies.
bool passes(GenericApiRef const *r, bool sensors, bool actuators)
{
  if (r->dir == ApiDirection::sensor) return sensors;
  if (r->dir == ApiDirection::actuator) return actuators;
  // Monitor and replay slots pass whatever the flags say. Sections pass too, but their copies do
  // nothing.
  return true;
}

void printApiValue(std::ostream &os, SheetNames const *sheet, TypeTag, void const *value)
{
  os << withSheet(*static_cast<ApiHandle const *>(value), sheet);
}

// The comma expression installs the printer during static initialization; the bool exists only to
// carry that call.
[[maybe_unused]] bool const registered = (setKindPrinter(TK_Api, printApiValue), true);

// The live-object counter of device APIs is listed from start-up on, before the first API exists.
[[maybe_unused]] AllocTracker const &sheetApiTracker = SheetApi::tracker();

} // namespace

std::string apiDirectionName(ApiDirection dir)
{
  auto n = uint32_t(dir);
  if (n < std::size(directionNames)) return directionNames[n];
  return "ApiDirection(" + std::to_string(n) + ")";
}

ApiDirection apiDirectionByName(std::string_view name)
{
  for (uint32_t i = 0; i < std::size(directionNames); i++) {
    if (name == directionNames[i]) return ApiDirection(i);
  }
  return ApiDirection::none;
}

std::ostream &operator<<(std::ostream &os, ApiDirection dir)
{
  return os << apiDirectionName(dir);
}

std::ostream &operator<<(std::ostream &os, LiveRobotState::State s)
{
  if (uint32_t(s) < std::size(stateNames)) return os << stateNames[s];
  return os << "LiveRobotState::State(" << uint32_t(s) << ")";
}

std::ostream &operator<<(std::ostream &os, WithSheet<ApiHandle> const &h)
{
  return os << "api." << h.it.apiType.sv() << "()" << withSheet(h.it.options, h.sheet);
}

std::ostream &operator<<(std::ostream &os, ApiHandle const &h)
{
  return os << "api." << h.apiType.sv() << "()" << static_cast<void const *>(h.options);
}

ReplayBuffer::ReplayBuffer(ReplayBuffer const &other)
{
  // The copy gets a fresh mutex of its own; only the source needs locking, since nobody else can
  // see the new object yet.
  std::shared_lock lock(other.mutex);
  createTime = other.createTime;
  byApi = other.byApi;
}

bool ReplayBuffer::empty() const
{
  for (auto const &[name, ent] : byApi) {
    if (!ent.records.empty()) return false;
  }
  return true;
}

uint32_t ReplayBuffer::maxSizeFor(std::vector<std::shared_ptr<SheetApi>> const &apis) const
{
  std::shared_lock lock(mutex);
  uint32_t ret = INT32_MAX;
  for (auto const &api : apis) {
    if (!api) continue;
    auto it = byApi.find(api->apiInstance);
    // An API without an entry counts as 0 and so pulls the whole result to 0. With 120 and 90
    // records the result is 90.
    size_t n = it == byApi.end() ? 0 : it->second.records.size();
    if (n < ret) ret = uint32_t(n);
  }
  return ret;
}

uint32_t ReplayBuffer::maxSizeFor(CompiledSheet const *compiled) const
{
  return compiled ? maxSizeFor(compiled->apis) : uint32_t(INT32_MAX);
}

GenericApiRef::GenericApiRef(SheetApi *api_, std::string const &slotName, TypeTag type, ApiDirection dir_,
                             std::string comment_)
    : api(api_), name(dotJoin(api_->apiInstance, slotName)), ref(type, BoxedRef::none, BoxedRef::none), dir(dir_),
      comment(std::move(comment_))
{
  if (api->sheet) ref.cell = api->sheet->getCell(name);
  CompiledSheet *cs = api->compiled;
  // Also false for a cell of none or one beyond the table, so the accesses below stay in range.
  bool hasDirEntry = ref.cell != BoxedRef::none && cs && ref.cell < cs->apiDirByCell.size();
  // Must run before the direction is stored below, or the slot would collide with its own claim. A
  // duplicate is logged on the API, which makes ok() false, but construction carries on.
  if (hasDirEntry && cs->apiDirByCell[ref.cell] != uint32_t(ApiDirection::none)) logError(name + " multiply defined");
  api->refs.push_back(this);
  if (hasDirEntry) {
    cs->apiDirByCell[ref.cell] = uint32_t(dir);
    // A device or replay can change this cell from step to step, so it must not be treated as
    // constant over time.
    if (ref.cell < cs->isTimeInvariant.size()) cs->isTimeInvariant[ref.cell] = false;
  }
  // Slots of undefined type, such as sections, keep replayOfs at -1 and take no record bytes. The
  // offset depends on the slots made before, so changing the creation order changes the record
  // layout.
  if (!type.isUndef()) replayOfs = int32_t(allocIncr(api->replayBufferSize, type, 1));
}

GenericApiRef::~GenericApiRef() = default;

void GenericApiRef::bindValue(SheetApi *owner)
{
  // A slot whose cell does not exist in the sheet stays unbound without an error, and the record
  // copies then skip it.
  if (ref.cell == BoxedRef::none) return;
  BoxedRef v = rootValueRef(owner->compiled, ref.cell);
  if (!v.valid()) {
    logError("no value");
  } else if (!(v.type == ref.type)) {
    logError("type mismatch.  Got " + typeName(v.type) + " but " + owner->apiType + "@" + owner->apiVersion +
             " expected " + typeName(ref.type));
  } else {
    // Replaces the placeholder reference, which held just type and cell, with the compiled one;
    // from here on valid() holds and the copies include the slot.
    ref = v;
  }
}

void GenericApiRef::logError(std::string_view msg)
{
  if (!errorText.empty()) errorText += "\n";
  errorText += msg;
  std::string cellName = api->sheet ? api->sheet->getCellName(ref.cell) : std::string("null");
  // Passing the message on to the API also makes its ok() false, so one bad slot is enough for
  // bindSheetApis to reject the whole API.
  api->logError(cellName + ": " + std::string(msg));
}

ApiSection::ApiSection(SheetApi *api_, std::string const &name_)
    : GenericApiRef(api_, name_, typeUndef, ApiDirection::section)
{
}

void ApiSection::copyToReplayBuffer(CellVals const *, Blob &) const {}

void ApiSection::copyFromReplayBuffer(CellVals *, Blob const &) const {}

SheetApi::SheetApi(CompiledSheet *compiled_, ApiSpec const &spec, std::string apiVersion_)
    : compiled(compiled_),
      sheet(compiled_ ? compiled_->sheet : nullptr),
      apiType(spec.apiType),
      apiInstance(spec.apiInstance),
      logName(spec.apiInstance),
      apiVersion(std::move(apiVersion_)),
      options(spec.options),
      apiCell(spec.cell)
{
  // Without the option verbose stays 0. A fraction is cut, so 1.9 gives 1, and NaN gives 0.
  if (auto v = assoc_F(options, "verbose")) verbose = truncToInt(*v);
}

SheetApi::~SheetApi()
{
  if (verbose > 1) SyncLogger() << logName << ": destructed";
  logName += " (destructed)";
}

void SheetApi::bindApi()
{
  // A slot that fails does not stop the loop, so the errors of the later slots are collected as
  // well.
  for (GenericApiRef *r : refs) r->bindValue(this);
}

void SheetApi::txWarmup(LiveRobotState &) {}
void SheetApi::txCooldown(LiveRobotState &) {}
void SheetApi::txActuators(CellVals *, LiveRobotState &) {}
void SheetApi::rxSensors(LiveRobotState &) {}
void SheetApi::rxMonitors(LiveRobotState &) {}
void SheetApi::doInteractive(ReplayBuffer &, std::vector<int> const &, int, bool) {}
void SheetApi::modifySensor(ReplayBuffer &, std::string const &, float, int, bool) {}

bool SheetApi::startLive()
{
  // Sized by the slots made so far. A slot added during the run would lie past the end of this
  // record, and setLiveF ignores writes to it.
  liveRecord.alloc(replayBufferSize);
  liveRecord.zero();
  return true;
}

void SheetApi::stopLive() {}
void SheetApi::simAdvance(CellVals *, CellVals *, Trace *, int) {}
void SheetApi::finalizeConv(ApiSchemaConv &) {}
void SheetApi::setKbd(std::array<bool, 128> const &) {}

void SheetApi::logError(std::string_view msg)
{
  // A negative verbose silences only the log line; the message is still kept, so ok() turns false
  // either way.
  if (verbose >= 0) SyncLogger() << logName << ": " << msg;
  errors.emplace_back(msg);
}

void SheetApi::copyToReplayBuffer(CellVals const *vals, Blob &buffer, bool sensors, bool actuators) const
{
  // Zeroing matters because slots that are unbound or filtered out are not written below and would
  // otherwise leave arbitrary bytes.
  if (buffer.size == 0) {
    buffer.alloc(replayBufferSize);
    buffer.zero();
  }
  // A longer record is accepted here, as every offset still fits, while copyFromReplayBuffer
  // insists on the exact size.
  if (std::cmp_less(buffer.size, replayBufferSize)) {
    FatalCheck(checkSite::replayRecordTooSmall, "copyToReplayBuffer", "!std::cmp_less(buffer.size(), replayBufferSize)")
        << " buffer.size()=" << buffer.size << " replayBufferSize=" << replayBufferSize;
  }
  // Filtered slots keep the bytes they had, so one call for sensors and another for actuators can
  // fill the same record in turn.
  for (GenericApiRef const *r : refs) {
    if (r->valid() && passes(r, sensors, actuators)) r->copyToReplayBuffer(vals, buffer);
  }
}

void SheetApi::copyFromReplayBuffer(CellVals *vals, Blob const &buffer, bool sensors, bool actuators) const
{
  // Offsets only mean something in a record of the same layout, and the size is the check for
  // that. Callers with records of uncertain size must test it first, as the overload over a whole
  // ReplayBuffer does.
  if (!std::cmp_equal(buffer.size, replayBufferSize)) {
    FatalCheck(checkSite::replayRecordWrongSize, "copyFromReplayBuffer", "std::cmp_equal(buffer.size(), replayBufferSize)")
        << " buffer.size()=" << buffer.size << " replayBufferSize=" << replayBufferSize << " schema:\n"
        << getSchemaText();
  }
  for (GenericApiRef const *r : refs) {
    if (r->valid() && passes(r, sensors, actuators)) r->copyFromReplayBuffer(vals, buffer);
  }
}

void SheetApi::copyToReplayBuffer(std::vector<CellVals const *> const &steps, ReplayBuffer &buffer, bool sensors,
                                  bool actuators) const
{
  auto &records = buffer.byApi[apiInstance].records;
  // With 5 steps and 8 old records the last 3 are dropped; added records start empty and are
  // allocated by the copy below. The caller must hold the buffer's mutex exclusively, since this
  // changes both the map and the records.
  records.resize(steps.size());
  for (size_t i = 0; i < steps.size(); i++) {
    // A record of another layout (loaded or received earlier) is replaced, not written into.
    if (!std::cmp_equal(records[i].size, replayBufferSize)) records[i].clear();
    copyToReplayBuffer(steps[i], records[i], sensors, actuators);
  }
}

bool SheetApi::copyFromReplayBuffer(ReplayBuffer const &buffer, std::function<CellVals *(size_t)> const &stepAt,
                                    bool sensors, bool actuators) const
{
  auto it = buffer.byApi.find(apiInstance);
  if (it == buffer.byApi.end()) return false;
  size_t skipped = 0;
  auto const &records = it->second.records;
  for (size_t i = 0; i < records.size(); i++) {
    // Called for every index, even when the record turns out to have the wrong size. A null result
    // means there is no step to fill, and the record is passed over.
    CellVals *vals = stepAt(i);
    if (!std::cmp_equal(records[i].size, replayBufferSize)) {
      // Only the first bad record is logged in detail, to keep a long replay from flooding the
      // log. Three bad records give one detailed line and one line with the total.
      if (skipped++ == 0) {
        SyncLogger() << logName << ": replay record " << i << " has " << records[i].size << " bytes, expected "
                     << replayBufferSize << "; skipped";
      }
      continue;
    }
    if (vals) copyFromReplayBuffer(vals, records[i], sensors, actuators);
  }
  if (skipped > 1) SyncLogger() << logName << ": " << skipped << " replay records of the wrong size skipped";
  return true;
}

void SheetApi::setLiveF(GenericApiRef const &slot, float value)
{
  // The negative offset is ruled out before the cast to unsigned, and the sum is done in 64 bits
  // so it cannot wrap. A slot at offset 8 needs a record of at least 12 bytes.
  if (slot.replayOfs < 0 || liveRecord.size < uint64_t(slot.replayOfs) + sizeof(float)) return;
  memcpy(liveRecord.data + slot.replayOfs, &value, sizeof(float));
}

bool SheetApi::acceptForeignRecord(Blob &record) const
{
  // The size check comes first because the offsets below are valid only in a record of this
  // layout.
  if (!std::cmp_equal(record.size, replayBufferSize)) return false;
  for (GenericApiRef const *r : refs) {
    // A pointer written by another process means nothing here, so drawing handles are cleared
    // before anything can follow them.
    if (r->replayOfs >= 0 && r->ref.type.isDrawOp()) memset(record.data + r->replayOfs, 0, sizeof(DrawOpHandle));
  }
  return true;
}

// A plain pointer with a constant initializer is set before any constructor of a static object
// runs, so kinds defined in other source files can register in whatever order they are
// initialized.
std::map<std::string, ApiRegister *> *ApiRegister::registryByType = nullptr;

ApiRegister::ApiRegister(char const *name_, Maker make_) : name(name_), make(std::move(make_))
{
  if (!registryByType) registryByType = new std::map<std::string, ApiRegister *>();
  (*registryByType)[name] = this;
}

ApiRegister::~ApiRegister()
{
  if (!registryByType) return;
  auto it = registryByType->find(name);
  // If a later registration took over the name, the entry belongs to that object and must stay.
  if (it != registryByType->end() && it->second == this) registryByType->erase(it);
}

std::shared_ptr<SheetApi> ApiRegister::mk(CompiledSheet *compiled, ApiSpec const &spec)
{
  if (!registryByType) return nullptr;
  auto it = registryByType->find(spec.apiType);
  // An unknown kind and a registration with an empty factory both give null, which bindSheetApis
  // reports as "No such API".
  if (it == registryByType->end() || !it->second->make) return nullptr;
  return it->second->make(compiled, spec);
}

void bindSheetApis(CompileState &st, CellVals *t0)
{
  CompiledSheet &cs = st.out;
  if (!cs.sheet || !t0) return;
  for (unsigned cell : cs.sheet->liveCells.members) {
    BoxedRef r = cs.getValue(cell);
    // The whole handle must lie inside the time-0 values; the sum is done in 64 bits so a large
    // offset cannot wrap past the check.
    if (!r.valid() || !r.type.isApi() || uint64_t(r.ofs) + sizeof(ApiHandle) > t0->bufSize) continue;
    ApiHandle h;
    memcpy(&h, t0->data() + r.ofs, sizeof(h));
    if (h.apiType.size == 0 || !h.apiType.data) continue;
    if (cell < cs.apiHandleByCell.size()) memcpy(cs.apiHandleByCell[cell].bytes, &h, sizeof(h));
    // The options are converted from the arena list to the shared form, which the API then holds
    // through its own pointer.
    ApiSpec spec{std::string(h.apiType.sv()), cs.sheet->getCellName(cell), toShared(h.options), cell};
    std::shared_ptr<SheetApi> api;
    try {
      api = ApiRegister::mk(&cs, spec);
      // An API that already logged errors while being constructed is not bound. Binding can log
      // errors of its own, which is why ok() is tested again below.
      if (api && api->ok()) api->bindApi();
    } catch (std::exception const &ex) {
      // A device that cannot be set up (a bad model file, say) fails its cell, not the program.
      st.setError(cell, spec.apiInstance + ": " + ex.what());
      cs.ok = false;
      // One failed cell does not end the loop, so a single pass reports the errors of all API
      // cells.
      continue;
    }
    if (!api) {
      st.setError(cell, "No such API " + shellEscape(spec.apiType));
      cs.ok = false;
      continue;
    }
    if (!api->ok()) {
      // Only the first message reaches the cell. The API is not added to cs.apis, so this
      // function's reference to it ends with the iteration.
      st.setError(cell, api->errors.front());
      cs.ok = false;
      continue;
    }
    cs.apis.push_back(std::move(api));
  }
}

std::optional<std::string> apiRobotHost(CompiledSheet const &cs)
{
  for (auto const &api : cs.apis) {
    if (!api) continue;
    // The text is copied into a string, so the result does not depend on the API's options staying
    // alive.
    if (auto host = assoc_string_view(api->options, "daemon_robot_host")) return std::string(*host);
  }
  return std::nullopt;
}

bool hasLiveApis(std::vector<std::shared_ptr<SheetApi>> const &apis)
{
  for (auto const &api : apis) {
    if (api && api->recordsLive) return true;
  }
  return false;
}

bool hasSimApis(std::vector<std::shared_ptr<SheetApi>> const &apis)
{
  for (auto const &api : apis) {
    if (api && api->simulates) return true;
  }
  return false;
}

std::map<std::string, std::string> getExpectedApiVersions(std::vector<std::shared_ptr<SheetApi>> const &apis)
{
  std::map<std::string, std::string> ret;
  for (auto const &api : apis) {
    if (api) ret[api->apiType] = api->apiVersion;
  }
  return ret;
}

bool checkExpectedApiVersions(std::vector<std::shared_ptr<SheetApi>> const &apis,
                              std::map<std::string, std::string> const &expected,
                              std::function<void(std::string const &)> const &report)
{
  bool ok = true;
  // Goes on after a failure so that every mismatch is reported. APIs of a kind that is not in
  // expected are not checked, and an empty map gives true.
  for (auto const &[kind, version] : expected) {
    bool found = false;
    for (auto const &api : apis) {
      if (!api || api->apiType != kind) continue;
      found = true;
      if (api->apiVersion != version) {
        report("API version mismatch: client expected " + version + " but I have " + api->apiVersion);
        ok = false;
      }
    }
    if (!found) {
      report("No API " + kind);
      ok = false;
    }
  }
  return ok;
}
