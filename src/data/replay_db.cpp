#include "data/replay_db.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <exception>
#include <initializer_list>

#include <sqlite3.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "base/files.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/text.h"
#include "data/blob.h"

namespace {

char const *const createReplayInfo =
  "CREATE TABLE replayInfo ( traceName TEXT, createTime REAL, randomSeed INT, lastOpenTime REAL, flags TEXT, "
  "PRIMARY KEY(traceName) );";
char const *const createReplaySchema =
  "CREATE TABLE replaySchema ( traceName TEXT, apiName TEXT, apiVersion TEXT, apiSchema TEXT, "
  "PRIMARY KEY(traceName, apiName) );";
char const *const createReplayData =
  "CREATE TABLE replayData ( traceName TEXT, apiName TEXT, apiVersion TEXT, timeIndex INT, rawData BLOB, "
  "PRIMARY KEY(traceName, apiName, timeIndex) );";
char const *const createReplayBlobs = "CREATE TABLE replayBlobs ( traceName TEXT, blobName TEXT, originHost TEXT );";

int64_t pragmaInt(SQLite::Database &db, char const *sql)
{
  SQLite::Statement q(db, sql);
  return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

// Runs the statements in one transaction, rolled back when one fails.
void inTransaction(SQLite::Database &db, std::initializer_list<char const *> sqls)
{
  SQLite::Transaction tx(db);
  for (char const *sql : sqls) db.exec(sql);
  tx.commit();
}

// Why the file at path cannot be a database: it is not a regular file (opened without blocking, so
// that a FIFO is refused instead of waited on) or cannot be opened; empty when it can, or when there
// is no file there and missingOk.
std::string unusableFile(std::string const &path, bool missingOk)
{
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return missingOk && errno == ENOENT ? "" : strerror(errno);
  struct stat st;
  std::string why;
  if (fstat(fd, &st) < 0) why = strerror(errno);
  else if (S_ISDIR(st.st_mode)) why = strerror(EISDIR);
  else if (!S_ISREG(st.st_mode)) why = "not a regular file";
  close(fd);
  return why;
}

} // namespace

std::shared_ptr<SQLite::Database> openReplayDb(std::string const &path)
{
  // The file lies beside a sheet: a link planted at its name is never opened, lest a database
  // elsewhere be initialised or written. The folder is resolved, so that SQLite refuses a link
  // only at the name itself.
  struct stat lst;
  if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    SyncLogger() << path << ": a symbolic link, not opened for writing";
    return nullptr;
  }
  if (std::string why = unusableFile(path, true); !why.empty()) {
    SyncLogger() << path << ": " << why;
    return nullptr;
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string resolved = myRealpath(dir) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
  try {
    auto db = std::make_shared<SQLite::Database>(resolved, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                                               SQLite::OPEN_NOFOLLOW);
    int64_t appId = pragmaInt(*db, "PRAGMA application_id;");
    int64_t version = pragmaInt(*db, "PRAGMA user_version;");
    if (appId == 0 && version == 0) {
      SyncLogger() << path << ": initializing database";
      db->exec("PRAGMA page_size = 16384;");
      inTransaction(*db, {"PRAGMA application_id = 0x4a514d74;", "PRAGMA user_version = 3;", createReplayInfo,
                          createReplaySchema, createReplayData, createReplayBlobs});
    }
    else if (uint32_t(appId) != replayDbAppId) {
      SyncLogger() << path << ": unrecognized file format " << stringprintf("%08x", unsigned(uint32_t(appId)));
      return nullptr;
    }
    else if (version == 1) {
      inTransaction(*db, {createReplayBlobs, "PRAGMA user_version = 3;"});
      SyncLogger() << path << ": upgraded version 1->3";
    }
    else if (version == 2) {
      inTransaction(*db, {"ALTER TABLE replayBlobs ADD COLUMN originHost TEXT;", "PRAGMA user_version = 3;"});
      SyncLogger() << path << ": upgraded version 2->3";
    }
    else if (version != replayDbVersion) {
      SyncLogger() << path << ": unrecognized file version " << version;
      return nullptr;
    }
    db->exec("PRAGMA synchronous = 0;");
    return db;
  }
  catch (std::exception const &e) {
    SyncLogger() << path << ": " << e.what();
    return nullptr;
  }
}

std::shared_ptr<SQLite::Database> openReplayDbReadOnly(std::string const &path, bool *empty)
{
  if (empty) *empty = false;
  if (std::string why = unusableFile(path, false); !why.empty()) {
    SyncLogger() << path << ": " << why;
    return nullptr;
  }
  try {
    auto db = std::make_shared<SQLite::Database>(path, SQLite::OPEN_READONLY);
    int64_t appId = pragmaInt(*db, "PRAGMA application_id;");
    int64_t version = pragmaInt(*db, "PRAGMA user_version;");
    if (appId == 0 && version == 0) {
      // An empty database holds no runs, and the window initialises it on first use.
      if (empty && !pragmaInt(*db, "SELECT count(*) FROM sqlite_master;")) *empty = true;
      SyncLogger() << path << ": not a replay database (empty or never initialised)";
      return nullptr;
    }
    if (uint32_t(appId) != replayDbAppId) {
      SyncLogger() << path << ": unrecognized file format " << stringprintf("%08x", unsigned(uint32_t(appId)));
      return nullptr;
    }
    if (version != replayDbVersion) {
      SyncLogger() << path << ": file version " << version << " is read only after an upgrade (open the sheet in the window once)";
      return nullptr;
    }
    return db;
  }
  catch (std::exception const &e) {
    SyncLogger() << path << ": " << e.what();
    return nullptr;
  }
}

std::string replayDbFault(SQLite::Database &db)
{
  std::string fault;
  try {
    // The first fault is enough to refuse the file.
    SQLite::Statement q(db, "PRAGMA integrity_check(1);");
    fault = q.executeStep() ? q.getColumn(0).getString() : "the integrity check gave no answer";
  }
  catch (std::exception const &e) {
    fault = e.what();
  }
  if (fault == "ok") return "";
  std::replace(fault.begin(), fault.end(), '\n', ' ');
  return fault;
}

std::vector<BlobRef> replayBlobFiles(SQLite::Database &db, std::string const &traceName)
{
  std::vector<BlobRef> ret;
  SQLite::Statement q(db, "SELECT blobName, originHost FROM replayBlobs WHERE traceName = ?;");
  q.bind(1, traceName);
  while (q.executeStep()) {
    std::string blobName = q.getColumn(0).getString();
    std::string host = q.getColumn(1).getString();
    if (host.empty() || host.size() > 15) continue;
    unsigned long long id = 0;
    // The scan alone would take a sign or blanks before the digits.
    if (blobName.size() <= 12 || !isxdigit(static_cast<unsigned char>(blobName[12]))) continue;
    if (sscanf(blobName.c_str(), "blobs/zblob.%016llx.data", &id) != 1) continue;
    BlobRef ref;
    ref.chunkId = id;
    host.copy(ref.originHost, host.size());
    ret.push_back(ref);
  }
  return ret;
}

std::string getNewTraceName(double t, uint64_t n)
{
  // A start time from a peer may be anything; one that is no date names the run by the clock instead.
  bool usable = std::isfinite(t) && t > -1e15 && t < 1e15;
  time_t secs = usable ? time_t(std::floor(t)) : time(nullptr);
  tm local;
  if (!localtime_r(&secs, &local)) {
    secs = time(nullptr);
    localtime_r(&secs, &local);
  }
  std::string name = getTimeTok(&local);
  if (n != 0) name += std::to_string(n);
  return name;
}

bool isKeyCollision(std::exception const &e)
{
  auto const *se = dynamic_cast<SQLite::Exception const *>(&e);
  if (!se) return false;
  int code = se->getExtendedErrorCode();
  return code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE;
}
