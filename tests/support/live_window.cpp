#include "support/live_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include "render/gpu_setup.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// After an input the window draws within this time, or its threads' stacks are taken; it is taken
// as frozen when it has not drawn after the longer one.
constexpr double frameTimeout = 10, frozenTimeout = 40;
// The window is idle again after no frame for three times the longest gap between its frames,
// within these bounds.
constexpr double minQuiet = 0.1, maxQuiet = 1;
// Frames drawn after xdotool ended: the window has taken the input (it draws three per input,
// more while it keeps drawing).
constexpr int busyFrames = 3;
// One xdotool call (windowfocus --sync waits for the server).
constexpr double toolTimeout = 10;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The stacks of every thread of process `pid`, as gdb prints them (the process pauses meanwhile).
std::string threadStacks(pid_t pid)
{
  std::string cmd = "timeout 60 gdb -p " + std::to_string(pid) + " -batch -nx -ex 'thread apply all bt 40' 2>&1";
  FILE *f = popen(cmd.c_str(), "r");
  if (!f) return "(gdb could not be started)";
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  int st = pclose(f);
  if (out.find("Thread ") == std::string::npos) out += "\n(no stacks: gdb status " + std::to_string(st) + ")";
  return out;
}

void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// X errors (a window gone between two calls) are counted, not fatal: Xlib's default handler would
// end the test and leave its processes behind.
int xErrors = 0;
int noteXError(Display *, XErrorEvent *)
{
  xErrors++;
  return 0;
}

// Xlib ends the process after this handler; it says why first.
int noteIoError(Display *)
{
  fprintf(stderr, "LiveWindow: the connection to the X server was lost (did Xvfb end?)\n");
  return 0;
}

std::string readFile(std::string const &path)
{
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The last n lines of text.
std::string tailLines(std::string const &text, int n)
{
  size_t pos = text.size();
  if (pos > 0 && text[pos - 1] == '\n') pos--;
  for (int i = 0; i < n && pos != std::string::npos && pos > 0; i++) pos = text.rfind('\n', pos - 1);
  return pos == std::string::npos || pos == 0 ? text : text.substr(pos + 1);
}

// The program's path: name itself when it holds a '/', else where PATH finds it ("" when nowhere).
std::string programPath(std::string const &name)
{
  if (name.find('/') != std::string::npos) return name;
  char const *path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return "";
}

// argv and envp for execve, built before fork (the child may only make async-signal-safe calls).
struct ExecArgs {
  std::vector<std::string> args, env;
  std::string program;
  std::vector<char *> argv, envp;
  ExecArgs(std::vector<std::string> a, std::vector<std::string> e) : args(std::move(a)), env(std::move(e))
  {
    program = programPath(args[0]);
    for (auto &s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto &s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

// This process's environment without the entries named in drop, followed by add.
std::vector<std::string> environment(std::vector<std::string> const &drop, std::vector<std::string> const &add)
{
  std::vector<std::string> out;
  for (char **e = environ; *e; e++) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (std::find(drop.begin(), drop.end(), name) == drop.end()) out.push_back(entry);
  }
  out.insert(out.end(), add.begin(), add.end());
  return out;
}

// Starts a child that dies with this thread: stdin from /dev/null, stdout and stderr to the
// files named (or /dev/null), in folder cwd; fdFrom is moved to fdTo when both are >= 0. The
// child's pid, or -1.
pid_t spawn(ExecArgs &a, std::string const &cwd, std::string const &out, std::string const &err, int fdFrom = -1,
  int fdTo = -1)
{
  std::string outPath = out.empty() ? "/dev/null" : out, errPath = err.empty() ? "/dev/null" : err;
  char const *outC = outPath.c_str(), *errC = errPath.c_str(), *cwdC = cwd.empty() ? nullptr : cwd.c_str();
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The child goes with the test, however the test ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(126);
  int in = open("/dev/null", O_RDONLY);
  int o = open(outC, O_WRONLY | O_CREAT | O_APPEND, 0644);
  int e = open(errC, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (in < 0 || o < 0 || e < 0) _exit(126);
  dup2(in, 0);
  dup2(o, 1);
  dup2(e, 2);
  if (fdFrom >= 0 && fdTo >= 0) {
    if (fdFrom == fdTo) fcntl(fdTo, F_SETFD, 0);
    else dup2(fdFrom, fdTo);
  }
  if (cwdC && chdir(cwdC) != 0) _exit(126);
  execve(a.program.c_str(), a.argv.data(), a.envp.data());
  _exit(127);
}

// Waits for a child up to secs: true with its wait status, false at the time-out.
bool waitChild(pid_t pid, double secs, int &status)
{
  auto start = Clock::now();
  while (true) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (secondsSince(start) > secs) return false;
    sleepSeconds(0.005);
  }
}

std::string describeStatus(int status)
{
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

// The process that made the window (_NET_WM_PID), or 0.
long windowPid(Display *d, Window w)
{
  Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True), type;
  int format;
  unsigned long n, after;
  unsigned char *prop = nullptr;
  long pid = 0;
  if (pidAtom != None && XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &prop) == Success &&
    prop) {
    if (n == 1) pid = *reinterpret_cast<long *>(prop);
    XFree(prop);
  }
  return pid;
}

// The window titled `title` made by pid, searched from w down; 0 when there is none.
Window findWindow(Display *d, Window w, std::string const &title, pid_t pid)
{
  char *name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    bool match = title == name && windowPid(d, w) == pid;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; i++) found = findWindow(d, kids[i], title, pid);
  if (kids) XFree(kids);
  return found;
}

int channelDistance(uint32_t p, Rgb c)
{
  int r = int((p >> 16) & 0xff), g = int((p >> 8) & 0xff), b = int(p & 0xff);
  return std::max({std::abs(r - c.r), std::abs(g - c.g), std::abs(b - c.b)});
}

std::string currentTestName()
{
  auto const *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "no_test";
  for (char &c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
  return name;
}

// The modifier names of a combination such as "shift+alt" ("" for none), checked for xdotool.
bool validMods(std::string const &mods)
{
  if (mods.empty()) return true;
  std::stringstream s(mods);
  std::string m;
  while (std::getline(s, m, '+'))
    if (m != "shift" && m != "ctrl" && m != "alt" && m != "super") return false;
  return true;
}

// UTF-8 to code points (the bytes of a truncated sequence stand for themselves).
std::vector<uint32_t> codePoints(std::string const &text)
{
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t n = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
    if (i + n >= text.size()) n = 0;
    uint32_t cp = n == 0 ? c : c & (0x3fu >> n);
    for (size_t k = 1; k <= n; k++) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3fu);
    out.push_back(cp);
    i += n + 1;
  }
  return out;
}

} // namespace

