#pragma once
// What the main-loop timer polls.

// A thing polled on every tick of the main-loop timer.
struct UiPollable {
  virtual ~UiPollable() = default;
  // 0 to be dropped, non-zero to stay.
  virtual int uiPoll() = 0;
  // Redraws when the window asks; nothing by default.
  virtual void uiRedraw() {}
  // Saves when the autosave timer fires; nothing by default.
  virtual void uiAutosave() {}
};
