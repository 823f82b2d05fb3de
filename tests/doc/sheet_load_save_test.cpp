#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zip.h>

#include "base/files.h"
#include "base/text.h"
#include "base/ui_log.h"
#include "doc/page_io.h"
#include "doc/sheet_archive.h"
#include "doc/sheet_file.h"
#include "sheet/sheet.h"
#include "support/sheet_indices.h"

namespace fs = std::filesystem;

namespace {

using V2 = Eigen::Vector2f;

std::string realFixture(std::string const &name)
{
  return myRealpath(std::string(PK_SOURCE_DIR) + "/tests/doc/fixtures/" + name);
}

// The window's log lines (text and colour) since the last call.
std::vector<SyncLogger::LineRec> takeLines()
{
  std::lock_guard<std::mutex> lock(SyncLogger::osMutex());
  std::vector<SyncLogger::LineRec> ret(windowLineq.begin(), windowLineq.end());
  windowLineq.clear();
  return ret;
}

std::vector<std::string> takeLog()
{
  std::vector<std::string> ret;
  for (auto const &r : takeLines()) ret.push_back(r.text);
  return ret;
}

// A fresh directory, removed with the object.
struct SaveDir {
  fs::path path;
  SaveDir()
  {
    std::string tmpl = (fs::temp_directory_path() / "pk_save_XXXXXX").string();
    path = myRealpath(mkdtemp(tmpl.data()));
  }
  ~SaveDir()
  {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  std::string operator/(std::string const &name) const { return (path / name).string(); }
  std::set<std::string> names() const
  {
    std::set<std::string> ret;
    for (auto const &e : fs::directory_iterator(path)) ret.insert(e.path().filename().string());
    return ret;
  }
};

std::string pageText(Sheet const &s, unsigned page)
{
  std::string out;
  dumpPage(s, out, page);
  return out;
}

// A sheet of one cell per page file.
std::shared_ptr<Sheet> sheetOfPages(std::vector<std::string> const &files)
{
  auto s = std::make_shared<Sheet>();
  for (size_t i = 0; i < files.size(); i++) {
    unsigned page = s->mkPage(files[i], V2(0, 0), none);
    unsigned c = s->mkCell("c" + std::to_string(i));
    s->setCellPage(c, page);
    s->setFormula(c, std::to_string(i + 1));
  }
  return s;
}

// A sheet of one page whose cell holds a vector parameter, which is named by hash in the page and
// kept in the archive beside it; and the name of its member.
std::pair<std::shared_ptr<Sheet>, std::string> withMatrix(std::string const &file)
{
  auto s = sheetOfPages({file});
  unsigned p = s->mkAnonParam(s->getCell("c0"), typeVec3, ParamInterp{});
  s->params.mutValueByParam(p) = Eigen::Vector3f(1, 2, 3);
  return {s, paramMemberName(ParamSuite::hashToString(s->params.hashByParam(p)))};
}

// The member names of a zip; none when it is not one.
std::set<std::string> members(std::string const &zip)
{
  std::set<std::string> ret;
  int code = 0;
  zip_t *za = zip_open(zip.c_str(), ZIP_RDONLY, &code);
  if (!za) return ret;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); i++) ret.insert(zip_get_name(za, zip_uint64_t(i), 0));
  zip_discard(za);
  return ret;
}

} // namespace

