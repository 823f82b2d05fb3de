#pragma once
// The window's one queue of work that must not run where it is asked for: actions run in the next
// view dispatch or after the frame, the parameter writes of the views' menus, and the one-frame
// requests of the shortcuts and menus that a later handler of the frame claims.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

struct ParamWriteRequest;

// When a queued entry takes effect, in frame order.
enum class ActPhase : uint8_t {
  Frame,      // a request claimed by a handler of this frame; dropped when the next frame starts
  NextFrame,  // a request that becomes the next frame's
  View,       // run in the view dispatch, after the edit mode (cut, copy, paste)
  Params,     // a parameter write, applied after the frame before the actions that follow
  AfterFrame, // run after the frame (document actions, cell and parameter edits, knob turns, undo, redo, exports)
};

// The one-frame requests.
enum class ActRequest : uint8_t {
  None,
  Search,     // start the search, or step to its next match
  Escape,     // leave the mode, or ask the live robot to stop
  LiveToggle, // start or stop the live run
  ClosePopup, // close the context menu at the next opportunity
};

struct Act {
  ActPhase phase = ActPhase::AfterFrame;
  ActRequest request = ActRequest::None;
  std::function<void()> run;
  std::shared_ptr<ParamWriteRequest> write;
};

struct ActQueue {
  // Oldest first.
  std::deque<Act> acts;

  // An action after the frame, or in the next view dispatch.
  void push(std::function<void()> run) { acts.push_back(Act{ActPhase::AfterFrame, ActRequest::None, std::move(run), nullptr}); }
  void pushView(std::function<void()> run) { acts.push_back(Act{ActPhase::View, ActRequest::None, std::move(run), nullptr}); }
  // A parameter write a view's menu asked for.
  void push(ParamWriteRequest write);
  // A request for this frame (or the next); one of a kind and phase is held at a time.
  void request(ActRequest r, ActPhase phase = ActPhase::Frame);
  // Claims the request: true (and it is gone) when it was queued in that phase.
  bool take(ActRequest r, ActPhase phase = ActPhase::Frame);
  // The entries of a phase.
  size_t count(ActPhase phase) const;
  bool empty() const { return acts.empty(); }
  // Runs the actions of the phase from the front, each removed before it runs, until none is left:
  // those queued while the phase runs are run in the same pass.
  void run(ActPhase phase);
  // Removes and returns the parameter writes, oldest first.
  std::vector<ParamWriteRequest> takeWrites();
  // The start of a frame: drops the last frame's unclaimed requests; the next-frame requests stay
  // for the caller to claim.
  void dropRequests();
};
