#include "app/main_window.h"
#include "base/sanitizer.h"
#include "ui/gl_utils.h"

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>

#include <epoxy/gl.h>
// After the loader: GLFW must not pull in a GL header of its own.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "app/sim_options.h"
#include "base/ui_log.h"
#include "base/clock.h"
#include "base/config.h"
#include "render/g8.h"
#include "render/named_keys.h"
#include "ui/input_keys.h"
#include "ui/util_view.h"

uint32_t inputEventCounter = 0;

namespace {

std::map<GLFWwindow *, std::weak_ptr<MainWindow>> windowMap;
bool fontsDone = false;

void onClose(GLFWwindow *w)
{
  auto it = windowMap.find(w);
  if (it != windowMap.end())
    if (auto mw = it->second.lock()) mw->closeRequested = true;
  uiPollLive = true;
}

// Our callbacks run first, then the UI library's (it chains to those installed before it).
void countKey(GLFWwindow *, int, int, int, int) { inputEventCounter++; }
void countChar(GLFWwindow *, unsigned int) { inputEventCounter++; }
void countButton(GLFWwindow *, int, int, int) { inputEventCounter++; }
void countCursor(GLFWwindow *, double, double) { inputEventCounter++; }
void countScroll(GLFWwindow *, double, double) { inputEventCounter++; }
void countFocus(GLFWwindow *, int) { inputEventCounter++; }
void countEnter(GLFWwindow *, int) { inputEventCounter++; }

// Key events wait here and reach the UI library at most one transition per key per frame: the
// library reads key state once a frame, so a press and its release arriving between two frames
// (a quick tap, a chord typed fast, a loaded machine) would otherwise never be seen. Typed
// characters wait in the same queue, so that they keep their order with the keys.
GLFWkeyfun libraryKeyCallback = nullptr;
GLFWcharfun libraryCharCallback = nullptr;
GLFWmousebuttonfun libraryButtonCallback = nullptr;
GLFWscrollfun libraryScrollCallback = nullptr;

void queueKey(GLFWwindow *w, int key, int scancode, int action, int mods)
{
  inputEventCounter++;
  auto it = windowMap.find(w);
  auto mw = it != windowMap.end() ? it->second.lock() : nullptr;
  if (!mw) {
    if (libraryKeyCallback) libraryKeyCallback(w, key, scancode, action, mods);
    return;
  }
  mw->keyQueue.push_back({key, scancode, action, mods, 0});
}

void queueChar(GLFWwindow *w, unsigned int codepoint)
{
  inputEventCounter++;
  auto it = windowMap.find(w);
  auto mw = it != windowMap.end() ? it->second.lock() : nullptr;
  if (!mw) {
    if (libraryCharCallback) libraryCharCallback(w, codepoint);
    return;
  }
  mw->keyQueue.push_back({0, 0, MainWindow::charAction, 0, codepoint});
}

// Mouse buttons wait in the same queue, so that keys typed after a click reach what the click
// opened (a cell's editor) and not what was there before.
void queueButton(GLFWwindow *w, int button, int action, int mods)
{
  inputEventCounter++;
  auto it = windowMap.find(w);
  auto mw = it != windowMap.end() ? it->second.lock() : nullptr;
  if (!mw) {
    if (libraryButtonCallback) libraryButtonCallback(w, button, action, mods);
    return;
  }
  mw->keyQueue.push_back({button, 0, action, mods, 0, true});
}

// The wheel waits in the same queue: a modifier let go right after a turn (Shift and the wheel on
// a dial) would otherwise reach the library first when both arrive between two frames.
void queueScroll(GLFWwindow *w, double dx, double dy)
{
  inputEventCounter++;
  auto it = windowMap.find(w);
  auto mw = it != windowMap.end() ? it->second.lock() : nullptr;
  if (!mw) {
    if (libraryScrollCallback) libraryScrollCallback(w, dx, dy);
    return;
  }
  mw->keyQueue.push_back({0, 0, 0, 0, 0, false, true, dx, dy});
}

// Named keys to GLFW key codes, which the UI library's GLFW layer uses as io.KeysDown indexes.
void fillKeyTable()
{
  auto set = [](int32_t named, int glfw) { pkKeyNative[size_t(named - 512)] = int16_t(glfw); };
  set(PkKey_Tab, GLFW_KEY_TAB);
  set(PkKey_LeftArrow, GLFW_KEY_LEFT);
  set(PkKey_RightArrow, GLFW_KEY_RIGHT);
  set(PkKey_UpArrow, GLFW_KEY_UP);
  set(PkKey_DownArrow, GLFW_KEY_DOWN);
  set(PkKey_PageUp, GLFW_KEY_PAGE_UP);
  set(PkKey_PageDown, GLFW_KEY_PAGE_DOWN);
  set(PkKey_Home, GLFW_KEY_HOME);
  set(PkKey_End, GLFW_KEY_END);
  set(PkKey_Insert, GLFW_KEY_INSERT);
  set(PkKey_Delete, GLFW_KEY_DELETE);
  set(PkKey_Backspace, GLFW_KEY_BACKSPACE);
  set(PkKey_Space, GLFW_KEY_SPACE);
  set(PkKey_Enter, GLFW_KEY_ENTER);
  set(PkKey_Escape, GLFW_KEY_ESCAPE);
  set(PkKey_LeftCtrl, GLFW_KEY_LEFT_CONTROL);
  set(PkKey_LeftShift, GLFW_KEY_LEFT_SHIFT);
  set(PkKey_LeftAlt, GLFW_KEY_LEFT_ALT);
  set(PkKey_LeftSuper, GLFW_KEY_LEFT_SUPER);
  set(PkKey_RightCtrl, GLFW_KEY_RIGHT_CONTROL);
  set(PkKey_RightShift, GLFW_KEY_RIGHT_SHIFT);
  set(PkKey_RightAlt, GLFW_KEY_RIGHT_ALT);
  set(PkKey_RightSuper, GLFW_KEY_RIGHT_SUPER);
  set(PkKey_Menu, GLFW_KEY_MENU);
  for (int i = 0; i < 10; i++) set(PkKey_0 + i, GLFW_KEY_0 + i);
  for (int i = 0; i < 26; i++) set(PkKey_A + i, GLFW_KEY_A + i);
  for (int i = 0; i < 24; i++) set(PkKey_F1 + i, GLFW_KEY_F1 + i);
  set(PkKey_Apostrophe, GLFW_KEY_APOSTROPHE);
  set(PkKey_Comma, GLFW_KEY_COMMA);
  set(PkKey_Minus, GLFW_KEY_MINUS);
  set(PkKey_Period, GLFW_KEY_PERIOD);
  set(PkKey_Slash, GLFW_KEY_SLASH);
  set(PkKey_Semicolon, GLFW_KEY_SEMICOLON);
  set(PkKey_Equal, GLFW_KEY_EQUAL);
  set(PkKey_LeftBracket, GLFW_KEY_LEFT_BRACKET);
  set(PkKey_Backslash, GLFW_KEY_BACKSLASH);
  set(PkKey_RightBracket, GLFW_KEY_RIGHT_BRACKET);
  set(PkKey_GraveAccent, GLFW_KEY_GRAVE_ACCENT);
  set(PkKey_CapsLock, GLFW_KEY_CAPS_LOCK);
  set(PkKey_ScrollLock, GLFW_KEY_SCROLL_LOCK);
  set(PkKey_NumLock, GLFW_KEY_NUM_LOCK);
  set(PkKey_PrintScreen, GLFW_KEY_PRINT_SCREEN);
  set(PkKey_Pause, GLFW_KEY_PAUSE);
  for (int i = 0; i < 10; i++) set(PkKey_Keypad0 + i, GLFW_KEY_KP_0 + i);
  set(PkKey_KeypadDecimal, GLFW_KEY_KP_DECIMAL);
  set(PkKey_KeypadDivide, GLFW_KEY_KP_DIVIDE);
  set(PkKey_KeypadMultiply, GLFW_KEY_KP_MULTIPLY);
  set(PkKey_KeypadSubtract, GLFW_KEY_KP_SUBTRACT);
  set(PkKey_KeypadAdd, GLFW_KEY_KP_ADD);
  set(PkKey_KeypadEnter, GLFW_KEY_KP_ENTER);
  set(PkKey_KeypadEqual, GLFW_KEY_KP_EQUAL);
}

#if PK_ASAN
// Keeps the loaded GL driver libraries mapped until exit. Closing the display unloads them, and
// LeakSanitizer then cannot name the frames of what they left behind (so cannot tell the
// driver's leaks from ours, nor suppress only those).
void pinGlDrivers()
{
  dl_iterate_phdr(
    [](dl_phdr_info *info, size_t, void *) {
      std::string name = info->dlpi_name ? info->dlpi_name : "";
      if (name.find("/dri/") != std::string::npos || name.find("mesa") != std::string::npos ||
        name.find("libgallium") != std::string::npos || name.find("libLLVM") != std::string::npos)
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
      return 0;
    },
    nullptr);
}
#else
void pinGlDrivers() {}
#endif

} // namespace

