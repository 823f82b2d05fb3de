// The sheet window's document: what a load makes of good, missing and broken files, what a save
// writes and refuses, and that unsaved edits survive closing and reloading.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "base/chunky.h"
#include "base/ui_log.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "support/tmp_dir.h"
#include "support/ui_frame.h"
#include "ui/act_cell.h"
#include "ui/act_document.h"
#include "ui/act_param.h"
#include "ui/sheet_ui.h"
#include "ui/win_insets.h"

namespace {

// Reads the file byte for byte. A file that cannot be opened gives an empty string, so a check
// that some text is found also proves the file is there.
std::string slurp(std::string const &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The names in the folder that start with prefix.
std::vector<std::string> filesStarting(std::string const &dir, std::string const &prefix)
{
  // A folder that cannot be opened gives the same empty list as a folder without a match.
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    // rfind with position 0 can match only at the start of the name, which makes it a test for a
    // prefix.
    if (n.rfind(prefix, 0) == 0) out.push_back(n);
  }
  closedir(d);
  return out;
}

// The fixture: a folder on disk and a window over it. The members are built in this order and
// destroyed in reverse, and ui takes rig.win in its constructor, so rig has to be declared before
// it.
struct DocumentTest : testing::Test {
  TmpDir dir;
  // Draw lists need a GL context, though nothing here is drawn.
  UiFrameRig rig;
  std::shared_ptr<SheetUi> ui = std::make_shared<SheetUi>(rig.win);