TEST(SheetLoad, IncludesBreadthFirstEachFileOnce)
{
  takeLog();
  Sheet s;
  ASSERT_TRUE(s.load({realFixture("load/top.pk")}));
  EXPECT_TRUE(s.loadOk);
  // a.pk and d.pk include each other and top.pk; each file is still one page.
  ASSERT_EQ(s.nPages, 3u);
  EXPECT_EQ(s.pageFile, (std::vector<std::string>{realFixture("load/top.pk"), realFixture("load/sub/a.pk"),
                                                   realFixture("load/d.pk")}));
  EXPECT_EQ(s.pageOrigin, (std::vector<V2>{V2(0, 0), V2(10, 0), V2(20, 0)}));
  EXPECT_EQ(s.pageParent, (std::vector<unsigned>{none, 0, 0}));
  EXPECT_EQ(s.cellPos[s.getCell("a.z")], V2(10, 0));
  EXPECT_EQ(s.cellPage[s.getCell("d.y")], 2u);
  EXPECT_EQ(s.replaysFile, realFixture("load/top.replays"));
  EXPECT_EQ(s.keyframesFile, realFixture("load/top.keyframes"));
  auto lines = takeLines();
  ASSERT_EQ(lines.size(), 3u);
  for (unsigned p = 0; p < 3; p++) {
    EXPECT_EQ(lines[p].text, "Loaded " + s.pageFile[p]);
    EXPECT_EQ(lines[p].color, 0xffffffffu);
  }

  // Two listed pages that both include a.pk; a page that includes itself; a file listed twice.
  Sheet two;
  ASSERT_TRUE(two.load({realFixture("load/top.pk"), realFixture("load/other.pk")}));
  EXPECT_EQ(two.pageFile, (std::vector<std::string>{realFixture("load/top.pk"), realFixture("load/other.pk"),
                                                     realFixture("load/sub/a.pk"), realFixture("load/d.pk")}));
  Sheet self;
  ASSERT_TRUE(self.load({realFixture("load/self.pk")}));
  EXPECT_EQ(self.nPages, 1u);
  EXPECT_EQ(self.pageIncludes[0], std::vector<std::string>{"self.pk"});
  takeLog();
  Sheet twice;
  ASSERT_TRUE(twice.load({realFixture("load/self.pk"), realFixture("load/sub/../self.pk")}));
  EXPECT_EQ(twice.nPages, 1u);
  EXPECT_EQ(takeLog().back(), "Skipping " + realFixture("load/self.pk") + ": already loaded");
}

