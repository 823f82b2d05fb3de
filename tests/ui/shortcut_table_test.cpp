// The command rows against the window's shortcut table and menus: every shortcut is a row with its
// chord, repeat and modes; no two rows share a chord in one mode, nor a row and a key of the cell
// editor while editing; every chord, pressed in a frame, reaches its command; the modifiers must be
// exactly those of the chord.
#include <functional>
#include <set>

#include "ui/actions.h"
#include "ui/cell_editor.h"
#include "ui/keyframes.h"
#include "ui/save_as_window.h"
#include "window_fixture.h"

namespace {

uint32_t const nav = modeBit(MODE_NAVIGATE), srch = modeBit(MODE_SEARCH);
uint32_t const notEditing = ANY_MODE & ~modeBit(MODE_EDIT);

struct Want {
  ActionId id;
  uint32_t mods;
  int32_t key;
  bool repeat;
  uint32_t modes;
};

// The window's shortcuts on Linux (Cmd is Alt, Option is Super), in the table's order, then the
// keys of the navigation that are also menu entries.
Want const wanted[] = {
  {ActionId::ShowUiTools, MOD_CMD, PkKey_Comma, true, ANY_MODE},
  {ActionId::ToggleUndoLog, MOD_CMD, PkKey_U, true, ANY_MODE},
  {ActionId::TogglePages, MOD_CMD, PkKey_E, true, ANY_MODE},
  // Ctrl+R toggles the View window in every mode but editing, where it inserts a reference.
  {ActionId::ToggleView, MOD_CTRL, PkKey_R, true, notEditing},
  {ActionId::ToggleForks, MOD_CMD, PkKey_F, true, ANY_MODE},
  {ActionId::ToggleForksByT, MOD_CMD, PkKey_T, true, ANY_MODE},
  {ActionId::ToggleDebug, MOD_SHIFT | MOD_CMD, PkKey_D, true, ANY_MODE},
  {ActionId::ToggleApi, MOD_OPTION | MOD_CMD, PkKey_A, true, ANY_MODE},
  {ActionId::ToggleHelp, MOD_SHIFT | MOD_CMD, PkKey_H, true, ANY_MODE},
  {ActionId::ToggleMultipleValues, MOD_CTRL, PkKey_M, true, ANY_MODE},
  {ActionId::New, MOD_CMD, PkKey_N, false, ANY_MODE},
  {ActionId::Open, MOD_CMD, PkKey_O, false, ANY_MODE},
  {ActionId::Save, MOD_CMD, PkKey_S, false, ANY_MODE},
  {ActionId::SaveAs, MOD_SHIFT | MOD_CMD, PkKey_S, false, ANY_MODE},
  {ActionId::ExportImages, MOD_SHIFT | MOD_CMD, PkKey_E, false, ANY_MODE},
  {ActionId::FetchBlobs, MOD_SHIFT | MOD_CMD, PkKey_F, false, ANY_MODE},
  // Reload runs once per press: held, it would read the files again and again.
  {ActionId::Reload, MOD_SHIFT | MOD_CMD, PkKey_R, false, ANY_MODE},
  {ActionId::NewCell, MOD_CTRL, PkKey_O, true, ANY_MODE},
  {ActionId::Cut, MOD_CMD, PkKey_X, false, nav},
  {ActionId::Copy, MOD_CMD, PkKey_C, false, nav},
  {ActionId::Paste, MOD_CMD, PkKey_V, false, nav},
  {ActionId::Undo, MOD_CMD, PkKey_Z, true, nav},
  {ActionId::Redo, MOD_SHIFT | MOD_CMD, PkKey_Z, true, nav},
  {ActionId::Search, MOD_CTRL, PkKey_S, true, nav | srch},
  {ActionId::Reparse, MOD_SHIFT | MOD_CMD, PkKey_L, true, ANY_MODE},
  {ActionId::AddKeyframe, MOD_CMD, PkKey_K, true, nav},
  {ActionId::NextKeyframe, 0, PkKey_L, true, nav},
  {ActionId::PrevKeyframe, MOD_SHIFT, PkKey_L, true, nav},
  {ActionId::StartLive, MOD_CTRL, PkKey_L, true, ANY_MODE},
  {ActionId::Escape, 0, PkKey_Escape, true, ANY_MODE},
  {ActionId::TimeScaleDown, 0, PkKey_DownArrow, true, nav},
  {ActionId::TimeScaleUp, 0, PkKey_UpArrow, false, nav},
  {ActionId::PrevRerun, 0, PkKey_LeftBracket, true, nav},
  {ActionId::NextRerun, 0, PkKey_RightBracket, true, nav},
  {ActionId::ToggleShowAll, 0, PkKey_Backslash, true, nav},
  {ActionId::PureSheet, 0, PkKey_P, true, nav},
  // A replay deleted from the View window goes once per press, however long Backspace is held.
  {ActionId::RemoveRerun, 0, PkKey_Backspace, false, nav},
};

// The entries of the general and the cell menu.
char const *const menuLabels[] = {"New Cell", "Undo", "Redo", "New", "Open", "Save", "Save As", "Fetch Video", "Export Images",
  "Cut", "Copy", "Paste", "Search", "Clear Rewards", "Reload", "Reparse", "Start Live", "Prev Rerun", "Next Rerun",
  "Toggle Show All", "Show Reruns", "Show Forks", "Show Debug", "Show Help", "Show Sheet APIs", "Show Metrics",
  "Show Imgui Demo", "Show Multiple Values", "Show Keyframes", "Add Keyframe", "Prev Keyframe", "Next Keyframe", "Dark Mode",
  "Copy value", "Show Reward", "Export Video", "Edit pages", "Delete cell"};

TEST(ShortcutTable, EveryShortcutIsARowWithItsChordRepeatAndModes)
{
  for (Want const &w : wanted) {
    ActionRow const &row = actionRow(w.id);
    EXPECT_EQ(row.mods, w.mods) << row.name;
    EXPECT_EQ(row.key, w.key) << row.name;
    EXPECT_EQ(row.repeat, w.repeat) << row.name;
    EXPECT_EQ(row.modes, w.modes) << row.name;
  }
  std::set<std::string> labels;
  for (auto const &row : actionRows()) labels.insert(row.label);
  for (char const *l : menuLabels) EXPECT_TRUE(labels.count(l)) << "no row for the menu entry " << l;
}

TEST(ShortcutTable, NoTwoRowsShareAChordInOneModeNorARowAndAnEditorKeyWhileEditing)
{
  auto rows = actionRows();
  for (size_t i = 0; i < rows.size(); i++) {
    if (rows[i].key == PkKey_None) continue;
    for (size_t j = i + 1; j < rows.size(); j++)
      EXPECT_FALSE(rows[i].mods == rows[j].mods && rows[i].key == rows[j].key && (rows[i].modes & rows[j].modes))
        << rows[i].name << " and " << rows[j].name;
    if (!(rows[i].modes & modeBit(MODE_EDIT))) continue;
    for (EditorKey const &k : editorKeys())
      EXPECT_FALSE(rows[i].mods == k.mods && rows[i].key == k.key) << rows[i].name << " and the editor's " << k.help;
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
  ImGui::GetIO().ConfigMacOSXBehaviors = true;
  EXPECT_EQ(chordText(actionRow(ActionId::ToggleApi)), "Option+Cmd+A");
  ImGui::GetIO().ConfigMacOSXBehaviors = false;
}

struct Shortcuts : WindowFixture {};

TEST_F(Shortcuts, EveryChordReachesItsCommand)
{
  open("#pos 0 0\ndt = 0.01\ntick_count = 40\nx = 1\ny = x + 1\n#pos 0 -3\nk = 0.5~1\n");
  UiState &v = ui->view;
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
  add(ActionId::Copy, {ActionId::count, [&] { v.selection.set(cell("x"), true); }, [&] { return ui->cellClipboard.size() == 1; }});
  add(ActionId::Paste, {ActionId::count, [] {}, [&] { return cell("x1") != 0xFFFFFFFFu; }});
  add(ActionId::Cut, {ActionId::count, [&] { v.selection.set(cell("x1"), true); }, [&] { return cell("x1") == 0xFFFFFFFFu; }});
  add(ActionId::Undo, {ActionId::count, [] {}, [&] { return cell("x1") != 0xFFFFFFFFu; }});
  add(ActionId::Redo, {ActionId::count, [] {}, [&] { return cell("x1") == 0xFFFFFFFFu; }});
  add(ActionId::Search, {ActionId::count, [] {}, [&] { return v.uiMode == MODE_SEARCH; }});
  add(ActionId::Escape, {ActionId::count, [] {}, [&] { return v.uiMode == MODE_NAVIGATE; }});
  // A formula changed behind the sheet's back shows its error once everything is parsed again.
  add(ActionId::Reparse, {ActionId::count, [&] { sheet().cellFormula[cell("y")] = "x +"; },
                            [&] { return !sheet().getCellError(cell("y")).text.empty(); }});
  add(ActionId::TimeScaleUp, {ActionId::count, [&] { v.visMagnify = 2; }, [&] { return v.visMagnify == 5; }});
  add(ActionId::TimeScaleDown, {ActionId::count, [] {}, [&] { return v.visMagnify == 2; }});
  add(ActionId::NextRerun, {ActionId::count, [] {}, [&] { return ui->rerunSet->selectedSeed == 1; }});
  add(ActionId::PrevRerun, {ActionId::count, [] {}, [&] { return ui->rerunSet->selectedSeed == 0; }});
  add(ActionId::PureSheet, {ActionId::count, [&] { ui->rerunSet->selected = nullptr; }, [&] { return ui->rerunSet->selected == ui->rerunSet->pureSheet; }});
  std::shared_ptr<RerunResult> replay;
  add(ActionId::RemoveRerun, {ActionId::count, [&] {
                                 replay = std::make_shared<RerunResult>("r9");
                                 ui->rerunSet->reruns.push_back(replay);
                               },
                               [&] { return !ui->rerunSet->reruns.back(); }});
  add(ActionId::StartLive, red("No live robots configured for this sheet"));
  add(ActionId::SaveAs, {ActionId::count, [] {}, [&] { return ui->saveAsPath != nullptr; }});
  add(ActionId::ExportImages, {ActionId::count, [&] {
                                   ui->saveAsPath = nullptr;
                                   windowLineq.clear();
                                 },
                                [&] {
                                  for (auto const &l : logLines())
                                    if (l.rfind("Exported to ", 0) == 0) return true;
                                  return false;
                                }});
  add(ActionId::AddKeyframe, {ActionId::count, [] {}, [&] { return ui->keyframes && ui->keyframes->list.size() == 1; }});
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
    in->pointAt(ui->paramAnchors.at(pk));
    in->frame();
    ASSERT_EQ(v.pickItem, (PickItem{PICK_DIAL, pk})) << "anchor " << ui->paramAnchors.at(pk).transpose();
  };
  auto valueIs = [&, pk](float want) { return [&, pk, want] { return sheet().params.valueByParam(pk)(0, 0) == want; }; };
  add(ActionId::ParamRangeUp, {ActionId::count, overDial, [&, pk] { return sheet().paramRange[pk] == 2; }});
  add(ActionId::ParamRangeDown, {ActionId::count, overDial, [&, pk] { return sheet().paramRange[pk] == 1; }});
  add(ActionId::ParamQuantize10, {ActionId::count, [&, pk] { overDial(); sheet().setParamValue(pk, Eigen::MatrixXf::Constant(1, 1, 0.123f)); }, valueIs(0.1f)});
  add(ActionId::ParamQuantize8, {ActionId::count, [&, pk] { overDial(); sheet().setParamValue(pk, Eigen::MatrixXf::Constant(1, 1, 0.123f)); }, valueIs(0.125f)});
  add(ActionId::ParamZero, {ActionId::count, overDial, valueIs(0)});
  add(ActionId::ParamOne, {ActionId::count, overDial, valueIs(1)});

  std::set<ActionId> reached;
  for (Case const &c : cases) {
    ActionRow const &row = actionRow(c.id);
    // RemoveRerun needs the pointer over the View window's entry during the same frame.
    c.before();
    if (c.id == ActionId::RemoveRerun) {
      in->mods(0);
      UiInput::slot(row.key) = true;
      ui->hoveredRerun = replay;
      in->frame();
      UiInput::slot(row.key) = false;
      in->frame();
    }
    else in->key(row.key, row.mods);
    settle();
    EXPECT_TRUE(c.done()) << row.name << " (" << chordText(row) << ") in mode " << v.uiMode;
    reached.insert(c.id);
    // Each command leaves the window navigating.
    if (v.uiMode == MODE_EDIT) in->key(PkKey_Tab);
  }
  // The chords not pressed above: the Forks toggle also starts the free camera, and FetchBlobs needs
  // a recorded replay; both are reached through the same dispatch.
  for (auto const &row : actionRows())
    if (row.key != PkKey_None && !reached.count(row.id) && row.id != ActionId::ToggleForks && row.id != ActionId::FetchBlobs)
      ADD_FAILURE() << "no case presses " << row.name;
}

TEST_F(Shortcuts, ModifiersMustBeExactlyThoseOfTheChord)
{
  open("#pos 0 0\nx = 1\n");
  UiState &v = ui->view;
  // Shift+Alt+S is Save As, never also Save; Ctrl+S searches; Ctrl+Alt+S is nothing.
  std::remove(path.c_str());
  in->key(PkKey_S, MOD_SHIFT | MOD_CMD);
  EXPECT_FALSE(UiFrameRig::fileExists(path));
  EXPECT_TRUE(ui->saveAsPath) << "the Save As window opens";
  ui->saveAsPath = nullptr;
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
  // Cut, copy and paste do nothing while a cell is edited.
  v.selection.set(cell("x"), true);
  in->click(at("x"));
  ASSERT_EQ(v.uiMode, MODE_EDIT);
  in->key(PkKey_C, MOD_CMD);
  EXPECT_TRUE(ui->cellClipboard.empty());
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
  RerunSet &rs = *ui->rerunSet;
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
        ui->hoveredRerun = *it;
        break;
      }
    in->frame();
  }
  UiInput::slot(PkKey_Backspace) = false;
  in->frame();
  EXPECT_EQ(live(), before - 1);
}

} // namespace
