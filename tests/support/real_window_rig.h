#pragma once
// The shared scenarios' rig over a LiveWindow: pk's real window on a display of its own, the sheet's
// camera given in its "#ui" map so that sheet points lie at known pixels, input through xdotool,
// the log read from pk's output, the files from its working folder.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "render/named_keys.h"
#include "support/live_window.h"
#include "support/sheet_projector.h"
#include "support/sheet_window_rig.h"
#include "ui/input_keys.h"

// xdotool's name of a key ("" for one it has no name for here).
inline std::string xdotoolKeyName(int32_t k)
{
  if (k >= PkKey_A && k <= PkKey_Z) return std::string(1, char('a' + (k - PkKey_A)));
  if (k >= PkKey_0 && k <= PkKey_9) return std::string(1, char('0' + (k - PkKey_0)));
  switch (k) {
    case PkKey_Tab: return "Tab";
    case PkKey_LeftArrow: return "Left";
    case PkKey_RightArrow: return "Right";
    case PkKey_UpArrow: return "Up";
    case PkKey_DownArrow: return "Down";
    case PkKey_Home: return "Home";
    case PkKey_End: return "End";
    case PkKey_Delete: return "Delete";
    case PkKey_Backspace: return "BackSpace";
    case PkKey_Enter: return "Return";
    case PkKey_Escape: return "Escape";
    case PkKey_Comma: return "comma";
    case PkKey_Period: return "period";
    case PkKey_LeftBracket: return "bracketleft";
    case PkKey_RightBracket: return "bracketright";
    case PkKey_Backslash: return "backslash";
    default: return "";
  }
}

// The modifiers as xdotool's prefix: "shift+ctrl+" and so on (Cmd is Alt, Option is Super).
inline std::string xdotoolMods(uint32_t mods)
{
  std::string s;
  if (mods & MOD_SHIFT) s += "shift+";
  if (mods & MOD_CTRL) s += "ctrl+";
  if (mods & MOD_OPTION) s += "super+";
  if (mods & MOD_CMD) s += "alt+";
  return s;
}

// The chord as xdotool's combination ("" for a key without a name here).
inline std::string xdotoolChord(uint32_t mods, int32_t key)
{
  std::string name = xdotoolKeyName(key);
  return name.empty() ? "" : xdotoolMods(mods) + name;
}

class RealWindowRig : public SheetWindowRig {
public:
  explicit RealWindowRig(LiveWindow &win) : win_(win) {}

  // The camera the page was opened with, in the window's pixels.
  Projector const &projector() const { return *at_; }
  // The window pixel of a sheet point.
  vec2 px(vec3 p) const { return at_->px(p); }

  void writeFile(std::string const &name, std::string const &bytes) override { win_.writeFile(name, bytes); }
  bool open(std::string const &page, vec2 look, float zoom) override
  {
    win_.writeFile("a.pk", "# Plenvik2\n" + page + "\n#ui\n  cursorPos: [" + std::to_string(look.x()) + ", " +
        std::to_string(look.y()) + ", 0]\n  zoomScale: " + std::to_string(zoom) + "\n");
    if (!win_.start({"a.pk"}) || !win_.waitLog("Loaded ", 60)) return false;
    // A sheet opens playing.
    if (!win_.key("Escape")) return false;
    at_ = std::make_unique<Projector>(look.x(), look.y(), zoom, win_.width(), win_.height());
    markLog();
    return true;
  }

  bool pointAt(vec3 p) override
  {
    int x, y;
    return onWindow(p, x, y) && win_.move(x, y);
  }
  bool parkPointer() override { return win_.parkPointer(); }
  bool click(vec3 p, uint32_t mods, Mouse button) override
  {
    int x, y;
    std::string m = xdotoolMods(mods);
    if (!m.empty()) m.pop_back();
    return onWindow(p, x, y) && win_.click(x, y, button == Mouse::Right ? Button::Right : Button::Left, m);
  }
  bool wheelH(vec3 p, int notches, uint32_t mods) override
  {
    int x, y;
    std::string m = xdotoolMods(mods);
    if (!m.empty()) m.pop_back();
    return onWindow(p, x, y) && win_.wheelH(x, y, notches, m);
  }
  bool key(Chord c) override
  {
    std::string combo = xdotoolChord(c.mods, c.key);
    EXPECT_FALSE(combo.empty()) << "no xdotool name for key " << c.key;
    return !combo.empty() && win_.key(combo);
  }
  bool type(std::string const &utf8) override { return win_.type(utf8); }
  // A glide across the sheet takes seconds on a loaded machine.
  bool settle() override { return !win_.settle(30).empty(); }

  std::string save(std::string const &name) override
  {
    size_t from = win_.log().size();
    if (!win_.key("alt+s") || !win_.waitLog("Saved ", 30, from)) return "";
    return readBytes(path(name)).value_or("");
  }
  std::string path(std::string const &name) const override { return win_.workPath(name); }

  void markLog() override { mark_ = win_.log().size(); }
  bool waitLogged(std::string const &text) override { return win_.waitLog(text, 10, mark_); }
  bool logged(std::string const &text) const override { return win_.log().find(text, mark_) != std::string::npos; }

private:
  LiveWindow &win_;
  std::unique_ptr<Projector> at_;
  size_t mark_ = 0;

  bool onWindow(vec3 p, int &x, int &y) const
  {
    vec2 q = at_->px(p);
    x = int(q.x()), y = int(q.y());
    bool inside = x >= 0 && y >= 0 && x < win_.width() && y < win_.height();
    EXPECT_TRUE(inside) << "(" << p.x() << ", " << p.y() << ") is at pixel (" << x << ", " << y << "), off the window";
    return inside;
  }
};