std::array<int, 2> mainWindowSize(std::vector<std::array<int, 2>> const &workAreas)
{
  std::array<int, 2> size{1280, 720};
  for (auto const &[width, height] : workAreas) {
    int w = (width * 9 / 80) * 8, h = (height * 9 / 80) * 8;
    if (w > size[0] || h > size[1]) size = {w, h};
  }
  return size;
}

bool mainWindowFontsLoaded() { return fontsDone && uiFonts[1] != nullptr; }

MainWindow::MainWindow() = default;

MainWindow::~MainWindow() { teardown(); }

void MainWindow::setup()
{
  setupWindow();
  if (!glfwWindow) return;
  IMGUI_CHECKVERSION();
  if (!imguiContext) imguiContext = ImGui::CreateContext();
  ImGui::SetCurrentContext(imguiContext);
  auto &io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.FontGlobalScale = 0.5f;
  glfwSetKeyCallback(glfwWindow, countKey);
  glfwSetCharCallback(glfwWindow, countChar);
  glfwSetMouseButtonCallback(glfwWindow, countButton);
  glfwSetCursorPosCallback(glfwWindow, countCursor);
  glfwSetScrollCallback(glfwWindow, countScroll);
  glfwSetWindowFocusCallback(glfwWindow, countFocus);
  glfwSetCursorEnterCallback(glfwWindow, countEnter);
  ImGui_ImplGlfw_InitForOpenGL(glfwWindow, true);
  libraryKeyCallback = glfwSetKeyCallback(glfwWindow, queueKey);
  libraryCharCallback = glfwSetCharCallback(glfwWindow, queueChar);
  libraryButtonCallback = glfwSetMouseButtonCallback(glfwWindow, queueButton);
  libraryScrollCallback = glfwSetScrollCallback(glfwWindow, queueScroll);
  ImGui_ImplOpenGL3_Init("#version 450 core");
  fillKeyTable();
  setupStyle();
  setupFonts();
}

