#pragma once
// The re-run set: the pure sheet and the replays of the replay database, each with its latest traces,
// and the moves of replays between the set and the database.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/deep_ptr.h"
#include "base/index_set.h"

struct CompiledSheet;
struct Sheet;
struct SheetApi;
struct SimReq;
struct ReplayBuffer;
struct Trace;
struct BlobRef;
namespace SQLite {
class Database;
}

// What the database keeps about a replay besides its records.
struct RerunFlags {
  bool enabled = true;   // takes part in re-simulation; stored as "E", clear as "e"
  bool cutShort = false; // a live run whose robot host went away before it ended; stored as "C"
};

// One replay (or the pure sheet, with an empty name) and its latest traces, const through a const
// result.
struct RerunResult {
  std::string traceName;                                     // empty for the pure sheet
  DeepPtr<ReplayBuffer> replayBuffer;                        // null until loaded
  std::vector<std::pair<double, DeepPtr<Trace>>> seedTraces; // per seed: stamp and trace
  std::vector<std::pair<double, DeepPtr<Trace>>> forkTraces; // per fork: stamp and trace
  mutable std::mutex mutex;                                  // guards seedTraces and forkTraces
  RerunFlags flags;
  std::atomic<int32_t> pending{0}; // simulations queued and not finished
  bool wanted = false;             // kept simulated
  bool loadFailed = false;         // its records could not be loaded; never simulated again
  bool dbFailed = false;           // with loadFailed: the database could not be read (not a conversion)
  bool modified = false;           // an edited copy, never stored
  bool unstored = false;           // a recorded run written nowhere yet: kept in memory until keepUnstored
  std::vector<BlobRef> unstoredBlobs; // with unstored: the run's chunk files, stored with it
  std::string convMessages;        // reports of the schema conversions made while loading

  // A result of that name with nothing loaded.
  explicit RerunResult(std::string name);
  ~RerunResult();
  RerunResult(RerunResult const &) = delete;
  RerunResult &operator=(RerunResult const &) = delete;

  // Under the mutex: the seed's latest trace; null for a seed out of range, while none has arrived,
  // or when its slot was marked obsolete at least maxAge seconds ago.
  std::shared_ptr<Trace> getTraceBySeed(int32_t seed, double maxAge);
  std::shared_ptr<Trace const> getTraceBySeed(int32_t seed, double maxAge) const;
  // Under the mutex: the fork's latest trace, or null.
  std::shared_ptr<Trace const> getTraceByFork(uint32_t fork) const;
};

// Re-run simulations queued by every set of the process and not yet finished.
extern std::atomic<int32_t> rerunsPending;
// Past this many outstanding re-runs, update queues nothing more.
constexpr int32_t MAX_RERUNS_PENDING = 50;
// How long displayTrace shows a trace after its slot became obsolete (seconds).
constexpr double RERUN_DISPLAY_MAX_AGE = 0.5;

// The flags text of a replayInfo row read as flags: the last "E" or "e" counts (neither leaves it
// enabled); a "C" marks a run cut short.
RerunFlags parseRerunFlags(std::string const &text);
// The flags text written for flags: "E" or "e", after "C" for a run cut short.
std::string fmtRerunFlags(RerunFlags const &flags);
// v moved by one wheel step: v + 0.2 * delta * max(1, quantizeIntervalUp(|v|)); 0 when the sign flips.
float rerunValueStep(float v, float delta);
// The name of an edited copy of `name`: the number after the first "#" plus one, else "#0" appended.
std::string rerunCopyName(std::string const &name);

// The sheet's re-runs. Used from the window's thread only; simulation callbacks touch only the
// results' traces (under their mutex) and pending counts. Its sheet, results and their traces are
// const through a const set.
struct RerunSet {
  std::shared_ptr<Sheet> sheetLife;            // keeps the sheet alive when a shared_ptr owns it
  DeepRawPtr<Sheet> sheet;
  bool needInsert = true;                      // the stored replays still have to be listed
  std::vector<DeepPtr<RerunResult>> reruns;    // the list shown; removed entries leave null slots
  DeepPtr<RerunResult> selected;               // the result on display
  DeepPtr<RerunResult> pureSheet;              // the run without recorded data
  int32_t selectedSeed = 0;                         // seed index on display
  IndexSet<unsigned int> forkEnabled;               // forks simulated for every wanted result
  int32_t numSeeds = 1;                             // seeds simulated per result; only grows
  std::weak_ptr<CompiledSheet const> overBudget;          // the sheet whose traces would not fit, while so

  // A set holding the pure sheet alone, selected.
  explicit RerunSet(Sheet *sheet);
  ~RerunSet();

