#pragma once
// A sheet with a bare compiled form, probe device APIs and a replay database in a fresh folder,
// for the re-run set's tests.
#include "sheet/rerun_set.h"
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include "base/ui_log.h"
#include "base/text.h"
#include "data/blob.h"
#include "data/replay_db.h"
#include "data/sqlite_cli.h"
#include "api/api.h"
#include "api/api_ref.h"
#include "compiler/compiled_sheet.h"
#include "sheet/sheet.h"


// Slots: a float sensor at record offset 0, a float actuator at 4.
struct ProbeApi : SheetApi {
  ApiRef<float, ApiDirection::sensor> a{this, "a"};
  ApiRef<float, ApiDirection::actuator> f{this, "f"};

  ProbeApi(CompiledSheet *cs, std::string const &instance, std::string version, bool records)
      : SheetApi(cs, ApiSpec{"probe", instance, nullptr, BoxedRef::none}, std::move(version))
  {
    recordsLive = records;
  }
};

// Local time is UTC while a test runs, so that trace names are known.
struct UtcTime {
  std::string old = getenv("TZ") ? getenv("TZ") : "";
  bool had = getenv("TZ") != nullptr;
  UtcTime()
  {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcTime()
  {
    if (had) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
};

// 2025-01-31 14:25:30.7 UTC.
inline constexpr double runStart = 1738333530.7;

// A sheet with a compiled form whose APIs the tests add, and its replay database in a fresh folder.
struct RerunSheet {
  UtcTime utc;
  TempDbDir dir;
  std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
  std::shared_ptr<CompiledSheet> compiled = std::make_shared<CompiledSheet>();
  std::unique_ptr<RerunSet> set;

  RerunSheet()
  {
    compiled->sheet = sheet.get();
    sheet->compiled = compiled;
    sheet->replaysFile = dir / "s.replays";
    set = std::make_unique<RerunSet>(sheet.get());
  }

  // A device API of the compiled sheet; `records` as for a device whose live runs are recorded.
  std::shared_ptr<ProbeApi> api(std::string const &instance, std::string version = "probe.1", bool records = true)
  {
    compiled->apiDirByCell.assign(sheet->nCells, 0);
    auto a = std::make_shared<ProbeApi>(compiled.get(), instance, std::move(version), records);
    compiled->apis.push_back(a);
    return a;
  }

  std::string db() const { return dir / "s.replays"; }
  std::string cli(std::string const &sql) const { return sqliteCli(db(), sql); }
  // Runs statements on the sheet's own handle, opening the database when needed.
  void exec(std::string const &sql)
  {
    ASSERT_NE(sheet->getTraceDb(), nullptr);
    sheet->getTraceDb()->exec(sql);
  }
  std::vector<std::string> names() const
  {
    std::vector<std::string> ret;
    for (auto const &r : set->reruns) ret.push_back(r ? (r->traceName.empty() ? "<pure>" : r->traceName) : "<null>");
    return ret;
  }
};

// The red lines said since the last call (the window's queue is emptied).
inline std::vector<std::string> redLines()
{
  std::lock_guard<std::mutex> lock(SyncLogger::osMutex());
  std::vector<std::string> ret;
  for (auto const &r : windowLineq) {
    if (r.color == 0xff8888ffu) ret.push_back(r.text);
  }
  windowLineq.clear();
  return ret;
}

inline Blob record(float a, float f)
{
  Blob b(8);
  memcpy(b.data, &a, 4);
  memcpy(b.data + 4, &f, 4);
  return b;
}

inline float sensorAt(ReplayBuffer const &rb, std::string const &api, size_t tick)
{
  float v;
  memcpy(&v, rb.byApi.at(api).records.at(tick).data, 4);
  return v;
}

// A run with `ticks` records per named API, the sensor value tick + 0.5 and the actuator -tick - 0.25.
inline std::shared_ptr<ReplayBuffer> mkRun(std::map<std::string, size_t> const &ticks, double start = runStart)
{
  auto rb = std::make_shared<ReplayBuffer>();
  rb->createTime = start;
  for (auto const &[api, n] : ticks) {
    auto &ent = rb->byApi[api];
    ent.apiVersion = "probe.1";
    for (size_t i = 0; i < n; i++) ent.records.push_back(record(float(i) + 0.5f, -float(i) - 0.25f));
  }
  return rb;
}

