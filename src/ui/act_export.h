#pragma once
// Frame and video export of chosen cells: the export folder and file names, the crop, the ffmpeg
// process that encodes a video from raw frames, and PNG writing.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "base/index_set.h"

struct CellVals;
struct G8DrawList;
struct SheetData;
struct SheetLayoutCell;
struct SheetModel;
struct Trace;

// The colour and depth targets' sizes: video 1630 x 1360, pictures twice that.
inline constexpr int exportVideoWidth = 1630, exportVideoHeight = 1360;
inline constexpr int exportPictureWidth = 3260, exportPictureHeight = 2720;

// A name as one path component: "/" becomes "_", and ".", ".." and "" become "_".
std::string safePathComponent(std::string const &name);
// The export folder for a replay database path: the path less ".replays" plus ".export", then the
// replay's name and the seeds-and-forks suffix as components of their own; "" when the path does
// not end in ".replays".
std::string exportDirName(std::string const &replaysFile, std::string const &rerunName, int32_t numSeeds, bool showAllSeeds,
  std::vector<std::string> const &enabledForkDescs);
// Creates each level of dir below its first existing one (mode 0777 less the umask); false with
// the reason when a level cannot be made. The levels from `ownFrom` characters on are the export's
// own: a symbolic link there is refused, never followed.
bool makeDirs(std::string const &dir, size_t ownFrom, std::string &err);
// The export folder of the sheet whose replays are replaysFile ("" when its name does not end in
// ".replays"): where makeDirs starts refusing links.
std::string exportRootName(std::string const &replaysFile);

// The crop of a cell on a target of texW x texH pixels from its projected corners (top left and
// bottom right, in pixels): x, y, width, height, clamped to the target, with even sizes (the
// video encoder's chroma planes need them).
std::array<int, 4> exportCrop(float ax, float ay, float bx, float by, int texW, int texH);

// The encoder's argument vector for raw BGRA frames of w x h at 1 / dt steps per second (30 when
// that is no rate ffmpeg takes: dt 0, below 0, not finite, or above a million seconds).
std::vector<std::string> ffmpegArgs(int w, int h, double dt, std::string const &mp4Path);

// One ffmpeg process reading raw frames from a pipe. Frames are handed to a writer thread, so
// ffmpeg encodes one frame while the next is drawn; every write and the exit status are checked.
struct FfmpegPipe {
  pid_t pid = -1;
  int fd = -1;
  // The first failure (a short write, the process's exit), empty while all went well.
  std::string failure;

  FfmpegPipe() = default;
  ~FfmpegPipe();
  FfmpegPipe(FfmpegPipe const &) = delete;
  FfmpegPipe &operator=(FfmpegPipe const &) = delete;

  // Starts args[0] from PATH with its standard error and output in logPath (created 0600, never
  // through a link); false with the reason when it cannot be started.
  bool start(std::vector<std::string> const &args, std::string const &logPath, std::string &err);
  // Queues one frame; false once a write has failed.
  bool write(std::string frame);
  // Ends the input and waits for the process; true when every frame was written and it exited 0.
  bool finish();

private:
  std::thread writer;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> frames;
  bool closing = false, writeFailed = false;
  void writeLoop();
};

// Writes an 8-bit RGBA PNG of height rows of width pixels, bytesPerRow apart, to f; closes f on
// every path. False when libpng or the file failed.
bool writePng(int width, int height, int bytesPerRow, uint8_t const *pixels, FILE *f);

// Draws one cell into the list at its layout: its text block and its value area at the cursor step
// of the trace.
using CellDrawFn = std::function<void(G8DrawList &list, uint32_t cell, SheetLayoutCell &layout, Trace const &trace)>;
// Draws the cells off screen in both schemes into the export folder beside the replay database: a
// PNG each of the cursor step, or a video each of the visible steps; the view's cursor and the
// scheme are as they were after it. Every failure is a red line.
void exportCells(SheetModel const &m, SheetData &d, std::shared_ptr<Trace const> trace, IndexSet<unsigned int> const &cells, bool video,
  CellDrawFn const &draw);