  // Lists the stored replays once, before the pure sheet, and marks the latest ten wanted. False
  // (said in red) when the listing failed on a database error, the replays listed before it kept.
  bool insertFromDb();
  // Reads the replay's records, converted to the current API layouts; loadFailed when they cannot be,
  // and dbFailed too when the database failed to give them.
  void load(RerunResult &r);
  // Stores a recorded run under `name` in one transaction, rolled back on failure. Throws
  // std::runtime_error without a database and SQLite::Exception on SQL errors.
  void save(std::string const &name, ReplayBuffer &rb, std::vector<BlobRef> const &blobs, RerunFlags const &flags);
  // Names, stores and adds a finished live run, retrying with a number appended when the name is taken.
  // When the database cannot take it, the run goes to a copy of its own beside the sheet (else in the
  // temporary folder), said in red with the file; when none can be written it is still added, kept in
  // memory (unstored) for keepUnstored. Returns the new result.
  std::shared_ptr<RerunResult> add(std::shared_ptr<ReplayBuffer> rb, std::vector<BlobRef> const &blobs, bool cutShort = false);
  // Writes the recorded runs kept in memory only, as add would, saying where each went; for closing
  // the set. The count still written nowhere (each said in red).
  int keepUnstored();
  // Deletes the replay's replayInfo row and takes the result out of the set; the pure sheet stays.
  void remove(std::shared_ptr<RerunResult> r);
  // Writes the result's enabled flag to its replayInfo row.
  void syncFlags(std::shared_ptr<RerunResult> r);
  // The first result of that name, or null.
  std::shared_ptr<RerunResult> byName(std::string const &name);
  std::shared_ptr<RerunResult const> byName(std::string const &name) const;
  // The set's own result r points at (listed, or the pure sheet), or null.
  std::shared_ptr<RerunResult> find(RerunResult const *r);
  // Edits one float sensor of the selected replay from `tick` on, in a copy that gets selected.
  void modifyValue(std::string const &name, int32_t tick, float delta, bool hold);
  // Adds edited records of the selected result as its numbered copy (replacing the copy they were
  // made from), selected and never stored until saved; the replay it stands in for is switched off.
  // The copy shows the traces of the result it was made from until its own arrive. Null without a
  // selection or records.
  std::shared_ptr<RerunResult> addEditedCopy(std::shared_ptr<ReplayBuffer> copy);
  // Edits the records on show in a new buffer made from them: the selected result's own, or `shown`
  // for the pure sheet, which keeps none. An edited copy takes the new records itself, its traces on
  // show until those of the new records arrive; any other result gets one (addEditedCopy). The
  // result holding the edit, or null without a selection or records.
  std::shared_ptr<RerunResult> editShownRecords(std::shared_ptr<ReplayBuffer> const &shown,
    std::function<void(ReplayBuffer &)> const &edit);

  // Queues a simulation of every wanted result's missing or obsolete seed and fork traces
  // (the pure sheet first, then replays from the latest), up to MAX_RERUNS_PENDING outstanding.
  // Queues nothing while the traces of every wanted result together would exceed
  // traceMemoryBudget(), said once per compiled sheet in a red line.
  void update();
  // The selected result's trace at the selected seed; null (and a redraw asked for) while none.
  std::shared_ptr<Trace> displayTrace();
  // "compiled mismatch" or "params mismatch" when the trace is obsolete for the sheet, else null.
  char const *traceObsolete(Trace const &trace) const;
  // Marks r wanted and shows it at that seed.
  void select(std::shared_ptr<RerunResult> r, int32_t seed);
  // The seed before the selected one, wrapping around.
  void selectPrevSeed();
  // The seed after the selected one; past the last, a new seed is added.
  void selectNextSeed();
  // Shows the pure sheet.
  void selectPureSheet();
  // Whether fork f is simulated; false for -1 and beyond the set's bits.
  bool isForkEnabled(uint32_t f) const;
  // Adds or removes fork f.
  void setForkEnabled(uint32_t f, bool on);
  // Enabled fork f: afterwards none; otherwise afterwards f alone.
  void toggleOnlyForkEnabled(uint32_t f);
  // On: every fork of the sheet; off: none.
  void setAllForkEnabled(bool on);

  // The device APIs of the sheet's compiled form, in its order; empty when nothing is compiled.
  std::vector<std::shared_ptr<SheetApi>> const &apis() const;
  // True when the compiled sheet has an API of a device whose live runs are recorded (recordsLive).
  bool hasRecordingApis() const;

private:
  // True when the traces of every wanted result's seeds and enabled forks fit traceMemoryBudget();
  // else false, with the red line said when the sheet is new to it.
  bool withinTraceBudget();
  // Adds one re-simulation of r for seed i (fork -1) or fork f to `out`, to be queued with the others
  // of the same update; false when r's loading failed.
  bool queueRerun(std::shared_ptr<RerunResult> const &r, int32_t seed, int32_t fork, std::vector<SimReq> &out);
  // The replay database, or null with the red line "no replay database".
  SQLite::Database *db(char const *what);
  // The same for a write: a database file deleted or replaced since it was opened is opened anew
  // (made when gone), said in the log; the replays of a new file get listed.
  SQLite::Database *storeDb(char const *what);
  // Writes the run's rows into d in one transaction, rolled back on failure (SQLite::Exception).
  void storeRun(SQLite::Database &d, std::string const &name, ReplayBuffer &rb, std::vector<BlobRef> const &blobs,
    RerunFlags const &flags);
  // Stores a recorded run in the database under `name`, numbered when taken (name updated), else in a
  // copy of its own. The file it went to, or "" with `why` saying what failed.
  std::string storeRecorded(std::string &name, ReplayBuffer &rb, std::vector<BlobRef> const &blobs,
    RerunFlags const &flags, std::string &why);
};
