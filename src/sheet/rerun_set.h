#pragma once
// The re-run set: the pure sheet and the replays of the replay database, each with its latest traces,
// and the moves of replays between the set and the database.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/index_set.h"

struct Sheet;
struct SheetApi;
struct ReplayBuffer;
struct Trace;
struct BlobRef;
namespace SQLite {
class Database;
}

// What the database keeps about a replay besides its records.
struct RerunFlags {
  bool enabled = true; // takes part in re-simulation; stored as "E", clear as "e"
};

// One replay (or the pure sheet, with an empty name) and its latest traces.
struct RerunResult {
  std::string traceName;                                             // empty for the pure sheet
  std::shared_ptr<ReplayBuffer> replayBuffer;                        // null until loaded
  std::vector<std::pair<double, std::shared_ptr<Trace>>> seedTraces; // per seed: stamp and trace
  std::vector<std::pair<double, std::shared_ptr<Trace>>> forkTraces; // per fork: stamp and trace
  std::mutex mutex;                                                  // guards seedTraces and forkTraces
  RerunFlags flags;
  std::atomic<int32_t> pending{0}; // simulations queued and not finished
  bool wanted = false;             // kept simulated
  bool loadFailed = false;         // its records could not be loaded; never simulated again
  bool modified = false;           // an edited copy, never stored
  std::string convMessages;        // reports of the schema conversions made while loading

  // A result of that name with nothing loaded.
  explicit RerunResult(std::string name);
  ~RerunResult();
  RerunResult(RerunResult const &) = delete;
  RerunResult &operator=(RerunResult const &) = delete;
};

// The flags text of a replayInfo row read as flags: the last "E" or "e" counts; neither leaves it enabled.
RerunFlags parseRerunFlags(std::string const &text);
// The flags text written for flags: "E" or "e".
std::string fmtRerunFlags(RerunFlags const &flags);
// v moved by one wheel step: v + 0.2 * delta * max(1, q(|v|)), q rounding up to 1, 2 or 5 times a power
// of ten; 0 when the sign flips.
float rerunValueStep(float v, float delta);
// The name of an edited copy of `name`: the number after the first "#" plus one, else "#0" appended.
std::string rerunCopyName(std::string const &name);

// The sheet's re-runs. Used from the window's thread only; simulation callbacks touch only the
// results' traces (under their mutex) and pending counts.
struct RerunSet {
  Sheet *sheet;                                     // not owned
  bool needInsert = true;                           // the stored replays still have to be listed
  std::vector<std::shared_ptr<RerunResult>> reruns; // the list shown; removed entries leave null slots
  std::shared_ptr<RerunResult> selected;            // the result on display
  std::shared_ptr<RerunResult> pureSheet;           // the run without recorded data
  int32_t selectedSeed = 0;                         // seed index on display
  IndexSet<unsigned int> forkEnabled;               // forks simulated for every wanted result
  int32_t numSeeds = 1;                             // seeds simulated per result; only grows

  // A set holding the pure sheet alone, selected.
  explicit RerunSet(Sheet *sheet);
  ~RerunSet();

  // Lists the stored replays once, before the pure sheet, and marks the latest ten wanted.
  void insertFromDb();
  // Reads the replay's records, converted to the current API layouts; loadFailed when they cannot be.
  void load(RerunResult &r);
  // Stores a recorded run under `name` in one transaction, rolled back on failure. Throws
  // std::runtime_error without a database and SQLite::Exception on SQL errors.
  void save(std::string const &name, ReplayBuffer &rb, std::vector<BlobRef> const &blobs, RerunFlags const &flags);
  // Names, stores and adds a finished live run, retrying with a number appended when the name is taken.
  // When it cannot be stored it is reported and still added, kept in memory. Returns the new result.
  std::shared_ptr<RerunResult> add(std::shared_ptr<ReplayBuffer> rb, std::vector<BlobRef> const &blobs);
  // Deletes the replay's replayInfo row and takes the result out of the set.
  void remove(std::shared_ptr<RerunResult> r);
  // Writes the result's enabled flag to its replayInfo row.
  void syncFlags(std::shared_ptr<RerunResult> r);
  // The first result of that name, or null.
  std::shared_ptr<RerunResult> byName(std::string const &name) const;
  // Edits one float sensor of the selected replay from `tick` on, in a copy that gets selected.
  void modifyValue(std::string const &name, int32_t tick, float delta, bool hold);

  // The device APIs of the sheet's compiled form, in its order; empty when nothing is compiled.
  std::vector<std::shared_ptr<SheetApi>> const &apis() const;
  // True when the compiled sheet has an API of a device whose live runs are recorded (recordsLive).
  bool hasRecordingApis() const;

private:
  // The replay database, or null with the red line "no replay database".
  SQLite::Database *db(char const *what);
};