void MainWindow::setupWindow()
{
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_DEPTH_BITS, 0);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "Plenvik");
  int count = 0;
  GLFWmonitor **monitors = glfwGetMonitors(&count);
  if (count == 0) {
    Wred() << "GLFW reports no monitors";
    exit(1);
  }
  std::vector<std::array<int, 2>> areas;
  for (int i = 0; i < count; i++) {
    int x, y, w, h;
    glfwGetMonitorWorkarea(monitors[i], &x, &y, &w, &h);
    areas.push_back({w, h});
  }
  auto size = mainWindowSize(areas);
  glfwWindow = glfwCreateWindow(size[0], size[1], "Plenvik", nullptr, nullptr);
  if (!glfwWindow) {
    W() << "glfwCreateWindow failed";
    closeRequested = true;
    return;
  }
  windowMap[glfwWindow] = weak_from_this();
  glfwSetWindowCloseCallback(glfwWindow, onClose);
  glfwMakeContextCurrent(glfwWindow);
  glfwSwapInterval(0);
  gpuDevice = glfwWindow;
  setupGpuContext();
  pinGlDrivers();
  if (wgpu_verbose) W() << "gl_context=" << static_cast<void *>(glfwWindow);
}

void MainWindow::setupFonts()
{
  if (fontsDone) return;
  fontsDone = true;
  auto &io = ImGui::GetIO();
  if (wgpu_verbose) W() << "fontScale = " << io.FontGlobalScale;
  io.Fonts->AddFontDefault();
  std::string path = installDir + "/assets/fonts/SourceSansPro-Regular.ttf";
  float sizes[4] = {10, 16, 20, 32};
  bool ok = true;
  FontIcons icons;
  for (int i = 0; i < 4; i++) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f) fclose(f);
    uiFonts[size_t(i + 1)] = f ? addFontWithIcons(icons, path, "", sizes[i] / io.FontGlobalScale) : nullptr;
    ok &= uiFonts[size_t(i + 1)] != nullptr;
    if (uiFonts[size_t(i + 1)]) addMathSigns(io, sizes[i] / io.FontGlobalScale);
  }
  if (!ok) {
    SyncLogger() << "Failed to load font " << path;
    exit(1);
  }
  io.FontDefault = podcast ? uiFonts[4] : uiFonts[3];
  io.Fonts->Build();
  blitIconsIntoFont(icons);
}

