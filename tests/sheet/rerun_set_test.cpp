/*
 * Checks how a sheet's replays are stored, listed, loaded, edited and removed, against a real
 * SQLite file in a fresh folder. A run enters through add() or save(), is listed by insertFromDb()
 * and gets its records from load(), which converts them to the sheet's current APIs. The tests
 * look at the set in memory and, through a separate reader, at the rows in the file, so a change
 * has to reach the disk to count. Messages go to a global window queue that outlives a test, so
 * tests that count lines empty it first. No simulation runs here.
 */
#include "sheet/rerun_set.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "api/api.h"
#include "api/api_ref.h"
#include "base/text.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "data/blob.h"
#include "data/replay_db.h"
#include "data/sqlite_cli.h"
#include "sheet/sheet_undo.h"
#include "sheet/sheet.h"

#include "sheet/rerun_fixture.h"

namespace {

// TMPDIR set to `dir` while the object lives.
struct ScopedTmpdir {
  // Copied into a string, since the setenv() in the constructor may invalidate the pointer
  // getenv() returned. Member initialisers run before the constructor body, so this is still the
  // old value.
  std::string old = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  // Tells an unset variable from one set to an empty string, which old alone cannot; the
  // destructor unsets it in the first case.
  bool had = getenv("TMPDIR") != nullptr;
  explicit ScopedTmpdir(std::string const &dir) { setenv("TMPDIR", dir.c_str(), 1); }
  ~ScopedTmpdir()
  {
    if (had) setenv("TMPDIR", old.c_str(), 1);
    else unsetenv("TMPDIR");
  }
};

// The file at path replaced by another through a rename, as editors and sync tools do.
void replaceFile(std::string const &path, std::string const &bytes)
{
  // The new file is written in the same folder, so the rename stays on one file system. A handle
  // already open keeps the old file, while the path now names another one.
  std::string tmp = path + ".new";
  // The stream is a temporary, closed at the end of this statement, so the bytes are written out
  // before the rename.
  std::ofstream(tmp, std::ios::binary) << bytes;
  ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
}

// s with every `from` replaced by `to`.
std::string subst(std::string s, std::string const &from, std::string const &to)
{
  // The search goes on behind the inserted text, so a replacement that itself contains the
  // searched text is not expanded again. The searched text must not be empty, or the loop would
  // not end.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

BlobRef ref(uint64_t id, char const *host)
{
  BlobRef r;
  r.chunkId = id;
  // A host name longer than the field is cut, and the field's last byte is not written here.
  strncpy(r.originHost, host, sizeof r.originHost - 1);
  return r;
}

} // namespace

TEST(RerunSet, StartsWithThePureSheetSelected)
{
  RerunSheet t;
  ASSERT_EQ(t.set->reruns.size(), 1u);
  EXPECT_EQ(t.set->selected, t.set->pureSheet);
  EXPECT_EQ(t.set->reruns[0], t.set->pureSheet);
  EXPECT_EQ(t.set->pureSheet->traceName, "");
  // The listing is due from the start: nothing has been read from the database yet.
  EXPECT_TRUE(t.set->needInsert);
  EXPECT_EQ(t.set->numSeeds, 1);
  EXPECT_TRUE(t.set->pureSheet->flags.enabled);
  EXPECT_FALSE(t.set->pureSheet->wanted);
}

TEST(RerunSet, AddStoresTheRunInOneTransaction)
{
  RerunSheet t;
  auto pad = t.api("pad");
  auto cam = t.api("cam", "probe.2");
  t.api("idle"); // no records: no rows
  auto rb = mkRun({{"pad", 3}, {"cam", 2}});
  // The first and third references are equal on purpose: the rows checked below keep both, in the
  // order given.
  auto r = t.set->add(rb, {ref(255, "hostA"), ref(1, "hostB"), ref(255, "hostA")});
  ASSERT_NE(r, nullptr);
  // The fixture sets the time zone to UTC, so the start time gives a known 16-character prefix.
  // Three more characters follow, of which the test fixes just the number.
  EXPECT_EQ(r->traceName.substr(0, 16), "20250131_142530_");
  EXPECT_EQ(r->traceName.size(), 19u);
  EXPECT_EQ(r->replayBuffer, rb);
  EXPECT_TRUE(r->wanted);
  EXPECT_EQ(t.set->selected, r);
  EXPECT_EQ(t.set->reruns.back(), r);
  EXPECT_TRUE(t.set->needInsert);
  EXPECT_TRUE(redLines().empty());

  std::string n = r->traceName;
  // The sheet lets go of its own handle first, so what is read below is what the file holds.
  t.sheet->traceDb.reset();
  EXPECT_EQ(t.cli("SELECT traceName, createTime, randomSeed, lastOpenTime, flags FROM replayInfo;"),
            n + "|1738333530.7|0|0.0|E\n");
  // The records are little-endian floats, sensor first. Tick 0 holds 0.5 (0000003F) and -0.25
  // (000080BE); tick 2 holds 2.5 (00002040) and -2.25 (000010C0).
  EXPECT_EQ(t.cli("SELECT apiName, apiVersion, timeIndex, hex(rawData) FROM replayData ORDER BY apiName, timeIndex;"),
            "cam|probe.2|0|0000003F000080BE\n"
            "cam|probe.2|1|0000C03F0000A0BF\n"
            "pad|probe.1|0|0000003F000080BE\n"
            "pad|probe.1|1|0000C03F0000A0BF\n"
            "pad|probe.1|2|00002040000010C0\n");
  EXPECT_EQ(t.cli("SELECT apiName, apiVersion FROM replaySchema ORDER BY apiName;"), "cam|probe.2\npad|probe.1\n");
  {
    SQLite::Database db(t.db());
    SQLite::Statement q(db, "SELECT apiSchema FROM replaySchema WHERE apiName = 'pad';");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), pad->getSchemaText());
  }
  // The chunk id becomes 16 hex digits padded with zeros, so 255 ends in ff.
  EXPECT_EQ(t.cli("SELECT traceName = '" + n + "', blobName, originHost FROM replayBlobs;"),
            "1|blobs/zblob.00000000000000ff.data|hostA\n"
            "1|blobs/zblob.0000000000000001.data|hostB\n"
            "1|blobs/zblob.00000000000000ff.data|hostA\n");
  EXPECT_EQ(t.cli("PRAGMA integrity_check;"), "ok\n");
}

