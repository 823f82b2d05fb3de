#pragma once
// The sheet window: the document, its replays and the trace on show, the view state, the action
// queue, and the frame that recompiles, re-simulates and draws the sheet.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/graph_colors.h"
#include "base/index_set.h"
#include <Eigen/Core>

#include "render/g8.h"
#include "ui/act_queue.h"
#include "ui/doc_state.h"
#include "ui/frame_cache.h"
#include "ui/input_state.h"
#include "ui/layout_sheet.h"
#include "ui/live_state.h"
#include "ui/main_ui.h"
#include "ui/ui_state.h"
#include "ui/win_insets.h"

struct Arena;
struct PolicyTerrainMap;
struct CellEditableContents;
struct CellVals;
struct RerunResult;
struct RerunSet;
struct Sheet;
struct SheetUiKeyframes;
struct SheetUiSaveAsPath;
struct SimRobotClient;
struct Trace;
namespace YAML {
class Node;
}

// Every sheet a load replaced: compiled sheets and re-run sets keep plain pointers to their sheet,
// so none is destroyed while the program runs.
extern std::vector<std::shared_ptr<Sheet>> prevSheets;

struct SheetUi : MainUi, std::enable_shared_from_this<SheetUi> {
  G8DrawList drawList;
  DocState doc;
  std::shared_ptr<Trace> activeTrace;
  UiState view;
  FrameCache cache;
  InputState input;
  LiveRunState live;
  // What the frame's shortcuts, menus and views asked for: actions, parameter writes, requests.
  ActQueue acts;
  // The inset windows "R" and "L".
  std::vector<std::shared_ptr<InsetWindow>> insets;

  explicit SheetUi(UiWindow &window);
  ~SheetUi() override;

  // The window's slots.
  void setupMainUi() override;
  void initGlobalDo() override;
  void execGlobalDoPost() override;
  void drawBackground() override;
  void drawMainUi() override;
  void renderBackground(G8RenderPass &pass) override;
  bool loadDocument(std::vector<std::string> const &files) override;
  bool pleaseClose() override;
  void uiAutosave() override;
  void prepareDraw() override;

  // Recompiles when the sheet changed, queues out-of-date re-simulations, picks the trace on show
  // and its visible range.
  void calcSheet();
  // Sets the visible step range of the trace on show.
  void setVisRange(int begin, int end);

  // The "#ui" map of page 0 in and out of the window.
  void rdUiState(YAML::Node const &ui);
  void wrUiState(YAML::Node &ui) const;
  // Document actions, run after the frame.
  void deferredSave();
  void deferredLoad(std::string path);
  void deferredReload();
  void deferredReparse();
  void deferredFetchBlobs();

  // The sheet view's input, in frame order: the edit mode, the queued view actions, the cell editor,
  // search, navigation, selection (the time cursor follows, in ctlScrub).
  void ctlSheetView(G8DrawList &list);
  // The context menu "pickItem" for what the pointer is over, and its "Delete cell" tail.
  void ctlSheetViewMenus1();
  void ctlSheetViewMenus2();

  // Queues opening the Save As window (a valid sheet only); its Save: include files made, every
  // page written under its new name, then reloaded from there; false (nothing reloaded, the window
  // open) when a file could not be made or a page not written.
  void deferredSaveAs();
  bool commitSaveAs();
  // Keyframes: made at load, recorded (Alt+K), stepped (L, Shift+L), animated every frame.
  void setupKeyframes();
  void recordKeyframe();
  void advanceKeyframe(int delta);
  // True when the document has keyframes to step through (the menu then offers Prev and Next).
  bool hasKeyframes() const;
  void animateKeyframes();
  // Pictures of every cell at the cursor step, queued for after the frame.
  void deferredExport();
  // Draws the cells off screen in both schemes into the export folder beside the replay database:
  // a PNG each of the cursor step, or a video each of the visible steps.
  void exportCells(std::shared_ptr<Trace> trace, IndexSet<unsigned int> const &cells, bool video);

  // Parameters: the commands (each commits through the sheet's undoable parameter edit, rewriting the
  // literal), the range steps (not undoable), the Shift+wheel edit and the hotkeys over a dial, the
  // knob turns of this frame, the knob bindings, the terrain maps of the shown parameters.
  void cmdQuantizeParam(uint32_t param, float steps);
  void cmdInitParam(uint32_t param);
  void cmdIncreaseParamRange(uint32_t param);
  void cmdDecreaseParamRange(uint32_t param);
  void applyKnobTurns();
  std::optional<std::string> getKnobNameByParam(uint32_t param) const;
  std::optional<std::string> getKnobNameByCell(uint32_t cell) const;
  void updatePolicyTerrain();
  std::pair<PolicyTerrainMap *, bool> getPolicyTerrainMapByParam(uint32_t param) const;
  // The parameter widgets of a cell: dials, squiggles, knob labels, the link from the literal.
  void drawCellParams(G8DrawList &list, uint32_t cell, CellVals *vals, SheetLayoutCell &layout, std::vector<vec3> const &charPositions,
    CellEditableContents &contents);
  // The title lines of the context menu over a parameter's dial: value, type, distribution.
  void drawParamMenuTitle(uint32_t param);
  // Applies the parameter writes queued so far.
  void applyParamWrites();

private:
  // The performance test's step at the end of initGlobalDo.
  void perfTestStep();
};
