// Frame and video export: chosen cells drawn off screen, each cropped to its own frame, in the dark
// and the light scheme, written as PNG pictures of the cursor step or as videos through ffmpeg.
#include "ui/act_export.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <epoxy/gl.h>
#include <imgui.h>
#include <png.h>

#include "base/clock.h"
#include "base/color_pair.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/ui_log.h"
#include "render/g8.h"
#include "render/gpu_setup.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/frame_cache.h"
#include "ui/layout_sheet.h"
#include "ui/main_ui.h"
#include "ui/model_data.h"
#include "ui/ui_state.h"

// Handed to posix_spawnp in start(), so that ffmpeg runs with this program's environment, PATH
// included.
extern char **environ;

// Makes a name usable as one path level: "a/b" becomes "a_b", and an empty name, "." or "..",
// which would name no folder of its own or the one above, becomes "_".
std::string safePathComponent(std::string const &name)
{
  if (name.empty() || name == "." || name == "..") return "_";
  std::string s = name;
  std::replace(s.begin(), s.end(), '/', '_');
  return s;
}

// Swaps the ending for the export folder's: "/d/a.replays" gives "/d/a.export". A name without
// that ending gives an empty string, which exportDirName passes on and exportCells takes as the
// sign to stop.
std::string exportRootName(std::string const &replaysFile)
{
  if (!endsWith(replaysFile, ".replays")) return "";
  return replaysFile.substr(0, replaysFile.size() - strlen(".replays")) + ".export";
}

// Puts what was on show into the path, so that runs with other seeds or forks do not overwrite
// each other. With "/d/a.replays", replay "run/1", 4 seeds all shown and a fork "x" the result is
// "/d/a.export/run_1/s4+fx". An empty replay name adds no level, and neither does an empty suffix.
std::string exportDirName(std::string const &replaysFile, std::string const &rerunName, int32_t numSeeds, bool showAllSeeds,
  std::vector<std::string> const &enabledForkDescs)
{
  std::string dir = exportRootName(replaysFile);
  if (dir.empty()) return "";
  if (!rerunName.empty()) dir += "/" + safePathComponent(rerunName);
  std::string suffix;
  auto part = [&](std::string const &p) { suffix += (suffix.empty() ? "" : "+") + p; };
  if (numSeeds > 1 && showAllSeeds) part("s" + std::to_string(numSeeds));
  for (auto const &d : enabledForkDescs) part("f" + d);
  if (!suffix.empty()) dir += "/" + safePathComponent(suffix);
  return dir;
}

// Creates the path level by level, taking folders that exist as they are. `ownFrom` is a length in
// characters: levels at least that long must not be symbolic links, while shorter ones, the user's
// own folders above the export root, may be.
bool makeDirs(std::string const &dir, size_t ownFrom, std::string &err)
{
  // Starting at 1 keeps a leading slash from counting as a level. For "a/b" the loop stops at 1
  // (level "a") and at 3, the end (level "a/b").
  for (size_t at = 1; at <= dir.size(); at++) {
    if (at != dir.size() && dir[at] != '/') continue;
    std::string level = dir.substr(0, at);
    if (mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) {
      err = level + ": " + errText(errno);
      return false;
    }
    struct stat own;
    if (at >= ownFrom && lstat(level.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
      err = level + ": a symbolic link, not followed";
      return false;
    }
  }
  // EEXIST above also covers a plain file of that name, so the end result is checked to be a
  // folder.
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    err = dir + ": not a folder";
    return false;
  }
  return true;
}

// Turns two corners in pixels, y running down, into x, y, width and height inside the texture. The
// box grows outward to whole pixels, then each side drops to an even number, which yuv420p video
// needs: 10.4 to 52.3 becomes 10 to 53, width 43, cut to 42. A box outside the texture gets size
// 0.
std::array<int, 4> exportCrop(float ax, float ay, float bx, float by, int texW, int texH)
{
  // Clamps as double before the cast, since converting a float beyond int's range is undefined.
  auto clampi = [](float v, int lo, int hi) { return int(std::clamp(double(v), double(lo), double(hi))); };
  int x0 = clampi(std::floor(ax), 0, texW), y0 = clampi(std::floor(ay), 0, texH);
  int x1 = clampi(std::ceil(bx), 0, texW), y1 = clampi(std::ceil(by), 0, texH);
  int w = std::max(0, x1 - x0) & ~1, h = std::max(0, y1 - y0) & ~1;
  return {x0, y0, w, h};
}

