// The sheet's replay database handle.
#include <cerrno>
#include <sys/stat.h>

#include <sqlite3.h>
#include <SQLiteCpp/Database.h>

#include "base/log.h"
#include "data/blob.h"
#include "data/replay_db.h"
#include "sheet/sheet.h"

namespace {

// True when the handle's file is no longer the one at path: unlinked, moved, or another file there.
bool traceDbMoved(Sheet const &sheet)
{
  int moved = 0;
  if (sqlite3_file_control(sheet.traceDb->getHandle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved)
    return true;
  struct stat st;
  if (lstat(sheet.replaysFile.c_str(), &st) != 0) return true;
  if (!sheet.traceDbIdKnown) return false;
  return uint64_t(st.st_dev) != sheet.traceDbDev || uint64_t(st.st_ino) != sheet.traceDbIno;
}

} // namespace

void Sheet::openTraceDb(std::string const &path)
{
  traceDb = openReplayDb(path);
  struct stat st;
  // SQLite holds the file open from here on, so its inode cannot be taken by another file.
  traceDbIdKnown = traceDb && lstat(path.c_str(), &st) == 0;
  traceDbDev = traceDbIdKnown ? uint64_t(st.st_dev) : 0;
  traceDbIno = traceDbIdKnown ? uint64_t(st.st_ino) : 0;
}

std::vector<BlobRef> Sheet::getBlobFilesForTrace(std::string const &traceName)
{
  SQLite::Database *db = getTraceDb();
  if (!db) return {};
  return replayBlobFiles(*db, traceName);
}

SQLite::Database *Sheet::getTraceDb()
{
  if (traceDb) return traceDb.get();
  if (replaysFile.empty()) {
    // An unnamed database would vanish when closed, taking every run saved into it.
    SyncLogger() << "getTraceDb:: No replay file given";
    return nullptr;
  }
  openTraceDb(replaysFile);
  if (!traceDb) SyncLogger() << "openTraceDb(" << replaysFile << "): fail";
  return traceDb.get();
}

SQLite::Database *Sheet::getTraceDbForStore(TraceDbChange &change)
{
  change = TraceDbChange::none;
  if (!traceDb || replaysFile.empty() || !traceDbMoved(*this)) return getTraceDb();
  // Rows written through the old handle would go to a file nobody reaches by the name any more.
  struct stat st;
  bool gone = lstat(replaysFile.c_str(), &st) != 0 && errno == ENOENT;
  traceDb.reset();
  traceDbIdKnown = false;
  openTraceDb(replaysFile);
  change = !traceDb ? TraceDbChange::refused : gone ? TraceDbChange::made : TraceDbChange::reopened;
  return traceDb.get();
}
