#pragma once
// The document side of the sheet window: opening files as the edited document, the "#ui" view
// state in and out of page 0, autosave, the save state, and the save, Save As, reload, reparse and
// fetch actions.
#include <string>
#include <vector>

struct SheetData;
struct SheetModel;
namespace YAML {
class Node;
}

// Opens the files as the document (unsaved edits of the one replaced go to a recovery copy first):
// the trace on show, the inset windows' cells and the drawing settings start afresh, the view takes
// page 0's "#ui" map, the keyframes their file. A missing .pk file is a new document, and a file
// that did not load is shown as far as it was read and never saved over; both have their replays
// and keyframes named beside them. False, the document unchanged, when the replaced one's unsaved
// edits could not be written (once for the same edits: asked again, it is replaced); false when
// several files were named and they did not load.
bool loadDocument(SheetModel &m, SheetData &d, std::vector<std::string> const &files);
// The "#ui" map of page 0 into the view, the seed count and the inset windows (a key that cannot be
// read is named in a red line), and out of them.
void rdUiState(YAML::Node const &ui, SheetModel &m, SheetData &d);
void wrUiState(SheetModel const &m, SheetData const &d, YAML::Node &ui);
// Writes the autosave copy of a document that loaded.
void uiAutosave(SheetModel &m);
// True when the document holds edits not yet saved.
bool hasUnsavedEdits(SheetModel const &m);
// Notes the undo log's state as saved (and lets a refused close, load or overwrite be refused again).
void markSaved(SheetModel &m);
// Writes the page files over themselves. One another program changed since it was read or written
// here is left as it is, the edits going to a copy beside it (false); asked again with the same
// edits, the save writes over it.
bool savePageFiles(SheetModel &m);
// Writes every page with the view in its "#ui" map, and the modified replays (a failed save leaves
// the edits unsaved).
void saveDocument(SheetModel &m, SheetData const &d);
// The Save As window's Save: the include files made, every page written under its new name with
// the view in page 0's "#ui" map, then read back from there after the frame; false (nothing
// reloaded, the window open, the sheet keeping its names and edits) when a file could not be made
// or a page not written.
bool commitSaveAs(SheetModel &m, SheetData &d);
// Reads the sheet's files again.
void reloadDocument(SheetModel &m, SheetData &d);
// Parses every formula again; a live client is stopped.
void reparseSheet(SheetModel &m, SheetData &d);
// Fetches the selected replay's missing data files.
void fetchBlobs(SheetModel &m);
