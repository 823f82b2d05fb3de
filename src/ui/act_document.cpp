// The document side of the sheet window: opening files as the edited document, the "#ui" view
// state in and out of page 0, autosave, the save state, and the save, reload, reparse and fetch
// actions.
#include <cerrno>
#include <cmath>
#include <sys/stat.h>

#include <yaml-cpp/yaml.h>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "data/blob.h"
#include "data/cached_resources.h"
#include "link/sim_fetcher_client.h"
#include "link/sim_robot_client.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sheet/sheet_undo.h"
#include "sim/sim_queue.h"
#include "ui/act_commands.h"
#include "ui/act_document.h"
#include "ui/act_keyframes.h"
#include "ui/frame_cache.h"
#include "ui/layout_sheet.h"
#include "ui/live_state.h"
#include "ui/model_data.h"
#include "ui/ui_state.h"
#include "ui/win_insets.h"
#include "ui/win_save_as.h"

namespace {

// True when nothing exists at the path (as opposed to something that cannot be read).
bool pathMissing(std::string const &path)
{
  struct stat st;
  return stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

} // namespace

bool hasUnsavedEdits(SheetModel const &m)
{
  return m.sheet && m.sheet->revision != m.savedRevision;
}

void markSaved(SheetModel &m)
{
  if (!m.sheet) return;
  // Later edits start a record of their own: one undo does not take back what was saved with them.
  m.sheet->finalizeCurrentUndo();
  m.savedRevision = m.sheet->revision;
  m.closeRefused = false;
  m.replaceRefusedAt.reset();
  m.overwriteRefusedAt.reset();
}

bool savePageFiles(SheetModel &m)
{
  if (!m.sheet) return false;
  Sheet &sheet = *m.sheet;
  bool again = m.overwriteRefusedAt == sheet.revision;
  if (sheet.saveSheet(again ? SaveSheetMode::overwriteChanged : SaveSheetMode::overwrite)) return true;
  if (!sheet.changedOnDisk.empty()) m.overwriteRefusedAt = sheet.revision;
  return false;
}

bool loadDocument(SheetModel &m, SheetData &d, std::vector<std::string> const &files)
{
  // A document about to be replaced keeps its unsaved edits in a recovery copy first, as closing
  // does (also one that did not load). When none can be written it stays open; asked again with
  // the same edits, the load goes ahead without them.
  if (m.sheet && hasUnsavedEdits(m) && m.sheet->canSave() && !m.sheet->saveSheet(SaveSheetMode::recovery) &&
      m.replaceRefusedAt != m.sheet->revision) {
    m.replaceRefusedAt = m.sheet->revision;
    Wred() << "The unsaved edits could not be written (see the lines above); the sheet stays open: save it elsewhere, "
              "or ask again to leave the edits behind";
    return false;
  }
  m.activeTrace = nullptr;
  // Recorded runs kept in memory only are written before their set goes.
  if (m.rerunSet) m.rerunSet->keepUnstored();
  m.rerunSet = nullptr;
  d.keyframes = nullptr;
  d.view.toolWindows[TOOL_LOAD_SHEET] = false;
  for (auto &inset : d.insets) inset->cells.clear();
  if (m.sheet) {
    // What still runs the replaced sheet (simulations under way, a live run) holds it by its own
    // handle; once those finish it is freed, with its replay database.
    simulateForgetDoc(m.sheet.get());
    m.sheet->compiled = nullptr;
    m.sheet = nullptr;
  }
  m.sheet = std::make_shared<Sheet>();
  d.cache.cellDrawInfo.clear();
  m.saveRefusal.clear();
  Sheet &sheet = *m.sheet;
  bool ok = sheet.load(files);
  sheet.emitDebugs = true;
  if (!ok) {
    if (files.size() != 1) return false;
    std::string const &name = files[0];
    if (endsWith(name, ".pk") && pathMissing(name)) {
      sheet.mkPage(name, Eigen::Vector2f(0, 0), 0xFFFFFFFFu);
      // Its replays and keyframes go beside it, as a loaded sheet's do.
      sheet.nameCompanionFiles();
      sheet.loadOk = true;
      W() << "New file " << name;
    }
    else {
      // The file is there but did not load: show what could be read, never save over it.
      m.saveRefusal = "Can't save over " + name + ": it did not load (see the lines above)";
      Wred() << name << " did not load; it will not be saved over";
      // Cells typed here go on a page of the file's name, so that their recovery copy is named after it.
      if (sheet.nPages == 0) sheet.mkPage(myRealpath(name), Eigen::Vector2f(0, 0), 0xFFFFFFFFu);
      // Its replays, keyframes and pictures go beside it, as a loaded sheet's do.
      sheet.nameCompanionFiles();
    }
  }
  d.view.toolWindows[TOOL_PAGES] = sheet.nPages > 1;
  updateSheetData(sheet, d.view, d.cache.cellGeom, d.cache.paramAnchors);
  setSheetBounds(sheet, d.cache.cellGeom, d.view);
  m.rerunSet = std::make_shared<RerunSet>(&sheet);
  if (sheet.nPages > 0) rdUiState(sheet.pageUi[0], m, d);
  setupKeyframes(m, d);
  markSaved(m);
  return true;
}

void rdUiState(YAML::Node const &ui, SheetModel &m, SheetData &d)
{
  if (!ui.IsMap()) return;
  std::vector<std::string> problems;
  readViewKeys(ui, d.view, problems);
  try {
    if (auto n = ui["numSeeds"]; n && m.rerunSet) {
      double v = n.as<double>();
      if (std::isfinite(v)) m.rerunSet->numSeeds = int32_t(std::clamp(v, 1.0, 1000.0));
      else problems.push_back("numSeeds: not a finite number");
    }
  }
  catch (YAML::Exception const &e) {
    problems.push_back(std::string("numSeeds: ") + e.what());
  }
  if (auto ins = ui["insets"]; ins && ins.IsMap() && m.sheet) {
    for (auto const &entry : ins) {
      std::string name;
      try {
        name = entry.first.as<std::string>();
      }
      catch (YAML::Exception const &) {
        problems.push_back("insets: a name that is not text");
        continue;
      }
      for (auto &inset : d.insets) {
        if (inset->name != name || !entry.second.IsSequence()) continue;
        for (auto const &cellName : entry.second) {
          if (!cellName.IsScalar()) continue;
          unsigned c = m.sheet->getCell(cellName.Scalar());
          if (c == 0xFFFFFFFFu) continue;
          inset->cells.set(c, true);
          inset->open = true;
        }
      }
    }
  }
  for (auto const &p : problems) Wred() << "#ui: " << p;
}

void wrUiState(SheetModel const &m, SheetData const &d, YAML::Node &ui)
{
  writeViewKeys(d.view, ui);
  ui["numSeeds"] = m.rerunSet ? m.rerunSet->numSeeds : 1;
  YAML::Node map(YAML::NodeType::Map);
  for (auto const &inset : d.insets) {
    YAML::Node names;
    for (auto c : inset->cells) names.push_back(m.sheet ? m.sheet->getCellName(c) : std::string());
    map[inset->name] = names;
  }
  ui["insets"] = map;
}

void uiAutosave(SheetModel &m)
{
  // Only a document that loaded (or is new) is copied; a failed load has nothing worth keeping.
  if (m.sheet && m.sheet->loadOk && m.saveRefusal.empty()) m.sheet->saveSheet(SaveSheetMode::autosave);
}

void saveDocument(SheetModel &m, SheetData const &d)
{
  if (m.sheet && m.sheet->loadOk && m.saveRefusal.empty() && m.sheet->nPages > 0) {
    wrUiState(m, d, m.sheet->pageUi[0]);
    // A save that failed anywhere leaves the edits unsaved, so that closing keeps a recovery copy.
    if (savePageFiles(m)) markSaved(m);
    else Wred() << "Save failed (see the lines above); the edits stay unsaved";
  }
  else if (!m.saveRefusal.empty()) Wred() << m.saveRefusal;
  else Wred() << "Can't save invalid sheet";
  if (!m.rerunSet) return;
  for (auto &r : m.rerunSet->reruns) {
    if (!r || !r->replayBuffer || !r->modified) continue;
    try {
      m.rerunSet->save(r->traceName, *r->replayBuffer, {}, r->flags);
      r->modified = false;
      W() << "Wrote " << r->traceName << " to " << m.sheet->replaysFile;
    }
    catch (std::exception const &e) {
      Wred() << "Writing " << r->traceName << " to " << (m.sheet ? m.sheet->replaysFile : std::string()) << ": " << e.what();
    }
  }
}

bool commitSaveAs(SheetModel &m, SheetData &d)
{
  if (!d.saveAsPath || !m.sheet) return false;
  Sheet &sheet = *m.sheet;
  auto &pages = *d.saveAsPath;
  for (auto &page : pages) page.fn = saveAsPagePath(page.fn);
  if (!createIncludeFiles(pages).empty()) return false;
  // The sheet takes the new names only for the write: a failed write keeps the old ones, the
  // window stays open and nothing is reloaded, so no edit is lost.
  auto oldFiles = sheet.pageFile;
  auto oldIncludes = sheet.pageIncludes;
  auto oldPositions = sheet.pageIncludePos;
  for (size_t j = 0; j < sheet.nPages && j < pages.size(); j++) {
    sheet.pageFile[j] = pages[j].fn;
    sheet.pageIncludes[j] = pages[j].includes;
    sheet.pageIncludePos[j] = pages[j].includePositions;
  }
  if (sheet.nPages > 0) wrUiState(m, d, sheet.pageUi[0]);
  if (!savePageFiles(m)) {
    sheet.pageFile = oldFiles;
    sheet.pageIncludes = oldIncludes;
    sheet.pageIncludePos = oldPositions;
    Wred() << "Save As failed; the sheet keeps its names and its edits";
    return false;
  }
  markSaved(m);
  d.saveAsPath = nullptr;
  runAction(m, d, ActionId::Reload);
  return true;
}

void reloadDocument(SheetModel &m, SheetData &d)
{
  if (!m.sheet || m.sheet->nPages == 0) return;
  {
    std::lock_guard lock(cachedResources.mutex);
    cachedResources.entries.clear();
  }
  std::string first = m.sheet->pageFile[0];
  loadDocument(m, d, {first});
}

void reparseSheet(SheetModel &m, SheetData &d)
{
  if (m.sheet) m.sheet->setNeedsParseAll();
  if (d.live.client) {
    d.live.client->stop();
    d.live.client = nullptr;
  }
}

void fetchBlobs(SheetModel &m)
{
  if (!m.sheet || !m.rerunSet || !m.rerunSet->selected) return;
  allowTokenForSheet(m.sheet->compiled.get());
  for (auto const &ref : m.sheet->getBlobFilesForTrace(m.rerunSet->selected->traceName)) {
    std::string fn = ref.getFilename();
    struct stat st;
    if (stat(fn.c_str(), &st) != 0) {
      SyncLogger() << fn << ": not found, will fetch";
      SimFetcherClient::fetchBlobFile(ref);
    }
    else if (st.st_size == 0) {
      SyncLogger() << fn << ": zero size, will fetch";
      SimFetcherClient::fetchBlobFile(ref);
    }
  }
  SimFetcherClient::fetchBlobFiles();
}
