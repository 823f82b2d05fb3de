/*
 * Lists the replays of a sheet's database, reads and writes their records, and makes edited copies
 * of them. insertFromDb turns replayInfo rows into results without records, and load later fills
 * in one result's buffer, converted to the layouts of the compiled sheet's APIs. A finished live
 * run enters through add, which tries the database first, then a file of its own, and otherwise
 * keeps the run in memory for keepUnstored. Edits build a new buffer and a result marked modified,
 * which takes over the selection. The flag needInsert ties these together: a write that finds
 * another database file, or a newly added run, sets it so that the next insertFromDb lists again.
 */
#include "sheet/rerun_set.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <yaml-cpp/yaml.h>

#include "api/api.h"
#include "api/api_schema.h"
#include "base/files.h"
#include "base/num_display.h"
#include "base/text.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "data/blob.h"
#include "data/replay_db.h"
#include "sheet/sheet.h"

namespace {

// How often a taken trace name is retried with a number appended.
constexpr uint64_t maxNameTries = 100;

// How many numbered names a copy of a run tries before giving up on a folder.
constexpr int maxCopyTries = 100;

std::string columnText(SQLite::Column const &c)
{
  return c.isNull() ? std::string() : c.getString();
}

// Writes a new replay database into the folder `dir` as `stem` + ".replays" (or `stem` + "-N" +
// ".replays" when that name is taken: nothing is ever written over), filled by `fill`. It is built
// under a temporary name, synced and moved into place. The path written, or "" with `why`.
std::string writeReplayCopy(std::string const &dir, std::string const &stem, mode_t mode,
  std::function<void(SQLite::Database &)> const &fill, std::string &why)
{
  // The temporary file lies in `dir` itself because a rename or hard link works only within one
  // file system. mkstemp replaces the XXXXXX in place, so from here on tmp holds the real name.
  std::string tmp = dir + "/." + stem + ".replays.XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    why = dir + ": " + errText(errno);
    return "";
  }
  // mkstemp creates the file readable by its owner alone, so the wanted mode is set explicitly;
  // fchmod, unlike a mode given to open, is not cut down by the umask.
  fchmod(fd, mode);
  close(fd);
  auto cleanup = [&] {
    unlink(tmp.c_str());
    unlink((tmp + "-journal").c_str());
  };
  try {
    // The local handle is released at the end of this block, before the file is synced and moved.
    std::shared_ptr<SQLite::Database> d = openReplayDb(tmp);
    if (!d) throw std::runtime_error(tmp + ": could not be made a replay database");
    fill(*d);
  }
  catch (std::exception const &e) {
    why = e.what();
    cleanup();
    return "";
  }
  fd = open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  bool synced = fd >= 0 && fsync(fd) == 0;
  // The message is built before close, which could overwrite errno.
  if (!synced) why = tmp + ": " + errText(errno);
  if (fd >= 0) close(fd);
  if (!synced) {
    cleanup();
    return "";
  }
  // The names tried are stem.replays, stem-1.replays and so on up to stem-99.replays. Only a taken
  // name (EEXIST) moves on to the next; another error ends the loop, since a different number
  // would not cure it.
  for (int n = 0; n < maxCopyTries; n++) {
    std::string path = dir + "/" + stem + (n ? "-" + std::to_string(n) : std::string()) + ".replays";
    // Neither call replaces what is at the name, a link included.
    int rc = renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    // Some file systems and kernels do not support RENAME_NOREPLACE. A hard link also fails with
    // EEXIST on a taken name, but it leaves the file under two names, so the temporary one is then
    // unlinked.
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      rc = link(tmp.c_str(), path.c_str());
      if (rc == 0) unlink(tmp.c_str());
    }
    if (rc == 0) return path;
    if (errno != EEXIST) {
      why = path + ": " + errText(errno);
      break;
    }
    if (n + 1 == maxCopyTries) why = path + ": every name up to it is taken";
  }
  cleanup();
  return "";
}

} // namespace

RerunResult::RerunResult(std::string name) : traceName(std::move(name)) {}

// Defaulted here because the header only forward-declares BlobRef, and destroying the vector of
// them needs the full type.
RerunResult::~RerunResult() = default;

