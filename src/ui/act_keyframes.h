#pragma once
// Keyframes: saved views of the sheet window, recorded into the sheet's keyframes file and toured
// one after another with an eased glide between them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "ui/pick_item.h"

struct Sheet;
struct SheetData;
struct SheetModel;
struct Trace;
struct UiState;

// One saved view; a non-empty newFile makes it a switch to that sheet file instead.
struct Keyframe {
  std::string label;
  double interval = 0;
  Eigen::Vector3f cursorPos{0, 0, 0};
  int32_t visCursIndex = 0;
  float visMagnify = 1.0f;
  float zoomScale = 1.0f;
  float renderYaw = 0.0f;
  float renderElevation = 1.5625f;
  std::string newFile;
};

// The largest keyframes file read or recorded into, in bytes; the YAML reader takes about eighty
// times a file's size.
constexpr uint64_t keyframesFileMax = uint64_t(1) << 20;

// The keyframe state of one loaded document.
struct SheetUiKeyframes {
  // The keyframes file recordings are appended to.
  std::string path;
  double lastRecordTime = 0;
  std::optional<Keyframe> from, to;
  double startTime = 0;
  double duration = 0;
  std::vector<Keyframe> list;
  uint64_t index = 0;
  bool scrollToCurrent = true;

  // Reads the file's sequence into list; a missing file gives an empty list silently, anything that
  // is not a sequence, not a regular file or over keyframesFileMax a red "Bad keyframe file " line
  // and an empty list.
  void loadFromFile(std::string const &path);
  // Appends the view to the list and to the file (through a temporary file and a rename, so a
  // failed write leaves the file as it was and says so in red); false when it was not written, also
  // when the file is not a regular file or is over keyframesFileMax.
  bool record(UiState const &view, Sheet const *sheet);
  // Steps by delta (staying inside the list) and glides to that keyframe over the steps of `trace`;
  // a keyframe that switches to another file is not glided to: its file is returned (else "") for
  // the caller to load.
  std::string advance(UiState const &view, Sheet const *sheet, Trace const *trace, int delta);
  // Moves the view along the running glide; once per frame.
  void animate(UiState &view);
};

// The document's keyframes, made from its keyframes file (once per load).
void setupKeyframes(SheetModel const &m, SheetData &d);
// Records the view as a keyframe (Alt+K) and shows the Tour window; a red line without a keyframes
// file.
void recordKeyframe(SheetModel const &m, SheetData &d);
// True when the document has keyframes to step through (the menu then offers Prev and Next).
bool hasKeyframes(SheetData const &d);
// Steps through the keyframes (L, Shift+L) as SheetUiKeyframes::advance does over the trace on show
// and shows the Tour window: the file to load, or "".
std::string advanceKeyframe(SheetModel const &m, SheetData &d, int delta);
// Moves the view along the running glide; once per frame.
void animateKeyframes(SheetData &d);
// The keyframe of the window's current view.
Keyframe keyframeOfView(UiState const &view, Sheet const *sheet);
// The name shown for what the pointer is over: a cell's name, an include page's file, a
// parameter's description; empty otherwise.
std::string pickName(PickItem item, Sheet const *sheet);
// 0 for t <= 0, 1 for t >= 1, else 0.9 (1 - cos(pi t)) / 2 + 0.1 t.
double fastEaseIn(double t);
// Seconds the glide from one keyframe to another takes, for steps of dt seconds (a dt that is not
// finite counts for nothing).
double calcDuration(Keyframe const &from, Keyframe const &to, double dt);
// The keyframe as the YAML text of one block-sequence item ("- " then the map), reals with 5
// significant digits, "cursorPos" in flow style, ending with a newline.
std::string keyframeItemText(Keyframe const &k);
// The keyframes of a file's text; false with the reason when it is not a sequence.
bool parseKeyframes(std::string const &text, std::vector<Keyframe> &out, std::string &err);