TEST(RerunSet, FailedSaveRollsBackAndTakenNamesAreRetried)
{
  RerunSheet t;
  t.api("pad");
  auto rb = mkRun({{"pad", 3}});
  // A replayData row in the way of the third record: the whole save goes, its replayInfo row too.
  t.exec("INSERT INTO replayData VALUES ('R', 'pad', 'probe.1', 2, NULL);");
  EXPECT_THROW(t.set->save("R", *rb, {ref(1, "h")}, RerunFlags{}), std::exception);
  // What is left is the one row planted above.
  EXPECT_EQ(t.cli("SELECT count(*) FROM replayInfo; SELECT count(*) FROM replayData; SELECT count(*) FROM replayBlobs;"),
            "0\n1\n0\n");
  // The handle is usable afterwards: no transaction left open.
  t.set->save("S", *rb, {}, RerunFlags{false});
  // A disabled replay is stored as a lower-case e, an enabled one as E.
  EXPECT_EQ(t.cli("SELECT traceName, flags FROM replayInfo;"), "S|e\n");

  // A name already taken (any name of this second and length here) gets a number appended.
  t.exec("CREATE UNIQUE INDEX taken ON replayInfo (substr(traceName, 1, 16), length(traceName));"
         "INSERT INTO replayInfo VALUES ('20250131_142530_xyz', 0, 0, 0, 'E');");
  // The index makes any 19-character name of this second collide, whatever its last three
  // characters are, so the first try must fail. The retry has 20 characters and therefore passes
  // the index.
  auto r = t.set->add(rb, {});
  EXPECT_EQ(r->traceName.substr(0, 16), "20250131_142530_");
  EXPECT_EQ(r->traceName.size(), 20u);
  EXPECT_EQ(r->traceName.back(), '1');
  EXPECT_TRUE(redLines().empty());
  EXPECT_EQ(t.cli("SELECT count(*) FROM replayData WHERE traceName = '" + r->traceName + "';"), "3\n");
}

TEST(RerunSet, RunsADatabaseCannotTakeGoToACopyOfTheirOwn)
{
  struct Case {
    std::string what;
    std::function<void(RerunSheet &)> setUp;
    bool besideSheet; // else in the temporary folder
  };
  for (auto const &c : std::vector<Case>{
         {"no name", [](RerunSheet &t) { t.sheet->replaysFile.clear(); }, false},
         {"foreign file", [](RerunSheet &t) { makeDbFromSql(t.db(), "foreign_app.sql"); }, true},
       }) {
    RerunSheet t;
    TempDbDir tmp;
    c.setUp(t);
    t.api("pad");
    // Empties the queue, so that the count below covers add() alone.
    redLines();
    auto rb = mkRun({{"pad", 2}});
    std::shared_ptr<RerunResult> r;
    {
      // TMPDIR is redirected just for the call, and the path goes to a folder of this test's own
      // that is removed with it.
      ScopedTmpdir in(tmp.path.string());
      r = t.set->add(rb, {});
    }
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ(r->replayBuffer, rb);
    EXPECT_FALSE(r->unstored);
    EXPECT_EQ(t.set->selected, r);
    EXPECT_EQ(t.set->reruns.size(), 2u);
    // The copy is named after the database: s.replays gives s.<name>.replays in the same folder.
    // With no database name it is replays.<name>.replays in the temporary folder.
    std::string copy = c.besideSheet ? t.dir / ("s." + r->traceName + ".replays") : tmp / ("replays." + r->traceName + ".replays");
    auto red = redLines();
    // One line comes from the failed save and one from add(), which then says where the run went.
    ASSERT_EQ(red.size(), 2u) << c.what;
    std::string file = t.sheet->replaysFile.empty() ? "" : t.sheet->replaysFile + ": ";
    EXPECT_EQ(red[0], "save: " + file + "no replay database");
    EXPECT_EQ(red[1], "add " + r->traceName + ": no replay database; the run is written to " + copy);
    EXPECT_EQ(sqliteCli(copy, "SELECT traceName, flags FROM replayInfo; SELECT count(*) FROM replayData;"), r->traceName + "|E\n2\n")
      << c.what;
    struct stat st;
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    // Outside the sheet's folder only this user may read it.
    EXPECT_EQ(st.st_mode & 0777, c.besideSheet ? 0644u : 0600u) << c.what;
    // Listing, flags and removal report the same and change nothing.
    t.set->insertFromDb();
    t.set->syncFlags(r);
    t.set->remove(r);
    // One line for each of the three calls above.
    EXPECT_EQ(redLines().size(), 3u) << c.what;
    // The removal still clears the selection, although there was no database to delete a row from.
    EXPECT_EQ(t.set->selected, nullptr);
  }
}