// Letters other than these three are skipped. "Ce" reads as cut short and disabled, and an empty
// text keeps the defaults: enabled and not cut short.
RerunFlags parseRerunFlags(std::string const &text)
{
  RerunFlags flags;
  for (char c : text) {
    if (c == 'E') flags.enabled = true;
    else if (c == 'e') flags.enabled = false;
    else if (c == 'C') flags.cutShort = true;
  }
  return flags;
}

std::string fmtRerunFlags(RerunFlags const &flags)
{
  return std::string(flags.cutShort ? "C" : "") + (flags.enabled ? "E" : "e");
}

float rerunValueStep(float v, float delta)
{
  // The step grows with the size of v but is at least 0.2 * delta. Where the interval is 1 or
  // less, v = 0.1 with delta = -1 would become -0.1; the sign flips, so the result is 0. From
  // exactly 0 neither sign test holds, so the next step can leave zero in either direction.
  float nv = v + 0.2f * delta * std::max(1.0f, float(quantizeIntervalUp(double(std::fabs(v)))));
  if ((v > 0.0f && nv < 0.0f) || (v < 0.0f && nv > 0.0f)) return 0.0f;
  return nv;
}

// "run" gives "run#0", "run#9" gives "run#10", and "run#x" gives "run#x#0". addEditedCopy compares
// the result with the old name plus "#0" to tell a first copy from a later one, so the two must
// change together.
std::string rerunCopyName(std::string const &name)
{
  size_t hash = name.find('#');
  if (hash != std::string::npos) {
    std::string digits = name.substr(hash + 1);
    // At most nine digits are accepted, so stoul cannot overflow and the number plus one still
    // fits.
    bool number = !digits.empty() && digits.size() < 10 &&
                  std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (number) return name.substr(0, hash + 1) + std::to_string(std::stoul(digits) + 1);
  }
  // A name of our own never has other text after its "#"; such a copy starts a new count.
  return name + "#0";
}

// weak_from_this yields nothing for a sheet that no shared_ptr owns. sheetLife is then null, and
// the caller has to keep the sheet alive as long as the set.
RerunSet::RerunSet(Sheet *sheet_) : sheetLife(sheet_ ? sheet_->weak_from_this().lock() : nullptr), sheet(sheet_)
{
  pureSheet = std::make_shared<RerunResult>("");
  // The list, pureSheet and selected all share this one result, and other methods recognise the
  // pure sheet by comparing pointers, not by its empty name.
  reruns.emplace_back(pureSheet);
  selected = pureSheet;
}

RerunSet::~RerunSet() = default;

// Returns a reference into the compiled sheet, so it must not be kept across a recompile. The
// static empty list gives callers something valid to loop over when nothing is compiled.
std::vector<std::shared_ptr<SheetApi>> const &RerunSet::apis() const
{
  static std::vector<std::shared_ptr<SheetApi>> const none;
  if (!sheet || !sheet->compiled) return none;
  return sheet->compiled->apis;
}

bool RerunSet::hasRecordingApis() const
{
  return hasLiveApis(apis());
}

SQLite::Database *RerunSet::db(char const *what)
{
  SQLite::Database *ret = sheet ? sheet->getTraceDb() : nullptr;
  if (!ret) {
    std::string file = sheet ? sheet->replaysFile : std::string();
    Wred() << what << ": " << (file.empty() ? "" : file + ": ") << "no replay database";
  }
  return ret;
}

SQLite::Database *RerunSet::storeDb(char const *what)
{
  // Without a sheet there is no file to check; db then says the red line and returns null.
  if (!sheet) return db(what);
  Sheet::TraceDbChange change;
  SQLite::Database *ret = sheet->getTraceDbForStore(change);
  std::string const &file = sheet->replaysFile;
  switch (change) {
  case Sheet::TraceDbChange::none: break;
  case Sheet::TraceDbChange::made:
    Wyellow() << what << ": " << file << " was deleted since it was opened; made a new one there";
    // Another file may hold other replays than those listed, so the next insertFromDb has to read
    // it. Results already in the set stay.
    needInsert = true;
    break;
  case Sheet::TraceDbChange::reopened:
    Wyellow() << what << ": " << file << " was replaced since it was opened; opened the file there now";
    needInsert = true;
    break;
  case Sheet::TraceDbChange::refused:
    Wred() << what << ": " << file << " was deleted or replaced since it was opened, and no replay database can be "
           << "opened there (see the lines above)";
    // Returns here because the reason has just been said; falling through would add a second red
    // line.
    return nullptr;
  }
  if (!ret) Wred() << what << ": " << (file.empty() ? "" : file + ": ") << "no replay database";
  return ret;
}