// A page of 64 MB of empty lines loads in memory of the order of its size: under an address-space
// limit of a few hundred megabytes more than the process already has.
TEST(SheetLoad, ManyEmptyLinesTakeMemoryOfTheirSizeOnly)
{
  SaveDir dir;
  std::string page = dir / "blank.pk";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        {
          std::string text = "# Plenvik2\n" + std::string(64u << 20, '\n') + "#pos 0 0\na = 1\n";
          FILE *f = fopen(page.c_str(), "wb");
          if (!f || fwrite(text.data(), 1, text.size(), f) != text.size()) _exit(89);
          fclose(f);
        }
        // The pages the process maps already, and room for the text, a copy of it and little else.
        long pages = 0;
        FILE *statm = fopen("/proc/self/statm", "r");
        if (!statm || fscanf(statm, "%ld", &pages) != 1) _exit(90);
        fclose(statm);
        rlimit lim;
        lim.rlim_cur = lim.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(600) << 20);
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(91);
        Sheet s;
        bool ok = s.load({page});
        _exit(ok && s.getCell("a") != none ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(SheetLoad, NamesOfReplaysAndKeyframes)
{
  Sheet empty;
  EXPECT_TRUE(empty.load({}));
  EXPECT_EQ(empty.nPages, 0u);
  EXPECT_EQ(empty.replaysFile, "");
  EXPECT_EQ(empty.keyframesFile, "");

  // A given name stays (made absolute); only the other one is derived.
  SaveDir dir;
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  Sheet s;
  ASSERT_TRUE(s.load({"runs.replays", realFixture("load/self.pk")}));
  EXPECT_EQ(s.replaysFile, "runs.replays"); // a file not yet made stays as given
  EXPECT_EQ(s.keyframesFile, realFixture("load/self.keyframes"));
  ASSERT_EQ(chdir(PK_SOURCE_DIR), 0);
}

// A page of another name than "NAME.pk" (a file that did not load, kept as a page for the cells
// typed there) has its companions beside it under its whole name; a name given stays.
TEST(SheetLoad, CompanionNamesOfAPageThatIsNoPkFile)
{
  struct Case {
    std::string page, base;
  };
  for (Case const &c : {Case{"/d/a.pk", "/d/a"}, Case{"/d/notes.txt", "/d/notes.txt"}, Case{"/d/notes", "/d/notes"},
         Case{"/d.v2/plain", "/d.v2/plain"}, Case{"/d/a.pk.txt", "/d/a.pk.txt"}}) {
    Sheet s;
    s.mkPage(c.page, Eigen::Vector2f(0, 0), 0xFFFFFFFFu);
    s.nameCompanionFiles();
    EXPECT_EQ(s.replaysFile, c.base + ".replays") << c.page;
    EXPECT_EQ(s.keyframesFile, c.base + ".keyframes") << c.page;
  }
  Sheet given;
  given.replaysFile = "/e/runs.replays";
  given.mkPage("/d/notes.txt", Eigen::Vector2f(0, 0), 0xFFFFFFFFu);
  given.nameCompanionFiles();
  EXPECT_EQ(given.replaysFile, "/e/runs.replays");
  EXPECT_EQ(given.keyframesFile, "/d/notes.txt.keyframes");
}

TEST(SheetLoad, FailuresStopTheLoad)
{
  struct Case {
    std::vector<std::string> names;
    std::string message;
    unsigned pages; // pages left afterwards
  };
  std::string self = realFixture("load/self.pk");
  std::vector<Case> cases = {
    {{self, "/d/s.txt"}, "Unknown file extension (should be .pk or .replays): /d/s.txt", 0},
    {{"/d/a.replays", self, "/d/b.replays"}, "Multiple replay files not supported\n", 0},
    {{"/d/a.keyframes", "/d/b.keyframes"}, "Multiple keyframe files not supported\n", 0},
    {{"/nonexistent/s.pk", self}, "loadPage: /nonexistent/s.pk: No such file or directory", 0},
    {{"https://h/s.pk"}, "https://h/s.pk: failed: no http", 0},
    // The page that fails stays with what was read before the fault; later pages are not read.
    {{realFixture("load/bad.pk"), self}, realFixture("load/bad.pk") + ": 4: invalid number x in #pos line", 1},
  };
  for (auto const &c : cases) {
    takeLog();
    Sheet s;
    EXPECT_FALSE(s.load(c.names)) << c.message;
    EXPECT_FALSE(s.loadOk);
    EXPECT_EQ(s.nPages, c.pages) << c.message;
    auto lines = takeLines();
    ASSERT_FALSE(lines.empty()) << c.message;
    EXPECT_EQ(lines.back().text, c.message);
    EXPECT_EQ(lines.back().color, 0xff8888ffu);
    EXPECT_EQ(s.keyframesFile.empty(), c.names[0] != "/d/a.keyframes") << c.message;
  }
  Sheet bad;
  bad.load({realFixture("load/bad.pk")});
  EXPECT_NE(bad.getCell("bad.ok"), none);
  EXPECT_EQ(bad.getCell("bad.never"), none);
  EXPECT_EQ(bad.replaysFile, "");
}

TEST(SheetLoad, AUiSectionOverTheLimitFailsThePageBeforeItIsParsed)
{
  // The YAML reader takes a hundred times a section's size: a large one is refused by its size.
  SaveDir dir;
  auto page = [](size_t yamlBytes) {
    return "# Plenvik2\n\n#pos 0 0\nx = 1\n\n#ui\n  k: " + std::string(yamlBytes - 4, 'x') + "\n";
  };
  ASSERT_TRUE(writeFileOrUrl(dir / "at.pk", page(1 << 20)));
  ASSERT_TRUE(writeFileOrUrl(dir / "over.pk", page((1 << 20) + 1)));
  Sheet at;
  EXPECT_TRUE(at.load({dir / "at.pk"}));
  EXPECT_EQ(at.pageUi[0]["k"].Scalar().size(), (1u << 20) - 4);
  takeLog();
  Sheet over;
  EXPECT_FALSE(over.load({dir / "over.pk"}));
  EXPECT_EQ(takeLog(), std::vector<std::string>{dir / "over.pk" + ": 5: #ui section over the limit of 1048576 bytes"});
}

TEST(SheetLoad, TestEntryReadsBareBodiesAndCompiles)
{
  Sheet s;
  ASSERT_TRUE(s.loadTest("x = 1\ny = x + 1\n", "t.pk"));
  ASSERT_NE(s.getCell("y"), none);
  EXPECT_EQ(s.pageFile, std::vector<std::string>{"t.pk"});
  EXPECT_EQ(s.cellFormula[s.getCell("y")], "x + 1");
  EXPECT_TRUE(s.emitDebugs);
  EXPECT_NE(s.compiled, nullptr);
  EXPECT_TRUE(s.needsParse.members.empty());

  // A text holding "---" is taken as it stands, so it needs its own header.
  Sheet v1;
  EXPECT_TRUE(v1.loadTest("# Plenvik 1\npositions: {q: 1 2}\n---\nq: 2\n", "v1.pk"));
  ASSERT_NE(v1.getCell("q"), none);
  EXPECT_EQ(v1.cellFormula[v1.getCell("q")], "2");
  Sheet bare;
  takeLog();
  EXPECT_FALSE(bare.loadTest("a = 1\n---\n", "b.pk"));
  EXPECT_EQ(bare.compiled, nullptr);
  EXPECT_EQ(takeLog().back(), "?: unknown sheet format. Should start with # Plenvik or # Plenvik2");
}

TEST(SheetSave, EachModeWritesItsFiles)
{
  SaveDir dir;
  auto s = sheetOfPages({dir / "a.pk", dir / "b.pk"});
  takeLog();
  ASSERT_TRUE(s->saveSheet(SaveSheetMode::overwrite));
  EXPECT_EQ(readFile(dir / "a.pk"), pageText(*s, 0));
  EXPECT_EQ(readFile(dir / "b.pk"), pageText(*s, 1));
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"Saved " + dir / "a.pk", "Saved " + dir / "b.pk"}));

  ASSERT_TRUE(s->saveSheet(SaveSheetMode::autosave));
  EXPECT_EQ(readFile(dir / "#a.pk#"), pageText(*s, 0));
  EXPECT_EQ(readFile(dir / "#b.pk#"), pageText(*s, 1));
  EXPECT_TRUE(takeLog().empty());

  ASSERT_TRUE(s->saveSheet(SaveSheetMode::recovery));
  auto log = takeLog();
  ASSERT_EQ(log.size(), 2u);
  std::set<std::string> tokens;
  for (auto const &name : dir.names()) {
    for (std::string page : {"a.pk", "b.pk"}) {
      std::string pre = page + ".recovery-";
      if (!startsWith(name, pre)) continue;
      std::string tok = name.substr(pre.size());
      tokens.insert(tok);
      // "YYYYMMDD_HHMMSS_" and three letters.
      EXPECT_EQ(tok.size(), 19u) << tok;
      EXPECT_EQ(readFile(dir / name), pageText(*s, page == "a.pk" ? 0 : 1));
      EXPECT_EQ(log[page == "a.pk" ? 0 : 1], "Saved " + dir / name + " for crash recovery");
    }
  }
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_EQ(dir.names().size(), 6u);

  // No autosave copy of a page under /Applications/ or of a bare file name.
  auto odd = sheetOfPages({"/Applications/x/s.pk", "s.pk"});
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  EXPECT_TRUE(odd->saveSheet(SaveSheetMode::autosave));
  ASSERT_EQ(chdir(PK_SOURCE_DIR), 0);
  EXPECT_EQ(dir.names().size(), 6u);
  EXPECT_FALSE(fs::exists("/Applications/x/#s.pk#"));
}

