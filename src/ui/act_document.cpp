// The document side of the sheet window: opening files as the edited document, the "#ui" view
// state in and out of page 0, autosave, and the save, load, reload, reparse and fetch actions.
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
#include "ui/act_document.h"
#include "ui/act_keyframes.h"
#include "ui/act_queue.h"
#include "ui/doc_state.h"
#include "ui/frame_cache.h"
#include "ui/layout_sheet.h"
#include "ui/live_state.h"
#include "ui/ui_state.h"
#include "ui/win_insets.h"

namespace {

// True when nothing exists at the path (as opposed to something that cannot be read).
bool pathMissing(std::string const &path)
{
  struct stat st;
  return stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

} // namespace

std::vector<std::shared_ptr<Sheet>> prevSheets;

bool hasUnsavedEdits(DocState const &doc)
{
  return doc.sheet && doc.sheet->revision != doc.savedRevision;
}

void markSaved(DocState &doc)
{
  if (!doc.sheet) return;
  // Later edits start a record of their own: one undo does not take back what was saved with them.
  doc.sheet->finalizeCurrentUndo();
  doc.savedRevision = doc.sheet->revision;
  doc.closeRefused = false;
}

bool loadDocument(DocState &doc, UiState &view, FrameCache &cache, std::shared_ptr<Trace> &activeTrace,
  std::vector<std::shared_ptr<InsetWindow>> &insets, std::vector<std::string> const &files)
{
  // A document about to be replaced keeps its unsaved edits in a recovery copy.
  if (doc.sheet && hasUnsavedEdits(doc) && doc.saveRefusal.empty() && doc.sheet->canSave()) {
    if (!doc.sheet->saveSheet(SaveSheetMode::recovery))
      Wred() << "Could not write a recovery copy of the unsaved edits; they are kept in memory only";
  }
  activeTrace = nullptr;
  doc.rerunSet = nullptr;
  doc.keyframes = nullptr;
  view.toolWindows[TOOL_LOAD_SHEET] = false;
  for (auto &inset : insets) inset->cells.clear();
  if (doc.sheet) {
    doc.sheet->compiled = nullptr;
    prevSheets.push_back(doc.sheet);
    doc.sheet = nullptr;
  }
  doc.sheet = std::make_shared<Sheet>();
  cache.cellDrawInfo.clear();
  doc.saveRefusal.clear();
  bool ok = doc.sheet->load(files);
  doc.sheet->emitDebugs = true;
  if (!ok) {
    if (files.size() != 1) return false;
    std::string const &name = files[0];
    if (endsWith(name, ".pk") && pathMissing(name)) {
      doc.sheet->mkPage(name, Eigen::Vector2f(0, 0), 0xFFFFFFFFu);
      doc.sheet->loadOk = true;
      W() << "New file " << name;
    }
    else {
      // The file is there but did not load: show what could be read, never save over it.
      doc.saveRefusal = "Can't save over " + name + ": it did not load (see the lines above)";
      Wred() << name << " did not load; it will not be saved over";
      // Cells typed here go on a page of the file's name, so that their recovery copy is named after it.
      if (doc.sheet->nPages == 0) doc.sheet->mkPage(myRealpath(name), Eigen::Vector2f(0, 0), 0xFFFFFFFFu);
    }
  }
  view.toolWindows[TOOL_PAGES] = doc.sheet->nPages > 1;
  updateSheetData(*doc.sheet, view, cache.cellGeom, cache.paramAnchors);
  setSheetBounds(*doc.sheet, cache.cellGeom, view);
  doc.rerunSet = std::make_shared<RerunSet>(doc.sheet.get());
  if (doc.sheet->nPages > 0) rdUiState(doc.sheet->pageUi[0], doc, view, insets);
  setupKeyframes(doc);
  markSaved(doc);
  return true;
}

void rdUiState(YAML::Node const &ui, DocState &doc, UiState &view, std::vector<std::shared_ptr<InsetWindow>> &insets)
{
  if (!ui.IsMap()) return;
  std::vector<std::string> problems;
  readViewKeys(ui, view, problems);
  try {
    if (auto n = ui["numSeeds"]; n && doc.rerunSet) {
      double v = n.as<double>();
      if (std::isfinite(v)) doc.rerunSet->numSeeds = int32_t(std::clamp(v, 1.0, 1000.0));
      else problems.push_back("numSeeds: not a finite number");
    }
  }
  catch (YAML::Exception const &e) {
    problems.push_back(std::string("numSeeds: ") + e.what());
  }
  if (auto ins = ui["insets"]; ins && ins.IsMap() && doc.sheet) {
    for (auto const &entry : ins) {
      std::string name;
      try {
        name = entry.first.as<std::string>();
      }
      catch (YAML::Exception const &) {
        problems.push_back("insets: a name that is not text");
        continue;
      }
      for (auto &inset : insets) {
        if (inset->name != name || !entry.second.IsSequence()) continue;
        for (auto const &cellName : entry.second) {
          if (!cellName.IsScalar()) continue;
          unsigned c = doc.sheet->getCell(cellName.Scalar());
          if (c == 0xFFFFFFFFu) continue;
          inset->cells.set(c, true);
          inset->open = true;
        }
      }
    }
  }
  for (auto const &p : problems) Wred() << "#ui: " << p;
}

void wrUiState(DocState const &doc, UiState const &view, std::vector<std::shared_ptr<InsetWindow>> const &insets, YAML::Node &ui)
{
  writeViewKeys(view, ui);
  ui["numSeeds"] = doc.rerunSet ? doc.rerunSet->numSeeds : 1;
  YAML::Node map(YAML::NodeType::Map);
  for (auto const &inset : insets) {
    YAML::Node names;
    for (auto c : inset->cells) names.push_back(doc.sheet ? doc.sheet->getCellName(c) : std::string());
    map[inset->name] = names;
  }
  ui["insets"] = map;
}

void uiAutosave(DocState const &doc)
{
  // Only a document that loaded (or is new) is copied; a failed load has nothing worth keeping.
  if (doc.sheet && doc.sheet->loadOk && doc.saveRefusal.empty()) doc.sheet->saveSheet(SaveSheetMode::autosave);
}

void deferredSave(DocState &doc, UiState const &view, std::vector<std::shared_ptr<InsetWindow>> const &insets, ActQueue &acts)
{
  acts.push([&doc, &view, &insets] {
    if (doc.sheet && doc.sheet->loadOk && doc.saveRefusal.empty() && doc.sheet->nPages > 0) {
      wrUiState(doc, view, insets, doc.sheet->pageUi[0]);
      // A save that failed anywhere leaves the edits unsaved, so that closing keeps a recovery copy.
      if (doc.sheet->saveSheet(SaveSheetMode::overwrite)) markSaved(doc);
      else Wred() << "Save failed (see the lines above); the edits stay unsaved";
    }
    else if (!doc.saveRefusal.empty()) Wred() << doc.saveRefusal;
    else Wred() << "Can't save invalid sheet";
    if (!doc.rerunSet) return;
    for (auto const &r : doc.rerunSet->reruns) {
      if (!r || !r->replayBuffer || !r->modified) continue;
      try {
        doc.rerunSet->save(r->traceName, *r->replayBuffer, {}, r->flags);
        r->modified = false;
        W() << "Wrote " << r->traceName << " to " << doc.sheet->replaysFile;
      }
      catch (std::exception const &e) {
        Wred() << "Writing " << r->traceName << " to " << (doc.sheet ? doc.sheet->replaysFile : std::string()) << ": " << e.what();
      }
    }
  });
}

void deferredLoad(DocState &doc, UiState &view, FrameCache &cache, std::shared_ptr<Trace> &activeTrace,
  std::vector<std::shared_ptr<InsetWindow>> &insets, ActQueue &acts, std::string path)
{
  acts.push([&doc, &view, &cache, &activeTrace, &insets, path = std::move(path)] {
    loadDocument(doc, view, cache, activeTrace, insets, {path});
  });
}

void deferredReload(DocState &doc, UiState &view, FrameCache &cache, std::shared_ptr<Trace> &activeTrace,
  std::vector<std::shared_ptr<InsetWindow>> &insets, ActQueue &acts)
{
  acts.push([&doc, &view, &cache, &activeTrace, &insets] {
    if (!doc.sheet || doc.sheet->nPages == 0) return;
    {
      std::lock_guard lock(cachedResources.mutex);
      cachedResources.entries.clear();
    }
    std::string first = doc.sheet->pageFile[0];
    loadDocument(doc, view, cache, activeTrace, insets, {first});
  });
}

void deferredReparse(DocState &doc, LiveRunState &live, ActQueue &acts)
{
  acts.push([&doc, &live] {
    if (doc.sheet) doc.sheet->setNeedsParseAll();
    if (live.client) {
      live.client->stop();
      live.client = nullptr;
    }
  });
}

void deferredFetchBlobs(DocState &doc, ActQueue &acts)
{
  acts.push([&doc] {
    if (!doc.sheet || !doc.rerunSet || !doc.rerunSet->selected) return;
    allowTokenForSheet(doc.sheet->compiled.get());
    for (auto const &ref : doc.sheet->getBlobFilesForTrace(doc.rerunSet->selected->traceName)) {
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
  });
}