std::shared_ptr<RerunResult> RerunSet::byName(std::string const &name)
{
  for (auto &r : reruns) {
    if (r && r->traceName == name) return r;
  }
  return nullptr;
}

std::shared_ptr<RerunResult const> RerunSet::byName(std::string const &name) const { return const_cast<RerunSet *>(this)->byName(name); }

// Turns a bare pointer into shared ownership by comparing addresses only. The null check comes
// first because removed entries leave null slots in the list.
std::shared_ptr<RerunResult> RerunSet::find(RerunResult const *r)
{
  if (!r) return nullptr;
  if (pureSheet == r) return pureSheet;
  for (auto &e : reruns)
    if (e == r) return e;
  return nullptr;
}

bool RerunSet::insertFromDb()
{
  // needInsert stays set while the sheet has no recording API, so the listing happens once one is
  // compiled in. Past this point it is cleared before the database is opened, so a failure is not
  // retried until something sets it again.
  if (!needInsert || !hasRecordingApis()) return true;
  needInsert = false;
  SQLite::Database *d = db("insertFromDb");
  if (!d) return true;
  bool listed = true;
  std::vector<std::string> names;
  for (auto &r : reruns) {
    if (r) names.push_back(r->traceName);
  }
  try {
    SQLite::Statement q(*d, "SELECT traceName, createTime, lastOpenTime, flags FROM replayInfo ORDER BY traceName;");
    while (q.executeStep()) {
      std::string name = columnText(q.getColumn(0));
      // Results already in the set are skipped by name, which keeps their loaded records, traces
      // and flags when the listing is repeated.
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      auto r = std::make_shared<RerunResult>(name);
      r->flags = parseRerunFlags(columnText(q.getColumn(3)));
      // New entries go just before the pure sheet while it is still last. Once a run or an edited
      // copy has been appended after it, they go to the end.
      if (reruns.empty() || reruns.back() != pureSheet) reruns.push_back(r);
      else reruns.insert(reruns.end() - 1, r);
      names.push_back(name);
      // Each new row takes the selection, so the last new name in traceName order ends up
      // selected.
      selected = r;
    }
  }
  catch (std::exception const &e) {
    Wred() << "insertFromDb: " << sheet->replaysFile << ": " << e.what();
    listed = false;
  }
  // Walks from the end of the list and marks up to ten enabled results. The pure sheet is in the
  // list and enabled by default, so it uses one of the ten. Disabled, removed and failed entries
  // use none.
  int budget = 10;
  for (auto it = reruns.rbegin(); it != reruns.rend() && budget > 0; ++it) {
    auto &r = *it;
    if (!r || r->loadFailed || !r->flags.enabled) continue;
    r->wanted = true;
    budget--;
  }
  return listed;
}

