// The sheet's replay database handle.
#include <SQLiteCpp/Database.h>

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
