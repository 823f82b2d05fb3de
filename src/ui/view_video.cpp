// The video frames of a cell: fetched, decoded and drawn.
#include "ui/view_video.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <imgui.h>

#include "base/clock.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "data/blob.h"
#include "link/sim_fetcher_client.h"
#include "link/sim_robot_client.h"
#include "render/g8.h"
#include "render/g8_shaders.h"
#include "runtime/boxed.h"
#include "runtime/cell_vals.h"
#include "runtime/video_frame.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/cell_look.h"
#include "ui/frame_cache.h"
#include "ui/layout_sheet.h"
#include "ui/model_data.h"
#include "ui/util_view.h"

// Draws the video frame that a cell's first value refers to at the cursor step. Each cell has its
// own CellVideoFrames, made on first draw and kept in the frame cache, which holds decoded
// textures and the destination a fetch writes to. drawCellVideo reads the frame reference from the
// trace, looks for a decoded texture or local bytes, and otherwise asks for a fetch and falls back
// on the newest frame fetched. The chosen texture is then scaled to the value area and added to
// the draw list.
CellVideoFrames::CellVideoFrames(UiWindow &window) : texCache(window) {}

CellVideoFrames::~CellVideoFrames()
{
  // A reply arriving later must not write into freed memory.
  for (auto &entry : SimFetcherClient::blobFetchSent)
    if (entry.second == &fetched) entry.second = nullptr;
}

void drawCellVideo(SheetModel const &m, CellLook const &look, CellCanvas &canvas, Trace const &trace, SheetLayoutCell &layout)
{
  FrameCache &cache = canvas.cache;
  G8DrawList &list = canvas.list;
  uint32_t const cell = look.cell;
  Sheet const *sheet = m.sheet.get();
  bool const live = look.live;
  auto reserve = [&] {
    layout.extentWidth = std::max(layout.extentWidth, 5.0f);
    layout.extentHeight = std::max(layout.extentHeight, layout.textHeight + 5.0f);
  };
  // Comes before the early returns, so the cell keeps its room when there is no frame to show.
  reserve();
  if (!trace.compiled) return;
  std::vector<BoxedRef> const refs = trace.compiled->getCellRefs(cell);
  if (refs.empty() || !refs[0].type.isVideoFrame()) return;
  if (cache.cellVideos.size() <= cell) cache.cellVideos.resize(size_t(cell) + 1);
  // Held by pointer, so a later resize of cellVideos does not move the object whose `fetched`
  // address a pending fetch holds.
  if (!cache.cellVideos[cell]) cache.cellVideos[cell] = std::make_shared<CellVideoFrames>(canvas.win);
  CellVideoFrames &video = *cache.cellVideos[cell];
  CellVals const *stepVals = trace.getVal(look.videoStep);
  if (!stepVals) return;
  VideoFrame frame;
  // A reference past the step's values is reported by copyTo and reads nothing.
  if (!refs[0].copyTo(stepVals, &frame)) return;
  if (frame.blob.chunkId == 0) return;
  bool const jpeg = frame.format == VideoFrameFormat::jpeg;

  // The frame itself when it is cached or its bytes are here, else the newest one fetched.
  auto usable = [&](BlobRef const &ref, int &slot) {
    TexKey key = TexKey::of(ref);
    if (video.texCache.getIndexFor(key, slot)) return true;
    Blob const *blob = getBlob(ref);
    if (!blob || !jpeg || !video.texCache.setJpeg(slot, blob->data, size_t(blob->size))) return false;
    // The key is recorded only after a successful decode, so a failed one is not taken for a
    // cached frame.
    video.texCache.setIndexFor(key, slot);
    return true;
  };
  int slot = -1;
  bool loading = false;
  if (!usable(frame.blob, slot)) {
    if (sheet) allowTokenForSheet(sheet->compiled.get());
    SimFetcherClient::fetchBlob(frame.blob, &video.fetched);
    if (video.fetched.chunkId == 0 || !usable(video.fetched, slot)) return;
    loading = !live;
  }
  video.shownSlot = slot;
  video.shownTime = realtime();

  auto const &size = video.texCache.sizes.at(size_t(slot));
  // Guards the division below against a texture without a size.
  if (!(size[0] > 0) || !(size[1] > 0)) return;
  float a = size[1] / size[0];
  mat4 const &O = frame.orientation;
  float X = 0, Y = 0;
  for (float sx : {-1.0f, 1.0f})
    for (float sy : {-a, a}) {
      Eigen::Vector4f c = O * Eigen::Vector4f(sx, sy, 0, 1);
      X = std::max(X, std::abs(c.x()));
      Y = std::max(Y, std::abs(c.y()));
    }
  // The largest scale that keeps the oriented corners within 2.5 across and 2.375 up from the
  // centre. A 640x480 frame has a = 0.75: upright, min(2.5 / 1, 2.375 / 0.75) = 2.5; turned by 90
  // degrees, min(2.5 / 0.75, 2.375 / 1) = 2.375.
  float k = std::min(2.5f / X, 2.375f / Y);
  if (!std::isfinite(k)) return;
  mat4 M = mat4::Identity();
  M.col(3).head<3>() = layout.valuePos;
  mat4 scale = mat4::Identity();
  scale.diagonal().head<3>() = vec3(k, k, k);
  mat4 aspect = mat4::Identity();
  aspect(1, 1) = a;
  // Applied right to left: aspect, orientation, scale, then the move to valuePos. Aspect must come
  // before the orientation, as the corners measured above were shaped before they were turned.
  M = M * scale * O * aspect;
  if (!M.allFinite()) return;
  list.addVideo(M, video.texCache.getTexture(slot), 0, &videoShader);
  if (loading) list.addLoading(layout.valuePos, 0.2f, 0, &glowingTextShader);
}