void RerunSet::load(RerunResult &r)
{
  SQLite::Database *d = db("load");
  if (!d) {
    r.loadFailed = r.dbFailed = true;
    return;
  }
  // The buffer is filled aside and handed to the result only at the very end, so a load that fails
  // midway never leaves partial records in r.
  auto rb = std::make_shared<ReplayBuffer>();
  std::unique_lock lock(rb->mutex);
  try {
    {
      SQLite::Statement q(*d, "SELECT createTime FROM replayInfo WHERE traceName = ?;");
      q.bind(1, r.traceName);
      if (q.executeStep() && !q.getColumn(0).isNull()) rb->createTime = q.getColumn(0).getDouble();
    }
    for (auto const &api : apis()) {
      std::string version, schema;
      {
        SQLite::Statement q(*d, "SELECT apiVersion, apiSchema FROM replaySchema WHERE traceName = ? AND apiName = ?;");
        q.bind(1, r.traceName);
        q.bind(2, api->apiInstance);
        if (q.executeStep()) {
          version = columnText(q.getColumn(0));
          schema = columnText(q.getColumn(1));
        }
      }
      ApiSchemaConv conv(api.get(), schema, version);
      // A damaged row whose schema is no list of slots would otherwise replay as all zeros.
      if (conv.dbSchema.IsDefined() && !conv.dbSchema.IsNull() && !conv.dbSchema.IsSequence()) {
        conv.clean = false;
        conv.log << "  DB schema is not a list of slots\n";
      }
      // One API that cannot be converted fails the whole replay, since the others would run
      // without its records. dbFailed stays clear here: the database was readable, only the layout
      // did not fit.
      if (!conv.clean) {
        SyncLogger() << "Conversion failed for " << r.traceName << ". Expected " << api->apiVersion << " found "
                     << version << "\n"
                     << conv.report();
        r.loadFailed = true;
        return;
      }
      r.convMessages += conv.report();
      if (api->verbose >= 2) SyncLogger() << conv.report();
      auto &ent = rb->byApi[api->apiInstance];
      ent.apiVersion = api->apiVersion;
      // Only rows of the API's current version are read. storeRun writes a record's index as its
      // timeIndex, so reading in that order puts the record of tick 3 back at records[3].
      SQLite::Statement q(*d, "SELECT timeIndex, rawData FROM replayData WHERE traceName = ? AND apiName = ? AND "
                              "apiVersion = ? ORDER BY timeIndex;");
      q.bind(1, r.traceName);
      q.bind(2, api->apiInstance);
      q.bind(3, api->apiVersion);
      while (q.executeStep()) {
        SQLite::Column raw = q.getColumn(1);
        ent.records.push_back(conv.run(static_cast<uint8_t const *>(raw.getBlob()), uint64_t(raw.getBytes())));
      }
      if (conv.shortRecords) {
        SyncLogger() << r.traceName << ": " << api->apiInstance << ": " << conv.shortRecords
                     << " records shorter than their schema; missing values left zero";
      }
    }
  }
  catch (std::exception const &e) {
    Wred() << "load " << r.traceName << ": " << e.what();
    r.loadFailed = r.dbFailed = true;
    return;
  }

  // APIs added since the recording run along with blank records.
  size_t longest = 0;
  for (auto const &api : apis()) {
    auto it = rb->byApi.find(api->apiInstance);
    if (it != rb->byApi.end()) longest = std::max(longest, it->second.records.size());
  }
  // If one API has 500 records and another has none, the second gets 500 blank ones, so both cover
  // the same ticks. A replay without records at all is left empty.
  if (longest) {
    for (auto const &api : apis()) {
      auto it = rb->byApi.find(api->apiInstance);
      if (it != rb->byApi.end() && !it->second.records.empty()) continue;
      ApiSchemaConv conv(api.get(), YAML::Node(), "");
      if (!conv.clean) continue;
      r.convMessages += conv.report();
      auto &ent = rb->byApi[api->apiInstance];
      ent.apiVersion = api->apiVersion;
      for (size_t i = 0; i < longest; i++) ent.records.push_back(conv.run(nullptr, 0));
    }
  }
  // Released before the buffer becomes reachable through the result.
  lock.unlock();
  r.replayBuffer = std::move(rb);
}

void RerunSet::save(std::string const &name, ReplayBuffer &rb, std::vector<BlobRef> const &blobs,
  RerunFlags const &flags)
{
  SQLite::Database *d = storeDb("save");
  if (!d) throw std::runtime_error("no replay database");
  storeRun(*d, name, rb, blobs, flags);
}

