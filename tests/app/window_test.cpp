// The program's window under a real display: it opens, shows its first frames (kept as a
// screenshot) and exits 0 when the window manager asks it to close; without a display it says so.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "render/gpu_setup.h"

namespace {

// The process id a window was made by (_NET_WM_PID), or 0.
long windowPid(Display *d, Window w)
{
  Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True), type;
  int format;
  unsigned long n, after;
  unsigned char *prop = nullptr;
  long pid = 0;
  if (pidAtom != None && XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &prop) == Success && prop) {
    if (n == 1) pid = *reinterpret_cast<long *>(prop);
    XFree(prop);
  }
  return pid;
}

// The window titled "Plenvik" made by process pid (tests may run side by side), or 0.
Window findWindow(Display *d, Window w, pid_t pid)
{
  char *name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    bool match = std::string(name) == "Plenvik" && windowPid(d, w) == pid;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; i++) found = findWindow(d, kids[i], pid);
  if (kids) XFree(kids);
  return found;
}

// X errors are noted, not fatal: Xlib's default handler would end the test and leave pk running.
int xErrors = 0;
int noteXError(Display *, XErrorEvent *)
{
  xErrors++;
  return 0;
}

bool viewable(Display *d, Window w)
{
  XWindowAttributes a{};
  int before = xErrors;
  bool ok = XGetWindowAttributes(d, w, &a) && xErrors == before;
  return ok && a.map_state == IsViewable;
}

// The window's pixels as BGRA, top row first; empty while the window is not on screen.
std::string grab(Display *d, Window w, int &width, int &height)
{
  width = height = 0;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return {};
  int before = xErrors;
  XImage *img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  XSync(d, False);
  if (!img || xErrors != before) {
    if (img) XDestroyImage(img);
    return {};
  }
  width = a.width;
  height = a.height;
  std::string out(size_t(width) * size_t(height) * 4, '\0');
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      unsigned long p = XGetPixel(img, x, y);
      size_t o = (size_t(y) * size_t(width) + size_t(x)) * 4;
      out[o] = char(p & 0xff);
      out[o + 1] = char((p >> 8) & 0xff);
      out[o + 2] = char((p >> 16) & 0xff);
      out[o + 3] = char(255);
    }
  }
  XDestroyImage(img);
  return out;
}

pid_t spawn(char const *display)
{
  pid_t pid = fork();
  if (pid == 0) {
    // pk goes with the test, however the test ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (display) setenv("DISPLAY", display, 1);
    else unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execl(PK_BINARY, PK_BINARY, static_cast<char *>(nullptr));
    _exit(127);
  }
  return pid;
}

// Waits up to `secs` for the child; its wait status, or -1 on time-out.
int waitFor(pid_t pid, double secs)
{
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

TEST(Window, OpensShowsTheLoadWindowAndClosesCleanly)
{
  char const *display = getenv("DISPLAY");
  if (!display || !*display) {
    if (getenv("CI")) FAIL() << "no DISPLAY on CI: scripts/test starts Xvfb";
    GTEST_SKIP() << "no DISPLAY: run through scripts/test, which starts Xvfb";
  }
  Display *d = XOpenDisplay(display);
  ASSERT_NE(d, nullptr) << "cannot open display " << display;
  XSetErrorHandler(noteXError);
  pid_t pid = spawn(display);
  Window w = 0;
  for (int i = 0; i < 500 && !w; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    w = findWindow(d, DefaultRootWindow(d), pid);
  }
  if (!w) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    XCloseDisplay(d);
    FAIL() << "no window titled Plenvik appeared";
  }
  // A loaded machine maps the window late.
  for (int i = 0; i < 500 && !viewable(d, w); i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Started without a sheet, the window shows the Load Sheet window in its middle over a black
  // frame: grab frames until it shows (a loaded machine draws the first frames late).
  int width = 0, height = 0;
  std::string px;
  int64_t edge = 0, middle = 0;
  for (int tries = 0; tries < 14; tries++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(tries == 0 ? 750 : 250));
    px = grab(d, w, width, height);
    if (width < 1 || height < 61) continue;
    auto lit = [&](int x, int y) {
      size_t o = (size_t(y) * size_t(width) + size_t(x)) * 4;
      return uint8_t(px[o]) + uint8_t(px[o + 1]) + uint8_t(px[o + 2]) > 60;
    };
    edge = middle = 0;
    for (int y = 0; y < height; y += 2)
      for (int x = 0; x < width; x += 2) {
        bool centre = x > width / 4 && x < 3 * width / 4 && y > height / 4 && y < 3 * height / 4;
        bool border = y < height / 8 || y > 7 * height / 8 || x < width / 8 || x > 7 * width / 8;
        if (centre) middle += lit(x, y);
        else if (border) edge += lit(x, y);
      }
    if (middle > 5000) break;
  }
  std::string shot = std::string(PK_BUILD_DIR) + "/window_startup.png";
  ASSERT_TRUE(writePngBGRA(shot, width, height, px));
  std::cout << "screenshot of the window after start-up: " << shot << " (" << width << "x" << height << ")\n";
  EXPECT_GE(width, 1280);
  EXPECT_GE(height, 720);
  EXPECT_GT(middle, 5000) << "the Load Sheet window in the middle";
  EXPECT_EQ(edge, 0) << "a black frame around it";

  // The window manager's close request (the close button).
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False), del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = protocols;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(del);
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
  int status = waitFor(pid, 20);
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  XCloseDisplay(d);
  ASSERT_NE(status, -1) << "pk did not exit after the close request";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Window, WithoutADisplayItSaysSoOnOneLineAndFails)
{
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execl(PK_BINARY, PK_BINARY, static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string err;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) err.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("no display"), std::string::npos) << err;
}

} // namespace
