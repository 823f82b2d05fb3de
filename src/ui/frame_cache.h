#pragma once
// What the frames keep of their own work, for the next frame and the tool windows: where the layout
// placed each cell and what the drawing measured of its value area, how each cell's value is drawn,
// where each parameter's dial stands, the dial rows held while Shift alone is held, the terrain maps
// of the shown parameters with the spread of each reward metric, each cell's video frames, the
// samples of traces the sparklines keep, the failures and lines already logged, what the scenes
// uploaded, the pane's timings and the search matcher.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "render/g8_math.h"
#include "ui/draw_info.h"
#include "ui/layout_sheet.h"
#include "ui/trace_cache.h"

struct Arena;
struct CellKeepStore;
struct CellVals;
struct CellVideoFrames;
struct ImFont;
struct PolicyTerrainMap;
struct Sheet;

// Mesh geometries and textures the MuJoCo scenes made (each once per load, mesh or texture and shader).
struct MjUploads {
  uint64_t meshes = 0, meshBytes = 0;
  uint64_t textures = 0, textureBytes = 0;
};

// What the frame's layout was made with: the sheet font (none: nothing laid out), whether values
// are shown, and whether the dial rows are held.
struct FrameLayoutSettings {
  ImFont const *font = nullptr;
  bool values = false, keepDialRows = false;
};

// How far a cell's value area reached when the sheet pane last drew it: its width from the cell's
// left edge and its depth below the text (a drawing's reach depends on its values).
struct ValueReach {
  float width = 0, depth = 0;
};

struct FrameCache {
  FrameCache();
  ~FrameCache();
  FrameCache(FrameCache const &) = delete;
  FrameCache &operator=(FrameCache const &) = delete;

  // Each cell's geometry and where each parameter's dial is, as the frame's layout placed them, and
  // the settings it placed them with.
  std::vector<CellGeom> cellGeom;
  std::vector<vec3> paramAnchors;
  FrameLayoutSettings layoutSettings;
  // What the drawing measured of each cell's value area, for the next frame's layout.
  std::vector<ValueReach> valueReach;
  // Per cell, how its value is drawn (the range shown and its target, a behaviour's legend); kept
  // across recompiles, dropped with the document.
  std::vector<DrawInfo> cellDrawInfo;
  // Each cell's dial positions, kept while Shift alone is held.
  std::vector<std::vector<vec3>> paramDialPositions;
  // The terrain maps of the shown scalar parameters with their done flags, and the largest spread of
  // each reward metric over this frame's maps (in its own arena).
  std::vector<std::shared_ptr<PolicyTerrainMap>> terrainMaps;
  std::vector<bool> terrainMapDone;
  CellVals *rewardSpread = nullptr;
  std::unique_ptr<Arena> rewardArena;
  // Per cell showing video frames, made on first use; never shrunk (fetches write into them).
  std::vector<std::shared_ptr<CellVideoFrames>> cellVideos;
  // Failures of drawing already logged, by cell and message: each is logged once.
  std::unordered_set<std::string> drawFailuresLogged;
  // Lines the views log once (an odd scene or a stale terrain map is met again every frame).
  std::unordered_set<std::string> linesLogged;
  // What the MuJoCo scenes and the prediction views uploaded since the window opened.
  MjUploads mjUploads;
  uint64_t predvisUploads = 0;
  // Timing lines of the last sheet pane, for the Debug window (grid, links, cells, cursor).
  std::array<long, 4> paneTimes{};
  // What the sparklines keep of traces between frames (columns and samples by trace id and steps).
  TraceCache traceCache;
  // Trace buffers built since the window opened (the Debug window shows it).
  uint64_t traceBufBuilds = 0;
  // The sheet pane's cells as last drawn, added again while nothing they are made from changed.
  std::shared_ptr<CellKeepStore> cellKeeps;
  // The search text's matcher and the text it was made for.
  std::function<bool(std::string const &)> searchMatches;
  std::string searchMatchesText;

  // The cell's drawing settings, made on first use.
  DrawInfo &drawInfo(uint32_t cell)
  {
    if (cellDrawInfo.size() <= cell) cellDrawInfo.resize(size_t(cell) + 1);
    return cellDrawInfo[cell];
  }
};

// Logs a failure to draw a cell of the sheet (0xFFFFFFFF: the sheet as a whole) in red, once per
// cell and message.
void logDrawFailure(FrameCache &cache, Sheet const *sheet, uint32_t cell, std::string const &what);
// Writes the line to standard error once per text while the cache lives; every time without one.
void logLineOnce(FrameCache *cache, std::string const &text);