TEST(RerunSet, RunsRecordedAfterTheDatabaseWasDeletedOrReplacedAreStored)
{
  // Each case: what happens to s.replays after a first run was stored in it; where the next run
  // goes ("" for s.replays itself), and the line that says so.
  struct Case {
    std::string what;
    std::function<void(RerunSheet &)> change;
    std::string lineStart; // the run's line starts so
    // True when the run ends up in a file of its own beside s.replays.
    bool inCopy;
    std::string listed; // the stored names s.replays lists afterwards ("N" the new run)
  };
  std::string other; // a replay database with one run "other"
  {
    RerunSheet o;
    o.api("pad");
    o.set->save("other", *mkRun({{"pad", 1}}), {}, RerunFlags{});
    // The handle is released before the file's bytes are read, so the copy taken is of a closed
    // database.
    o.sheet->traceDb.reset();
    other = fileBytes(o.db());
  }
  for (auto const &c : std::vector<Case>{
         {"deleted", [](RerunSheet &t) { ASSERT_EQ(unlink(t.db().c_str()), 0); },
          "save: {db} was deleted since it was opened; made a new one there", false, "N\n"},
         {"replaced by another replay database", [&](RerunSheet &t) { replaceFile(t.db(), other); },
          "save: {db} was replaced since it was opened; opened the file there now", false, "N\nother\n"},
         {"replaced by a text", [](RerunSheet &t) { replaceFile(t.db(), "not a database\n"); },
          "add N: no replay database; the run is written to {copy}", true, ""},
         {"replaced by a folder",
          [](RerunSheet &t) {
            // A folder cannot be made at a name still in use, so the file goes first.
            ASSERT_EQ(unlink(t.db().c_str()), 0);
            ASSERT_EQ(mkdir(t.db().c_str(), 0755), 0);
          },
          "add N: no replay database; the run is written to {copy}", true, ""},
         {"open read-only", [](RerunSheet &t) { t.sheet->traceDb = openReplayDbReadOnly(t.db()); },
          "add N: attempt to write a readonly database; the run is written to {copy}", true, "first\n"},
       }) {
    SCOPED_TRACE(c.what);
    RerunSheet t;
    t.api("pad");
    // Started a minute earlier, so its name differs from that of the run added after the change.
    // It also opens the database, so each change below happens under a handle the sheet already
    // holds.
    auto first = t.set->add(mkRun({{"pad", 1}}, runStart - 60), {});
    ASSERT_EQ(first->traceName.substr(0, 15), "20250131_142430");
    t.set->save("first", *mkRun({{"pad", 1}}), {}, RerunFlags{});
    std::string before = c.what == "replaced by a text" ? "not a database\n" : "";
    testing::internal::CaptureStderr();
    c.change(t);
    windowLineq.clear();
    auto r = t.set->add(mkRun({{"pad", 3}}), {ref(7, "hostA")});
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r->unstored) << err;
    std::string copy = t.dir / ("s." + r->traceName + ".replays");
    // The name goes in first: the paths put in afterwards may contain a capital N themselves,
    // which would then be replaced too.
    std::string line = subst(subst(subst(c.lineStart, "N", r->traceName), "{db}", t.db()), "{copy}", copy);
    std::vector<std::string> said;
    // Lines of every colour are gathered here, because redLines() would drop the ones that are not
    // red.
    for (auto const &l : windowLineq) said.push_back(l.text);
    std::string all;
    for (auto const &l : said) all += l + "\n";
    EXPECT_NE(std::find(said.begin(), said.end(), line), said.end()) << "no line: " << line << "\nin:\n" << all << err;
    std::string at = c.inCopy ? copy : t.db();
    // The run must be whole wherever it went: its three records and its blob reference.
    EXPECT_EQ(sqliteCli(at, "SELECT count(*) FROM replayData WHERE traceName = '" + r->traceName + "';"
                            "SELECT blobName, originHost FROM replayBlobs WHERE traceName = '" + r->traceName + "';"),
              "3\nblobs/zblob.0000000000000007.data|hostA\n");
    if (!c.inCopy) {
      // The listing takes in what the new file holds.
      EXPECT_TRUE(t.set->needInsert);
      t.set->insertFromDb();
      // A deleted database is made anew and holds just the new run, so there is no "other" to find
      // in that case.
      if (c.what != "deleted") EXPECT_NE(t.set->byName("other"), nullptr);
    }
    else if (c.what == "replaced by a text") {
      EXPECT_EQ(fileBytes(t.db()), before); // never written over
    }
    if (!c.listed.empty() && std::filesystem::is_regular_file(t.db())) {
      t.sheet->traceDb.reset();
      // The first run is left out because its last characters are not known in advance. The new
      // run's name starts with a digit and so sorts before "other".
      EXPECT_EQ(sqliteCli(t.db(), "SELECT traceName FROM replayInfo WHERE traceName <> '" + first->traceName + "' ORDER BY traceName;"),
                subst(c.listed, "N", r->traceName));
    }
  }
}