  // Saves as the window does: the action first, then execGlobalDoPost, which carries out what was
  // asked for. The tests look at the files and the sheet only after the second call.
  void save()
  {
    ui->runAction(ActionId::Save);
    ui->execGlobalDoPost();
  }
};

// A name with no file behind it is no failure: the load returns true with one page and no refusal,
// so the save that follows may create the file.
TEST_F(DocumentTest, AMissingSheetBecomesANewDocumentThatSavesToItsName)
{
  std::string path = dir.path + "/new.pk";
  ASSERT_TRUE(ui->loadDocument({path}));
  ASSERT_EQ(ui->model.sheet->nPages, 1u);
  EXPECT_TRUE(ui->model.saveRefusal.empty());
  // Its replays and keyframes are named beside it, as a loaded sheet's are.
  EXPECT_EQ(ui->model.sheet->replaysFile, dir.path + "/new.replays");
  EXPECT_EQ(ui->model.sheet->keyframesFile, dir.path + "/new.keyframes");
  save();
  // The file has to begin with the header. Had nothing been written, slurp would give an empty
  // string and rfind npos, not 0.
  EXPECT_EQ(slurp(path).rfind("# Plenvik2", 0), 0u);
}

// One name that fails to load still returns true, and the window comes up with saveRefusal set.
// That text has to hold back both the save and the autosave, or the user's file would be replaced
// by a sheet that does not contain it.
TEST_F(DocumentTest, AFileThatExistsButDidNotLoadIsNeverSavedOver)
{
  // Three ways to fail: text without the sheet header, a header followed by a position that is no
  // number, and a good sheet that may not be read.
  struct Case {
    char const *name;
    char const *bytes;
    mode_t mode;
  };
  // Unreadable only matters when the tests do not run as root.
  for (Case c : {Case{"notes.txt", "not a sheet\n", 0644}, Case{"broken.pk", "# Plenvik2\n\n#pos 0 zero\nx = 1\n", 0644},
         Case{"locked.pk", "# Plenvik2\n\n#pos 0 0\nx = 1\n", 0000}}) {
    std::string path = dir.write(c.name, c.bytes, c.mode);
    // Where mode 0000 can still be read, as by root, the sheet would load and there would be no
    // failure to test.
    if (c.mode == 0 && access(path.c_str(), R_OK) == 0) continue;
    ASSERT_TRUE(ui->loadDocument({path})) << c.name;
    EXPECT_FALSE(ui->model.saveRefusal.empty()) << c.name;
    save();
    ui->uiAutosave();
    // The locked file must be readable again before the comparison, since slurp would otherwise
    // return an empty string.
    chmod(path.c_str(), 0644);
    EXPECT_EQ(slurp(path), c.bytes) << c.name;
    // The autosave copy of s.pk is named #s.pk#, so # and the sheet's name as a prefix finds it.
    EXPECT_TRUE(filesStarting(dir.path, std::string("#") + c.name).empty()) << c.name << ": an autosave copy of a failed load";
  }
  // Several names that fail end the window's start.
  EXPECT_FALSE(ui->loadDocument({dir.path + "/notes.txt", dir.path + "/broken.pk"}));
}

// Two loads in one window: sheet a sets the view and the insets, sheet b leaves out most keys.
// What b does not mention stays from a, except the cells of the insets.
TEST_F(DocumentTest, ViewStateRoundTripsAndKeysAbsentFromTheNextSheetCarryOver)
{
  // The insets try the odd cases: R names a cell that does not exist between two that do, L is
  // null, and Q is no inset of the window, so its y must turn up nowhere.
  std::string a = dir.write("a.pk", "# Plenvik2\n\n#pos 0 0\nx = 1\n\n#pos 0 -2\ny = 2\n\n#pos 0 -4\nz = 3\n\n"
                                    "#ui\n  zoomScale: 3\n  numSeeds: 0\n  insets:\n    R: [z, nosuch, x]\n    L: ~\n    Q: [y]\n");
  ASSERT_TRUE(ui->loadDocument({a}));
  EXPECT_FLOAT_EQ(ui->data.view.zoomScale, 3);
  EXPECT_EQ(ui->model.rerunSet->numSeeds, 1) << "seeds below 1 are taken as 1";
  ASSERT_EQ(ui->data.insets.size(), 2u);
  // The unknown name is dropped and the others keep the order of the list, z before x, not the
  // order of the cells in the file.
  EXPECT_EQ(ui->data.insets[0]->cells.members, (std::vector<unsigned>{ui->model.sheet->getCell("z"), ui->model.sheet->getCell("x")}));
  EXPECT_TRUE(ui->data.insets[0]->open);
  EXPECT_TRUE(ui->data.insets[1]->cells.empty());
  ui->data.view.cursorPos = vec3(1, -2, 0);
  save();
  // The 4 skips "#ui" and its newline, so the YAML parser gets just the map that ends the file.
  YAML::Node saved = YAML::Load(slurp(a).substr(slurp(a).find("#ui\n") + 4));
  EXPECT_EQ(saved["insets"]["R"][0].as<std::string>(), "z");
  EXPECT_EQ(saved["insets"]["R"][1].as<std::string>(), "x");
  EXPECT_TRUE(saved["insets"]["L"].IsNull());
  EXPECT_FLOAT_EQ(saved["cursorPos"][1].as<float>(), -2);

  std::string b = dir.write("b.pk", "# Plenvik2\n\n#pos 0 0\nw = 4\n\n#ui\n  numSeeds: 5000\n");
  ASSERT_TRUE(ui->loadDocument({b}));
  EXPECT_FLOAT_EQ(ui->data.view.zoomScale, 3) << "b has no zoomScale: a's stays";
  // The count is held between 1 and 1000: the 0 of a became 1, the 5000 of b becomes 1000.
  EXPECT_EQ(ui->model.rerunSet->numSeeds, 1000);
  // The members are cell indices into a's sheet and would point at unrelated cells in b, so they
  // must not carry over as the zoom does.
  EXPECT_TRUE(ui->data.insets[0]->cells.empty());
}

// Follows the unsaved mark through reload, close and save. A recovery copy is a file of its own
// beside the sheet, named after it with .recovery- and a suffix; the sheet's own file changes only
// on a save.
TEST_F(DocumentTest, UnsavedEditsGoToARecoveryCopyBeforeAReloadAndWhenTheWindowCloses)
{
  std::string path = dir.write("e.pk", "# Plenvik2\n\n#pos 0 0\nx = 1\n");
  ASSERT_TRUE(ui->loadDocument({path}));
  EXPECT_FALSE(hasUnsavedEdits(ui->model));
  // Nothing edited: closing writes nothing.
  ui->pleaseClose();
  EXPECT_TRUE(filesStarting(dir.path, "e.pk.recovery-").empty());

  ui->model.sheet->setFormulaUndoable(ui->model.sheet->getCell("x"), "41 + 1");
  EXPECT_TRUE(hasUnsavedEdits(ui->model));
  // The reload has to write the copy before it reads the file, because reading replaces the sheet
  // that holds the edit.
  ui->runAction(ActionId::Reload);
  ui->execGlobalDoPost();
  auto copies = filesStarting(dir.path, "e.pk.recovery-");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(slurp(dir.path + "/" + copies[0]).find("x = 41 + 1"), std::string::npos);
  EXPECT_EQ(slurp(path).find("41 + 1"), std::string::npos) << "the file itself is untouched";
  EXPECT_EQ(ui->model.sheet->cellFormula[ui->model.sheet->getCell("x")], "1") << "the reload read the file";
  EXPECT_FALSE(hasUnsavedEdits(ui->model));
  // Removed so that the single copy counted after the close below can only be the one that close
  // wrote.
  unlink((dir.path + "/" + copies[0]).c_str());

  ui->model.sheet->setFormulaUndoable(ui->model.sheet->getCell("x"), "2 * 21");
  ui->pleaseClose();
  copies = filesStarting(dir.path, "e.pk.recovery-");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(slurp(dir.path + "/" + copies[0]).find("x = 2 * 21"), std::string::npos);

  // A save clears the mark; an edit after it sets it again, also one folding into an open record.
  save();
  EXPECT_FALSE(hasUnsavedEdits(ui->model));
  ui->model.sheet->setFormulaUndoable(ui->model.sheet->getCell("x"), "2 * 22");
  EXPECT_TRUE(hasUnsavedEdits(ui->model));
}

// A range step changes the formula's text without any typing, so it has to set the unsaved mark
// and be undoable like a typed edit.
TEST_F(DocumentTest, ARangeStepIsAnUnsavedUndoStepThatClosingKeeps)
{
  std::string path = dir.write("e.pk", "# Plenvik2\n\n#pos 0 0\nx = 0.5~1\n");
  ASSERT_TRUE(ui->loadDocument({path}));
  // The command takes a parameter index, and the compile is what makes the literal 0.5~1 parameter
  // 0. Compiling must not count as an edit, as the check below confirms.
  ui->model.sheet->compile(EmitMode::interactive);
  ASSERT_EQ(ui->model.sheet->nParams, 1u);
  ASSERT_FALSE(hasUnsavedEdits(ui->model));
  cmdIncreaseParamRange(ui->model, 0);
  EXPECT_TRUE(hasUnsavedEdits(ui->model));
  unsigned x = ui->model.sheet->getCell("x");
  // The new text is taken from the sheet rather than written out, so the test does not depend on
  // the size of a step.
  std::string stepped = ui->model.sheet->cellFormula[x];
  EXPECT_NE(stepped, "0.5~1");
  ASSERT_TRUE(ui->pleaseClose());
  auto copies = filesStarting(dir.path, "e.pk.recovery-");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(slurp(dir.path + "/" + copies[0]).find("x = " + stepped + "\n"), std::string::npos);
  EXPECT_FALSE(hasUnsavedEdits(ui->model)) << "the copy holds every edit";
  // Undo takes the step back; that too is a change the next close keeps.
  ui->runAction(ActionId::Undo);
  ui->execGlobalDoPost();
  EXPECT_EQ(ui->model.sheet->cellFormula[x], "0.5~1");
  // The mark follows changes since the last copy, not the difference from the file: the formula
  // equals the file's again, yet the copy on disk holds the stepped one.
  EXPECT_TRUE(hasUnsavedEdits(ui->model));
}

TEST_F(DocumentTest, AFailedSaveLeavesTheEditsUnsavedAndClosingKeepsThemInARecoveryCopy)
{
  std::string path = dir.write("e.pk", "# Plenvik2\n\n#pos 0 0\nx = 1\n");
  ASSERT_TRUE(ui->loadDocument({path}));
  ui->model.sheet->setFormulaUndoable(ui->model.sheet->getCell("x"), "41 + 1");
  // The file became a directory: the save fails, and says so.
  ASSERT_EQ(unlink(path.c_str()), 0);
  // A directory at the sheet's path stops the save even for root, while the folder around it can
  // still take a recovery copy.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  // Emptied first, so that the last line checked below comes from this save.
  windowLineq.clear();
  save();
  EXPECT_TRUE(hasUnsavedEdits(ui->model));
  ASSERT_FALSE(windowLineq.empty());
  EXPECT_EQ(windowLineq.back().text, "Save failed (see the lines above); the edits stay unsaved");
  // The close succeeds although the save failed, because the recovery copy has a name of its own
  // and is written beside the directory.
  EXPECT_TRUE(ui->pleaseClose());
  auto copies = filesStarting(dir.path, "e.pk.recovery-");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(slurp(dir.path + "/" + copies[0]).find("x = 41 + 1"), std::string::npos);
}

// Refusing a close is a warning given once: the first failure keeps the window open and logs why,
// a second close goes through without the line. A successful save resets this, so a later failure
// warns again.
TEST_F(DocumentTest, WhenNoRecoveryCopyCanBeWrittenTheFirstCloseIsRefusedAndTheSecondQuits)
{
  std::string folder = dir.path + "/d";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string path = dir.write("d/e.pk", "# Plenvik2\n\n#pos 0 0\nx = 1\n");
  ASSERT_TRUE(ui->loadDocument({path}));
  // The page's folder goes, and a file takes its name: nothing can be written there, even by root.
  auto breakFolder = [&] {
    ASSERT_EQ(rename(folder.c_str(), (folder + ".gone").c_str()), 0);
    dir.write("d", "");
  };
  // The plain file has to go first: a directory cannot be renamed onto an existing file.
  auto mendFolder = [&] {
    ASSERT_EQ(unlink(folder.c_str()), 0);
    ASSERT_EQ(rename((folder + ".gone").c_str(), folder.c_str()), 0);
  };
  std::string const refusal = "The unsaved edits could not be written (see the lines above); close again to quit without them";
  auto refused = [&] {
    for (auto const &l : windowLineq)
      if (l.text == refusal) return true;
    return false;
  };
  ui->model.sheet->setFormulaUndoable(ui->model.sheet->getCell("x"), "2");
  breakFolder();
  windowLineq.clear();
  EXPECT_FALSE(ui->pleaseClose()) << "the window stays open";
  EXPECT_TRUE(refused());
  windowLineq.clear();
  EXPECT_TRUE(ui->pleaseClose()) << "closed a second time, it closes";
  EXPECT_FALSE(refused());

  // A save in between starts over: the next failure refuses the close again.
  mendFolder();
  save();
  EXPECT_FALSE(hasUnsavedEdits(ui->model));
  ui->model.sheet->setFormulaUndoable(ui->model.sheet->getCell("x"), "3");
  breakFolder();
  EXPECT_FALSE(ui->pleaseClose());
  mendFolder();
  // The folder is back, so this close succeeds by writing the copy, not by being the second
  // attempt. The count of one below shows that, as the failed closes left no copy behind.
  EXPECT_TRUE(ui->pleaseClose());
  EXPECT_EQ(filesStarting(folder, "e.pk.recovery-").size(), 1u);
}

// A load that would replace edits no recovery copy can hold keeps the document, once per state of
// the edits, whether it is reloaded or another file is opened.
TEST_F(DocumentTest, WhenNoRecoveryCopyCanBeWrittenALoadKeepsTheDocumentOnce)
{
  std::string folder = dir.path + "/d";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string path = dir.write("d/e.pk", "# Plenvik2\n\n#pos 0 0\nx = 1\n");
  // Outside the folder that gets broken, so the load route can still open it.
  std::string other = dir.write("other.pk", "# Plenvik2\n\n#pos 0 0\ny = 2\n");
  struct Route {
    char const *name;
    std::function<void()> replace;
  };
  // Both routes only ask for the replacement; the execGlobalDoPost after each call carries it out.
  // The lambdas refer to other and the fixture, which outlive the loop.
  Route const routes[] = {
    {"reload", [&] { ui->runAction(ActionId::Reload); }},
    {"load", [&] { ui->data.acts.push(LoadFile{other}); }},
  };
  for (auto const &route : routes) {
    SCOPED_TRACE(route.name);
    ASSERT_TRUE(ui->loadDocument({path}));
    ui->model.sheet->setFormulaUndoable(ui->model.sheet->getCell("x"), "2");
    // Holding the old sheet keeps its memory from being reused, so a different pointer below means
    // a different sheet.
    std::shared_ptr<Sheet> const sheet = ui->model.sheet.shared();
    ASSERT_EQ(rename(folder.c_str(), (folder + ".gone").c_str()), 0);
    dir.write("d", "");
    route.replace();
    ui->execGlobalDoPost();
    EXPECT_EQ(ui->model.sheet.get(), sheet.get()) << "the document was replaced";
    EXPECT_EQ(ui->model.sheet->cellFormula[ui->model.sheet->getCell("x")], "2");
    // Another edit is refused again; the same edits asked again go.
    ui->model.sheet->setFormulaUndoable(ui->model.sheet->getCell("x"), "3");
    // The formula went from 2 to 3 since the last refusal, so the earlier warning does not cover
    // this state and the load is refused again.
    route.replace();
    ui->execGlobalDoPost();
    EXPECT_EQ(ui->model.sheet.get(), sheet.get()) << "a further edit was dropped without a word";
    // Nothing changed since the refusal just above, so this request counts as confirmed and the
    // sheet is replaced.
    route.replace();
    ui->execGlobalDoPost();
    EXPECT_NE(ui->model.sheet.get(), sheet.get());
    // Puts the folder back for the next route, which loads the same path again.
    ASSERT_EQ(unlink(folder.c_str()), 0);
    ASSERT_EQ(rename((folder + ".gone").c_str(), folder.c_str()), 0);
  }
}

// A failed load leaves a sheet that can be edited but not saved to its name. The copy must still
// be named after the file that was asked for and lie beside it, for a text file as for a
// directory.
TEST_F(DocumentTest, EditsToASheetThatDidNotLoadGoToARecoveryCopyNamedAfterIt)
{
  // Relative copies would land in the working folder: run there.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  dir.write("notes.txt", "not a sheet\n");
  ASSERT_EQ(mkdir((dir.path + "/folder.pk").c_str(), 0755), 0);
  for (std::string name : {"notes.txt", "folder.pk"}) {
    ASSERT_TRUE(ui->loadDocument({dir.path + "/" + name})) << name;
    ASSERT_FALSE(ui->model.saveRefusal.empty()) << name;
    // The failed load left no cell to edit, so one is made and put on the first page; its text is
    // then looked for in the copy.
    unsigned c = ui->model.sheet->mkCellUndoable("typed");
    ui->model.sheet->setCellPage(c, 0);
    ui->model.sheet->setFormulaUndoable(c, "7");
    EXPECT_TRUE(ui->pleaseClose()) << name;
    auto copies = filesStarting(dir.path, name + ".recovery-");
    ASSERT_EQ(copies.size(), 1u) << name;
    EXPECT_NE(slurp(dir.path + "/" + copies[0]).find("typed = 7"), std::string::npos) << name;
  }
  // The working folder is the test's own here, so a copy written under a relative, nameless path
  // would show up in this listing.
  EXPECT_TRUE(filesStarting(dir.path, ".recovery-").empty()) << "a copy without the sheet's name";
  EXPECT_EQ(slurp(dir.path + "/notes.txt"), "not a sheet\n");
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(DocumentTest, AutosaveNeverWritesThroughALinkPlantedAtItsName)
{
  std::string path = dir.write("s.pk", "# Plenvik2\n\n#pos 0 0\nx = 1\n");
  std::string victim = dir.write("victim.txt", "mine\n");
  // The link stands exactly where the autosave of s.pk goes. Opening that name and writing would
  // follow it into victim.txt.
  ASSERT_EQ(symlink(victim.c_str(), (dir.path + "/#s.pk#").c_str()), 0);
  ASSERT_TRUE(ui->loadDocument({path}));
  ui->uiAutosave();
  EXPECT_EQ(slurp(victim), "mine\n");
  // slurp follows links too: were the link still there, this would read the victim's text. Finding
  // the cell means the link was replaced by a file.
  EXPECT_NE(slurp(dir.path + "/#s.pk#").find("x = 1"), std::string::npos);
}

} // namespace

namespace {

// With no trace there are no samples for the index to point at. Drawing frames in that state must
// not clamp it to 0, or the save would lose the position the sheet was stored with.
TEST_F(DocumentTest, TheCursorOfTheUiMapOutlivesFramesBeforeTheFirstTrace)
{
  std::string path = dir.write("c.pk", "# Plenvik2\n\n#pos 0 0\nx = time\n\n#ui\n  visCursIndex: 7\n");
  ASSERT_TRUE(ui->loadDocument({path}));
  // No simulation queue: no trace ever arrives, the frames draw the cells alone.
  for (int i = 0; i < 3; i++) rig.frame(*ui);
  ASSERT_EQ(ui->model.activeTrace, nullptr);
  EXPECT_EQ(ui->data.view.visCursIndex, 7);
  save();
  std::string text = slurp(path);
  EXPECT_NE(text.find("visCursIndex: 7"), std::string::npos) << text;
}

} // namespace

namespace {

// Descriptors open in this process.
int openDescriptors()
{
  // Counts the entries of /proc/self/fd, leaving out the dot entries. With 0, 1 and 2 open, the
  // listing itself adds a fourth, so n is 4 and the result 3. A listing that cannot be opened
  // gives -1.
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n - 1; // the listing's own
}

// Adds a loaded sheet and a reload that goes as far as opening the replay database, since
// descriptors are what these tests count.
struct ReloadTest : DocumentTest {
  std::string path;

