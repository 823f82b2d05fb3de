// Gliding the view in the real window: W, A, S and D held in turn on the follow example, the view
// coming back each cycle, and what the window process keeps in memory while it does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/sanitizer.h"
#include "support/live_window.h"

namespace {

// Resident memory of a process, in bytes, from /proc/PID/smaps: the brk heap ([heap]) and every
// private anonymous page (the heap, malloc's mmap chunks and arenas, the renderer's buffers).
struct ResidentMemory {
  long long heap = -1, anonymous = -1;
};

ResidentMemory residentMemory(pid_t pid)
{
  ResidentMemory m;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  bool inHeap = false;
  long long heapKb = 0, anonKb = 0;
  bool read = false;
  for (std::string line; std::getline(smaps, line);) {
    read = true;
    // A mapping's header: "start-end perms offset dev inode [path]"; its fields follow, "Name: N kB".
    size_t colon = line.find(':');
    bool field = colon != std::string::npos && colon + 1 < line.size() && line.find('-') > colon;
    if (!field) {
      inHeap = line.size() >= 6 && line.compare(line.size() - 6, 6, "[heap]") == 0;
      continue;
    }
    if (line.rfind("Rss:", 0) == 0 && inHeap) heapKb += std::atoll(line.c_str() + 4);
    if (line.rfind("Anonymous:", 0) == 0) anonKb += std::atoll(line.c_str() + 10);
  }
  if (read) {
    m.heap = heapKb * 1024;
    m.anonymous = anonKb * 1024;
  }
  return m;
}

double mb(long long bytes) { return double(bytes) / (1 << 20); }

// A count from the environment, else the default.
int envCount(char const *name, int fallback)
{
  char const *v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

} // namespace

// Each frame of a glide draws every cell again. Once two cycles have grown the window's buffers to
// what a frame draws, further glides keep next to nothing: the window's staging buffers had kept
// filling to 16 MiB a shader (and as much again for their copies in llvmpipe), 50-70 MB over the
// next few cycles. The measurement at length: PK_GLIDE_WARMUP=80 PK_GLIDE_PRESSES=800
// PK_GLIDE_HELD_MS=150 (the figures printed every PK_GLIDE_EVERY presses).
TEST(GlideWindow, GlidingTheViewAfterAWarmUpKeepsNoMoreMemory)
{
#if PK_ASAN
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: the window's resident memory says "
                  "nothing of what it keeps";
#endif
  LIVE_WINDOW_OR_SKIP();
  int const warmUp = envCount("PK_GLIDE_WARMUP", 8);
  int const presses = envCount("PK_GLIDE_PRESSES", 56);
  int const every = envCount("PK_GLIDE_EVERY", 8);
  double const held = envCount("PK_GLIDE_HELD_MS", 250) / 1000.0;
  LiveWindow win;
  std::filesystem::copy_file(std::string(PK_SOURCE_DIR) + "/examples/follow.pk", win.workPath("follow.pk"));
  ASSERT_TRUE(win.start({"follow.pk"}));
  ASSERT_TRUE(win.waitLog("Loaded ", 60));
  // Stopped, the window draws only while the view moves.
  ASSERT_TRUE(win.key("Escape"));
  Image still = win.settle();
  ASSERT_FALSE(still.empty());

  char const *keys[] = {"w", "a", "s", "d"};
  auto glide = [&](int n, int from) {
    for (int i = from; i < from + n; i++) {
      if (win.hold(keys[i % 4], held) < 0) return false;
      if ((i + 1) % every == 0) {
        ResidentMemory m = residentMemory(win.pid());
        std::printf("press %d: heap %.1f MB, anonymous %.1f MB\n", i + 1, mb(m.heap), mb(m.anonymous));
        std::fflush(stdout);
      }
    }
    return true;
  };
  ResidentMemory loaded = residentMemory(win.pid());
  std::printf("loaded: heap %.1f MB, anonymous %.1f MB\n", mb(loaded.heap), mb(loaded.anonymous));
  // The first press glides the view up: the cells move on the screen.
  ASSERT_TRUE(glide(1, 0));
  Image moved = win.settle();
  ASSERT_FALSE(moved.empty());
  EXPECT_GT(changedPixels(still, moved), 2000) << "W glides the view";
  ASSERT_TRUE(glide(warmUp - 1, 1));
  ASSERT_FALSE(win.settle().empty());
  ResidentMemory before = residentMemory(win.pid());
  ASSERT_GT(before.anonymous, 0);
  ASSERT_TRUE(glide(presses, warmUp));
  Image shot = win.settle();
  ASSERT_FALSE(shot.empty());
  ResidentMemory after = residentMemory(win.pid());
  std::printf("window %dx%d; after %d presses: heap %.1f MB, anonymous %.1f MB; after %d more: heap %.1f MB, "
              "anonymous %.1f MB\n",
    win.width(), win.height(), warmUp, mb(before.heap), mb(before.anonymous), presses, mb(after.heap),
    mb(after.anonymous));
  EXPECT_LT(mb(after.anonymous - before.anonymous), 24) << "memory kept by gliding";
  EXPECT_TRUE(win.running()) << win.log();
}
