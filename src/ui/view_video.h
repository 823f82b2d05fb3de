#pragma once
// The video frames of a cell: fetched from the robot that recorded them, decoded into textures, and
// the one at the cursor drawn in the value area.
#include <cstdint>
#include <vector>

#include "data/blob.h"
#include "render/tex_cache.h"
#include "ui/main_ui.h"

struct CellCanvas;
struct CellLook;
struct SheetLayoutCell;
struct SheetModel;
struct Trace;

// The video frames a cell showed: the texture slot and time of the last one drawn, the newest frame
// fetched from the robot, and the decoded frames.
struct CellVideoFrames {
  int32_t shownSlot = -1;
  double shownTime = 0;
  BlobRef fetched;
  TexCache texCache;

  explicit CellVideoFrames(UiWindow &window);
  // Forgets the fetches that would write into `fetched`.
  ~CellVideoFrames();
  CellVideoFrames(CellVideoFrames const &) = delete;
  CellVideoFrames &operator=(CellVideoFrames const &) = delete;
};

// The frame of the cell's first value at the cursor step of the trace, fitted to the value area (its
// room reserved even without one); frames not yet here are fetched, with a loading mark unless a
// live run is on.
void drawCellVideo(SheetModel const &m, CellLook const &look, CellCanvas &canvas, Trace const &trace, SheetLayoutCell &layout);