// Raw frames carry no header, so ffmpeg has to be told their size, pixel order and rate; bgra is
// the order readCrop delivers. The input rate follows the trace step and the output is 60 or 30: a
// step of 0.01 gives 100 in and 60 out, a step of 0.02 gives 50 in and 30 out.
std::vector<std::string> ffmpegArgs(int w, int h, double dt, std::string const &mp4Path)
{
  double rate = dt > 0 ? 1.0 / dt : 30.0;
  // Below a millionth ffmpeg reads the rate as 0; a step of 0 or of no number gives none at all.
  if (!(rate >= 1e-6) || !std::isfinite(rate)) rate = 30.0;
  char in[64], out[64];
  snprintf(in, sizeof in, "%.6f", rate);
  snprintf(out, sizeof out, "%.6f", rate >= 60 ? 60.0 : 30.0);
  return {"ffmpeg", "-f", "rawvideo", "-pix_fmt", "bgra", "-s:v", std::to_string(w) + "x" + std::to_string(h), "-r", in, "-i",
    "-", "-pix_fmt", "yuv420p", "-r", out, "-y", mp4Path};
}

// Destroying a joinable std::thread ends the program, and a child nobody waits for stays a zombie,
// so an unfinished pipe is finished here.
FfmpegPipe::~FfmpegPipe()
{
  if (pid > 0 || writer.joinable()) finish();
}

// Starts ffmpeg with its standard input on a pipe and its output and errors in the log, then the
// thread that feeds it. On failure the descriptors opened here are closed again and no thread
// runs.
bool FfmpegPipe::start(std::vector<std::string> const &args, std::string const &logPath, std::string &err)
{
  int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (logFd < 0) {
    err = "Can't open " + logPath + ": " + errText(errno);
    return false;
  }
  int fds[2];
  // Close-on-exec matters for the write end: if the child kept a copy, it would hold its own input
  // open and not see the end of it. The dup2 actions below give it descriptors 0, 1 and 2 without
  // that flag.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    err = std::string("pipe: ") + errText(errno);
    close(logFd);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  posix_spawn_file_actions_adddup2(&fa, logFd, 1);
  posix_spawn_file_actions_adddup2(&fa, logFd, 2);
  // The child starts with SIGPIPE at its default, whatever this process ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  // The pointers refer to the strings in `args`, which outlive the spawn call; the list must end
  // with a null.
  std::vector<char *> argv;
  for (auto const &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // With the parent's read end closed, a write after ffmpeg has ended fails instead of blocking on
  // a full pipe.
  close(fds[0]);
  close(logFd);
  // posix_spawnp returns the error number itself, so `rc` is reported rather than errno.
  if (rc != 0) {
    pid = -1;
    close(fds[1]);
    err = "Can't start " + args[0] + ": " + errText(rc);
    return false;
  }
  // Set before the thread starts, because writeLoop uses it without the lock.
  fd = fds[1];
  writer = std::thread([this] { writeLoop(); });
  return true;
}

void FfmpegPipe::writeLoop()
{
  // A write after ffmpeg ended fails with EPIPE instead of ending the program, whether or not the
  // process ignores SIGPIPE (the signal stays with this thread, which ends).
  sigset_t pipeSig;
  sigemptyset(&pipeSig);
  sigaddset(&pipeSig, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSig, nullptr);
  for (;;) {
    std::string frame;
    {
      std::unique_lock lock(mutex);
      // Closing does not cut the queue short: the loop returns once it is also empty, so frames
      // queued before finish() still reach ffmpeg.
      cv.wait(lock, [&] { return closing || !frames.empty(); });
      if (frames.empty()) return;
      frame = std::move(frames.front());
      frames.pop_front();
    }
    // A place in the queue is free now, and the slow pipe write below runs without the lock, so
    // write() can add the next frame meanwhile.
    cv.notify_all();
    if (writeFull(fd, frame.data(), frame.size()) != int64_t(frame.size())) {
      std::lock_guard lock(mutex);
      if (failure.empty()) failure = "writing a frame to ffmpeg: " + errText(errno);
      // Lets a write() that waits for room return false; with this thread gone nothing else would
      // wake it.
      writeFailed = true;
      frames.clear();
      cv.notify_all();
      return;
    }
  }
}

// Queues a frame, waiting while two are queued so that fast drawing does not fill memory. A frame
// the writer has already taken out no longer counts. Once writing has failed it returns false and
// the frame is dropped.
bool FfmpegPipe::write(std::string frame)
{
  std::unique_lock lock(mutex);
  // Two frames in flight: one being encoded while the next is drawn.
  cv.wait(lock, [&] { return writeFailed || frames.size() < 2; });
  if (writeFailed) return false;
  frames.push_back(std::move(frame));
  cv.notify_all();
  return true;
}

// The order matters: the thread is joined before its descriptor is closed, and the descriptor is
// closed before the wait, because ffmpeg completes the video at the end of its input and waiting
// first would hang. A second call finds nothing left to do and returns the same result.
bool FfmpegPipe::finish()
{
  {
    std::lock_guard lock(mutex);
    closing = true;
  }
  cv.notify_all();
  if (writer.joinable()) writer.join();
  if (fd >= 0) close(fd);
  fd = -1;
  if (pid > 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    // A failure noted by the writer is kept, as it came first; the exit status is used when there
    // is none.
    if (failure.empty()) {
      if (WIFEXITED(status) && WEXITSTATUS(status) != 0) failure = "ffmpeg exited with status " + std::to_string(WEXITSTATUS(status));
      else if (WIFSIGNALED(status)) failure = "ffmpeg ended by signal " + std::to_string(WTERMSIG(status));
    }
  }
  return failure.empty();
}

// Takes over `f` and closes it on success and failure alike, so the caller must not. Rows are
// `bytesPerRow` apart, RGBA with 8 bits a channel.
bool writePng(int width, int height, int bytesPerRow, uint8_t const *pixels, FILE *f)
{
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return false;
  }
  // Built before setjmp: libpng reports errors by jumping back there, and a jump must not skip the
  // destructor of an object made after it.
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
    PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  for (int i = 0; i < height; i++) rows[size_t(i)] = const_cast<png_bytep>(pixels + size_t(i) * size_t(bytesPerRow));
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered data may fail to reach a full disk only at the flush or the close, so both results
  // count; fclose stands first in the return so that it runs even after an error.
  bool ok = fflush(f) == 0 && !ferror(f);
  return fclose(f) == 0 && ok;
}