TEST(RerunSet, ARunNoFileTakesIsKeptUntilTheSetClosesAndNeverWritesThroughALink)
{
  RerunSheet t;
  t.api("pad");
  t.set->save("first", *mkRun({{"pad", 1}}), {}, RerunFlags{});
  // The sheet's folder is gone and the temporary folder takes nothing: the run stays in memory.
  std::filesystem::remove_all(t.dir.path);
  std::shared_ptr<RerunResult> r;
  testing::internal::CaptureStderr();
  {
    // This folder lies inside the one just removed, so the fallback to the temporary folder fails
    // as well.
    ScopedTmpdir in((t.dir / "nowhere").c_str());
    redLines();
    r = t.set->add(mkRun({{"pad", 2}}), {ref(9, "hostB")});
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r->unstored);
  // The buffer is now the one place that holds the records, so it has to stay until they are
  // written.
  EXPECT_NE(r->replayBuffer, nullptr);
  auto red = redLines();
  ASSERT_FALSE(red.empty()) << err;
  // The last line counts: earlier ones may report the attempts that failed on the way.
  EXPECT_TRUE(startsWith(red.back(), "add " + r->traceName + ": ")) << red.back();
  EXPECT_TRUE(endsWith(red.back(), "; the run is kept in memory only (written again when the sheet closes)")) << red.back();
  EXPECT_NE(red.back().find(t.dir / "nowhere"), std::string::npos) << red.back();

  // The folder is back, holding a file at the name the database would have and a link planted at
  // the name of the run's copy: closing writes the copy under a further name and leaves both alone.
  std::filesystem::create_directories(t.dir.path);
  std::ofstream(t.db()) << "mine\n";
  std::ofstream(t.dir / "victim") << "victim\n";
  std::string planted = t.dir / ("s." + r->traceName + ".replays");
  // Opening this name for writing would follow the link and change the victim file, which is
  // compared at the end.
  ASSERT_EQ(symlink((t.dir / "victim").c_str(), planted.c_str()), 0);
  testing::internal::CaptureStderr();
  // The result is 0 here, where a run is written, and also below, where none is left, so it is not
  // the number of runs written.
  EXPECT_EQ(t.set->keepUnstored(), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r->unstored);
  // The planted link occupies the plain name, so a number is appended: -1 at the first further
  // try.
  std::string copy = t.dir / ("s." + r->traceName + "-1.replays");
  bool said = false;
  for (auto const &l : windowLineq) said |= l.text == "Wrote " + r->traceName + " to " + copy;
  EXPECT_TRUE(said) << err;
  // The blob reference was kept in memory along with the records, so it reaches the copy too.
  EXPECT_EQ(sqliteCli(copy, "SELECT traceName FROM replayInfo; SELECT count(*) FROM replayData;"
                            "SELECT originHost FROM replayBlobs;"),
            r->traceName + "\n2\nhostB\n");
  EXPECT_EQ(fileBytes(t.db()), "mine\n");
  EXPECT_EQ(fileBytes(t.dir / "victim"), "victim\n");
  // Nothing left to write: a second close writes nothing more.
  windowLineq.clear();
  EXPECT_EQ(t.set->keepUnstored(), 0);
  EXPECT_TRUE(windowLineq.empty());
  // A run that was still marked unstored would have been written once more under the next number.
  EXPECT_FALSE(std::filesystem::exists(t.dir / ("s." + r->traceName + "-2.replays")));
}

