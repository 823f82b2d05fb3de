// The command rows against the window's shortcut table and menus: every shortcut is a row with its
// chord, repeat and modes; no two rows share a chord in one mode, nor a row and a key of the cell
// editor while editing; every chord, pressed in a frame, reaches its command; the modifiers must be
// exactly those of the chord.
#include <functional>
#include <set>
#include <sstream>

#include <imgui_internal.h>

#include "compiler/compiled_sheet.h"
#include "ui/act_keyframes.h"
#include "ui/input_edit_mode.h"
#include "ui/input_editor.h"
#include "ui/input_keys.h"
#include "ui/win_help.h"
#include "ui/win_insets.h"
#include "ui/win_save_as.h"
#include "window_fixture.h"

namespace {

// True when some set of held modifiers fires a chord of both modifier sets.
bool sameChordMods(uint32_t a, uint32_t b)
{
  auto fires = [](uint32_t mods, uint32_t held) {
    if (mods & MOD_ANY_SHIFT) return (held | MOD_SHIFT) == ((mods & ~MOD_ANY_SHIFT) | MOD_SHIFT);
    return held == mods;
  };
  for (uint32_t held = 0; held < 16; held++)
    if (fires(a, held) && fires(b, held)) return true;
  return false;
}

TEST(ShortcutTable, EveryRowSaysWhatItDoesAndIsReachedByAKeyOrAMenu)
{
  std::set<ActionId> inMenus;
  for (MenuId m : {MenuId::General, MenuId::Cell, MenuId::CellTail, MenuId::Param})
    for (MenuEntry const &e : menuEntries(m))
      if (e.id != ActionId::count) inMenus.insert(e.id);
  for (ActionRow const &row : actionRows()) {
    EXPECT_STRNE(row.label, "") << row.name;
    EXPECT_STRNE(row.help, "") << row.name;
    EXPECT_NE(row.modes, 0u) << row.name << " acts in no mode";
    EXPECT_EQ(row.modes & ~ANY_MODE, 0u) << row.name;
    // The frame's loop presses the global shortcuts; keys acting while held are the view's.
    EXPECT_FALSE(row.global && row.held) << row.name;
    if (row.key != PkKey_None) {
      EXPECT_NE(chordText(row), "") << row.name;
      continue;
    }
    // A row without a key is a command of a menu; the queued parameter writes of the search and
    // terrain views are applied by the frame itself.
    EXPECT_TRUE(row.global) << row.name;
    EXPECT_TRUE(inMenus.count(row.id) || row.id == ActionId::SetParams) << row.name << " has no key and no menu entry";
  }
}

TEST(ShortcutTable, NoTwoRowsShareAChordInOneModeNorARowAndAnEditorKeyWhileEditing)
{
  auto rows = actionRows();
  for (size_t i = 0; i < rows.size(); i++) {
    if (rows[i].key == PkKey_None) continue;
    for (size_t j = i + 1; j < rows.size(); j++) {
      // Alt+F both shows the Forks window and starts or ends the free camera.
      bool const both = rows[i].id == ActionId::ToggleForks && rows[j].id == ActionId::FreeCamera;
      EXPECT_FALSE(!both && sameChordMods(rows[i].mods, rows[j].mods) && rows[i].key == rows[j].key && (rows[i].modes & rows[j].modes))
        << rows[i].name << " and " << rows[j].name;
    }
    if (!(rows[i].modes & modeBit(MODE_EDIT))) continue;
    for (EditorKey const &k : editorKeys())
      EXPECT_FALSE(sameChordMods(rows[i].mods, k.mods) && rows[i].key == k.key) << rows[i].name << " and the editor's " << k.help;
  }
}

TEST(ShortcutTable, MenusWriteTheChordsOfThisPlatform)
{
  UiFrameRig rig(64, 64);
  ImGui::GetIO().ConfigMacOSXBehaviors = false;
  EXPECT_EQ(chordText(actionRow(ActionId::Save)), "Alt+S");
  EXPECT_EQ(chordText(actionRow(ActionId::SaveAs)), "Shift+Alt+S");
  EXPECT_EQ(chordText(actionRow(ActionId::Search)), "Ctrl+S");
  EXPECT_EQ(chordText(actionRow(ActionId::ToggleApi)), "Super+Alt+A");
  EXPECT_EQ(chordText(actionRow(ActionId::ToggleShowAll)), "\\");
  EXPECT_EQ(chordText(actionRow(ActionId::DarkMode)), "");
  EXPECT_EQ(chordText(actionRow(ActionId::SearchBackspace)), "Backspace") << "Shift may be held, and is not written";
  EXPECT_EQ(chordText(actionRow(ActionId::OnlyFork3)), "Super+3");
  // Shift with a punctuation key is written as the character typed.
  EXPECT_EQ(chordText(actionRow(ActionId::ParamRangeUp)), ">");
  EXPECT_EQ(chordText(actionRow(ActionId::ParamRangeDown)), "<");
  ActionRow shiftedWithCmd{};
  shiftedWithCmd.mods = MOD_SHIFT | MOD_CMD;
  shiftedWithCmd.key = PkKey_Period;
  EXPECT_EQ(chordText(shiftedWithCmd), "Alt+>");
  ImGui::GetIO().ConfigMacOSXBehaviors = true;
  EXPECT_EQ(chordText(actionRow(ActionId::ToggleApi)), "Option+Cmd+A");
  ImGui::GetIO().ConfigMacOSXBehaviors = false;
}

struct Shortcuts : WindowFixture {};

TEST_F(Shortcuts, EveryChordReachesItsCommand)
{
  open("#pos 0 0\ndt = 0.01\ntick_count = 40\nx = 1\ny = x + 1\n#pos 0 -3\nk = 0.5~1\n#pos 12 0\n"
       "f = fork + fork + fork + fork + fork + fork + fork + fork + fork\n");
  UiState &v = ui->data.view;
  struct Case {
    ActionId id;
    std::function<void()> before;
    std::function<bool()> done;
  };
  auto toggles = [&](bool &flag) {
    return Case{ActionId::count, [&flag] { flag = false; }, [&flag] { return flag; }};
  };
  auto red = [&](std::string want) {
    return Case{ActionId::count, [] { windowLineq.clear(); }, [this, want] { return logged(want); }};
  };
  std::vector<Case> cases;
  auto add = [&](ActionId id, Case c) {
    c.id = id;
    cases.push_back(c);
  };
  add(ActionId::ToggleUndoLog, toggles(v.toolWindows[TOOL_UNDO_LOG]));
  add(ActionId::TogglePages, toggles(v.toolWindows[TOOL_PAGES]));
  add(ActionId::ToggleView, toggles(v.toolWindows[TOOL_VIEW]));
  add(ActionId::ToggleForksByT, toggles(v.toolWindows[TOOL_FORKS]));
  add(ActionId::ToggleDebug, toggles(v.toolWindows[TOOL_DEBUG]));
  add(ActionId::ToggleApi, toggles(v.toolWindows[TOOL_API]));
  add(ActionId::ToggleHelp, toggles(v.toolWindows[TOOL_HELP]));
  add(ActionId::ToggleMultipleValues, toggles(v.showMultipleValues));
  add(ActionId::ToggleShowAll, toggles(v.showAllSeeds));
  add(ActionId::ShowUiTools, {ActionId::count, [&] { rig.win.showDemoWindow = false; },
                               [&] { return rig.win.showDemoWindow && rig.win.showMetricsWindow && v.toolWindows[TOOL_DEBUG]; }});
  add(ActionId::New, toggles(v.toolWindows[TOOL_LOAD_SHEET]));
  add(ActionId::Open, toggles(v.toolWindows[TOOL_LOAD_SHEET]));
  add(ActionId::Save, {ActionId::count, [&] { std::remove(path.c_str()); }, [&] { return file(path).find("y = x + 1") != std::string::npos; }});
  add(ActionId::NewCell, {ActionId::count, [] {}, [&] { return cell("new") != 0xFFFFFFFFu && v.uiMode == MODE_EDIT; }});
  add(ActionId::Escape, {ActionId::count, [&] { v.playbackRate = 1; }, [&] { return v.playbackRate == 0 && v.uiMode == MODE_NAVIGATE; }});
  add(ActionId::Copy, {ActionId::count, [&] { v.selection.set(cell("x"), true); }, [&] { return ui->data.cellClipboard.size() == 1; }});
  add(ActionId::Paste, {ActionId::count, [] {}, [&] { return cell("x1") != 0xFFFFFFFFu; }});
  add(ActionId::Cut, {ActionId::count, [&] { v.selection.set(cell("x1"), true); }, [&] { return cell("x1") == 0xFFFFFFFFu; }});
  add(ActionId::Undo, {ActionId::count, [] {}, [&] { return cell("x1") != 0xFFFFFFFFu; }});
  add(ActionId::Redo, {ActionId::count, [] {}, [&] { return cell("x1") == 0xFFFFFFFFu; }});
  add(ActionId::Search, {ActionId::count, [] {}, [&] { return v.uiMode == MODE_SEARCH; }});
  add(ActionId::Escape, {ActionId::count, [] {}, [&] { return v.uiMode == MODE_NAVIGATE; }});
  // The search's own keys: Backspace takes back a character, Enter and Ctrl+G end the search.
  add(ActionId::SearchBackspace, {ActionId::count, [&] {
                                    in->key(PkKey_S, MOD_CTRL);
                                    in->type("xy");
                                  },
                                   [&] { return v.uiMode == MODE_SEARCH && v.searchText == "x"; }});
  add(ActionId::SearchEnd, {ActionId::count, [] {}, [&] { return v.uiMode == MODE_NAVIGATE; }});
  add(ActionId::SearchEndByG, {ActionId::count, [&] { in->key(PkKey_S, MOD_CTRL); }, [&] { return v.uiMode == MODE_NAVIGATE; }});
  add(ActionId::LeaveCell, {ActionId::count, [&] { setEditItem(ui->model, ui->data, PickItem{PICK_CELL, cell("x")}); },
                             [&] { return v.uiMode == MODE_NAVIGATE && v.editItem == PickItem::none(); }});
  // Alt+F: the Forks window and the free camera; again: both back.
  add(ActionId::ToggleForks, {ActionId::count, [&] { v.toolWindows[TOOL_FORKS] = false; },
                               [&] { return v.toolWindows[TOOL_FORKS] && v.uiMode == MODE_FREE_CAMERA; }});
  add(ActionId::FreeCamera, {ActionId::count, [] {}, [&] { return !v.toolWindows[TOOL_FORKS] && v.uiMode == MODE_NAVIGATE; }});
  // The free camera's keys move its eye (Q narrows its view, H flies it home).
  vec3 eye;
  float fov = 0;
  auto flying = [&] {
    if (v.uiMode != MODE_FREE_CAMERA) in->key(PkKey_F, MOD_CMD);
    ASSERT_EQ(v.uiMode, MODE_FREE_CAMERA);
    eye = ui->drawList.eyepos;
    fov = ui->drawList.fov;
  };
  auto moved = [&] { return ui->drawList.eyepos != eye; };
  for (ActionId id : {ActionId::FlyForward, ActionId::FlyForwardByArrow, ActionId::FlyBack, ActionId::FlyBackByArrow, ActionId::FlyLeft,
         ActionId::FlyLeftByArrow, ActionId::FlyRight, ActionId::FlyRightByArrow, ActionId::FlyUp, ActionId::FlyDown})
    add(id, {ActionId::count, flying, moved});
  add(ActionId::FlyPeek, {ActionId::count, flying, [&] { return ui->drawList.fov < fov; }});
  // Home is where the flight started: the camera is carried away from it first.
  vec3 look;
  add(ActionId::FlyHome, {ActionId::count, [&] {
                            flying();
                            ui->drawList.eyepos += vec3(3, 0, 0);
                            ui->drawList.lookat += vec3(3, 0, 0);
                            look = ui->drawList.lookat;
                          },
                           [&] { return (ui->drawList.lookat - ui->drawList.homeLookat).norm() < (look - ui->drawList.homeLookat).norm(); }});
  add(ActionId::Escape, {ActionId::count, [] {}, [&] { return v.uiMode == MODE_NAVIGATE; }});
  // Held keys act while down (the case holds them until it sees the effect).
  float zoom = 0;
  vec3 pos;
  auto keep = [&] {
    zoom = v.zoomScale;
    pos = v.cursorPos;
  };
  add(ActionId::ZoomIn, {ActionId::count, keep, [&] { return v.zoomScale < zoom; }});
  add(ActionId::ZoomOut, {ActionId::count, keep, [&] { return v.zoomScale > zoom; }});
  add(ActionId::PanUp, {ActionId::count, keep, [&] { return v.cursorPos.y() > pos.y(); }});
  add(ActionId::PanDown, {ActionId::count, keep, [&] { return v.cursorPos.y() < pos.y(); }});
  add(ActionId::PanLeft, {ActionId::count, keep, [&] { return v.cursorPos.x() < pos.x(); }});
  add(ActionId::PanRight, {ActionId::count, keep, [&] { return v.cursorPos.x() > pos.x(); }});
  auto fromStep = [&](int32_t step) {
    return [&, step] {
      v.visCursIndex = step;
      v.playbackRate = 0;
    };
  };
  add(ActionId::PlayForward, {ActionId::count, fromStep(10), [&] { return v.visCursIndex > 10; }});
  add(ActionId::PlayBack, {ActionId::count, fromStep(10), [&] { return v.visCursIndex < 10; }});
  add(ActionId::PlayForwardSlow, {ActionId::count, fromStep(10), [&] { return v.visCursIndex > 10; }});
  add(ActionId::PlayBackSlow, {ActionId::count, fromStep(10), [&] { return v.visCursIndex < 10; }});
  add(ActionId::CursorToStart, {ActionId::count, fromStep(10), [&] { return v.visCursIndex == 0; }});
  add(ActionId::CursorToEnd, {ActionId::count, fromStep(10), [&] { return v.visCursIndex == v.visEnd - 1; }});
  // Super+0 switches every fork off, Super+k fork k alone.
  // The forks of the sheet compiled last (edits and the reload above compile it again).
  ASSERT_EQ(sheet().compiled->forkOrder.size(), 9u);
  auto forksOn = [&] {
    std::vector<bool> on;
    for (uint32_t f : sheet().compiled->forkOrder) on.push_back(ui->model.rerunSet->isForkEnabled(f));
    return on;
  };
  add(ActionId::NoForks, {ActionId::count, [&] { ui->model.rerunSet->setAllForkEnabled(true); },
                           [&] { return forksOn() == std::vector<bool>(9, false); }});
  for (int k = 1; k <= 9; k++)
    add(ActionId(uint32_t(ActionId::NoForks) + uint32_t(k)), {ActionId::count, [&] { ui->model.rerunSet->setAllForkEnabled(false); },
                                                                [&, k] {
                                                                  std::vector<bool> want(9, false);
                                                                  want[size_t(k - 1)] = true;
                                                                  return forksOn() == want && v.toolWindows[TOOL_FORKS];
                                                                }});
  // A formula changed behind the sheet's back shows its error once everything is parsed again.
  add(ActionId::Reparse, {ActionId::count, [&] { sheet().cellFormula[cell("y")] = "x +"; },
                            [&] { return !sheet().getCellError(cell("y")).text.empty(); }});
  add(ActionId::TimeScaleUp, {ActionId::count, [&] { v.visMagnify = 2; }, [&] { return v.visMagnify == 5; }});
  add(ActionId::TimeScaleDown, {ActionId::count, [] {}, [&] { return v.visMagnify == 2; }});
  add(ActionId::NextRerun, {ActionId::count, [] {}, [&] { return ui->model.rerunSet->selectedSeed == 1; }});
  add(ActionId::PrevRerun, {ActionId::count, [] {}, [&] { return ui->model.rerunSet->selectedSeed == 0; }});
  add(ActionId::PureSheet, {ActionId::count, [&] { ui->model.rerunSet->selected = nullptr; }, [&] { return ui->model.rerunSet->selected == ui->model.rerunSet->pureSheet; }});
  std::shared_ptr<RerunResult> replay;
  add(ActionId::RemoveRerun, {ActionId::count, [&] {
                                 replay = std::make_shared<RerunResult>("r9");
                                 ui->model.rerunSet->reruns.push_back(replay);
                               },
                               [&] { return !ui->model.rerunSet->reruns.back(); }});
  add(ActionId::StartLive, red("No live robots configured for this sheet"));
  add(ActionId::SaveAs, {ActionId::count, [] {}, [&] { return ui->data.saveAsPath != nullptr; }});
  add(ActionId::ExportImages, {ActionId::count, [&] {
                                   ui->data.saveAsPath = nullptr;
                                   windowLineq.clear();
                                 },
                                [&] {
                                  for (auto const &l : logLines())
                                    if (l.rfind("Exported to ", 0) == 0) return true;
                                  return false;
                                }});
  add(ActionId::AddKeyframe, {ActionId::count, [] {}, [&] { return ui->data.keyframes && ui->data.keyframes->list.size() == 1; }});
  add(ActionId::NextKeyframe, {ActionId::count, [&] { v.toolWindows[TOOL_TOUR] = false; }, [&] { return v.toolWindows[TOOL_TOUR]; }});
  add(ActionId::PrevKeyframe, {ActionId::count, [&] { v.toolWindows[TOOL_TOUR] = false; }, [&] { return v.toolWindows[TOOL_TOUR]; }});
  add(ActionId::Reload, {ActionId::count, [&] { sheet().setFormula(cell("x"), "5"); }, [&] { return sheet().cellFormula[cell("x")] == "1"; }});
  add(ActionId::Quit, {ActionId::count, [&] { rig.win.closeRequested = false; }, [&] { return rig.win.closeRequested; }});
  // The parameter keys act on the dial under the pointer.
  unsigned const pk = sheet().cellParams.at(cell("k")).at(0);
  auto overDial = [&, pk] {
    // The tool windows opened above would cover the dial.
    v.toolWindows.fill(false);
    in->frame();
    in->pointAt(ui->data.cache.paramAnchors.at(pk));
    in->frame();
    ASSERT_EQ(v.pickItem, (PickItem{PICK_DIAL, pk})) << "anchor " << ui->data.cache.paramAnchors.at(pk).transpose();
  };
  auto valueIs = [&, pk](float want) { return [&, pk, want] { return sheet().params.valueByParam(pk)(0, 0) == want; }; };
  add(ActionId::ParamRangeUp, {ActionId::count, overDial, [&, pk] { return sheet().paramRange[pk] == 2; }});
  add(ActionId::ParamRangeDown, {ActionId::count, overDial, [&, pk] { return sheet().paramRange[pk] == 1; }});
  add(ActionId::ParamQuantize10, {ActionId::count, [&, pk] { overDial(); sheet().setParamValue(pk, Eigen::MatrixXf::Constant(1, 1, 0.123f)); }, valueIs(0.1f)});
  add(ActionId::ParamQuantize8, {ActionId::count, [&, pk] { overDial(); sheet().setParamValue(pk, Eigen::MatrixXf::Constant(1, 1, 0.123f)); }, valueIs(0.125f)});
  add(ActionId::ParamZero, {ActionId::count, overDial, valueIs(0)});
  add(ActionId::ParamOne, {ActionId::count, overDial, valueIs(1)});
  // Ctrl+1 and Ctrl+2 put the cell under the pointer into the inset windows L and R.
  auto overX = [&] {
    in->pointAt(at("x"));
    in->frame();
    ASSERT_EQ(v.pickItem, (PickItem{PICK_CELL, cell("x")}));
  };
  add(ActionId::InsetL, {ActionId::count, overX, [&] { return ui->data.insets.at(1)->cells.has(cell("x")) && ui->data.insets.at(1)->open; }});
  add(ActionId::InsetR, {ActionId::count, overX, [&] { return ui->data.insets.at(0)->cells.has(cell("x")) && ui->data.insets.at(0)->open; }});

  std::set<ActionId> reached;
  for (Case const &c : cases) {
    ActionRow const &row = actionRow(c.id);
    // RemoveRerun needs the pointer over the View window's entry during the same frame.
    c.before();
    if (c.id == ActionId::RemoveRerun) {
      in->mods(0);
      UiInput::slot(row.key) = true;
      ui->data.input.hoveredRerun = replay;
      in->frame();
      UiInput::slot(row.key) = false;
      in->frame();
    }
    else if (row.held) {
      // Seen while the key is held (a peek ends with the key).
      bool seen = false;
      in->mods(row.mods & ~MOD_ANY_SHIFT);
      UiInput::slot(row.key) = true;
      for (int i = 0; i < 300 && !seen; i++) {
        in->frame();
        seen = c.done();
      }
      UiInput::slot(row.key) = false;
      in->mods(0);
      settle();
      EXPECT_TRUE(seen) << row.name << " (" << chordText(row) << ") in mode " << v.uiMode;
    }
    else in->key(row.key, row.mods & ~MOD_ANY_SHIFT);
    if (!row.held) {
      settle();
      EXPECT_TRUE(c.done()) << row.name << " (" << chordText(row) << ") in mode " << v.uiMode;
    }
    reached.insert(c.id);
    // Each command leaves the window navigating.
    if (v.uiMode == MODE_EDIT) in->key(PkKey_Tab);
  }
  // The chord not pressed above: FetchBlobs needs a recorded replay; it is reached through the same
  // dispatch.
  for (auto const &row : actionRows())
    if (row.key != PkKey_None && !reached.count(row.id) && row.id != ActionId::FetchBlobs) ADD_FAILURE() << "no case presses " << row.name;
}

TEST_F(Shortcuts, ModifiersMustBeExactlyThoseOfTheChord)
{
  open("#pos 0 0\nx = 1\n");
  UiState &v = ui->data.view;
  // Shift+Alt+S is Save As, never also Save; Ctrl+S searches; Ctrl+Alt+S is nothing.
  std::remove(path.c_str());
  in->key(PkKey_S, MOD_SHIFT | MOD_CMD);
  EXPECT_FALSE(UiFrameRig::fileExists(path));
  EXPECT_TRUE(ui->data.saveAsPath) << "the Save As window opens";
  ui->data.saveAsPath = nullptr;
  in->key(PkKey_S, MOD_CTRL | MOD_CMD);
  EXPECT_FALSE(UiFrameRig::fileExists(path));
  EXPECT_EQ(v.uiMode, MODE_NAVIGATE);
  in->key(PkKey_S, MOD_CTRL);
  EXPECT_EQ(v.uiMode, MODE_SEARCH);
  EXPECT_FALSE(UiFrameRig::fileExists(path));
  in->key(PkKey_Escape);
  in->key(PkKey_S, MOD_CMD);
  settle();
  EXPECT_TRUE(UiFrameRig::fileExists(path));
  // In the search Shift may be held: a capital typed, then Backspace with Shift still down.
  in->key(PkKey_S, MOD_CTRL);
  in->type("aB");
  in->key(PkKey_Backspace, MOD_SHIFT);
  EXPECT_EQ(v.searchText, "a");
  in->key(PkKey_Enter, MOD_SHIFT);
  EXPECT_EQ(v.uiMode, MODE_NAVIGATE);
  // Cut, copy and paste do nothing while a cell is edited.
  v.selection.set(cell("x"), true);
  in->click(at("x"));
  ASSERT_EQ(v.uiMode, MODE_EDIT);
  in->key(PkKey_C, MOD_CMD);
  EXPECT_TRUE(ui->data.cellClipboard.empty());
  // Ctrl+R while editing inserts the name under the pointer, and leaves the View window alone.
  in->key(PkKey_E, MOD_CTRL);
  in->pointAt(at("x"));
  in->key(PkKey_R, MOD_CTRL);
  EXPECT_FALSE(v.toolWindows[TOOL_VIEW]);
  EXPECT_EQ(sheet().cellFormula[cell("x")], "1x");
}

TEST_F(Shortcuts, HeldBackspaceRemovesOneReplayPerPress)
{
  open("#pos 0 0\nx = 1\n");
  RerunSet &rs = *ui->model.rerunSet;
  // Three results in the list; the pointer stays over the last one while Backspace is held for a
  // second, long past the key's repeat delay.
  for (char const *name : {"r1", "r2"}) rs.reruns.push_back(std::make_shared<RerunResult>(name));
  auto live = [&] {
    int n = 0;
    for (auto const &r : rs.reruns) n += r ? 1 : 0;
    return n;
  };
  int before = live();
  in->mods(0);
  UiInput::slot(PkKey_Backspace) = true;
  for (int i = 0; i < 60; i++) {
    for (auto it = rs.reruns.rbegin(); it != rs.reruns.rend(); ++it)
      if (*it) {
        ui->data.input.hoveredRerun = it->shared();
        break;
      }
    in->frame();
  }
  UiInput::slot(PkKey_Backspace) = false;
  in->frame();
  EXPECT_EQ(live(), before - 1);
}

TEST_F(Shortcuts, TheHelpWindowListsEveryRowWithItsChordAndTheEditorsKeys)
{
  open("#pos 0 0\nx = 1\n", vec3(2.5f, -1.5f, 0), false);
  // The window's text as the UI library logs it: one line per row of the table.
  ImGui::NewFrame();
  ImGui::Begin("probe");
  ImGui::LogToBuffer();
  drawHelpWindowContents();
  std::string const text = ImGui::GetCurrentContext()->LogBuffer.c_str();
  ImGui::LogFinish();
  ImGui::End();
  ImGui::EndFrame();
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  EXPECT_NE(text.find("Right click for menu"), std::string::npos) << text;
  auto listed = [&](std::string const &chord, std::string const &label, std::string const &help) {
    for (auto const &l : lines)
      if (l.find(help) != std::string::npos && l.find(label) != std::string::npos && l.find(chord) != std::string::npos) return true;
    return false;
  };
  for (ActionRow const &row : actionRows())
    EXPECT_TRUE(listed(row.key == PkKey_None ? "(menu)" : chordText(row), row.label, row.help)) << row.name << "\n" << text;
  for (EditorKey const &k : editorKeys()) {
    ActionRow key{};
    key.mods = k.mods;
    key.key = k.key;
    EXPECT_TRUE(listed(chordText(key), "Editing a cell", k.help)) << k.help;
  }
}

} // namespace