// ---- Images -------------------------------------------------------------------------------------

Rgb Image::at(int x, int y) const
{
  uint32_t p = px[size_t(y) * size_t(width) + size_t(x)];
  return {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
}

Image Image::crop(Rect r) const
{
  int x0 = std::clamp(r.x, 0, width), y0 = std::clamp(r.y, 0, height);
  int x1 = std::clamp(r.x + r.w, x0, width), y1 = std::clamp(r.y + r.h, y0, height);
  Image out;
  out.width = x1 - x0;
  out.height = y1 - y0;
  out.px.reserve(size_t(out.width) * size_t(out.height));
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) out.px.push_back(px[size_t(y) * size_t(width) + size_t(x)]);
  return out;
}

int64_t litPixels(Image const &img, Rgb bg, int tol)
{
  return std::count_if(img.px.begin(), img.px.end(), [&](uint32_t p) { return channelDistance(p, bg) > tol; });
}

int64_t colorCount(Image const &img, Rgb colour, int tol)
{
  return std::count_if(img.px.begin(), img.px.end(), [&](uint32_t p) { return channelDistance(p, colour) <= tol; });
}

Rect litBounds(Image const &img, Rgb bg, int tol)
{
  int x0 = img.width, y0 = img.height, x1 = -1, y1 = -1;
  for (int y = 0; y < img.height; y++)
    for (int x = 0; x < img.width; x++)
      if (channelDistance(img.px[size_t(y) * size_t(img.width) + size_t(x)], bg) > tol) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  if (x1 < 0) return {};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

int64_t changedPixels(Image const &a, Image const &b, int tol)
{
  if (a.width != b.width || a.height != b.height) return -1;
  int64_t n = 0;
  for (size_t i = 0; i < a.px.size(); i++) {
    uint32_t p = b.px[i];
    n += channelDistance(a.px[i], Rgb{uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)}) > tol;
  }
  return n;
}