namespace {

// Writes the RGBA rows as a PNG at path through a temporary file and a rename.
bool writePngFile(std::string const &path, int w, int h, std::string const &rgba, std::string &err)
{
  // The temporary file lies in the same folder, so the rename replaces the picture in one step and
  // a failure leaves an earlier one intact.
  std::string tmp = path + ".tmp-" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!f) {
    // Read before close(), which may change errno.
    err = errText(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  if (!writePng(w, h, w * 4, reinterpret_cast<uint8_t const *>(rgba.data()), f)) {
    err = "libpng failed or the disk is full";
    unlink(tmp.c_str());
    return false;
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    err = errText(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// The crop's pixels from the bound framebuffer of height fbH, top row first, BGRA.
std::string readCrop(std::array<int, 4> const &c, int fbH)
{
  int w = c[2], h = c[3];
  std::string px(size_t(w) * size_t(h) * 4, '\0');
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // The crop counts y from the top and GL from the bottom: with a height of 100, a crop at y 10
  // and 20 high starts at GL row 70.
  glReadPixels(c[0], fbH - c[1] - h, w, h, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
  // GL's rows run bottom up.
  std::string row(size_t(w) * 4, '\0');
  for (int y = 0; y < h / 2; y++) {
    char *a = px.data() + size_t(y) * size_t(w) * 4, *b = px.data() + size_t(h - 1 - y) * size_t(w) * 4;
    std::memcpy(row.data(), a, row.size());
    std::memcpy(a, b, row.size());
    std::memcpy(b, row.data(), row.size());
  }
  return px;
}

// Progress of a video export on standard error, about once a second.
struct ExportProgress {
  double start = realtime(), last = 0;
  uint64_t done = 0, total = 0;
  void step(std::string const &what)
  {
    done++;
    double now = realtime();
    // Between reports it stays silent, except for the last frame. The time left comes from the
    // average so far: 100 of 400 frames in 5 s is 20 frames/s, so 15 s.
    if (now - last < 1.0 && done != total) return;
    last = now;
    double fps = double(done) / std::max(1e-6, now - start);
    SyncLogger() << "Exporting " << what << ": frame " << done << " of " << total << ", " << std::lround(fps) << " frames/s, about "
                 << std::lround(double(total - done) / std::max(fps, 1e-6)) << " s left";
  }
};

} // namespace

// Draws each cell alone at the origin, once per scheme and step, reads back its crop and hands it
// to a PNG or an ffmpeg pipe. It works by setting the view's cursor and the global colour scheme,
// which it puts back at the end. Without a trace or a sheet it does nothing.
void exportCells(SheetModel const &m, SheetData &d, std::shared_ptr<Trace const> trace, IndexSet<unsigned int> const &cells, bool video,
  CellDrawFn const &draw)
{
  if (!trace || !m.sheet) return;
  std::vector<std::string> forks;
  if (m.rerunSet)
    for (auto f : m.rerunSet->forkEnabled) forks.push_back(m.sheet->getForkDesc(f));
  std::string rerunName = m.rerunSet && m.rerunSet->selected ? m.rerunSet->selected->traceName : "";
  std::string dir =
    exportDirName(m.sheet->replaysFile, rerunName, m.rerunSet ? m.rerunSet->numSeeds : 1, d.view.showAllSeeds, forks);
  if (dir.empty()) {
    Wred() << "Can't determine export file name from " << m.sheet->replaysFile;
    return;
  }
  std::string err;
  // The length of the root name makes the link check begin at the .export folder itself.
  if (!makeDirs(dir, exportRootName(m.sheet->replaysFile).size(), err)) {
    Wred() << "Can't export: " << err;
    return;
  }
  Wgreen() << "Exporting to " << dir;

  int texW = video ? exportVideoWidth : exportPictureWidth, texH = video ? exportVideoHeight : exportPictureHeight;
  G8OffscreenTarget target(texW, texH);
  UiWindow &win = d.win;
  G8DrawList list(win);
  float scale = std::max(1.0f, ImGui::GetIO().DisplayFramebufferScale.x);
  // Any new return between here and the end must restore these two, or the window keeps the
  // export's step and colours.
  int32_t savedCursor = d.view.visCursIndex;
  bool savedLight = ColorPair::uiLight;
  int32_t visEnd = std::min(d.view.visEnd, trace->size());
  ExportProgress progress;
  // Both schemes count: 300 steps of 3 cells make 1800 frames.
  progress.total = video ? uint64_t(std::max(visEnd, 0)) * cells.members.size() * 2 : 0;
  bool failed = false, encoderMissing = false;

  for (int scheme = 0; scheme < 2 && !encoderMissing; scheme++) {
    bool light = scheme == 1;
    ColorPair::uiLight = light;
    Rgba clear = light ? Rgba{1, 1, 1, 1} : Rgba{0, 0, 0, 1};
    char const *schemeName = light ? "light" : "dark";
    for (unsigned cell : cells.members) {
      if (encoderMissing) break;
      if (cell >= m.sheet->cellName.size()) continue;
      std::string base = dir + "/" + safePathComponent(m.sheet->cellName[cell]) + "." + schemeName;
      std::string file = base + (video ? ".mp4" : ".png");
      std::unique_ptr<FfmpegPipe> pipe;
      bool cellFailed = false;
      // A picture is the one step at the cursor; a video runs from step 0 up to, not including,
      // visEnd. With visEnd 0 no pipe is started and no file written.
      int32_t first = video ? 0 : d.view.visCursIndex, last = video ? visEnd : d.view.visCursIndex + 1;
      for (int32_t step = first; step < last && !cellFailed; step++) {
        // Set before getLayoutGlobal, which takes the view as its input.
        d.view.visCursIndex = step;
        SheetLayoutGlobal global = getLayoutGlobal(d.view);
        win.cleanupGpuResources();
        // The list works in display units and the texture in pixels: at scale 2 the viewport is
        // half the texture's size. The projected corners below are multiplied by the scale to get
        // back to pixels.
        list.viewport = {0, 0, int32_t(float(texW) / scale), int32_t(float(texH) / scale)};
        // Eye and target share x and y, so the camera looks straight at the plane of the cell and
        // the crop is an upright rectangle.
        list.eyepos = vec3(4.5f, -3.5f, 20);
        list.lookat = vec3(4.5f, -3.5f, 0);
        list.up = vec3(0, 1, 0);
        list.fov = 0.41887903f;
        list.setProjView();
        list.clearPickRay();
        list.clear();
        auto const &sz = m.sheet->cellSize.at(cell);
        SheetLayoutCell layout = getLayoutCell(d.view, global, cell, vec3(0, 0, 0), vec2(sz.x(), sz.y()), {.exportMode = true});
        // A cell that throws is logged and its frame still rendered with what was drawn, so the
        // export goes on and reaches the code that restores the view.
        try {
          draw(list, cell, layout, *trace);
        }
        catch (std::exception const &e) {
          logDrawFailure(d.cache, m.sheet.get(), cell, e.what());
        }
        // Top left and bottom right corners of the cell's box with a small margin; y runs up here,
        // so the height is subtracted.
        vec2 a = list.projectToScreen(vec3(-0.5f, 0.2f, 0)) * scale;
        vec2 b = list.projectToScreen(vec3(layout.extentWidth + 0.2f, -0.1f - layout.extentHeight, 0)) * scale;
        auto crop = exportCrop(a.x(), a.y(), b.x(), b.y(), texW, texH);
        // Sides are even after exportCrop, so less than 2 means 0: nothing to read or encode.
        if (crop[2] < 2 || crop[3] < 2) {
          Wred() << "Can't export " << m.sheet->cellName[cell] << ": it lies outside the picture";
          cellFailed = true;
          break;
        }
        struct stat planted;
        if (video && !pipe && lstat(file.c_str(), &planted) == 0 && S_ISLNK(planted.st_mode)) {
          // The encoder would write through it.
          Wred() << "Can't write " << file << ": a symbolic link, not followed";
          cellFailed = failed = true;
          break;
        }
        // ffmpeg starts at the cell's first frame because its size is known only once the crop is.
        if (video && !pipe) {
          auto args = ffmpegArgs(crop[2], crop[3], double(trace->dt), file);
          SyncLogger() << "Starting " << shellEscape(args);
          pipe = std::make_unique<FfmpegPipe>();
          std::string logPath = base + ".ffmpeg.log";
          if (!pipe->start(args, logPath, err)) {
            Wred() << err << "; no video written";
            unlink(logPath.c_str());
            // Without a pipe the block after the steps is skipped, so a video from an earlier
            // export is not deleted.
            pipe.reset();
            // A failed start ends the whole export, as both outer loops test this flag, instead of
            // repeating the error for each cell and scheme.
            encoderMissing = cellFailed = failed = true;
            break;
          }
          Wgreen() << "Writing " << file;
        }
        target.beginPass(clear);
        win.setupRender();
        G8RenderPass pass;
        pass.framebuffer = target.fbo;
        pass.fbWidth = texW;
        pass.fbHeight = texH;
        pass.fbScale = vec2(scale, scale);
        pass.displaySize = vec2(float(texW) / scale, float(texH) / scale);
        list.gpuRender(pass, false);
        // readCrop reads whichever framebuffer is bound, so the target is bound again after the
        // render.
        glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
        std::string px = readCrop(crop, texH);
        win.teardownRender();
        if (video) {
          // False means the writer has failed; the step loop ends and finish() below supplies the
          // reason.
          if (!pipe->write(std::move(px))) cellFailed = true;
          progress.step(file);
        }
        else {
          // PNG wants RGBA, so blue and red change places; the video path sends BGRA as it is.
          for (size_t i = 0; i + 3 < px.size(); i += 4) std::swap(px[i], px[i + 2]);
          if (!writePngFile(file, crop[2], crop[3], px, err)) {
            Wred() << "Can't write " << file << ": " << err;
            failed = true;
          }
        }
      }
      if (pipe) {
        // finish() stands first so that it runs even when a frame failed; otherwise ffmpeg could
        // still be writing the file when it is removed. The log stays for the reader.
        bool ok = pipe->finish() && !cellFailed;
        if (!ok) {
          Wred() << "Video " << file << " failed: " << (pipe->failure.empty() ? "a frame was not drawn" : pipe->failure)
                 << " (see " << base << ".ffmpeg.log); the partial file is removed";
          unlink(file.c_str());
          failed = true;
        }
      }
    }
  }
  ColorPair::uiLight = savedLight;
  d.view.visCursIndex = savedCursor;
  // Gives drawing back to the window's own framebuffer.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (failed) Wred() << "Export to " << dir << " incomplete";
  else Wgreen() << "Exported to " << dir;
}