// Goes by the APIs of the compiled sheet: records in rb under other names are not written, and an
// API without records gets neither data nor schema rows. The shared lock keeps the buffer from
// changing under a writer that takes its mutex, for as long as the rows are written.
void RerunSet::storeRun(SQLite::Database &db, std::string const &name, ReplayBuffer &rb,
  std::vector<BlobRef> const &blobs, RerunFlags const &flags)
{
  SQLite::Database *d = &db;
  std::shared_lock lock(rb.mutex);
  // Its destructor rolls back unless commit was reached, so an exception from a statement below
  // leaves no partial run behind.
  SQLite::Transaction tx(*d);
  {
    SQLite::Statement q(*d, "INSERT INTO replayInfo (traceName, createTime, randomSeed, lastOpenTime, flags) "
                            "VALUES (?, ?, 0, 0, ?);");
    q.bind(1, name);
    q.bind(2, rb.createTime);
    q.bind(3, fmtRerunFlags(flags));
    q.exec();
  }
  SQLite::Statement data(*d, "INSERT INTO replayData (traceName, apiName, apiVersion, timeIndex, rawData) "
                             "VALUES (?, ?, ?, ?, ?);");
  SQLite::Statement schema(*d, "INSERT INTO replaySchema (traceName, apiName, apiVersion, apiSchema) "
                               "VALUES (?, ?, ?, ?);");
  for (auto const &api : apis()) {
    auto it = rb.byApi.find(api->apiInstance);
    if (it == rb.byApi.end() || it->second.records.empty()) continue;
    auto const &records = it->second.records;
    for (size_t i = 0; i < records.size(); i++) {
      data.reset();
      // reset alone keeps the old bindings. An empty record binds no fifth value, so without this
      // it would be stored with the bytes of the record before it; cleared, it is stored as NULL.
      data.clearBindings();
      data.bind(1, name);
      data.bind(2, api->apiInstance);
      data.bind(3, api->apiVersion);
      data.bind(4, int32_t(i));
      if (records[i].size) data.bind(5, records[i].data, int(records[i].size));
      data.exec();
    }
    schema.reset();
    schema.bind(1, name);
    schema.bind(2, api->apiInstance);
    schema.bind(3, api->apiVersion);
    schema.bind(4, api->getSchemaText());
    schema.exec();
  }
  SQLite::Statement blob(*d, "INSERT INTO replayBlobs (traceName, blobName, originHost) VALUES (?, ?, ?);");
  for (auto const &ref : blobs) {
    blob.reset();
    blob.bind(1, name);
    blob.bind(2, ref.getFilename());
    blob.bind(3, ref.getOriginHost());
    blob.exec();
  }
  tx.commit();
}

std::string RerunSet::storeRecorded(std::string &name, ReplayBuffer &rb, std::vector<BlobRef> const &blobs,
  RerunFlags const &flags, std::string &why)
{
  double t = rb.createTime;
  for (uint64_t n = 1;; n++) {
    try {
      save(name, rb, blobs, flags);
      // sheet is not null here, because save throws when there is no sheet.
      return sheet->replaysFile;
    }
    catch (std::exception const &e) {
      // Only a name collision is worth another try. The name handed in and those numbered 1 to 99
      // make 100 attempts; after that, or on any other error, the run goes on to a file of its own
      // under the last name tried.
      if (isKeyCollision(e) && n < maxNameTries) {
        name = getNewTraceName(t, n);
        continue;
      }
      why = e.what();
      break;
    }
  }
  // A run of its own in a file of its own, named after the database and the run, beside the sheet;
  // where no file can be made there, in the temporary folder, readable by this user alone.
  std::string near;
  if (sheet) near = !sheet->replaysFile.empty() ? sheet->replaysFile : sheet->nPages > 0 ? sheet->pageFile[0] : "";
  std::string base = lastPathComponent(near.empty() ? std::string("replays") : near);
  // For a database "arm.replays" and a run "T" the stem becomes "arm.T", so the copy is called
  // "arm.T.replays".
  if (endsWith(base, ".replays")) base.resize(base.size() - strlen(".replays"));
  else if (endsWith(base, ".pk")) base.resize(base.size() - strlen(".pk"));
  std::string stem = base + "." + name;
  auto fill = [&](SQLite::Database &d) { storeRun(d, name, rb, blobs, flags); };
  std::vector<std::pair<std::string, mode_t>> dirs;
  if (!near.empty()) dirs.emplace_back(near.find('/') == std::string::npos ? "." : myDirname(near), 0644);
  char const *tmpdir = getenv("TMPDIR");
  dirs.emplace_back(tmpdir && *tmpdir ? tmpdir : "/tmp", 0600);
  // The sheet's folder comes first. Each folder's failure is appended to `why`, so the final
  // message covers the database and both places.
  for (auto const &[dir, mode] : dirs) {
    std::string whyHere;
    std::string path = writeReplayCopy(dir.empty() ? "/" : dir, stem, mode, fill, whyHere);
    if (!path.empty()) return path;
    why += "; and in " + (dir.empty() ? std::string("/") : dir) + ": " + whyHere;
  }
  return "";
}