TEST(RerunSet, ListsStoredReplaysBeforeThePureSheet)
{
  RerunSheet t;
  // Inserted out of order, because the listing has to sort by name. When both letters occur the
  // last one wins: Ee is off and eE is on. NULL counts as on.
  t.exec("INSERT INTO replayInfo VALUES ('B', 0, 0, 0, 'Ee');"
         "INSERT INTO replayInfo VALUES ('A', 0, 0, 0, 'eE');"
         "INSERT INTO replayInfo VALUES ('D', 0, 0, 0, 'e');"
         "INSERT INTO replayInfo VALUES ('C', 0, 0, 0, NULL);");
  // Without a recording API nothing is listed, and the listing stays due: an API with a record
  // whose device is not recorded (a simulated one) does not count.
  t.set->insertFromDb();
  EXPECT_EQ(t.names(), std::vector<std::string>{"<pure>"});
  auto sim = t.api("sim", "probe.1", false);
  // Makes sure the API does have a record, so that it is passed over for not being recorded live
  // and not for an empty record.
  ASSERT_GT(sim->replayBufferSize, 0u);
  t.set->insertFromDb();
  EXPECT_EQ(t.names(), std::vector<std::string>{"<pure>"});
  EXPECT_TRUE(t.set->needInsert);

  t.api("pad");
  t.set->insertFromDb();
  EXPECT_FALSE(t.set->needInsert);
  EXPECT_EQ(t.names(), (std::vector<std::string>{"A", "B", "C", "D", "<pure>"}));
  std::map<std::string, std::pair<bool, bool>> want = {
    {"A", {true, true}}, {"B", {false, false}}, {"C", {true, true}}, {"D", {false, false}}, {"", {true, true}}};
  // With so few replays, wanted simply follows the enabled flag. The pure sheet has become wanted
  // as well, though it started out unwanted.
  for (auto const &r : t.set->reruns) {
    EXPECT_EQ(r->flags.enabled, want[r->traceName].first) << r->traceName;
    EXPECT_EQ(r->wanted, want[r->traceName].second) << r->traceName;
  }
  // The last stored replay gets selected even though its flag is off.
  EXPECT_EQ(t.set->selected->traceName, "D");

  // A second call lists nothing; after add the listing adds only the names not yet present.
  t.exec("INSERT INTO replayInfo VALUES ('E', 0, 0, 0, 'E');");
  // The listing is no longer due, so E stays out although its row exists. The add() below makes it
  // due again.
  t.set->insertFromDb();
  EXPECT_EQ(t.set->reruns.size(), 5u);
  auto added = t.set->add(mkRun({{"pad", 1}}), {});
  t.set->insertFromDb();
  // The pure sheet is no longer last, so the new name goes to the end.
  EXPECT_EQ(t.names(), (std::vector<std::string>{"A", "B", "C", "D", "<pure>", added->traceName, "E"}));
}

TEST(RerunSet, TheLatestTenAreWanted)
{
  RerunSheet t;
  t.api("pad");
  // Numbering from 10 keeps every name at two digits, so the order by name is also the order by
  // number.
  for (int i = 0; i < 12; i++) t.exec("INSERT INTO replayInfo VALUES ('R" + std::to_string(10 + i) + "', 0, 0, 0, 'E');");
  t.set->insertFromDb();
  ASSERT_EQ(t.set->reruns.size(), 13u);
  // The 13 entries are R10 to R21 and then the pure sheet. Indices 3 to 12 are wanted, so the ten
  // are R13 to R21 plus the pure sheet.
  for (size_t i = 0; i < 13; i++) EXPECT_EQ(t.set->reruns[i]->wanted, i >= 3) << t.set->reruns[i]->traceName;
}

TEST(RerunSet, LoadConvertsRecordsToTheCurrentApis)
{
  RerunSheet t;
  auto pad = t.api("pad");
  auto gone = t.api("gone");
  // The two lengths differ so that the test can tell which API set the length of the loaded
  // replay.
  auto rb = mkRun({{"pad", 3}, {"gone", 5}}, 1234.5);
  t.set->save("R", *rb, {}, RerunFlags{});
  // Since the recording: "gone" left the sheet, "fresh" came in, and pad's schema lost its actuator.
  t.compiled->apis.erase(t.compiled->apis.begin() + 1);
  t.api("fresh");
  t.exec("UPDATE replaySchema SET apiSchema = '- {name: pad.a, dir: sensor, ofs: 0, type: F, version: 0, size: 4}' "
         "WHERE apiName = 'pad';");

  RerunResult r("R");
  t.set->load(r);
  ASSERT_NE(r.replayBuffer, nullptr);
  EXPECT_FALSE(r.loadFailed);
  ReplayBuffer const &got = *r.replayBuffer;
  EXPECT_EQ(got.createTime, 1234.5);
  EXPECT_EQ(got.byApi.count("gone"), 0u);
  ASSERT_EQ(got.byApi.at("pad").records.size(), 3u);
  EXPECT_EQ(sensorAt(got, "pad", 2), 2.5f);
  float f;
  memcpy(&f, got.byApi.at("pad").records[2].data + 4, 4);
  EXPECT_EQ(f, 0.0f); // no longer stored: zero
  // An API with nothing recorded gets zero records, as many as pad has. The five of the API that
  // left the sheet do not count.
  ASSERT_EQ(got.byApi.at("fresh").records.size(), 3u);
  EXPECT_EQ(got.byApi.at("fresh").records[1].size, 8u);
  EXPECT_EQ(sensorAt(got, "fresh", 1), 0.0f);
  EXPECT_TRUE(startsWith(r.convMessages, "Conv probe.1 -> probe:probe.1\n")) << r.convMessages;

  // A missing replay reads as an empty buffer; a missing createTime as 0.
  RerunResult none("none");
  t.set->load(none);
  ASSERT_NE(none.replayBuffer, nullptr);
  EXPECT_EQ(none.replayBuffer->createTime, 0.0);
  // The API has an entry even with no records, so at() does not throw.
  EXPECT_EQ(none.replayBuffer->byApi.at("pad").records.size(), 0u);
}

