#pragma once
// The document side of the sheet window: opening files as the edited document, the "#ui" view
// state in and out of page 0, autosave, and the save, load, reload, reparse and fetch actions.
#include <memory>
#include <string>
#include <vector>

struct ActQueue;
struct DocState;
struct FrameCache;
struct InsetWindow;
struct LiveRunState;
struct Sheet;
struct Trace;
struct UiState;
namespace YAML {
class Node;
}

// Every sheet a load replaced: compiled sheets and re-run sets keep plain pointers to their sheet,
// so none is destroyed while the program runs.
extern std::vector<std::shared_ptr<Sheet>> prevSheets;

// Opens the files as the document (unsaved edits of the one replaced go to a recovery copy first):
// the trace on show, the inset windows' cells and the drawing settings start afresh, the view takes
// page 0's "#ui" map, the keyframes their file. A missing .pk file is a new document; a file that
// did not load is shown as far as it was read and never saved over. False when several files were
// named and they did not load.
bool loadDocument(DocState &doc, UiState &view, FrameCache &cache, std::shared_ptr<Trace> &activeTrace,
  std::vector<std::shared_ptr<InsetWindow>> &insets, std::vector<std::string> const &files);
// The "#ui" map of page 0 into the view, the seed count and the inset windows (a key that cannot be
// read is named in a red line), and out of them.
void rdUiState(YAML::Node const &ui, DocState &doc, UiState &view, std::vector<std::shared_ptr<InsetWindow>> &insets);
void wrUiState(DocState const &doc, UiState const &view, std::vector<std::shared_ptr<InsetWindow>> const &insets, YAML::Node &ui);
// Writes the autosave copy of a document that loaded.
void uiAutosave(DocState const &doc);
// Queued for after the frame: writing every page with the view in its "#ui" map, and the modified
// replays (a failed save leaves the edits unsaved); loading a file; reading the sheet's files again;
// parsing every formula again (a live client is stopped); fetching the selected replay's missing
// data files.
void deferredSave(DocState &doc, UiState const &view, std::vector<std::shared_ptr<InsetWindow>> const &insets, ActQueue &acts);
void deferredLoad(DocState &doc, UiState &view, FrameCache &cache, std::shared_ptr<Trace> &activeTrace,
  std::vector<std::shared_ptr<InsetWindow>> &insets, ActQueue &acts, std::string path);
void deferredReload(DocState &doc, UiState &view, FrameCache &cache, std::shared_ptr<Trace> &activeTrace,
  std::vector<std::shared_ptr<InsetWindow>> &insets, ActQueue &acts);
void deferredReparse(DocState &doc, LiveRunState &live, ActQueue &acts);
void deferredFetchBlobs(DocState &doc, ActQueue &acts);
