// Replay databases with the right tables and arbitrary contents, or arbitrary bytes as the file, opened
// read-only as the export opens them: listing and loading the replays never crash, the file is never
// changed, and every loaded record has its API's size.
// Input: bytes starting "SQLite format 3" are the file itself. Otherwise lines of tab-separated fields
// ("\n", "\t", "\\" and "\xHH" escapes), the first field naming what the line does:
//   I name createTime flags                  a replayInfo row
//   S name api version schema                a replaySchema row
//   D name api version timeIndex rawData     a replayData row
//   B name blobName host                     a replayBlobs row
//   P application_id user_version            the file's header numbers
//   T table                                  the table replaced by one of a single column
// A field "~" is NULL, "#n" the integer n, ".x" the real x; else text (for rawData a blob).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "data/blob.h"
#include "data/replay_db.h"
#include "probe_api.h"
#include "sheet/rerun_set.h"

namespace {

std::string dbPath;

int hexDigit(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view s)
{
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'n') out += '\n';
    else if (c == 't') out += '\t';
    else if (c == 'x' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += char(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    }
    else out += c;
  }
  return out;
}

std::vector<std::string> fields(std::string_view line)
{
  std::vector<std::string> ret;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    ret.push_back(unescape(line.substr(start, tab == std::string_view::npos ? tab : tab - start)));
    if (tab == std::string_view::npos) return ret;
    start = tab + 1;
  }
}

void bindField(SQLite::Statement &q, int i, std::string const &f, bool blob)
{
  if (f == "~") q.bind(i);
  else if (f.size() > 1 && f[0] == '#') q.bind(i, int64_t(strtoll(f.c_str() + 1, nullptr, 0)));
  else if (f.size() > 1 && f[0] == '.') q.bind(i, strtod(f.c_str() + 1, nullptr));
  else if (blob) q.bind(i, f.data(), int(f.size()));
  else q.bind(i, f);
}

void insert(SQLite::Database &db, char const *sql, std::vector<std::string> const &f, size_t n, int blobField)
{
  SQLite::Statement q(db, sql);
  for (size_t i = 0; i < n; i++) bindField(q, int(i + 1), i + 1 < f.size() ? f[i + 1] : "~", int(i) == blobField);
  q.exec();
}

// Makes a fresh database as a recording would, then applies the lines.
void build(std::string_view text)
{
  auto db = openReplayDb(dbPath);
  if (!db) abort();
  SQLite::Transaction tx(*db);
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    std::vector<std::string> f = fields(line);
    if (f[0].empty()) continue;
    try {
      switch (f[0][0]) {
        case 'I':
          insert(*db, "INSERT INTO replayInfo (traceName, createTime, randomSeed, lastOpenTime, flags) VALUES (?, ?, 0, 0, ?);",
                 f, 3, -1);
          break;
        case 'S': insert(*db, "INSERT INTO replaySchema VALUES (?, ?, ?, ?);", f, 4, -1); break;
        case 'D': insert(*db, "INSERT INTO replayData VALUES (?, ?, ?, ?, ?);", f, 5, 4); break;
        case 'B': insert(*db, "INSERT INTO replayBlobs VALUES (?, ?, ?);", f, 3, -1); break;
        case 'P':
          db->exec("PRAGMA application_id = " + std::to_string(f.size() > 1 ? strtoll(f[1].c_str(), nullptr, 0) : 0) + ";");
          db->exec("PRAGMA user_version = " + std::to_string(f.size() > 2 ? strtoll(f[2].c_str(), nullptr, 0) : 0) + ";");
          break;
        case 'T':
          for (char const *t : {"replayInfo", "replaySchema", "replayData", "replayBlobs"}) {
            if (f.size() > 1 && f[1] == t) {
              db->exec(std::string("DROP TABLE ") + t + ";");
              db->exec(std::string("CREATE TABLE ") + t + " ( traceName TEXT );");
            }
          }
          break;
        default: break;
      }
    }
    catch (SQLite::Exception const &) {
      // A row the table refuses (a taken key) is left out.
    }
  }
  tx.commit();
}

std::string fileBytes()
{
  std::string ret;
  struct stat st;
  FILE *fp = fopen(dbPath.c_str(), "rb");
  if (!fp) return ret;
  if (fstat(fileno(fp), &st) == 0) {
    ret.resize(size_t(st.st_size));
    ret.resize(fread(ret.data(), 1, ret.size(), fp));
  }
  fclose(fp);
  return ret;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  std::string dir = scratchFolder("pk_fuzz_replay");
  dbPath = dir + "/s.replays";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  static FuzzProbeSheet probe;
  std::string_view in(reinterpret_cast<char const *>(data), size);
  for (char const *suffix : {"", "-journal", "-wal", "-shm"}) unlink((dbPath + suffix).c_str());
  if (in.substr(0, 15) == "SQLite format 3") {
    FILE *fp = fopen(dbPath.c_str(), "wb");
    if (!fp || fwrite(data, 1, size, fp) != size || fclose(fp) != 0) abort();
  }
  else {
    build(in);
  }
  std::string before = fileBytes();

  Sheet &sheet = *probe.sheet;
  sheet.replaysFile = dbPath;
  sheet.traceDb = openReplayDbReadOnly(dbPath);
  if (sheet.traceDb) {
    RerunSet set(&sheet);
    set.insertFromDb();
    for (auto &r : set.reruns) {
      if (!r || r->traceName.empty()) continue;
      set.load(*r);
      try {
        (void)replayBlobFiles(*sheet.traceDb, r->traceName);
      }
      catch (SQLite::Exception const &) {
      }
      if (!r->replayBuffer) continue;
      for (auto const &api : probe.compiled->apis) {
        auto it = r->replayBuffer->byApi.find(api->apiInstance);
        if (it == r->replayBuffer->byApi.end()) continue;
        for (Blob const &rec : it->second.records) {
          if (rec.size != api->replayBufferSize) __builtin_trap();
        }
      }
      (void)r->replayBuffer->maxSizeFor(probe.compiled->apis);
    }
  }
  sheet.traceDb.reset();
  if (fileBytes() != before) __builtin_trap();
  for (char const *suffix : {"-journal", "-wal", "-shm"}) {
    struct stat st;
    if (stat((dbPath + suffix).c_str(), &st) == 0) __builtin_trap();
  }
  dropWindowLines();
  return 0;
}