TEST(RerunSet, LoadRefusesRecordsOfAnotherType)
{
  RerunSheet t;
  t.api("pad");
  t.set->save("R", *mkRun({{"pad", 2}}), {}, RerunFlags{});
  // The stored sensor becomes a vec3 while the sheet has a float of the same name. The changed
  // version shows up in the message below.
  t.exec("UPDATE replaySchema SET apiSchema = '- {name: pad.a, dir: sensor, ofs: 0, type: vec3, version: 0, size: 12}', "
         "apiVersion = 'probe.0';");
  RerunResult r("R");
  testing::internal::CaptureStderr();
  t.set->load(r);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.loadFailed);
  // A refused load leaves no half-converted buffer behind.
  EXPECT_EQ(r.replayBuffer, nullptr);
  EXPECT_NE(log.find("Conversion failed for R. Expected probe.1 found probe.0\nConv probe.0 -> probe:probe.1\n"),
            std::string::npos)
    << log;
}

TEST(RerunSet, WheelStepsAndCopyNames)
{
  struct Step {
    float v, delta, want;
  };
  // A notch is 0.2 of a round interval above the value: 3.7 uses 5, so +1; 12 uses 20, so +4; -150
  // uses 200, so two notches make -80. Below 1 the interval is 1. A step that would cross zero
  // stops there: 0.5 - 0.6 gives 0.
  for (Step s : {Step{3.7f, 1, 4.7f}, Step{0.3f, 1, 0.5f}, Step{-0.1f, 1, 0.0f}, Step{0.0f, 1, 0.2f},
                 Step{0.0f, -1, -0.2f}, Step{12.0f, 1, 16.0f}, Step{-150.0f, -2, -230.0f}, Step{0.5f, -3, 0.0f},
                 // The interval above exactly 1 is 2.
                 Step{1.0f, 1, 1.0f + 0.2f * 2.0f}, Step{-1.0f, -1, -1.0f - 0.2f * 2.0f}}) {
    EXPECT_FLOAT_EQ(rerunValueStep(s.v, s.delta), s.want) << s.v << " " << s.delta;
  }
  // The number is counted up as a number, so 9 becomes 10. That takes digits after the name's one
  // #; with a second #, with letters or with nothing behind it, the name is treated as plain and
  // gets #0.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
         {"R", "R#0"}, {"R#0", "R#1"}, {"R#9", "R#10"}, {"a#b#3", "a#b#3#0"}, {"R#x", "R#x#0"}, {"R#", "R##0"}}) {
    EXPECT_EQ(rerunCopyName(in), out);
  }
}

TEST(RerunSet, ModifyValueEditsACopy)
{
  RerunSheet t;
  t.api("pad");
  t.set->save("R", *mkRun({{"pad", 4}}), {}, RerunFlags{});
  t.set->insertFromDb();
  auto rec = t.set->byName("R");
  ASSERT_NE(rec, nullptr);
  // No update() runs in this test, so the records are loaded by hand before they can be edited.
  t.set->load(*rec);
  ASSERT_NE(rec->replayBuffer, nullptr);

  // The pure sheet has no records: nothing happens.
  t.set->selected = t.set->pureSheet;
  t.set->modifyValue("pad.a", 0, 1, false);
  EXPECT_EQ(t.set->reruns.size(), 2u);

  // From tick 1 on, without hold: 1.5 -> 1.9, 2.5 -> 3.5, 3.5 -> 4.5 (steps 0.2 x 2, 5, 5).
  t.set->selected = rec;
  t.set->modifyValue("pad.a", 1, 1, false);
  auto c0 = t.set->selected;
  EXPECT_EQ(c0->traceName, "R#0");
  EXPECT_TRUE(c0->modified);
  EXPECT_EQ(t.names(), (std::vector<std::string>{"R", "<pure>", "R#0"}));
  // The copy has its own buffer; with a shared one the edit would change the recorded replay too.
  ASSERT_NE(c0->replayBuffer, rec->replayBuffer);
  auto expectSensors = [](ReplayBuffer const &rb, std::vector<float> const &want) {
    for (size_t i = 0; i < want.size(); i++) EXPECT_FLOAT_EQ(sensorAt(rb, "pad", i), want[i]) << "tick " << i;
  };
  expectSensors(*c0->replayBuffer, {0.5f, 1.9f, 3.5f, 4.5f});
  EXPECT_EQ(sensorAt(*rec->replayBuffer, "pad", 1), 1.5f);
  // The edited copy takes the place of the recording, which is switched off in memory and in the
  // database.
  EXPECT_FALSE(rec->flags.enabled);
  EXPECT_EQ(t.cli("SELECT flags FROM replayInfo WHERE traceName = 'R';"), "e\n");

  // Held from tick 2 on, on the copy: it is replaced by R#1 and R's flags are left alone.
  t.exec("UPDATE replayInfo SET flags = 'E';");
  t.set->modifyValue("pad.a", 2, -1, true);
  auto c1 = t.set->selected;
  EXPECT_EQ(c1->traceName, "R#1");
  EXPECT_EQ(t.names(), (std::vector<std::string>{"R", "<pure>", "R#1"}));
  // Tick 2 goes from 3.5 to 2.5 and tick 3 is held at that value. Without hold, tick 3 would have
  // gone from 4.5 to 3.5.
  expectSensors(*c1->replayBuffer, {0.5f, 1.9f, 2.5f, 2.5f});
  EXPECT_EQ(t.cli("SELECT flags FROM replayInfo WHERE traceName = 'R';"), "E\n");

  // A name matching no float sensor still makes a copy; the actuator is no sensor.
  t.set->modifyValue("pad.f", 0, 1, false);
  EXPECT_EQ(t.set->selected->traceName, "R#2");
  float f;
  memcpy(&f, t.set->selected->replayBuffer->byApi.at("pad").records[3].data + 4, 4);
  // The actuator of tick 3 keeps its recorded value, -3 - 0.25.
  EXPECT_EQ(f, -3.25f);
  // A tick past the records changes nothing in the copy.
  t.set->modifyValue("pad.a", 9, 1, false);
  EXPECT_EQ(sensorAt(*t.set->selected->replayBuffer, "pad", 3), 2.5f);
}

