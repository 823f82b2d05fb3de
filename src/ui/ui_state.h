#pragma once
// The view state of the sheet window: cursor and visible steps, camera, selection, what is picked
// and edited, the open tool windows. Plain data; no statics. Page 0's "#ui" map keeps only the view
// keys of ui_state.cpp: the camera's point, the cursor step, the time scale, the zoom, whether the
// View window is open, the display and text limits, custom types drawn, every seed shown.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/index_set.h"
#include "render/g8_math.h"
#include "ui/pick_item.h"

namespace YAML {
class Node;
}

// Tool windows, by their index in UiState::toolWindows.
enum ToolWindow : uint32_t {
  TOOL_UNDO_LOG = 0,
  TOOL_PAGES = 1,
  TOOL_VIEW = 2, // "#ui" key "showRerunsWindow"
  TOOL_FORKS = 3,
  TOOL_DEBUG = 4,
  TOOL_API = 5,
  TOOL_HELP = 6,
  TOOL_LOAD_SHEET = 7,
  TOOL_TOUR = 8,
  TOOL_COUNT = 9,
};

// The titles of the tool windows, by index.
extern char const *const toolWindowTitles[TOOL_COUNT];

// Interaction modes.
enum UiMode : int32_t { MODE_NAVIGATE = 0, MODE_FREE_CAMERA = 1, MODE_EDIT = 2, MODE_SEARCH = 3 };

struct UiState {
  // Time axis: the cursor step, the visible steps visBegin .. visEnd - 1, magnification and
  // sampling stride, and the times of the cursor and of the range ends (step x dt).
  int32_t visCursIndex = 0;
  int32_t visBegin = 0, visEnd = 0;
  int32_t visMagnify = 1;
  int32_t visStride = 1;
  float visCursTime = 0, visBeginTime = 0, visEndTime = 0;

  // Playback of the cursor: the speed in force, when and where it last changed, the steady speed.
  double scrubRate = 0, scrubStartTime = 0;
  double playbackRate = 1.0;
  int32_t scrubStartIndex = 0;

  // How many elements of vectors and matrices are drawn as traces and shown as text.
  int64_t vecDisplayLimit = 10, matRowsDisplayLimit = 10, matColsDisplayLimit = 10;
  int64_t vecTextLimit = 10, matRowsTextLimit = 10, matColsTextLimit = 10;
  bool enableVisCustomTypes = true;
  bool showAllSeeds = false;
  bool showMultipleValues = false;

  // Camera: the point looked at, distance factor and unit, angles, font height in sheet units.
  vec3 cursorPos{0, 0, 0};
  vec3 flyVelocity{0, 0, 0};
  vec3 cursorZipTarget{0, 0, 0};
  float cursorZipActive = 0;
  float screenScale = 20.0f;
  float zoomScale = 1.0f;
  float renderElevation = 1.5625f;
  float renderYaw = 0.0f;
  float fontSize = 0.202f;
  // Where the pointer's ray meets the sheet plane.
  vec3 hoverPoint{0, 0, 0};
  // Bounding box of all cells; always holds the origin.
  vec3 sheetBoundsMin{0, 0, 0}, sheetBoundsMax{0, 0, 0};

  // Picking and editing.
  PickItem pickItem;
  // The context menu's text is written to standard output as it is drawn (echoPickMenuPart); for
  // the window tests' program, never set by the window itself.
  bool echoPickMenu = false;
  PickItem editItem;
  std::string editName;
  // The last name of the edited cell that the sheet refused, said once until another is typed.
  std::string refusedName;
  uint32_t editCursor = 0;
  std::string clipboardText;
  bool killContinues = false;
  int32_t uiMode = MODE_NAVIGATE;

  // Cell sets, in insertion order, and the shown pages.
  IndexSet<unsigned int> selection;
  IndexSet<unsigned int> visibleCells;
  IndexSet<unsigned int> rewardCells;
  IndexSet<unsigned int> dragSelection;
  std::vector<bool> pageVisible;

  // Dragging: where the left button went down and the previous dragged point.
  vec3 dragStart{0, 0, 0}, dragLast{0, 0, 0};
  bool dragActive = false;
  bool movingCells = false, movingPages = false;
  std::vector<uint32_t> draggedPages;

  // Search.
  std::string searchText;
  int32_t searchIndex = 0;
  IndexSet<unsigned int> searchMatches;

  std::array<bool, TOOL_COUNT> toolWindows{};

  // The performance test's orbit.
  bool uiPerfTest = false;
  int32_t perfTestFrame = 0;
  vec3 perfTestCentre{0, 0, 0};
};

// Applies the view keys of a "#ui" map (every key but "numSeeds" and "insets"), each clamped to the
// range the view can use; a value that cannot be read is skipped and named in `problems`.
void readViewKeys(YAML::Node const &ui, UiState &s, std::vector<std::string> &problems);
// Stores the view keys into a "#ui" map (every key but "numSeeds" and "insets").
void writeViewKeys(UiState const &s, YAML::Node &ui);
