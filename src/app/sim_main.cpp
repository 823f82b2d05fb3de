/*
 * Runs the sheet window from start to end: it checks for a display, starts GLFW, builds the window
 * and its SheetUi, and then hands control to the global event loop. The poll timers started here
 * drive the window from inside that loop. Once the loop returns, the UI goes first, then the
 * window, then the poll registry, and GLFW last.
 */
#include "app/sim_main.h"

#include <csignal>
#include <cstdlib>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>
#include <boost/asio/io_context.hpp>

#include "app/joybox.h"
#include "app/main_window.h"
#include "base/files.h"
#include "base/ui_log.h"
#include "app/ui_poll.h"
#include "base/log.h"
#include "remote/event_loop.h"
#include "ui/sheet_ui.h"

namespace {

void onGlfwError(int code, char const *description) { SyncLogger() << "GLFW error " << code << ": " << description; }

} // namespace

int simMain(std::vector<std::string> const &files, SimOptions const &opts, SimHooks hooks)
{
  // An empty variable counts as unset; either display system is enough.
  char const *x11 = getenv("DISPLAY"), *wl = getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wl || !*wl)) {
    SyncLogger() << "pk: no display (DISPLAY is not set); the window needs one, -P exports traces without it";
    return 1;
  }
  // Set before glfwInit, which GLFW allows, so that errors of the start itself are logged.
  glfwSetErrorCallback(onGlfwError);
  if (!glfwInit()) {
    Wred() << "GLFW init failed.";
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  std::shared_ptr<JoyboxState const> box = hooks.box ? hooks.box : Joybox::open();
  // The network ends' failures the user must see become red window lines.
  netRedLine = [] { return Wred(); };
  // The window cannot refuse to start over it, so it says what it does instead.
  if (std::string err = memoryBudgetSettingError(); !err.empty())
    Wred() << err << "; the default of " << (defaultMemoryBudget() >> 20) << " MB applies";
  int status = 0;
  {
    auto win = std::make_shared<MainWindow>();
    win->podcast = opts.podcast != 0;
    win->colorScheme = opts.lightMode ? 0 : 1;
    win->setup();
    // This only arms the timers. Their handlers run inside ioContext().run(), so the UI can still
    // be built and attached below.
    startUiPoll(win);
    auto ui = std::make_shared<SheetUi>(*win);
    ui->data.input.box = box;
    ui->data.view.echoPickMenu = hooks.echoPickMenu;
    if (files.empty()) ui->data.view.toolWindows[TOOL_LOAD_SHEET] = true;
    else if (!ui->loadDocument(files)) {
      exit(1);
    }
    if (opts.uiPerfTestMode) ui->data.view.uiPerfTest = true;
    win->setUi(ui);
    ioContext().run();
    // Clears the stopped state that run() leaves behind, without which the context would run no
    // further handlers.
    ioContext().restart();
    win->setUi(nullptr);
    ui.reset();
    win->teardown();
    resetUiPoll();
  }
  glfwTerminate();
  return status;
}