TEST(RerunSet, RemoveAndSyncFlags)
{
  RerunSheet t;
  t.api("pad");
  t.set->save("R", *mkRun({{"pad", 2}}), {}, RerunFlags{});
  t.set->save("S", *mkRun({{"pad", 1}}), {}, RerunFlags{});
  t.set->insertFromDb();
  auto r = t.set->byName("R");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(t.set->byName("nobody"), nullptr);

  r->flags.enabled = false;
  // Changing the flag in memory does not write it; this call does, and for this replay alone, as S
  // keeps its E.
  t.set->syncFlags(r);
  EXPECT_EQ(t.cli("SELECT traceName, flags FROM replayInfo ORDER BY traceName;"), "R|e\nS|E\n");
  r->flags.enabled = true;
  t.set->syncFlags(r);
  EXPECT_EQ(t.cli("SELECT flags FROM replayInfo WHERE traceName = 'R';"), "E\n");

  t.set->selected = r;
  t.set->remove(r);
  EXPECT_EQ(t.set->selected, nullptr);
  // The removed entry leaves a null in the list instead of moving the others up, so code that
  // walks the list has to check for null.
  EXPECT_EQ(t.names(), (std::vector<std::string>{"<null>", "S", "<pure>"}));
  EXPECT_EQ(t.set->byName("R"), nullptr);
  // Just the replayInfo row is deleted; the two replayData rows of R are still there.
  EXPECT_EQ(t.cli("SELECT traceName FROM replayInfo; SELECT count(*) FROM replayData WHERE traceName = 'R';"),
            "S\n2\n");
  // The pure sheet is no stored replay: it stays listed and selectable, also while shown.
  std::shared_ptr<RerunResult> pure = t.set->pureSheet;
  ASSERT_NE(pure, nullptr);
  // The removal is tried with another entry selected and with the pure sheet itself selected;
  // neither may change the selection.
  for (auto shown : {t.set->byName("S"), pure}) {
    t.set->selected = shown;
    t.set->remove(pure);
    EXPECT_EQ(t.set->pureSheet, pure);
    EXPECT_EQ(t.set->selected, shown);
    EXPECT_EQ(t.names(), (std::vector<std::string>{"<null>", "S", "<pure>"}));
  }
  t.set->selected = nullptr;
  t.set->selectPureSheet();
  EXPECT_EQ(t.set->selected, pure);
  EXPECT_EQ(t.cli("SELECT traceName FROM replayInfo;"), "S\n");
}

TEST(RerunSet, MalformedStoredRowsNeverCrashTheLoad)
{
  struct Case {
    char const *what;
    char const *sql; // run after saving replay R of 2 records
    bool failed;     // loadFailed afterwards
    float sensor1;   // sensor of tick 1 when loaded
  };
  // Tick 1 was saved as 1.5. The NULL create time leaves the records alone, so that value
  // survives; the other cases that load give 0.
  for (Case c : std::initializer_list<Case>{
         {"short record", "UPDATE replayData SET rawData = X'0000' WHERE timeIndex = 1;", false, 0.0f},
         {"empty record", "UPDATE replayData SET rawData = NULL WHERE timeIndex = 1;", false, 0.0f},
         {"long record", "UPDATE replayData SET rawData = zeroblob(64) || rawData WHERE timeIndex = 1;", false, 0.0f},
         {"schema not YAML", "UPDATE replaySchema SET apiSchema = '[{';", true, 0.0f},
         {"schema a scalar", "UPDATE replaySchema SET apiSchema = 'seven';", true, 0.0f},
         {"schema a map", "UPDATE replaySchema SET apiSchema = '{name: pad.a, ofs: 0}';", true, 0.0f},
         {"schema an empty list: nothing matched", "UPDATE replaySchema SET apiSchema = '[]';", false, 0.0f},
         {"offset past the record", "UPDATE replaySchema SET apiSchema = "
                                    "'- {name: pad.a, dir: sensor, ofs: 4000000000, type: F, version: 0, size: 4}';",
          false, 0.0f},
         {"NULL create time", "UPDATE replayInfo SET createTime = NULL;", false, 1.5f},
       }) {
    // A fresh sheet and database for each case, so that no damage carries over to the next.
    RerunSheet t;
    t.api("pad");
    t.set->save("R", *mkRun({{"pad", 2}}), {}, RerunFlags{});
    t.exec(c.sql);
    RerunResult r("R");
    testing::internal::CaptureStderr();
    t.set->load(r);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.loadFailed, c.failed) << c.what;
    // Either the load failed or there is a buffer, never both and never neither.
    EXPECT_EQ(r.replayBuffer == nullptr, c.failed) << c.what;
    if (c.failed) {
      // The same version appears twice because these cases damage the schema text and leave the
      // version as it was.
      EXPECT_NE(log.find("Conversion failed for R. Expected probe.1 found probe.1\n"), std::string::npos)
        << c.what << ": " << log;
      continue;
    }
    auto const &recs = r.replayBuffer->byApi.at("pad").records;
    ASSERT_EQ(recs.size(), 2u) << c.what;
    // Whatever length was stored, the loaded record has the size of the current API: two floats.
    EXPECT_EQ(recs[1].size, 8u) << c.what;
    EXPECT_EQ(sensorAt(*r.replayBuffer, "pad", 1), c.sensor1) << c.what;
  }
}