Rect runBounds(Image const &img, Rect r, Rgb colour, int tol)
{
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, img.height); y++) {
    int run = 0;
    for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, img.width); x++) {
      run = channelDistance(img.px[size_t(y) * size_t(img.width) + size_t(x)], colour) <= tol ? run + 1 : 0;
      if (run >= 8) {
        x0 = std::min(x0, x - run + 1), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
  }
  if (x1 < 0) return {};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

bool writePng(Image const &img, std::string const &path)
{
  if (img.empty()) return false;
  std::string bgra(img.px.size() * 4, '\0');
  for (size_t i = 0; i < img.px.size(); i++) {
    uint32_t p = img.px[i];
    bgra[i * 4] = char(p & 0xff);
    bgra[i * 4 + 1] = char((p >> 8) & 0xff);
    bgra[i * 4 + 2] = char((p >> 16) & 0xff);
    bgra[i * 4 + 3] = char(0xff);
  }
  return writePngBGRA(path, img.width, img.height, bgra);
}

std::string keepShot(Image const &img, std::string const &what)
{
  std::string dir = std::string(PK_LIVE_SHOTS_DIR);
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/" + currentTestName() + "_" + what + ".png";
  if (!writePng(img, path)) return "";
  std::cout << "screenshot " << what << ": " << path << " (" << img.width << "x" << img.height << ")\n";
  return path;
}

// ---- Files --------------------------------------------------------------------------------------

std::optional<std::string> readBytes(std::string const &path)
{
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    ADD_FAILURE() << path << ": cannot be read (" << strerror(errno) << ")";
    return std::nullopt;
  }
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

YAML::Node readYaml(std::string const &path)
{
  auto bytes = readBytes(path);
  if (!bytes) return YAML::Node();
  try {
    return YAML::Load(*bytes);
  }
  catch (YAML::Exception const &e) {
    ADD_FAILURE() << path << ":" << e.mark.line + 1 << ": " << e.msg;
    return YAML::Node();
  }
}

YAML::Node sheetUiSection(std::string const &sheetText)
{
  std::stringstream in(sheetText);
  std::string line, block;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside) {
      inside = line == "#ui";
      continue;
    }
    // The block ends at the first line that is neither indented nor empty.
    if (!line.empty() && line[0] != ' ') break;
    block += line + "\n";
  }
  if (!inside) return YAML::Node();
  try {
    return YAML::Load(block);
  }
  catch (YAML::Exception const &e) {
    ADD_FAILURE() << "#ui section, line " << e.mark.line + 1 << " of the block: " << e.msg << "\n" << block;
    return YAML::Node();
  }
}

std::string liveWindowMissing()
{
  char const *shown = getenv("PK_LIVE_DISPLAY");
  if (!(shown && *shown) && programPath("Xvfb").empty()) return "no Xvfb to run the window on (Debian package xvfb)";
  if (programPath("xdotool").empty()) return "no xdotool to drive the window (Debian package xdotool)";
  return "";
}

// ---- The window ---------------------------------------------------------------------------------

LiveWindow::LiveWindow()
{
  home_ = dir_.path + "/home";
  work_ = dir_.path + "/work";
  stderrPath_ = dir_.path + "/pk.stderr";
  xvfbLog_ = dir_.path + "/xvfb.log";
  mkdir(home_.c_str(), 0700);
  mkdir(work_.c_str(), 0755);
}

LiveWindow::~LiveWindow()
{
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitChild(pid_, 10, status_);
  }
  if (dpy_) XCloseDisplay(dpy_);
  if (xvfbPid_ > 0) {
    int st = 0;
    kill(xvfbPid_, SIGTERM);
    if (!waitChild(xvfbPid_, 5, st)) {
      kill(xvfbPid_, SIGKILL);
      waitChild(xvfbPid_, 5, st);
    }
  }
}

