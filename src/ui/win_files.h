#pragma once
// The Load Sheet, Save As and Tour windows, when open.
#include <optional>
#include <string>

struct SheetData;
struct SheetModel;

// What the file windows asked for this frame.
struct FileWindowsAsk {
  std::optional<std::string> load; // the file chosen in the Load Sheet window
  bool saveAs = false;             // Save pressed in the Save As window
  bool keyframe = false;           // a keyframe chosen in the Tour window (now the current one)
};

// Draws the open file windows; closing one (or Cancel) takes effect here, the rest is asked for.
FileWindowsAsk drawFileWindows(SheetModel const &m, SheetData &d);