TEST(SheetSave, FailedPageIsReportedAndTheOthersAreSaved)
{
  SaveDir dir;
  auto s = sheetOfPages({dir / "none/a.pk", dir / "b.pk"});
  takeLog();
  EXPECT_FALSE(s->saveSheet(SaveSheetMode::overwrite));
  auto lines = takeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, dir / "none/a.pk" + ": No such file or directory");
  EXPECT_EQ(lines[0].color, 0xff8888ffu);
  EXPECT_EQ(lines[1].text, "Saved " + dir / "b.pk");
  EXPECT_EQ(readFile(dir / "b.pk"), pageText(*s, 1));
}

TEST(SheetSave, AFailedArchiveStopsNoPageAndCopiesKeepTheValuesBesideThem)
{
  struct Case {
    char const *what;
    std::function<void(std::string const &)> spoil; // makes the archive's name unusable
    std::string fault;                               // what the red line says of it
  };
  std::vector<Case> cases = {
    {"not a zip", [](std::string const &a) { writeFileOrUrl(a, "not a zip\n"); }, "Not a zip archive"},
    {"a directory", [](std::string const &a) { fs::create_directory(a); }, "Is a directory"},
    {"a FIFO", [](std::string const &a) { mkfifo(a.c_str(), 0600); }, "not a regular file"},
  };
  for (auto const &c : cases) {
    SaveDir dir;
    auto [s, member] = withMatrix(dir / "a.pk");
    c.spoil(dir / "a.params");
    takeLog();
    // The page is saved with its text; the save says it is not whole.
    EXPECT_FALSE(s->saveSheet(SaveSheetMode::overwrite)) << c.what;
    EXPECT_EQ(readFile(dir / "a.pk"), pageText(*s, 0)) << c.what;
    auto log = takeLog();
    ASSERT_EQ(log.size(), 2u) << c.what;
    EXPECT_TRUE(startsWith(log[0], "saveSheet: ")) << log[0];
    EXPECT_NE(log[0].find(c.fault), std::string::npos) << log[0];
    EXPECT_TRUE(endsWith(log[0], "; the pages are saved without their new parameter values")) << log[0];
    EXPECT_EQ(log[1], "Saved " + dir / "a.pk");

    // The copies are whole: each has an archive of its own holding the value.
    EXPECT_TRUE(s->saveSheet(SaveSheetMode::autosave)) << c.what;
    EXPECT_EQ(readFile(dir / "#a.pk#"), pageText(*s, 0));
    EXPECT_EQ(members(dir / "#a.pk#.params"), std::set<std::string>{member}) << c.what;
    takeLog();
    EXPECT_TRUE(s->saveSheet(SaveSheetMode::recovery)) << c.what;
    log = takeLog();
    ASSERT_EQ(log.size(), 2u) << c.what;
    EXPECT_TRUE(endsWith(log[0], "; the copies keep their parameter values beside them")) << log[0];
    std::string copy = log[1].substr(6, log[1].find(" for crash recovery") - 6);
    EXPECT_TRUE(startsWith(copy, dir / "a.pk.recovery-")) << log[1];
    EXPECT_EQ(log[1], "Saved " + copy + " for crash recovery, its parameter values in " + copy + ".params");
    EXPECT_EQ(readFile(copy), pageText(*s, 0));
    EXPECT_EQ(members(copy + ".params"), std::set<std::string>{member}) << c.what;

    // Where no archive at all can be written the copy still holds the text, and the save says it is not whole.
    fs::remove(dir / "#a.pk#.params");
    fs::create_directory(dir / "#a.pk#.params");
    fs::remove(dir / "#a.pk#");
    EXPECT_FALSE(s->saveSheet(SaveSheetMode::autosave)) << c.what;
    EXPECT_EQ(readFile(dir / "#a.pk#"), pageText(*s, 0));
    log = takeLog();
    ASSERT_EQ(log.size(), 1u) << c.what;
    EXPECT_TRUE(endsWith(log[0], "; the copies are written without their new parameter values")) << log[0];
  }

  // The archive seam: a member libzip refuses fails the archive, and no archive of the pass is written.
  SaveDir dir;
  auto [s, member] = withMatrix(dir / "a.pk");
  paramArchiveAddFault = member;
  takeLog();
  EXPECT_FALSE(s->saveSheet(SaveSheetMode::overwrite));
  paramArchiveAddFault.clear();
  auto log = takeLog();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(startsWith(log[log.size() - 2], "saveSheet: Failed to add ")) << log[log.size() - 2];
  EXPECT_EQ(dir.names(), std::set<std::string>{"a.pk"});
  // Without the fault the archive and the page are written.
  EXPECT_TRUE(s->saveSheet(SaveSheetMode::overwrite));
  EXPECT_EQ(dir.names(), (std::set<std::string>{"a.params", "a.pk"}));
  EXPECT_EQ(members(dir / "a.params"), std::set<std::string>{member});
}