TEST(RerunSet, DamagedDatabaseFilesAreRefusedOrRead)
{
  // A stored replay, then single damaged bytes across the file: each opening either refuses the file or
  // lists and loads what it can, reporting the rest.
  TempDbDir src;
  {
    RerunSheet t;
    t.api("pad");
    t.set->save("R", *mkRun({{"pad", 40}}), {ref(3, "h")}, RerunFlags{});
    t.sheet->traceDb.reset();
    // Copied out of the sheet's folder, which is removed at the end of this block.
    std::filesystem::copy_file(t.db(), src / "good.replays");
  }
  std::string good = fileBytes(src / "good.replays");
  // Guards the reach of the loop: a file this large gives at least 17 damaged positions.
  ASSERT_GT(good.size(), 16384u);
  // 997 is prime and does not divide a page size, so the damage falls at a different place within
  // each page.
  for (size_t at = 0; at < good.size(); at += 997) {
    RerunSheet t;
    std::string bad = good;
    // The mask is not zero, so the byte is certain to change.
    bad[at] = char(bad[at] ^ 0x5a);
    std::ofstream(t.db(), std::ios::binary) << bad;
    // Without an API that records, insertFromDb() would list nothing and no replay would be
    // loaded.
    t.api("pad");
    testing::internal::CaptureStderr();
    t.set->insertFromDb();
    for (auto &r : t.set->reruns) {
      if (r && r != t.set->pureSheet) t.set->load(*r);
    }
    // The text itself is not needed, but the capture must end here: the test library allows one at
    // a time, and the next round starts another.
    testing::internal::GetCapturedStderr();
    redLines();
    for (auto const &r : t.set->reruns) {
      if (!r || r == t.set->pureSheet) continue;
      // The two sides must differ: a failed load has no buffer, and one that did not fail has one.
      EXPECT_NE(r->loadFailed, r->replayBuffer != nullptr) << "byte " << at;
    }
  }
}

TEST(RerunSet, SwitchingAReplayIsAnUndoStepTheDatabaseFollows)
{
  RerunSheet t;
  t.api("pad");
  // A set of its own under a shared pointer, since the undo step is given that pointer and the
  // test later drops it. The one in the fixture has a single owner.
  auto set = std::make_shared<RerunSet>(t.sheet.get());
  set->save("R", *mkRun({{"pad", 2}}), {}, RerunFlags{});
  set->insertFromDb();
  auto r = set->byName("R");
  ASSERT_NE(r, nullptr);
  Sheet &s = *t.sheet;
  uint64_t before = s.revision;
  // Making the step also carries it out: the flag and the stored row have changed when the call
  // returns.
  s.mkUndo<SheetUndoSetRerunEnabled>(set, r, false);
  EXPECT_GT(s.revision, before);
  EXPECT_FALSE(r->flags.enabled);
  EXPECT_EQ(t.cli("SELECT flags FROM replayInfo WHERE traceName = 'R';"), "e\n");
  std::ostringstream os;
  s.undoLog.back()->print(os, s);
  EXPECT_EQ(os.str(), "R off");
  s.undo();
  EXPECT_TRUE(r->flags.enabled);
  EXPECT_EQ(t.cli("SELECT flags FROM replayInfo WHERE traceName = 'R';"), "E\n");
  s.redo();
  EXPECT_FALSE(r->flags.enabled);
  EXPECT_EQ(t.cli("SELECT flags FROM replayInfo WHERE traceName = 'R';"), "e\n");
  // A record outliving its replay set does nothing.
  set.reset();
  // The undo would switch R on again. With the set gone the flag stays off, even though the test
  // still holds R itself.
  s.undo();
  EXPECT_FALSE(r->flags.enabled);
}
