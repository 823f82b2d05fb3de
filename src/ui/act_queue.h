#pragma once
// The window's one queue of what was asked for, as values: the rows of actions.def and the edits that
// carry data (a formula, a name, a move, a parameter value, a fork, a replay switch, ...), each with
// the phase of the frame in which applyActions (act_commands.h) applies it, and the one-frame
// requests of the shortcuts and menus that a later handler of the frame claims.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <Eigen/Core>

#include "render/g8_math.h"
#include "ui/input_keys.h"
#include "ui/pick_item.h"

struct GenericSearchState;
struct RerunResult;
struct Sheet;
struct Trace;

// When a queued entry takes effect, in frame order.
enum class ActPhase : uint8_t {
  Frame,      // a request claimed by a handler of this frame; dropped when the next frame starts
  NextFrame,  // a request that becomes the next frame's
  Handler,    // applied when the shortcut, menu, handler or tool window that asked returns
  View,       // applied in the view dispatch, after the edit mode (cut, copy, paste)
  Params,     // a parameter write, applied after the frame before the actions that follow
  AfterFrame, // applied after the frame (document actions, cell and parameter edits, knob turns, undo, redo, exports)
};

// The one-frame requests.
enum class ActRequest : uint8_t {
  None,
  Search,     // start the search, or step to its next match
  Escape,     // leave the mode, or ask the live robot to stop
  LiveToggle, // start or stop the live run
  ClosePopup, // close the context menu at the next opportunity
};

// A row of actions.def asked for by its chord, a menu entry or a button, with what the pointer was
// over, the sheet and the trace on show when it was asked (a row applied after the frame acts on those).
struct RowAction {
  ActionId id = ActionId::count;
  bool fromShortcut = false; // by the frame's shortcut rows, before the view reads the requests
  PickItem picked;
  Sheet const *sheet = nullptr;
  std::shared_ptr<Trace const> trace;
};

// The formula typed into a cell.
struct SetFormula {
  unsigned cell = 0;
  std::string text;
};
// The name typed for a cell: another name renames it (a taken one gets a suffix), empty deletes it.
struct RenameCell {
  unsigned cell = 0;
  std::string name;
};
// Ends the sheet's open undo step: the next edit starts one of its own.
struct EndUndoStep {};
// One step of a drag of the selected cells, or of the dragged include pages (with their cells unless
// originOnly); the drag's end puts every cell and page origin on whole units.
struct MoveCells {
  vec2 delta{0, 0};
};
struct MovePages {
  vec2 delta{0, 0};
  bool originOnly = false;
};
struct EndDrag {};
// A parameter's new value, for the sheet it was asked in (the Shift+wheel over its dial).
struct SetParam {
  Sheet const *sheet = nullptr;
  uint32_t param = 0;
  Eigen::MatrixXf value;
};
// A frame's knob turns, with what they were made over: the bindings, the trace on show, the cursor
// step and Shift.
struct KnobTurns {
  Sheet const *sheet = nullptr;
  std::vector<int32_t> deltas;
  std::vector<PickItem> bindings;
  std::shared_ptr<Trace const> trace;
  int32_t cursor = 0;
  bool shift = false;
};
// The cell menu's page and size.
struct SetCellPage {
  Sheet const *sheet = nullptr;
  std::vector<unsigned> cells;
  uint32_t page = 0;
};
struct SetCellSize {
  Sheet const *sheet = nullptr;
  unsigned cell = 0;
  vec2 size{0, 0};
};
// The replay and seed shown (none: the pure sheet), a replay switched on or off for the runs (an
// undoable edit), the seed count, the debugging switch.
struct ShowRerun {
  std::shared_ptr<RerunResult const> rerun;
  int32_t seed = 0;
};
struct SwitchRerun {
  std::shared_ptr<RerunResult const> rerun;
  bool on = false;
};
struct SetSeeds {
  int32_t count = 1;
};
struct SetDebugging {
  bool on = false;
};
// A fork switched on or off, and the keys Option+1 to 9 (a fork alone, or off) and Option+0 (none).
struct SwitchFork {
  uint32_t fork = 0;
  bool on = false;
};
struct OnlyFork {
  uint32_t fork = 0;
};
struct NoForks {};
// The Option+wheel edit of a float sensor of the selected replay from the tick on (held: every tick).
struct EditSensor {
  std::string cell;
  int32_t tick = 0;
  float delta = 0;
  bool hold = false;
};
// Parameter values a view asks to write: applied after the frame by the SetParams row, only into
// the sheet, compiled sheet and parameter values the search started from.
struct ParamWriteRequest {
  std::vector<unsigned> params;
  std::vector<Eigen::MatrixXf> values;
  Sheet const *sheet = nullptr;
  uint64_t paramHash = 0;          // the parameters' hash the search started from
  uint64_t compiledSheetEpoch = 0; // and the compiled sheet's epoch
  std::string what;                // the menu item, for the log
  std::weak_ptr<GenericSearchState> stopAfter; // once written, this search is stopped and cleared
};
// A file chosen in the Load window or by a keyframe, and the Save As window's Save.
struct LoadFile {
  std::string path;
};
struct CommitSaveAs {};

using Action = std::variant<ActRequest, RowAction, SetFormula, RenameCell, EndUndoStep, MoveCells, MovePages, EndDrag, SetParam,
  KnobTurns, SetCellPage, SetCellSize, ShowRerun, SwitchRerun, SetSeeds, SetDebugging, SwitchFork, OnlyFork, NoForks, EditSensor,
  ParamWriteRequest, LoadFile, CommitSaveAs>;

struct QueuedAction {
  ActPhase phase = ActPhase::AfterFrame;
  Action action;
};

struct ActQueue {
  // Oldest first.
  std::deque<QueuedAction> entries;

  // An action for its phase.
  void push(Action action, ActPhase phase = ActPhase::AfterFrame);
  // A parameter write a view's menu asked for.
  void push(ParamWriteRequest write);
  // A request for this frame (or the next); one of a kind and phase is held at a time.
  void request(ActRequest r, ActPhase phase = ActPhase::Frame);
  // Claims the request: true (and it is gone) when it was queued in that phase.
  bool take(ActRequest r, ActPhase phase = ActPhase::Frame);
  // The entries of a phase.
  size_t count(ActPhase phase) const;
  bool empty() const { return entries.empty(); }
  // Takes out the oldest action of the phase (requests and parameter writes aside); none when there
  // is none. Those pushed while a phase is applied come out in the same pass.
  std::optional<Action> next(ActPhase phase);
  // Removes and returns the parameter writes, oldest first.
  std::vector<ParamWriteRequest> takeWrites();
  // The start of a frame: drops the last frame's unclaimed requests; the next-frame requests stay
  // for the caller to claim.
  void dropRequests();
};