  void SetUp() override
  {
    path = dir.write("r.pk", "# Plenvik2\n\n#pos 0 0\nx = 1\n");
    ASSERT_TRUE(ui->loadDocument({path}));
  }

  // Shift+Alt+R, then what the next frame does first: the replay database opened and listed.
  void reload()
  {
    ui->runAction(ActionId::Reload);
    ui->execGlobalDoPost();
    ASSERT_NE(ui->model.sheet->getTraceDb(), nullptr);
    ui->model.rerunSet->insertFromDb();
  }
};

TEST_F(ReloadTest, ManyReloadsKeepTheDescriptorsAndTheLiveSheetsFlat)
{
  // One reload before the baseline, so that what the first opening of the database leaves open is
  // already counted.
  reload();
  int fds = openDescriptors();
  int64_t sheets = AllocTrackingMixin<Sheet>::tracker().live;
  for (int i = 0; i < 150; i++) reload();
  // A single descriptor or sheet kept per reload would show here as 150 more.
  EXPECT_EQ(openDescriptors(), fds);
  EXPECT_EQ(AllocTrackingMixin<Sheet>::tracker().live, sheets);
}

TEST_F(ReloadTest, UnderALowDescriptorLimitTheSheetStillLoadsAndSavesAfterMoreReloadsThanTheLimit)
{
  reload();
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // Room for 16 more than are open now. With 20 open the limit is 36 and the loop makes 46
  // reloads, so keeping even one descriptor per reload would run out on the way. Only the soft
  // limit is lowered, which lets the old one be set again.
  low.rlim_cur = rlim_t(openDescriptors() + 16);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  int reloads = int(low.rlim_cur) + 10;
  for (int i = 0; i < reloads; i++) reload();
  // The results are kept in variables and checked after the limit is restored, so that the checks,
  // which open files themselves, do not run under it.
  bool loaded = ui->model.sheet->loadOk;
  ui->model.sheet->setFormulaUndoable(ui->model.sheet->getCell("x"), "6 * 7");
  save();
  bool saved = !hasUnsavedEdits(ui->model);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_TRUE(loaded) << "after " << reloads << " reloads under a limit of " << low.rlim_cur;
  EXPECT_TRUE(saved);
  EXPECT_NE(slurp(path).find("x = 6 * 7"), std::string::npos);
}

} // namespace