void MainWindow::setUi(std::shared_ptr<MainUi> newUi)
{
  if (ui) ui->pleaseClose();
  ui = std::move(newUi);
  if (ui) ui->setupMainUi();
}

void MainWindow::setupStyle()
{
  auto &style = ImGui::GetStyle();
  switch (colorScheme) {
  case 0:
    ImGui::StyleColorsLight();
    clearColor = {1, 1, 1, 1};
    break;
  case 2:
    ImGui::StyleColorsClassic();
    clearColor = {1, 1, 1, 1};
    break;
  case 1:
    ImGui::StyleColorsDark();
    style.Colors[ImGuiCol_WindowBg] = ImVec4(0.1f, 0.1f, 0.1f, 0.8f);
    style.Colors[ImGuiCol_FrameBg] = ImVec4(0.16f, 0.16f, 0.16f, 0.8f);
    clearColor = {0, 0, 0, 1};
    break;
  default:
    break;
  }
  style.WindowRounding = 4;
  style.FramePadding = ImVec2(4, 2);
}

int MainWindow::uiPoll()
{
  if (closeRequested || !glfwWindow) return 0;
  ImGui::SetCurrentContext(imguiContext);
  glfwPollEvents();
  if (inputEventCounter != lastInputEventId) {
    lastInputEventId = inputEventCounter;
    uiPollLive = true;
  }
  return 1;
}

void MainWindow::uiAutosave()
{
  if (ui) ui->uiAutosave();
}

void MainWindow::uiRedraw()
{
  if (!glfwWindow || !ui) return;
  glfwMakeContextCurrent(glfwWindow);
  ImGui::SetCurrentContext(imguiContext);
  ui->prepareDraw();
  feedKeys();
  uiRender1();
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  ColorPair::uiLight = colorScheme != 1;
  ui->initGlobalDo();
  ui->drawBackground();
  // The Quit row closes any window, whatever its MainUi does with the rows.
  if (chordPressed(ActionId::Quit, MODE_NAVIGATE)) closeRequested = true;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ui->drawMainUi();
  ImGui::PopStyleVar();
  if (showDemoWindow) ImGui::ShowDemoWindow(&showDemoWindow);
  if (showMetricsWindow) ImGui::ShowMetricsWindow(&showMetricsWindow);
  drawWindowLineq();
  ImGui::Render();
  uiRender2();
  ui->execGlobalDoPost();
  if (closeRequested && !ui->pleaseClose()) closeRequested = false;
}

void MainWindow::feedKeys()
{
  std::vector<int> touched;
  bool pressed = false, fed = false, turned = false;
  while (!keyQueue.empty()) {
    auto ev = keyQueue.front();
    if (ev.wheel) {
      // Turns add up within a frame; the keys and buttons after them wait for the next, so that
      // the frame sees the turn with what was held when it came.
      keyQueue.pop_front();
      fed = turned = true;
      if (libraryScrollCallback) libraryScrollCallback(glfwWindow, ev.dx, ev.dy);
      continue;
    }
    if (ev.button) {
      // A button press has a frame to itself: what came before it is seen first, what came after
      // it in the next frame.
      if ((ev.action == GLFW_PRESS && fed) || turned) break;
      keyQueue.pop_front();
      if (libraryButtonCallback) libraryButtonCallback(glfwWindow, ev.key, ev.action, ev.mods);
      if (ev.action == GLFW_PRESS) break;
      continue;
    }
    fed = true;
    if (ev.action == charAction) {
      keyQueue.pop_front();
      if (libraryCharCallback) libraryCharCallback(glfwWindow, ev.codepoint);
      continue;
    }
    if (ev.action != GLFW_REPEAT) {
      if (turned || std::find(touched.begin(), touched.end(), ev.key) != touched.end()) break;
      // A release after a press waits for the next frame: the press is seen with the keys held
      // with it (a modifier let go before the key of its chord would otherwise be missing).
      if (ev.action == GLFW_RELEASE && pressed) break;
      touched.push_back(ev.key);
      pressed = pressed || ev.action == GLFW_PRESS;
    }
    keyQueue.pop_front();
    if (libraryKeyCallback) libraryKeyCallback(glfwWindow, ev.key, ev.scancode, ev.action, ev.mods);
  }
  // What is left goes in at the next frames.
  if (!keyQueue.empty()) uiPollLive = true;
}

