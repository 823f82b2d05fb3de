// Loading a sheet from its page files, following includes breadth first.
#include <deque>

#include "base/ui_log.h"
#include "base/files.h"
#include "base/text.h"
#include "doc/page_io.h"
#include "sheet/sheet.h"
#include "compiler/sheet_compile.h"
#include "doc/sheet_file.h"

namespace {

constexpr unsigned noIndex = 0xFFFFFFFFu;

} // namespace

std::string Sheet::resolveInclude(std::string const &includingFile, std::string const &name)
{
  return ::resolveInclude(includingFile, name);
}

bool Sheet::loadPage(std::string const &fileName, Eigen::Vector2f const &origin, unsigned parentPage,
  std::deque<IncludeRec> &queue)
{
  auto text = readFileOrUrl(fileName);
  if (!text) return false;
  unsigned page = mkPage(fileName, origin, parentPage);
  return undumpPage(*this, *text, page, queue, fileName);
}

bool Sheet::load(std::vector<std::string> const &names)
{
  std::deque<IncludeRec> queue;
  auto fail = [this]() {
    loadOk = false;
    return false;
  };
  for (auto const &name : names) {
    std::string p = myRealpath(name);
    if (endsWith(p, ".pk")) {
      queue.push_back(IncludeRec{p, Eigen::Vector2f(0.0f, 0.0f), noIndex});
    }
    else if (endsWith(p, ".replays")) {
      if (!replaysFile.empty()) {
        Wred() << "Multiple replay files not supported\n";
        return fail();
      }
      replaysFile = p;
    }
    else if (endsWith(p, ".keyframes")) {
      if (!keyframesFile.empty()) {
        Wred() << "Multiple keyframe files not supported\n";
        return fail();
      }
      keyframesFile = p;
    }
    else {
      Wred() << "Unknown file extension (should be .pk or .replays): " << p;
      return fail();
    }
  }

  while (!queue.empty()) {
    IncludeRec rec = std::move(queue.front());
    queue.pop_front();
    // A file that is a page already stays one page: its cells would otherwise be taken over by
    // the second copy, and saving would write the file twice.
    bool already = false;
    for (auto const &f : pageFile) already = already || f == rec.fileName;
    if (already) {
      Wyellow() << "Skipping " << rec.fileName << ": already loaded";
      continue;
    }
    if (!loadPage(rec.fileName, rec.pos, rec.parentPage, queue)) return fail();
    W(0xffffffff) << "Loaded " << rec.fileName;
  }

  if (nPages > 0 && endsWith(pageFile[0], ".pk")) {
    std::string base = pageFile[0].substr(0, pageFile[0].size() - 3);
    if (replaysFile.empty()) replaysFile = base + ".replays";
    if (keyframesFile.empty()) keyframesFile = base + ".keyframes";
  }
  loadOk = true;
  return true;
}

bool Sheet::loadTest(std::string const &text, std::string const &fileName)
{
  unsigned page = mkPage(fileName, Eigen::Vector2f(0.0f, 0.0f), noIndex);
  std::string body = text.find("---") != std::string::npos ? text : "# Plenvik2\n" + text;
  // Into the page just made, which is page 0 of an empty sheet.
  bool ok = undumpPage(*this, body, page);
  if (ok) {
    emitDebugs = true;
    compile(EmitMode::interactive);
  }
  return ok;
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
