#pragma once
// The sheet window as a scenario sees it, whichever way it is driven: a page opened with a camera,
// the pointer at sheet positions, keys and typed text, the window let settle, the file saved and
// read back, the log lines. Two rigs implement it: the window in-process, drawn offscreen
// (tests/ui/in_process_rig.h), and pk's real window on a display of its own (support/real_window_rig.h).
//
// What only one rig can see is checked by that rig's test at the scenario's named stages:
//
//   driver.at("edited", [&] { EXPECT_EQ(ui->data.view.uiMode, MODE_EDIT); });
//   newCellTypedAndSaved(driver);
//
// A check whose stage the scenario never reached fails the test (checkStagesReached).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "render/g8.h"
#include "sheet/sheet.h"

// A keystroke: a named key (PkKey_...) with logical modifiers (MOD_CMD is Alt).
struct Chord {
  int32_t key = 0;
  uint32_t mods = 0;
};

enum class Mouse { Left, Right };

class SheetWindowRig {
public:
  virtual ~SheetWindowRig() = default;

  // Writes a file into the sheet's folder (an included page, before open).
  virtual void writeFile(std::string const &name, std::string const &bytes) = 0;
  // Opens a.pk holding "# Plenvik2" and the page text, the camera over (look, 0) at the zoom, the
  // time cursor stopped, the log marked; false (reported) when the window does not come up.
  [[nodiscard]] virtual bool open(std::string const &page, vec2 look, float zoom) = 0;

  // The pointer over a sheet point.
  [[nodiscard]] virtual bool pointAt(vec3 p) = 0;
  // The pointer off the window.
  [[nodiscard]] virtual bool parkPointer() = 0;
  // A click over the sheet point with these modifiers held.
  [[nodiscard]] virtual bool click(vec3 p, uint32_t mods = 0, Mouse button = Mouse::Left) = 0;
  // The horizontal wheel over the sheet point: notches > 0 to the left.
  [[nodiscard]] virtual bool wheelH(vec3 p, int notches, uint32_t mods) = 0;
  [[nodiscard]] virtual bool key(Chord c) = 0;
  // Typed UTF-8 text, as a person types it.
  [[nodiscard]] virtual bool type(std::string const &utf8) = 0;
  // Until the simulations asked for are done and the picture is still.
  [[nodiscard]] virtual bool settle() = 0;

  // Alt+S and, once the file is written, the bytes of the named file ("" and a failure when not).
  virtual std::string save(std::string const &name = "a.pk") = 0;
  // The path of a file in the sheet's folder.
  virtual std::string path(std::string const &name) const = 0;

  // Log lines before this one no longer count.
  virtual void markLog() = 0;
  // True when a log line since the mark holds `text`; the real window is waited on for it.
  virtual bool waitLogged(std::string const &text) = 0;
  // The same, now, without waiting (after a save, what came before it has been logged).
  virtual bool logged(std::string const &text) const = 0;

  // The bytes of a file in the sheet's folder ("" and a failure when it cannot be read).
  std::string bytes(std::string const &name) const
  {
    std::ifstream f(path(name), std::ios::binary);
    EXPECT_TRUE(f.good()) << path(name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // The named file of the sheet's folder loaded as a sheet (its includes with it).
  std::unique_ptr<Sheet> reread(std::string const &name = "a.pk") const
  {
    auto s = std::make_unique<Sheet>();
    EXPECT_TRUE(s->load({path(name)})) << name;
    return s;
  }

  // A check of this rig's own, made when a scenario reaches the stage.
  void at(std::string const &stageName, std::function<void()> check) { checks_[stageName].push_back({std::move(check), false}); }
  // Runs the checks of the stage; false when one of them failed fatally.
  [[nodiscard]] bool stage(std::string const &stageName)
  {
    auto it = checks_.find(stageName);
    if (it == checks_.end()) return true;
    for (auto &c : it->second) {
      SCOPED_TRACE("at stage \"" + stageName + "\"");
      c.done = true;
      c.check();
      if (testing::Test::HasFatalFailure()) return false;
    }
    return true;
  }
  // Fails for each check whose stage was not reached (a misspelt stage, a scenario ended early).
  void checkStagesReached() const
  {
    for (auto const &[name, checks] : checks_)
      for (auto const &c : checks)
        if (!c.done && !testing::Test::HasFatalFailure()) ADD_FAILURE() << "the scenario never reached stage \"" << name << "\"";
  }

private:
  struct Check {
    std::function<void()> check;
    bool done;
  };
  std::map<std::string, std::vector<Check>> checks_;
};