void MainWindow::uiRender1()
{
  cleanupGpuResources();
  int w = 0, h = 0;
  glfwGetFramebufferSize(glfwWindow, &w, &h);
  if (w == fbWidth && h == fbHeight && frameTarget) return;
  fbWidth = w;
  fbHeight = h;
  if (wgpu_verbose) W() << "Create depth texture " << w << "x" << h;
  frameTarget.reset();
  if (w > 0 && h > 0) frameTarget = std::make_unique<G8OffscreenTarget>(w, h);
}

void MainWindow::uiRender2()
{
  if (!frameTarget) return;
  frameTarget->beginPass(clearColor);
  setupRender();
  auto *dd = ImGui::GetDrawData();
  G8RenderPass pass;
  pass.framebuffer = frameTarget->fbo;
  pass.fbWidth = fbWidth;
  pass.fbHeight = fbHeight;
  pass.fbScale = vec2(dd->FramebufferScale.x, dd->FramebufferScale.y);
  pass.displayPos = vec2(dd->DisplayPos.x, dd->DisplayPos.y);
  pass.displaySize = vec2(dd->DisplaySize.x, dd->DisplaySize.y);
  ui->renderBackground(pass);
  glBindFramebuffer(GL_FRAMEBUFFER, frameTarget->fbo);
  ImGui_ImplOpenGL3_RenderDrawData(dd);
  glBlitNamedFramebuffer(frameTarget->fbo, 0, 0, 0, fbWidth, fbHeight, 0, 0, fbWidth, fbHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glfwSwapBuffers(glfwWindow);
  teardownRender();
  frameCount += 1;
}

void MainWindow::drawWindowLineq()
{
  std::lock_guard<std::mutex> lock(SyncLogger::osMutex());
  double now = realtime();
  // A line's five seconds on screen start at the first frame that draws it: a line logged while the
  // window was starting or stalled is still seen. The lines before `linesShown` were drawn before.
  linesShown = std::min(linesShown, windowLineq.size());
  for (size_t i = linesShown; i < windowLineq.size(); i++) windowLineq[i].time = std::max(windowLineq[i].time, now);
  linesShown = windowLineq.size();
  while (!windowLineq.empty() && windowLineq.front().time < now - 5) {
    windowLineq.pop_front();
    linesShown--;
    uiPollLive = true;
  }
  if (windowLineq.empty()) return;
  uiPollLive = true;
  auto &io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y - 5), ImGuiCond_Always, ImVec2(0.5f, 1));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMouseInputs |
    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
  if (ImGui::Begin("Log", nullptr, flags)) {
    for (auto const &line : windowLineq) {
      double left = line.time - (now - 5);
      float factor = float(std::min(left + 0.25, 1.0));
      uint32_t c = line.color;
      ImVec4 col(float(c & 0xff) / 255.0f, float((c >> 8) & 0xff) / 255.0f, float((c >> 16) & 0xff) / 255.0f,
        float((c >> 24) & 0xff) / 255.0f * (factor < 1 ? factor : 1.0f));
      ImGui::TextColored(col, "%s", line.text.c_str());
    }
  }
  ImGui::End();
}

bool MainWindow::saveScreenshot(std::string const &path)
{
  if (!frameTarget) return false;
  glfwMakeContextCurrent(glfwWindow);
  return writePngBGRA(path, frameTarget->width, frameTarget->height, frameTarget->readBGRA());
}

void MainWindow::teardown()
{
  if (glfwWindow) glfwMakeContextCurrent(glfwWindow);
  if (glfwWindow) {
    frameTarget.reset();
    releaseGpuResources();
    releaseDeviceTextures(gpuDevice);
  }
  if (imguiContext) {
    ImGui::SetCurrentContext(imguiContext);
    if (glfwWindow) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplGlfw_Shutdown();
    }
    ImGui::DestroyContext(imguiContext);
    imguiContext = nullptr;
    fontsDone = false;
    uiFonts = {};
  }
  if (glfwWindow) {
    windowMap.erase(glfwWindow);
    glfwDestroyWindow(glfwWindow);
    glfwWindow = nullptr;
  }
}