TEST(SheetSave, CopiesReplaceALinkAtTheirNameAndNeverWriteThroughIt)
{
  // The page's own archive is a folder, so that the autosave copy takes an archive of its own too.
  SaveDir dir;
  auto [s, member] = withMatrix(dir / "s.pk");
  fs::create_directory(dir / "s.params");
  ASSERT_TRUE(writeFileOrUrl(dir / "victim.txt", "the victim's own text\n"));
  fs::create_symlink(dir / "victim.txt", dir / "#s.pk#");
  fs::create_symlink(dir / "nowhere.txt", dir / "#s.pk#.params");
  ASSERT_TRUE(s->saveSheet(SaveSheetMode::autosave));
  EXPECT_EQ(readFile(dir / "victim.txt"), "the victim's own text\n");
  EXPECT_FALSE(fs::is_symlink(dir / "#s.pk#"));
  EXPECT_EQ(readFile(dir / "#s.pk#"), pageText(*s, 0));
  EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
  EXPECT_FALSE(fs::is_symlink(dir / "#s.pk#.params"));
  EXPECT_EQ(members(dir / "#s.pk#.params"), std::set<std::string>{member});

  // The page file itself may be a link: the file it names is saved, and the link kept.
  ASSERT_TRUE(writeFileOrUrl(dir / "real.pk", "old\n"));
  auto linked = sheetOfPages({dir / "link.pk"});
  fs::create_symlink(dir / "real.pk", dir / "link.pk");
  ASSERT_TRUE(linked->saveSheet(SaveSheetMode::overwrite));
  EXPECT_TRUE(fs::is_symlink(dir / "link.pk"));
  EXPECT_EQ(readFile(dir / "real.pk"), pageText(*linked, 0));
}