std::shared_ptr<RerunResult> RerunSet::add(std::shared_ptr<ReplayBuffer> rb, std::vector<BlobRef> const &blobs, bool cutShort)
{
  RerunFlags flags;
  flags.enabled = true;
  flags.cutShort = cutShort;
  std::string name = getNewTraceName(rb->createTime, 0);
  std::string why;
  std::string where = storeRecorded(name, *rb, blobs, flags, why);
  // Made only after storing, because storeRecorded may have changed the name to a numbered one.
  auto r = std::make_shared<RerunResult>(name);
  if (where.empty()) {
    Wred() << "add " << name << ": " << why << "; the run is kept in memory only (written again when the sheet closes)";
    r->unstored = true;
    r->unstoredBlobs = blobs;
  }
  else if (!sheet || where != sheet->replaysFile)
    Wred() << "add " << name << ": " << why << "; the run is written to " << where;
  r->replayBuffer = std::move(rb);
  r->flags = flags;
  r->wanted = true;
  reruns.push_back(r);
  selected = r;
  needInsert = true;
  return r;
}

int RerunSet::keepUnstored()
{
  int left = 0;
  for (auto &r : reruns) {
    if (!r || !r->unstored || !r->replayBuffer) continue;
    // storeRecorded renames its argument as it retries, so it works on a copy; the result takes
    // the new name only once the run is written.
    std::string name = r->traceName, why;
    std::string where = storeRecorded(name, *r->replayBuffer, r->unstoredBlobs, r->flags, why);
    if (where.empty()) {
      Wred() << "Writing " << r->traceName << ": " << why << "; the run is written nowhere";
      left++;
      continue;
    }
    W() << "Wrote " << r->traceName << (name != r->traceName ? " as " + name : std::string()) << " to " << where;
    r->traceName = name;
    r->unstored = false;
    r->unstoredBlobs.clear();
  }
  return left;
}

// Taken by value, so the result lives on while the slots are cleared, even if the caller's pointer
// was one of them. A database error is only logged, and the result leaves the set anyway.
void RerunSet::remove(std::shared_ptr<RerunResult> r)
{
  // The pure sheet is no stored replay: it stays.
  if (!r || r == pureSheet) return;
  // An edited copy has no row of its own, so nothing is deleted for it.
  if (hasRecordingApis() && !r->modified) {
    if (SQLite::Database *d = storeDb("remove")) {
      try {
        SQLite::Statement q(*d, "DELETE FROM replayInfo WHERE traceName = ?;");
        q.bind(1, r->traceName);
        q.exec();
      }
      catch (std::exception const &e) {
        Wred() << "remove " << r->traceName << ": " << e.what();
      }
    }
  }
  if (selected == r) selected.reset();
  for (auto &slot : reruns) {
    // The slot is emptied, not erased, so the other entries keep their positions; loops over the
    // list must therefore expect null.
    if (slot == r) slot.reset();
  }
}

void RerunSet::syncFlags(std::shared_ptr<RerunResult> r)
{
  if (!r || !hasRecordingApis()) return;
  SQLite::Database *d = storeDb("syncFlags");
  if (!d) return;
  try {
    SQLite::Statement q(*d, "UPDATE replayInfo SET flags = ? WHERE traceName = ?;");
    q.bind(1, fmtRerunFlags(r->flags));
    q.bind(2, r->traceName);
    q.exec();
  }
  catch (std::exception const &e) {
    Wred() << "syncFlags " << r->traceName << ": " << e.what();
  }
}