std::string LiveWindow::writeFile(std::string const &name, std::string const &bytes) const
{
  std::string p = workPath(name);
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

std::string LiveWindow::log() const { return readFile(stderrPath_); }

std::string LiveWindow::context()
{
  std::ostringstream s;
  s << "  display " << display_ << ", pk pid " << pid_ << ", window 0x" << std::hex << win_ << std::dec;
  if (pid_ > 0) s << (running() ? ", running" : ", ended with " + describeStatus(status_));
  std::string err = log();
  s << "\n  pk's log (last lines):\n" << (err.empty() ? "  (empty)\n" : tailLines(err, 15));
  if (!err.empty() && err.back() != '\n') s << "\n";
  return s.str();
}

bool LiveWindow::fail(std::string const &step, std::string const &what)
{
  ADD_FAILURE() << "LiveWindow " << step << ": " << what << "\n" << context();
  return false;
}

bool LiveWindow::running()
{
  if (pid_ <= 0 || exited_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
  return !exited_;
}

bool LiveWindow::startServer(LiveOptions const &opts)
{
  char const *shown = getenv("PK_LIVE_DISPLAY");
  if (shown && *shown) {
    display_ = shown;
    return true;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail("start", std::string("pipe: ") + strerror(errno));
  // -displayfd: the server takes a free display number and writes it to fd 3.
  ExecArgs a({"Xvfb", "-displayfd", "3", "-screen", "0", opts.screen, "-nolisten", "tcp", "-noreset"},
    environment({}, {}));
  xvfbPid_ = spawn(a, "", "", xvfbLog_, fds[1], 3);
  close(fds[1]);
  std::string number;
  auto start = Clock::now();
  while (number.find('\n') == std::string::npos && secondsSince(start) < opts.startTimeout) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, size_t(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos)
    return fail("start", "Xvfb gave no display number within " + std::to_string(int(secondsSince(start))) + " s; its log:\n" +
      readFile(xvfbLog_));
  display_ = ":" + number.substr(0, number.find('\n'));
  return true;
}

bool LiveWindow::start(std::vector<std::string> const &args, LiveOptions const &opts)
{
  if (pid_ > 0) return fail("start", "already started");
  auto started = Clock::now();
  if (!startServer(opts)) return false;
  XSetErrorHandler(noteXError);
  XSetIOErrorHandler(noteIoError);
  for (int i = 0; i < 50 && !dpy_; i++) {
    dpy_ = XOpenDisplay(display_.c_str());
    if (!dpy_) sleepSeconds(0.1);
  }
  if (!dpy_) return fail("start", "cannot open display " + display_ + "; Xvfb's log:\n" + readFile(xvfbLog_));
  int damageError = 0;
  if (!XDamageQueryExtension(dpy_, &damageEvent_, &damageError))
    return fail("start", "display " + display_ + " has no DAMAGE extension");
  // A key held through a slow frame must count once.
  if (xvfbPid_ > 0) XAutoRepeatOff(dpy_);

  std::vector<std::string> argv{opts.binary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> add{"HOME=" + home_, "DISPLAY=" + display_};
  add.insert(add.end(), opts.env.begin(), opts.env.end());
  // A variable the options set replaces this process's own (PATH, for one).
  std::vector<std::string> drop{"HOME", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
    "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
  for (auto const &e : opts.env) drop.push_back(e.substr(0, e.find('=')));
  ExecArgs a(argv, environment(drop, add));
  pid_ = spawn(a, work_, stderrPath_, stderrPath_);
  if (pid_ < 0) return fail("start", std::string("fork: ") + strerror(errno));

  // Its window: made by this pid, under this title.
  while (!win_) {
    win_ = findWindow(dpy_, DefaultRootWindow(dpy_), opts.title, pid_);
    if (win_) break;
    if (!running()) return fail("start", "pk ended before its window appeared");
    if (secondsSince(started) > opts.startTimeout)
      return fail("start", "no window titled \"" + opts.title + "\" of pid " + std::to_string(pid_) + " within " +
        std::to_string(int(opts.startTimeout)) + " s");
    sleepSeconds(0.02);
  }
  XSelectInput(dpy_, win_, StructureNotifyMask);
  damage_ = XDamageCreate(dpy_, win_, XDamageReportRawRectangles);
  XSync(dpy_, False);
  XWindowAttributes attr{};
  while (true) {
    int before = xErrors;
    if (!XGetWindowAttributes(dpy_, win_, &attr) || xErrors != before) return fail("start", "the window went away");
    if (attr.map_state == IsViewable) break;
    if (!running()) return fail("start", "pk ended before its window was on screen");
    if (secondsSince(started) > opts.startTimeout) return fail("start", "the window was not on screen in time");
    sleepSeconds(0.02);
  }
  width_ = attr.width;
  height_ = attr.height;

  // Focus once (the UI library reads the pointer only while its window has the focus or the
  // pointer; XTEST keys go to the focused window) and park the pointer, in one xdotool run so
  // that one wait covers the frames both cause.
  Screen *screen = DefaultScreenOfDisplay(dpy_);
  parkX_ = WidthOfScreen(screen) - 1;
  parkY_ = HeightOfScreen(screen) - 1;
  if (parkX_ < attr.x + width_ && parkY_ < attr.y + height_)
    return fail("start", "the window covers the screen's corner: no place to park the pointer");
  beginInput();
  if (!xdo({"windowfocus", "--sync", std::to_string(win_), "mousemove", std::to_string(parkX_), std::to_string(parkY_)},
        "start (focus, park the pointer)"))
    return false;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy_, &focus, &revert);
  if (focus != win_) return fail("start", "the window did not take the focus");
  // On a loaded machine the first frame (the sheet run, the shaders built) can come long after the
  // window: it is waited for within the start's bound, the rest as after any input.
  while (frames_ == 0 && !gone_ && running() && secondsSince(started) < opts.startTimeout) {
    pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
    poll(&p, 1, 5);
    pump();
  }
  return drawnAfter("start (focus, park the pointer)");
}

bool LiveWindow::xdo(std::vector<std::string> const &args, std::string const &step, bool mayCloseWindow)
{
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string errPath = dir_.path + "/xdotool.stderr";
  unlink(errPath.c_str());
  ExecArgs a(argv, environment({"DISPLAY"}, {"DISPLAY=" + display_}));
  pid_t pid = spawn(a, "", "", errPath);
  int status = 0;
  if (!waitChild(pid, toolTimeout, status)) {
    kill(pid, SIGKILL);
    waitChild(pid, 5, status);
    return fail(step, "xdotool " + args[0] + " did not finish within " + std::to_string(int(toolTimeout)) + " s");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  // A key that closes the window leaves xdotool nothing to send the rest to.
  if (mayCloseWindow && (!running() || gone_)) return true;
  std::string cmd;
  for (auto const &s : argv) cmd += " " + s;
  return fail(step, "`" + cmd.substr(1) + "` failed (" + describeStatus(status) + "): " + readFile(errPath));
}

void LiveWindow::pump()
{
  while (XPending(dpy_)) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    if (ev.type == damageEvent_ + XDamageNotify) {
      frames_++;
      // The rectangles of one frame share a time; a time going back (the server's clock wrapped)
      // starts the list again.
      unsigned long t = reinterpret_cast<XDamageNotifyEvent const &>(ev).timestamp;
      if (!frameTimes_.empty() && t < frameTimes_.back()) frameTimes_.clear();
      if (frameTimes_.empty() || t != frameTimes_.back()) frameTimes_.push_back(t);
      if (frameTimes_.size() > 5) frameTimes_.erase(frameTimes_.begin());
    }
    else if (ev.type == DestroyNotify && ev.xdestroywindow.window == win_) gone_ = true;
    else if (ev.type == UnmapNotify && ev.xunmap.window == win_) gone_ = true;
  }
}

double LiveWindow::recentFrameGap() const
{
  unsigned long gap = 0;
  for (size_t i = 1; i < frameTimes_.size(); i++) gap = std::max(gap, frameTimes_[i] - frameTimes_[i - 1]);
  return double(gap) / 1000;
}

void LiveWindow::beginInput()
{
  XSync(dpy_, False);
  pump();
  frames_ = 0;
  // The idle time before an input is no gap between frames.
  frameTimes_.clear();
}

// The window draws a few frames after each input, then idles. A frame drawn while xdotool ran
// may have polled before the events came; the step is done when the window has drawn and gone
// quiet again (so that no frame of this input is left to be taken for the next one's), or, while
// it keeps drawing (a timed line, a live run), after a few frames that started after xdotool
// ended: enough for the window to take every stroke sent, since its input queue gives a key's or a
// button's press a frame and its release the next.
bool LiveWindow::drawnAfter(std::string const &step, int strokes)
{
  int const need = std::max(busyFrames, 1 + 2 * strokes);
  XSync(dpy_, False);
  pump();
  int atSend = frames_, seen = frames_;
  auto sent = Clock::now(), lastFrame = sent;
  double longestGap = 0;
  std::string stacks;
  while (true) {
    pump();
    if (frames_ != seen && seen == atSend && !stacks.empty())
      std::cerr << "LiveWindow " << step << ": the first frame came " << secondsSince(sent)
                << " s after the input: slow, not frozen\n";
    if (frames_ != seen) {
      auto now = Clock::now();
      if (seen > 0) longestGap = std::max(longestGap, std::chrono::duration<double>(now - lastFrame).count());
      seen = frames_;
      lastFrame = now;
    }
    if (frames_ - atSend >= need) return true;
    double quiet = std::clamp(3 * longestGap, minQuiet, maxQuiet);
    if (frames_ >= 1 && secondsSince(lastFrame) >= quiet) return true;
    if (gone_ || !running()) return true;
    if (stacks.empty() && frames_ == atSend && secondsSince(sent) > frameTimeout) {
      stacks = threadStacks(pid_);
      std::cerr << "LiveWindow " << step << ": no frame " << int(frameTimeout) << " s after the input; the window's threads:\n"
                << stacks << "\n";
    }
    if (frames_ == atSend && secondsSince(sent) > frozenTimeout)
      return fail(step, "the window drew no frame within " + std::to_string(int(frozenTimeout)) +
                            " s after the input; its threads " + std::to_string(int(frameTimeout)) + " s after it:\n" + stacks);
    pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
    poll(&p, 1, 5);
  }
}

bool LiveWindow::sendInput(std::vector<std::string> const &args, std::string const &step, int strokes)
{
  if (!dpy_ || !win_) return fail(step, "the window is not started");
  if (gone_ || !running()) return fail(step, "the window is gone");
  beginInput();
  if (!xdo(args, step, true)) return false;
  return drawnAfter(step, strokes);
}

// One xdotool run presses and releases: the window's input queue gives the press a frame of its
// own and the release the next, so the key is down for one frame however long frames take (held
// across slow frames, a key with repeat, such as a tool window's toggle, fired again).
bool LiveWindow::key(std::string const &combo) { return sendInput({"key", "--delay", "0", combo}, "key " + combo); }

double LiveWindow::hold(std::string const &combo, double seconds)
{
  std::string step = "hold " + combo;
  if (!sendInput({"keydown", combo}, step)) return -1;
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  if (!xdo({"keyup", combo}, step, true)) return -1;
  double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!drawnAfter(step)) return -1;
  return held;
}

bool LiveWindow::burst(std::vector<std::string> const &combos)
{
  // 2 ms between strokes, far less than a frame: GLFW drops a key's press that carries the same
  // millisecond timestamp as that key's last press (its filter of duplicated input-method events).
  std::vector<std::string> args{"key", "--delay", "2"};
  args.insert(args.end(), combos.begin(), combos.end());
  return sendInput(args, "burst of " + std::to_string(combos.size()) + " keys", int(combos.size()));
}

// xdotool types a character missing from the keyboard map by binding it to a spare key for the
// one keystroke; the window looks the key up later, when the binding is gone, and gets nothing.
// So the characters are bound for good first, each to a key without symbols.
bool LiveWindow::mapCharacters(std::string const &text)
{
  int minCode = 0, maxCode = 0, perCode = 0;
  XDisplayKeycodes(dpy_, &minCode, &maxCode);
  KeySym *map = nullptr;
  for (uint32_t cp : codePoints(text)) {
    if (cp < 0x80) continue;
    if (!map) map = XGetKeyboardMapping(dpy_, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    if (!map) return fail("type", "cannot read the keyboard map");
    int n = (maxCode - minCode + 1) * perCode;
    // Latin-1 keysyms are the code points; the others are 0x1000000 plus the code point.
    KeySym sym = cp <= 0xff ? KeySym(cp) : KeySym(0x1000000 | cp);
    if (std::find(map, map + n, sym) != map + n) continue;
    int spare = 0;
    for (int code = maxCode; code >= minCode && !spare; code--) {
      KeySym *syms = map + (code - minCode) * perCode;
      if (std::all_of(syms, syms + perCode, [](KeySym k) { return k == NoSymbol; })) spare = code;
    }
    if (!spare) {
      XFree(map);
      std::ostringstream s;
      s << "no spare key left to bind U+" << std::hex << std::uppercase << cp << " to";
      return fail("type", s.str());
    }
    std::fill(map + (spare - minCode) * perCode, map + (spare - minCode + 1) * perCode, sym);
    XChangeKeyboardMapping(dpy_, spare, perCode, map + (spare - minCode) * perCode, 1);
  }
  if (map) XFree(map);
  XSync(dpy_, False);
  return true;
}

bool LiveWindow::type(std::string const &text)
{
  if (!dpy_ || !win_) return fail("type", "the window is not started");
  if (!mapCharacters(text)) return false;
  std::string run;
  auto flush = [&] {
    if (run.empty()) return true;
    // One stroke per character (UTF-8 continuation bytes are not characters).
    int strokes = int(std::count_if(run.begin(), run.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
    bool ok = sendInput({"type", "--delay", "20", "--", run}, "type \"" + run + "\"", strokes);
    run.clear();
    return ok;
  };
  for (char c : text) {
    if (c == '\n' || c == '\t') {
      if (!flush() || !key(c == '\n' ? "Return" : "Tab")) return false;
    }
    else {
      run += c;
    }
  }
  return flush();
}

bool LiveWindow::move(int x, int y)
{
  std::string step = "move to " + std::to_string(x) + "," + std::to_string(y);
  if (!dpy_ || !win_) return fail(step, "the window is not started");
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask;
  // Already there: no motion, so no frame to wait for.
  if (XQueryPointer(dpy_, win_, &root, &child, &rx, &ry, &wx, &wy, &mask) && wx == x && wy == y) return true;
  return sendInput({"mousemove", "--window", std::to_string(win_), std::to_string(x), std::to_string(y)}, step);
}

bool LiveWindow::parkPointer()
{
  if (!dpy_ || !win_) return fail("park the pointer", "the window is not started");
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask;
  if (XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask) && rx == parkX_ && ry == parkY_)
    return true;
  return sendInput({"mousemove", std::to_string(parkX_), std::to_string(parkY_)}, "park the pointer");
}

bool LiveWindow::press(Button b)
{
  return sendInput({"mousedown", std::to_string(int(b))}, "press button " + std::to_string(int(b)));
}

bool LiveWindow::release(Button b)
{
  return sendInput({"mouseup", std::to_string(int(b))}, "release button " + std::to_string(int(b)));
}

bool LiveWindow::click(int x, int y, Button b, std::string const &mods)
{
  if (!validMods(mods)) return fail("click", "modifiers \"" + mods + "\" (use shift, ctrl, alt, super joined by +)");
  if (!move(x, y)) return false;
  if (!mods.empty() && !sendInput({"keydown", mods}, "hold " + mods)) return false;
  if (!press(b)) return false;
  if (!release(b)) return false;
  if (!mods.empty() && !sendInput({"keyup", mods}, "let go of " + mods)) return false;
  return true;
}

bool LiveWindow::wheel(int x, int y, int notches, std::string const &mods)
{
  if (!validMods(mods)) return fail("wheel", "modifiers \"" + mods + "\" (use shift, ctrl, alt, super joined by +)");
  if (notches == 0) return true;
  if (!move(x, y)) return false;
  if (!mods.empty() && !sendInput({"keydown", mods}, "hold " + mods)) return false;
  // Buttons 4 and 5 are the wheel turned up and down.
  std::string button = notches > 0 ? "4" : "5";
  if (!sendInput({"click", "--repeat", std::to_string(std::abs(notches)), "--delay", "30", button},
        "wheel " + std::to_string(notches)))
    return false;
  if (!mods.empty() && !sendInput({"keyup", mods}, "let go of " + mods)) return false;
  return true;
}

bool LiveWindow::wheelH(int x, int y, int notches, std::string const &mods)
{
  if (!validMods(mods)) return fail("wheelH", "modifiers \"" + mods + "\" (use shift, ctrl, alt, super joined by +)");
  if (notches == 0) return true;
  if (!move(x, y)) return false;
  if (!mods.empty() && !sendInput({"keydown", mods}, "hold " + mods)) return false;
  // Buttons 6 and 7 are the horizontal wheel turned left and right.
  std::string button = notches > 0 ? "6" : "7";
  if (!sendInput({"click", "--repeat", std::to_string(std::abs(notches)), "--delay", "30", button},
        "horizontal wheel " + std::to_string(notches)))
    return false;
  if (!mods.empty() && !sendInput({"keyup", mods}, "let go of " + mods)) return false;
  return true;
}

bool LiveWindow::together(std::vector<std::string> const &xdotoolArgs, int strokes)
{
  std::string step = "xdotool";
  for (auto const &a : xdotoolArgs) step += " " + a;
  return sendInput(xdotoolArgs, step, strokes);
}

bool LiveWindow::requestClose()
{
  if (!dpy_ || !win_) return fail("close", "the window is not started");
  Atom protocols = XInternAtom(dpy_, "WM_PROTOCOLS", False), del = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win_;
  ev.xclient.message_type = protocols;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(del);
  ev.xclient.data.l[1] = CurrentTime;
  int before = xErrors;
  XSendEvent(dpy_, win_, False, NoEventMask, &ev);
  XSync(dpy_, False);
  if (xErrors != before) return fail("close", "the close request could not be sent (window gone?)");
  return true;
}

Image LiveWindow::screenshot()
{
  Image out;
  if (!dpy_ || !win_) {
    fail("screenshot", "the window is not started");
    return out;
  }
  XWindowAttributes a{};
  int before = xErrors;
  if (!XGetWindowAttributes(dpy_, win_, &a) || xErrors != before || a.map_state != IsViewable) {
    fail("screenshot", "the window is not on screen");
    return out;
  }
  XImage *img = XGetImage(dpy_, win_, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  XSync(dpy_, False);
  if (!img || xErrors != before) {
    if (img) XDestroyImage(img);
    fail("screenshot", "XGetImage failed");
    return out;
  }
  out.width = a.width;
  out.height = a.height;
  out.px.resize(size_t(a.width) * size_t(a.height));
  bool direct = img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->green_mask == 0xff00 && img->blue_mask == 0xff &&
    img->byte_order == LSBFirst;
  for (int y = 0; y < a.height; y++) {
    uint32_t *row = out.px.data() + size_t(y) * size_t(a.width);
    if (direct) {
      memcpy(row, img->data + size_t(y) * size_t(img->bytes_per_line), size_t(a.width) * 4);
      for (int x = 0; x < a.width; x++) row[x] &= 0xffffff;
    }
    else {
      for (int x = 0; x < a.width; x++) {
        unsigned long p = XGetPixel(img, x, y);
        auto channel = [&](unsigned long mask) {
          if (!mask) return 0u;
          int shift = __builtin_ctzl(mask);
          unsigned long max = mask >> shift;
          return unsigned(((p & mask) >> shift) * 255 / max);
        };
        row[x] = (channel(img->red_mask) << 16) | (channel(img->green_mask) << 8) | channel(img->blue_mask);
      }
    }
  }
  XDestroyImage(img);
  width_ = out.width;
  height_ = out.height;
  return out;
}

Image LiveWindow::settle(double timeout)
{
  auto start = Clock::now();
  Image prev = screenshot();
  if (prev.empty()) return prev;
  // When the picture was first seen as it is.
  auto since = Clock::now();
  while (true) {
    sleepSeconds(0.1);
    Image now = screenshot();
    if (now.empty()) return now;
    if (now == prev) {
      // Between two slow frames of a glide the picture holds still too: it must hold for longer
      // than the window has lately taken between its frames.
      XSync(dpy_, False);
      pump();
      if (secondsSince(since) >= std::clamp(3 * recentFrameGap(), 0.1, 2.0)) return now;
      continue;
    }
    if (secondsSince(start) > timeout) {
      int64_t differ = 0;
      int x0 = now.width, y0 = now.height, x1 = -1, y1 = -1;
      if (now.width == prev.width && now.height == prev.height) {
        for (int y = 0; y < now.height; y++)
          for (int x = 0; x < now.width; x++) {
            size_t i = size_t(y) * size_t(now.width) + size_t(x);
            if (now.px[i] == prev.px[i]) continue;
            differ++;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
          }
      }
      std::string a = keepShot(prev, "unsettled_a"), b = keepShot(now, "unsettled_b");
      std::ostringstream s;
      s << "the picture still changed after " << timeout << " s: " << differ << " pixels differ within x " << x0 << ".." << x1
        << ", y " << y0 << ".." << y1 << "; last two pictures " << a << " and " << b;
      fail("settle", s.str());
      return Image();
    }
    prev = std::move(now);
    since = Clock::now();
  }
}

Image LiveWindow::waitUntil(std::function<bool(Image const &)> const &seen, std::string const &what, double timeout)
{
  auto start = Clock::now();
  while (true) {
    Image now = screenshot();
    if (now.empty()) return now;
    if (seen(now)) return now;
    if (secondsSince(start) > timeout) {
      std::string kept = keepShot(now, "not_seen");
      fail("wait for " + what, "not on screen within " + std::to_string(int(timeout)) + " s; last picture " + kept);
      return Image();
    }
    sleepSeconds(0.02);
  }
}

Rect menuCheckBox(LiveWindow &win, int x, int y)
{
  Rect box;
  if (!win.click(x, y, Button::Right)) return box;
  Rect popup{x, y, 500, 400};
  Image menu = win.waitUntil([&](Image const &img) { return (box = runBounds(img, popup, {37, 37, 37}, 2)).w > 6; },
    "the menu's check box", 30);
  if (menu.empty()) box = {};
  return box;
}

bool LiveWindow::waitLog(std::string const &text, double timeout, size_t from)
{
  auto start = Clock::now();
  while (true) {
    if (log().find(text, from) != std::string::npos) return true;
    if (pid_ <= 0 || !running()) {
      // Written just before the end.
      if (log().find(text, from) != std::string::npos) return true;
      return fail("wait for log \"" + text + "\"", "pk ended first");
    }
    if (secondsSince(start) > timeout)
      return fail("wait for log \"" + text + "\"", "not written within " + std::to_string(int(timeout)) + " s");
    sleepSeconds(0.02);
  }
}

int LiveWindow::waitExit(double timeout)
{
  if (pid_ <= 0) {
    fail("wait for exit", "pk was not started");
    return -1;
  }
  if (!exited_) {
    if (!waitChild(pid_, timeout, status_)) {
      kill(pid_, SIGKILL);
      waitChild(pid_, 10, status_);
      exited_ = true;
      fail("wait for exit", "pk did not exit within " + std::to_string(int(timeout)) + " s; killed");
      return -1;
    }
    exited_ = true;
  }
  int code = WIFEXITED(status_) ? WEXITSTATUS(status_) : WIFSIGNALED(status_) ? 128 + WTERMSIG(status_) : -1;
  // The caller checks the code; what pk said before it ended (a sanitizer's report) is shown here.
  if (code != 0) std::cerr << "LiveWindow: pk ended with " << describeStatus(status_) << "; its log (last lines):\n" << tailLines(log(), 80) << "\n";
  return code;
}
