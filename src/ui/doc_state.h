#pragma once
// The document the window edits and its save state: the sheet, its replays, what the last save or
// load saw, the keyframes, the Save As window's pages and the copied cells.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/g8_math.h"

struct RerunSet;
struct Sheet;
struct SheetUiKeyframes;
struct SheetUiSaveAsPath;

// One copied cell: its name, its formula and its place from the pointer, in whole units.
struct CellClipEntry {
  std::string name, formula;
  vec2 offset{0, 0};
};

struct DocState {
  std::shared_ptr<Sheet> sheet;
  std::shared_ptr<RerunSet> rerunSet;
  // Copied cells.
  std::vector<CellClipEntry> cellClipboard;
  // The sheet's revision the last save or load saw: edits since then are unsaved.
  uint64_t savedRevision = 0;
  // The reason the document may not be saved over its file (a failed load), or empty.
  std::string saveRefusal;
  // A close was refused since the last save because the unsaved edits could not be written: the next
  // close quits without them.
  bool closeRefused = false;
  // The keyframes of the document (made by each load), and the Save As window's pages while it is open.
  std::shared_ptr<SheetUiKeyframes> keyframes;
  std::shared_ptr<std::vector<SheetUiSaveAsPath>> saveAsPath;
};

// True when the document holds edits not yet saved.
bool hasUnsavedEdits(DocState const &doc);
// Notes the undo log's state as saved (and lets a refused close be refused again).
void markSaved(DocState &doc);