// Changes every float sensor slot of that name, in whichever API it appears. With hold, the new
// value at `tick` is written to all later records; without it, each record is stepped from its own
// value, so large values move further than small ones.
void RerunSet::modifyValue(std::string const &name, int32_t tick, float delta, bool hold)
{
  auto prev = selected;
  if (!prev || !prev->replayBuffer || tick < 0) return;
  // Edits go to a copy because simulations already queued, and traces made from the old records,
  // may still refer to the old buffer.
  auto copy = std::make_shared<ReplayBuffer>(*prev->replayBuffer);

  for (auto const &api : apis()) {
    for (GenericApiRef const *slot : api->refs) {
      if (!slot || slot->name != name || slot->dir != ApiDirection::sensor || !slot->ref.type.isF()) continue;
      if (slot->replayOfs < 0) continue;
      auto &records = copy->byApi[api->apiInstance].records;
      size_t ofs = size_t(slot->replayOfs);
      float held = 0.0f;
      for (size_t i = size_t(tick); i < records.size(); i++) {
        Blob &rec = records[i];
        // A record too short for the slot is left as it is.
        if (rec.size < ofs + sizeof(float)) continue;
        float v;
        // memcpy is used because the offset need not be aligned for a float.
        memcpy(&v, rec.data + ofs, sizeof v);
        float nv = (hold && i > size_t(tick)) ? held : rerunValueStep(v, delta);
        memcpy(rec.data + ofs, &nv, sizeof nv);
        held = nv;
      }
    }
  }

  addEditedCopy(std::move(copy));
}

std::shared_ptr<RerunResult> RerunSet::addEditedCopy(std::shared_ptr<ReplayBuffer> copy)
{
  auto prev = selected;
  if (!prev || !copy) return nullptr;
  // A numbered copy takes the place of the copy it was made from; a first copy is appended.
  std::string copyName = rerunCopyName(prev->traceName);
  // Editing "run" gives "run#0", which is appended and leaves "run" in the list. Editing "run#0"
  // gives "run#1", which takes over its slot, so repeated edits do not pile up.
  bool replaces = copyName != prev->traceName + "#0";
  auto r = std::make_shared<RerunResult>(copyName);
  r->replayBuffer = std::move(copy);
  r->modified = true;
  {
    // Shown until the copy's own traces replace them: they were made from other records, so the
    // next update runs the copy.
    std::lock_guard<std::mutex> lock(prev->mutex);
    for (auto &[stamp, trace] : prev->seedTraces) r->seedTraces.emplace_back(stamp, trace);
    for (auto &[stamp, trace] : prev->forkTraces) r->forkTraces.emplace_back(stamp, trace);
  }
  if (replaces) {
    for (auto &slot : reruns) {
      if (slot == prev) slot = r;
    }
  }
  else {
    reruns.push_back(r);
  }
  selected = r;
  // The copy stands in for the replay it was made from; the pure sheet stays as it is.
  if (!prev->modified && prev != pureSheet) {
    // The cleared flag is also written to the database, so a later listing does not mark the
    // original as wanted.
    prev->flags.enabled = false;
    syncFlags(prev);
  }
  return r;
}

std::shared_ptr<RerunResult> RerunSet::editShownRecords(std::shared_ptr<ReplayBuffer> const &shown,
  std::function<void(ReplayBuffer &)> const &edit)
{
  std::shared_ptr<RerunResult> const prev = selected;
  if (!prev) return nullptr;
  // The raw pointer stays valid because prev and the caller's `shown` hold the buffers for the
  // whole call.
  ReplayBuffer const *from = prev->replayBuffer ? prev->replayBuffer.get() : shown.get();
  if (!from) return nullptr;
  // Runs of the old records, and traces made from them, keep them as they were.
  auto rb = std::make_shared<ReplayBuffer>(*from);
  // Runs before anything in the set is touched, so an exception from `edit` leaves the selection
  // and its records as they were.
  edit(*rb);
  // A result that is already a copy keeps its name and slot and only swaps buffers, unlike
  // modifyValue, which makes the next numbered copy each time.
  if (!prev->modified) return addEditedCopy(std::move(rb));
  prev->replayBuffer = std::move(rb);
  return prev;
}
