/*
 * Checks opening, creating and upgrading the SQLite files that hold replays, and the queries and
 * names built on them. Most tests make a file, open it with openReplayDb while capturing stderr,
 * and compare the log text exactly or in part. The sqlite3 command-line tool then inspects the
 * result, so the check does not rest on the code under test. Files that are refused are compared
 * byte by byte with their earlier contents. The last tests cover filtering of blob rows and the
 * making of trace names.
 */
#include "data/replay_db.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "data/blob.h"
#include "data/sqlite_cli.h"

namespace fs = std::filesystem;

TEST(ReplayDb, NewFileHasTheFixedFormat)
{
  TempDbDir dir;
  std::string path = dir / "s.replays";
  // gtest allows one stderr capture at a time, so each capture must be ended by GetCapturedStderr
  // before the next starts.
  testing::internal::CaptureStderr();
  auto db = openReplayDb(path);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_NE(db, nullptr) << log;
  EXPECT_EQ(log, path + ": initializing database\n");
  // Closes the connection first, so the command-line tool sees a finished file with no open handle
  // on it.
  db.reset();

  // The page size is part of the check because SQLite cannot change it in a filled database
  // without a VACUUM; it has to be right at creation.
  EXPECT_EQ(sqliteCli(path, "PRAGMA application_id; PRAGMA user_version; PRAGMA page_size; PRAGMA integrity_check;"),
            "1246842228\n3\n16384\nok\n");
  // SQLite keeps the text of a CREATE TABLE statement largely as it was written, so this
  // comparison is sensitive to spacing as well as to columns.
  EXPECT_EQ(sqliteCli(path, ".schema"),
            "CREATE TABLE replayInfo ( traceName TEXT, createTime REAL, randomSeed INT, lastOpenTime REAL, flags "
            "TEXT, PRIMARY KEY(traceName) );\n"
            "CREATE TABLE replaySchema ( traceName TEXT, apiName TEXT, apiVersion TEXT, apiSchema TEXT, PRIMARY "
            "KEY(traceName, apiName) );\n"
            "CREATE TABLE replayData ( traceName TEXT, apiName TEXT, apiVersion TEXT, timeIndex INT, rawData BLOB, "
            "PRIMARY KEY(traceName, apiName, timeIndex) );\n"
            "CREATE TABLE replayBlobs ( traceName TEXT, blobName TEXT, originHost TEXT );\n");

  // Opening the finished file again changes nothing and says nothing.
  testing::internal::CaptureStderr();
  EXPECT_NE(openReplayDb(path), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ReplayDb, OlderVersionsAreUpgradedInPlace)
{
  struct Case {
    char const *fixture;
    char const *logTail;
    char const *blobs; // replayBlobs rows afterwards, as the command-line tool prints them
  };
  // Version 1 ends with no blob rows. The version 2 row must survive, and the bar at its end with
  // nothing after it shows a host column without a value.
  for (Case c : {Case{"replays_v1.sql", ": upgraded version 1->3\n", ""},
                 Case{"replays_v2.sql", ": upgraded version 2->3\n", "20240102_030405_abc|blobs/zblob.00000000000000ff.data|\n"}}) {
    TempDbDir dir;
    std::string path = dir / "old.replays";
    makeDbFromSql(path, c.fixture);
    // hex() turns the blobs into plain text, so that binary data passes through the tool's output
    // unharmed.
    std::string rowsBefore = sqliteCli(path, "SELECT traceName, apiName, timeIndex, hex(rawData) FROM replayData;");
    testing::internal::CaptureStderr();
    auto db = openReplayDb(path);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(db, nullptr) << c.fixture << log;
    EXPECT_EQ(log, path + c.logTail);
    // The upgraded table takes rows with a host.
    {
      // The inner block finalises the statement before db.reset(); a connection cannot close fully
      // while a statement on it is alive.
      SQLite::Statement ins(*db, "INSERT INTO replayBlobs (traceName, blobName, originHost) VALUES (?, ?, ?);");
      ins.bind(1, "t");
      ins.bind(2, "blobs/zblob.0000000000000001.data");
      ins.bind(3, "hostA");
      ins.exec();
    }
    db.reset();

    EXPECT_EQ(sqliteCli(path, "PRAGMA application_id; PRAGMA user_version; PRAGMA integrity_check;"),
              "1246842228\n3\nok\n");
    // Leaves out the row inserted above, so only rows that came through the upgrade are compared.
    EXPECT_EQ(sqliteCli(path, "SELECT * FROM replayBlobs WHERE traceName != 't';"), c.blobs) << c.fixture;
    EXPECT_EQ(sqliteCli(path, "SELECT traceName, apiName, timeIndex, hex(rawData) FROM replayData;"), rowsBefore);
    // Without this the comparison above could pass on two empty results.
    EXPECT_NE(rowsBefore, "");
    testing::internal::CaptureStderr();
    // A second open must be silent, which shows the new version number was stored and the upgrade
    // does not run again.
    EXPECT_NE(openReplayDb(path), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.fixture;
  }
}

TEST(ReplayDb, ForeignAndUnknownFilesAreRefusedUnchanged)
{
  struct Case {
    char const *fixture; // null: a text file
    char const *logTail;
  };
  // A version number alone does not make a file acceptable: no_app_v3.sql is refused for its
  // application id. plain_with_table.sql gets as far as the initialising message and must still
  // come out unchanged.
  for (Case c : {Case{"replays_v7.sql", ": unrecognized file version 7\n"},
                 Case{"foreign_app.sql", ": unrecognized file format 00000001\n"},
                 Case{"no_app_v3.sql", ": unrecognized file format 00000000\n"},
                 Case{"plain_with_table.sql", ": initializing database\n"},
                 Case{nullptr, ": file is not a database\n"}}) {
    std::string name = c.fixture ? c.fixture : "text file";
    TempDbDir dir;
    std::string path = dir / "x.replays";
    if (c.fixture) makeDbFromSql(path, c.fixture);
    else std::ofstream(path) << "# Plenvik2\nx = 1\n";
    std::string before = fileBytes(path);
    testing::internal::CaptureStderr();
    auto db = openReplayDb(path);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(db, nullptr) << name;
    // Searches instead of comparing the whole log, since other text may surround the expected
    // line.
    EXPECT_NE(log.find(path + c.logTail), std::string::npos) << name << ": " << log;
    // Comparing bytes also catches a changed header field that a query of the tables would miss.
    EXPECT_EQ(fileBytes(path), before) << name;
  }
  // A file that cannot be made is reported, not thrown.
  testing::internal::CaptureStderr();
  EXPECT_EQ(openReplayDb("/nonexistent/dir/x.replays"), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("/nonexistent/dir/x.replays: unable to open"),
            std::string::npos);
}

TEST(ReplayDb, ALinkAtTheNameIsNeverOpenedForWriting)
{
  // A database of another program, which a replay file of its own would be initialised in.
  TempDbDir dir;
  std::string other = dir / "other.db";
  makeDbFromSql(other, "plain_with_table.sql");
  std::string before = fileBytes(other);
  std::string dangling = dir / "nowhere.db";
  // Covers a link to an existing database and one whose target does not exist.
  for (std::string target : {other, dangling}) {
    std::string path = dir / "s.replays";
    // Removes the link of the previous round, not the file it points to. On the first round there
    // is nothing to remove, which is no error.
    fs::remove(path);
    fs::create_symlink(target, path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(openReplayDb(path), nullptr) << target;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), path + ": a symbolic link, not opened for writing\n");
    EXPECT_TRUE(fs::is_symlink(path));
  }
  EXPECT_EQ(fileBytes(other), before);
  // Creating a file through a dangling link would make its target, so the target's absence shows
  // that no such open took place.
  EXPECT_FALSE(fs::exists(dangling));
  // A link in the folder's path is resolved as before.
  fs::create_directory(dir / "real");
  // Only the last part of the path may not be a link; here the link is the folder and the file
  // itself is new.
  fs::create_directory_symlink(dir / "real", dir / "via");
  testing::internal::CaptureStderr();
  EXPECT_NE(openReplayDb(dir / "via/s.replays"), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists(dir / "real/s.replays"));
}

TEST(ReplayDb, BlobFilesOfATrace)
{
  TempDbDir dir;
  auto db = openReplayDb(dir / "b.replays");
  ASSERT_NE(db, nullptr);
  struct Row {
    char const *trace, *blob, *host; // host null: stored NULL
  };
  // Seven rows belong to T and two survive. Rows with an empty or NULL host, another file name, or
  // an id that is not hexadecimal are dropped. The host of 16 characters is dropped too, while the
  // one of 15 is kept.
  for (Row r : std::initializer_list<Row>{
         {"T", "blobs/zblob.00000000000000ff.data", "hostA"},
         {"T", "blobs/zblob.00000000000000ff.data", ""},
         {"T", "other.bin", "hostA"},
         {"T", "blobs/zblob.-1.data", "hostA"},
         {"T", "blobs/zblob.0123456789abcdef.data", "h234567890123456"},
         {"T", "blobs/zblob.0123456789abcdef.data", nullptr},
         {"T", "blobs/zblob.0123456789abcdef.data", "h23456789012345"},
         {"U", "blobs/zblob.0000000000000001.data", "hostB"},
       }) {
    SQLite::Statement ins(*db, "INSERT INTO replayBlobs (traceName, blobName, originHost) VALUES (?, ?, ?);");
    ins.bind(1, r.trace);
    ins.bind(2, r.blob);
    // A parameter that is not bound is stored as NULL, which differs from the empty host in the
    // second row.
    if (r.host) ins.bind(3, r.host);
    ins.exec();
  }
  auto refs = replayBlobFiles(*db, "T");
  ASSERT_EQ(refs.size(), 2u);
  // The id is the hexadecimal part of the name: 00000000000000ff gives 255.
  EXPECT_EQ(refs[0].chunkId, 255u);
  EXPECT_EQ(refs[0].offset, 0u);
  EXPECT_EQ(refs[0].size, 0u);
  EXPECT_EQ(refs[0].getOriginHost(), "hostA");
  EXPECT_EQ(refs[1].chunkId, 0x0123456789abcdefu);
  EXPECT_EQ(refs[1].getOriginHost(), "h23456789012345");
  // The host lives in a fixed array, and index 15 must stay zero so that 15 characters still end
  // in a terminator.
  EXPECT_EQ(refs[0].originHost[15], '\0');
  EXPECT_TRUE(replayBlobFiles(*db, "V").empty());
  // A trace name is a bound value, never SQL.
  EXPECT_TRUE(replayBlobFiles(*db, "T' OR '1'='1").empty());
}

TEST(ReplayDb, NewTraceNamesFromLocalTime)
{
  std::string oldTz = getenv("TZ") ? getenv("TZ") : "";
  // Names use local time, so the zone is pinned to make the expected text the same on every
  // machine. tzset makes the C library take up the change.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2025-01-31 14:25:30.7 UTC.
  double t = 1738333530.7;
  std::string a = getNewTraceName(t, 0);
  std::string b = getNewTraceName(t, 2);
  // 19 is eight date digits, an underscore, six time digits, an underscore and three random
  // letters. A second argument of 2 appends that digit and gives 20, while 0 appends nothing.
  ASSERT_EQ(a.size(), 19u) << a;
  EXPECT_EQ(a.substr(0, 16), "20250131_142530_");
  // The alphabet leaves out i, l and o.
  for (char ch : a.substr(16)) EXPECT_NE(std::string("abcdefghjkmnpqrstuvwxyz").find(ch), std::string::npos) << a;
  ASSERT_EQ(b.size(), 20u) << b;
  EXPECT_EQ(b.substr(0, 16), "20250131_142530_");
  EXPECT_EQ(b.back(), '2');
  // The same instant without its fraction gives the same prefix, so fractions are cut off and not
  // rounded up to second 31.
  EXPECT_EQ(getNewTraceName(1738333530.0, 0).substr(0, 16), "20250131_142530_");
  // Start times that are no date are named by the clock.
  time_t now = time(nullptr);
  tm local;
  gmtime_r(&now, &local);
  char year[8];
  strftime(year, sizeof year, "%Y", &local);
  // 1e300 is finite but far beyond what time_t can hold, so a test for NaN and infinity alone
  // would not be enough.
  for (double odd : {std::nan(""), double(INFINITY), -double(INFINITY), 1e300, -1e300}) {
    std::string name = getNewTraceName(odd, 0);
    EXPECT_EQ(name.size(), 19u) << name;
    EXPECT_EQ(name.substr(0, 4), year) << name;
  }
  // TZ belongs to the whole process, so it is put back for the tests that run later.
  if (oldTz.empty()) unsetenv("TZ");
  else setenv("TZ", oldTz.c_str(), 1);
  tzset();
}
