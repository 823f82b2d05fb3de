// Loading a sheet from its page files, following includes breadth first.
#include <deque>

#include "base/files.h"
#include "base/text.h"
#include "base/ui_log.h"
#include "doc/page_io.h"
#include "doc/sheet_doc.h"
#include "doc/sheet_file.h"

namespace {

constexpr unsigned noIndex = 0xFFFFFFFFu;

} // namespace

std::string SheetDoc::resolveInclude(std::string const &includingFile, std::string const &name)
{
  return ::resolveInclude(includingFile, name);
}

bool SheetDoc::loadPage(std::string const &fileName, Eigen::Vector2f const &origin, unsigned parentPage,
  std::deque<IncludeRec> &queue)
{
  auto text = readFileOrUrl(fileName);
  if (!text) return false;
  stampPageFile(fileName, *text);
  unsigned page = mkPage(fileName, origin, parentPage);
  return undumpPage(*this, *text, page, queue, fileName);
}

bool SheetDoc::load(std::vector<std::string> const &names)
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

  nameCompanionFiles();
  loadOk = true;
  return true;
}

void SheetDoc::nameCompanionFiles()
{
  if (nPages == 0 || pageFile[0].empty()) return;
  // "a.pk" has "a.replays"; a page of any other name (a file that did not load) keeps its whole
  // name, "notes.txt.replays", so that its companions never take those of "notes.pk".
  std::string base = pageFile[0];
  if (endsWith(base, ".pk")) base.resize(base.size() - 3);
  if (replaysFile.empty()) replaysFile = base + ".replays";
  if (keyframesFile.empty()) keyframesFile = base + ".keyframes";
}
