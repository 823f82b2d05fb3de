// The sheet's replay database handle.
#include <SQLiteCpp/Database.h>

#include "base/log.h"
#include "data/blob.h"
#include "data/replay_db.h"
#include "sheet/sheet.h"

void Sheet::openTraceDb(std::string const &path)
{
  traceDb = openReplayDb(path);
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
