// pk's window (its GLFW set-up, event loop and UI library state) showing nothing, writing to
// standard error the input each frame saw, one line per event:
//   key CODE MODS      a named key other than a modifier went down (CODE as in render/named_keys.h)
//   text UTF8          typed characters
//   down|up B X,Y MODS a mouse button (0 left, 1 right, 2 middle) at the pointer
//   wheel N MODS       the wheel turned (N > 0 up)
// MODS is "-" or the held ones joined by '+' (ctrl, shift, alt, super). The tests of the window
// helper read these lines to see what the window received.
#include <cstdio>
#include <string>

#include <GLFW/glfw3.h>
#include <boost/asio/io_context.hpp>
#include <imgui.h>

#include "app/main_window.h"
#include "app/ui_poll.h"
#include "base/config.h"
#include "remote/event_loop.h"
#include "render/named_keys.h"

namespace {

std::string mods()
{
  auto &io = ImGui::GetIO();
  std::string m;
  auto add = [&](bool on, char const *name) {
    if (on) m += (m.empty() ? "" : "+") + std::string(name);
  };
  add(io.KeyCtrl, "ctrl");
  add(io.KeyShift, "shift");
  add(io.KeyAlt, "alt");
  add(io.KeySuper, "super");
  return m.empty() ? "-" : m;
}

void utf8(std::string &out, unsigned c)
{
  if (c < 0x80) out += char(c);
  else if (c < 0x800) {
    out += char(0xc0 | (c >> 6));
    out += char(0x80 | (c & 0x3f));
  }
  else {
    out += char(0xe0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3f));
    out += char(0x80 | (c & 0x3f));
  }
}

struct EchoUi : MainUi {
  using MainUi::MainUi;
  void setupMainUi() override {}
  void initGlobalDo() override {}
  void execGlobalDoPost() override {}
  void drawBackground() override {}
  void renderBackground(G8RenderPass &) override {}
  bool loadDocument(std::vector<std::string> const &) override { return true; }

  void drawMainUi() override
  {
    auto &io = ImGui::GetIO();
    for (int32_t k = PkKey_Tab; k < PkKey_NamedEnd; k++) {
      // Modifiers show in MODS: whether their own press shares a frame with the key is timing.
      bool modifier = k >= PkKey_LeftCtrl && k <= PkKey_RightSuper;
      if (!modifier && pkIsKeyPressed(k, false)) fprintf(stderr, "key %d %s\n", k, mods().c_str());
    }
    if (!io.InputQueueCharacters.empty()) {
      std::string s;
      for (auto c : io.InputQueueCharacters) utf8(s, unsigned(c));
      fprintf(stderr, "text %s\n", s.c_str());
    }
    for (int b = 0; b < 3; b++) {
      if (ImGui::IsMouseClicked(b)) fprintf(stderr, "down %d %d,%d %s\n", b, int(io.MousePos.x), int(io.MousePos.y), mods().c_str());
      if (ImGui::IsMouseReleased(b)) fprintf(stderr, "up %d %d,%d %s\n", b, int(io.MousePos.x), int(io.MousePos.y), mods().c_str());
    }
    if (io.MouseWheel != 0) fprintf(stderr, "wheel %g %s\n", double(io.MouseWheel), mods().c_str());
    fflush(stderr);
  }
};

} // namespace

int main()
{
  installDir = PK_INSTALL_TREE;
  if (!glfwInit()) return 1;
  {
    auto win = std::make_shared<MainWindow>();
    win->setup();
    startUiPoll(win);
    auto ui = std::make_shared<EchoUi>(*win);
    win->setUi(ui);
    ioContext().run();
    win->setUi(nullptr);
    win->teardown();
    resetUiPoll();
  }
  glfwTerminate();
  return 0;
}
