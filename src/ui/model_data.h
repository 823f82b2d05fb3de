#pragma once
// The sheet window's state in MuJoCo's manner: as its functions take (const mjModel *m, mjData *d),
// the window's take (SheetModel const &m, SheetData &d) and the few values of their own job.
// - SheetModel, what is shown: the sheet (and through it its compiled form), its replays, the trace on
//   show and what the last save saw. Its objects are held in ModelPtr, const wherever the model is:
//   a function given `SheetModel const &` cannot change the document. Views, input handlers and tool
//   windows are given it so.
// - SheetData, the window's own state: the view state (ui_state.h), the frame's caches
//   (frame_cache.h, and the window's GPU buffer cache), the input (input_state.h), the live run
//   (live_state.h), the action queue (act_queue.h), the inset windows, the copied cells, the
//   keyframes and the Save As window's pages.
// - An edit is a value (Action, act_queue.h) pushed into d.acts and applied at one place,
//   applyActions (act_commands.h), which alone is given the model mutably, at the points of the frame
//   where today's order of effects puts it: a sheet view handler's edits when the handler returns
//   (typing is seen by the frame's recalculation and views), cut, copy and paste in the view
//   dispatch, a tool window's when the tool windows are drawn, the views' parameter writes and the
//   document actions after the frame.
// - Besides the actions only the frame's own steps take the model mutably: the load, the
//   recalculation and the live run's end (frame.cpp, act_document, act_live).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "render/g8_math.h"
#include "ui/act_queue.h"
#include "ui/frame_cache.h"
#include "ui/input_state.h"
#include "ui/live_state.h"
#include "ui/ui_state.h"

struct InsetWindow;
struct RerunSet;
struct Sheet;
struct SheetUiKeyframes;
struct SheetUiSaveAsPath;
struct Trace;
struct UiWindow;

// An object of the model, shared: mutable through a mutable holder, const through a const one. It is
// not copied (a copy of a const one would hand out the object mutably); shared() shares it, as const
// from a const holder.
template <typename T>
class ModelPtr {
public:
  ModelPtr() = default;
  ModelPtr(std::nullptr_t) {}
  ModelPtr(std::shared_ptr<T> p) : p_(std::move(p)) {}
  ModelPtr(ModelPtr const &) = delete;
  ModelPtr &operator=(ModelPtr const &) = delete;
  ModelPtr(ModelPtr &&) = default;
  ModelPtr &operator=(ModelPtr &&) = default;
  ModelPtr &operator=(std::shared_ptr<T> p)
  {
    p_ = std::move(p);
    return *this;
  }
  ModelPtr &operator=(std::nullptr_t)
  {
    p_.reset();
    return *this;
  }

  T *get() { return p_.get(); }
  T const *get() const { return p_.get(); }
  T *operator->() { return p_.get(); }
  T const *operator->() const { return p_.get(); }
  T &operator*() { return *p_; }
  T const &operator*() const { return *p_; }
  explicit operator bool() const { return bool(p_); }
  std::shared_ptr<T> const &shared() { return p_; }
  std::shared_ptr<T const> shared() const { return p_; }
  operator std::shared_ptr<T> const &() { return p_; }
  operator std::shared_ptr<T const>() const { return p_; }
  friend bool operator==(ModelPtr const &a, std::nullptr_t) { return !a.p_; }
  friend bool operator==(ModelPtr const &a, T const *b) { return a.p_.get() == b; }
  template <typename U>
  friend bool operator==(ModelPtr const &a, std::shared_ptr<U> const &b)
  {
    return a.p_ == b;
  }

private:
  std::shared_ptr<T> p_;
};

// What the window shows: the document.
struct SheetModel {
  ModelPtr<Sheet> sheet;
  ModelPtr<RerunSet> rerunSet;
  // The trace on show: the selected replay's at the selected seed, or the live run's.
  ModelPtr<Trace> activeTrace;
  // The sheet's revision the last save or load saw: edits since then are unsaved.
  uint64_t savedRevision = 0;
  // The reason the document may not be saved over its file (a failed load), or empty.
  std::string saveRefusal;
  // A close was refused since the last save because the unsaved edits could not be written: the next
  // close quits without them.
  bool closeRefused = false;
  // The revision at which a load was refused since the last save because the unsaved edits could
  // not be written: another load at that revision goes ahead without them.
  std::optional<uint64_t> replaceRefusedAt;
};

// One copied cell: its name, its formula and its place from the pointer, in whole units.
struct CellClipEntry {
  std::string name, formula;
  vec2 offset{0, 0};
};

// The window's own state.
struct SheetData {
  explicit SheetData(UiWindow &window) : win(window) {}
  SheetData(SheetData const &) = delete;
  SheetData &operator=(SheetData const &) = delete;

  // The window drawn into, with its GPU buffer cache, colour scheme and the UI library's windows.
  UiWindow &win;
  UiState view;
  FrameCache cache;
  InputState input;
  LiveRunState live;
  // What the frame's shortcuts, menus, handlers and views asked for.
  ActQueue acts;
  // The inset windows "R" and "L".
  std::vector<std::shared_ptr<InsetWindow>> insets;
  // Copied cells.
  std::vector<CellClipEntry> cellClipboard;
  // The keyframes of the document (made by each load), and the Save As window's pages while it is open.
  std::shared_ptr<SheetUiKeyframes> keyframes;
  std::shared_ptr<std::vector<SheetUiSaveAsPath>> saveAsPath;
};
