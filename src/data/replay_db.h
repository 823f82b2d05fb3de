#pragma once
// The replay database: an SQLite file of recorded runs, its format, upgrades and helpers.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

struct BlobRef;
namespace SQLite {
class Database;
}

// The application id that marks a replay database.
constexpr uint32_t replayDbAppId = 0x4a514d74u;
// The format version written and read.
constexpr int replayDbVersion = 3;

// Opens the file at path for reading and writing, creating and initialising a new one and
// upgrading versions 1 and 2; null (logged) for a foreign or unknown file, one that is not a regular
// file (refused without waiting on it), a symbolic link at the name (never followed) or an SQLite
// error, which leaves the file as it was.
std::shared_ptr<SQLite::Database> openReplayDb(std::string const &path);
// Opens an existing replay database of the current version for reading only: never creates,
// initialises or upgrades it; null (logged) for anything else, with *empty (when given) set when the
// file is an empty database, which holds no runs. A file that is not a regular one is refused
// without waiting on it.
std::shared_ptr<SQLite::Database> openReplayDbReadOnly(std::string const &path, bool *empty = nullptr);
// What SQLite's integrity check finds wrong in the database, on one line; "" when every page and
// index reads whole.
std::string replayDbFault(SQLite::Database &db);
// The chunk files recorded with a replay, as whole-file refs; rows without a usable host or name are skipped.
std::vector<BlobRef> replayBlobFiles(SQLite::Database &db, std::string const &traceName);
// The name of a run started at t seconds: the local-time token, and n when it is not 0; a t that is no
// date (not finite, or beyond the calendar) names it by the current time.
std::string getNewTraceName(double t, uint64_t n);
// True when an SQLite error says that a key or unique value is taken already.
bool isKeyCollision(std::exception const &e);