TEST(SheetSave, APageNamedAsLongAsAFileNameMaySaves)
{
  // The temporary beside it is named shorter rather than refused as too long.
  SaveDir dir;
  std::string name = std::string(255 - 3, 'n') + ".pk";
  auto s = sheetOfPages({dir / name});
  takeLog();
  ASSERT_TRUE(s->saveSheet(SaveSheetMode::overwrite)) << testing::PrintToString(takeLog());
  EXPECT_EQ(readFile(dir / name), pageText(*s, 0));
  EXPECT_EQ(dir.names(), std::set<std::string>{name});
}

TEST(SheetSave, CanSave)
{
  struct Case {
    std::vector<std::string> files;
    bool want;
  };
  for (auto const &c : std::vector<Case>{{{}, false},
                                         {{"/Applications/P.app/s.pk"}, false},
                                         {{"/Applications/a.pk", "/Applications/b.pk"}, false},
                                         {{"/Applications/a.pk", "/Users/u/s.pk"}, true},
                                         {{"/applications/a.pk"}, true},
                                         {{"s.pk"}, true}}) {
    EXPECT_EQ(sheetOfPages(c.files)->canSave(), c.want) << joinString(c.files, " ");
  }
}

TEST(SheetSave, SavedSheetLoadsBackEqual)
{
  SaveDir dir;
  for (std::string f : {"top.pk", "d.pk", "sub/a.pk"}) {
    fs::create_directories(dir.path / "sub");
    fs::copy_file(realFixture("load/" + f), dir / f);
  }
  Sheet s;
  ASSERT_TRUE(s.load({dir / "top.pk"}));
  s.setFormula(s.getCell("a.z"), "top.x *\n4");
  s.setIncludePagePos(1, V2(12, -3), false);
  ASSERT_TRUE(s.saveSheet(SaveSheetMode::overwrite));

  Sheet back;
  ASSERT_TRUE(back.load({dir / "top.pk"}));
  ASSERT_EQ(back.nPages, s.nPages);
  EXPECT_EQ(back.pageOrigin, s.pageOrigin);
  for (unsigned c : s.liveCells.members) {
    unsigned b = back.getCell(s.cellName[c]);
    ASSERT_NE(b, none) << s.cellName[c];
    EXPECT_EQ(back.cellFormula[b], s.cellFormula[c]);
    EXPECT_EQ(back.cellPos[b], s.cellPos[c]);
    EXPECT_EQ(back.cellPage[b], s.cellPage[c]);
  }
}

TEST(SheetTraceDb, OpenedByNameOnFirstUse)
{
  Sheet s;
  EXPECT_EQ(s.getTraceDb(), nullptr);
  EXPECT_EQ(s.traceDb, nullptr);

  SaveDir dir;
  s.replaysFile = dir / "s.replays";
  auto *db = s.getTraceDb();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(s.getTraceDb(), db);
  EXPECT_TRUE(fs::exists(dir / "s.replays"));

  // A file that is no database leaves the sheet without one, and unchanged.
  Sheet t;
  t.replaysFile = dir / "t.replays";
  ASSERT_TRUE(writeFileOrUrl(t.replaysFile, "not a database\n"));
  EXPECT_EQ(t.getTraceDb(), nullptr);
  EXPECT_EQ(readFile(t.replaysFile), "not a database\n");
}
