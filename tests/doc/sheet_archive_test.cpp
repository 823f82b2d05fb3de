/*
 * Checks how matrix parameters are saved to and read back from the zip archive that lies beside a
 * page's file. Most tests build a sheet with ArchiveSheet inside a temporary ArchiveDir, save it
 * with dumpBigParams, and then look at the result with libzip, unzip, numpy or the program's own
 * reader. A member is named after the hash of its value, so its expected name has to be taken
 * while the parameter still holds that value. The remaining tests feed damaged, oversized or
 * foreign archives to the reader and compare its exact messages. Python scripts are written into
 * the temporary directory and run through the shell.
 */
#include "doc/fixture_path.h"
#include "doc/sheet_archive.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "base/files.h"
#include "base/ui_log.h"
#include "sheet/sheet.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory under the system's temporary directory, removed with the object.
struct ArchiveDir {
  fs::path path;
  ArchiveDir()
  {
    std::string tmpl = (fs::temp_directory_path() / "pk_archive_XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable string and not the
    // path's own text.
    path = mkdtemp(tmpl.data());
  }
  // Takes everything the test left behind along, the scripts included.
  ~ArchiveDir() { fs::remove_all(path); }
  std::string operator/(std::string const &name) const { return (path / name).string(); }
};

// A sheet whose pages and parameters the tests add one by one.
struct ArchiveSheet {
  std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();

  unsigned page(std::string const &file) { return sheet->mkPage(file, Eigen::Vector2f(0, 0), 0xFFFFFFFFu); }

  // A live parameter of type t owned by a new cell on `page`, holding v.
  unsigned param(unsigned pg, TypeTag t, Eigen::MatrixXf const &v)
  {
    // The order matters: the count goes up first, the per-parameter arrays follow, and only then
    // can resizeArrays make the slot that mutValueByParam writes to.
    Sheet &s = *sheet;
    unsigned cell = s.mkCell("c" + std::to_string(s.nCells));
    s.setCellPage(cell, pg);
    unsigned p = s.nParams++;
    s.liveParams.set(p, true);
    s.paramCell.resize(s.nParams, 0xFFFFFFFFu);
    s.paramCell[p] = cell;
    s.paramType.resize(s.nParams);
    s.paramType[p] = t;
    s.params.resizeArrays();
    // The assignment replaces the zeros that the type's shape was filled with, so v decides the
    // stored shape.
    s.params.mutValueByParam(p) = v;
    return p;
  }

  std::string memberOf(unsigned p) const
  {
    // Worked out from the current value: after a write the same parameter gives another name, so
    // tests that need the old one store it first.
    return paramMemberName(ParamSuite::hashToString(sheet->params.hashByParam(p)));
  }
};

// Member names and contents of a zip, read with libzip.
std::vector<std::pair<std::string, std::string>> zipMembers(std::string const &path)
{
  int code = 0;
  zip_t *za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!za) throw std::runtime_error("cannot open " + path);
  std::vector<std::pair<std::string, std::string>> out;
  // Goes by index, so the result has the order of the members in the archive, which several tests
  // compare.
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); i++) {
    zip_stat_t st;
    zip_stat_index(za, zip_uint64_t(i), 0, &st);
    // The stated size is that of the inflated content, so a single read fills the string.
    std::string data(st.size, '\0');
    zip_file_t *f = zip_fopen_index(za, zip_uint64_t(i), 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    // The name belongs to the open archive and is copied into the result before the archive is
    // closed.
    out.emplace_back(st.name, data);
  }
  // Closes without writing anything back.
  zip_discard(za);
  return out;
}

std::vector<std::string> memberNames(std::string const &path)
{
  std::vector<std::string> names;
  for (auto &m : zipMembers(path)) names.push_back(m.first);
  return names;
}

// Runs a shell command; its exit status and standard output.
std::pair<int, std::string> run(std::string const &cmd)
{
  FILE *f = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  int st = pclose(f);
  // pclose returns a wait status, not an exit code. A command that did not exit normally is
  // reported as -1.
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// Red lines logged to the window since `from`.
std::vector<std::string> redLinesSince(size_t from)
{
  // The window's lines are shared with the logger, so they are read under its mutex.
  std::lock_guard lk(SyncLogger::osMutex());
  std::vector<std::string> out;
  for (size_t i = from; i < windowLineq.size(); i++) {
    if (windowLineq[i].color == 0xff8888ff) out.push_back(windowLineq[i].text);
  }
  return out;
}

size_t lineCount()
{
  std::lock_guard lk(SyncLogger::osMutex());
  return windowLineq.size();
}

Eigen::MatrixXf mat(int rows, int cols, float start)
{
  // Elements count 1 per column and 10 per row: mat(2, 3, 0) is 0.25, 1.25, 2.25 over 10.25,
  // 11.25, 12.25. With up to ten columns all elements differ, so a swapped order shows. The
  // quarter is exact in binary, which allows comparing with ==.
  Eigen::MatrixXf m(rows, cols);
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) m(r, c) = start + float(r * 10 + c) + 0.25f;
  return m;
}

} // namespace

TEST(ParamArchive, NamesFollowThePageFile)
{
  EXPECT_EQ(paramArchiveName("/d/s.pk"), "/d/s.params");
  // The name may consist of the ending alone, but the ending has to be exactly ".pk"; otherwise
  // the result is empty, which stands for no archive name.
  EXPECT_EQ(paramArchiveName(".pk"), ".params");
  EXPECT_EQ(paramArchiveName("s.pkx"), "");
  EXPECT_EQ(paramArchiveName("pk"), "");
  EXPECT_EQ(paramArchiveName(""), "");
  EXPECT_EQ(paramMemberName("AbC12xyz"), "param_AbC12xyz.npy");
}

TEST(ParamArchive, NpyBytesHaveTheFixedHeaderAndRowMajorData)
{
  struct Case {
    int rows, cols;
    std::string dict;
  };
  std::vector<Case> cases = {
      {3, 1, "{'descr': '<f4', 'fortran_order': False, 'shape': (3,1,),}"},
      {2, 3, "{'descr': '<f4', 'fortran_order': False, 'shape': (2,3,),}"},
      {120, 17, "{'descr': '<f4', 'fortran_order': False, 'shape': (120,17,),}"},
  };
  for (auto const &c : cases) {
    Eigen::MatrixXf m = mat(c.rows, c.cols, 0);
    std::string b = fmtParamNpy(m);
    // Ten bytes of magic, version and length, 118 of header text and then 4 per element: the 2 x 3
    // matrix takes 128 + 24 = 152 bytes.
    ASSERT_EQ(b.size(), 128u + 4u * m.size()) << c.dict;
    EXPECT_EQ(b.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    // The header length is a 16-bit number with its low byte first.
    EXPECT_EQ((unsigned char)b[8] | (unsigned char)b[9] << 8, 118);
    EXPECT_EQ(b.substr(10, c.dict.size()), c.dict);
    // Blanks fill the header right up to the data, so the data starts at byte 128 whatever the
    // shape.
    EXPECT_EQ(b.substr(10 + c.dict.size(), 118 - c.dict.size()), std::string(118 - c.dict.size(), ' '));
    for (int k = 0; k < m.size(); k++) {
      float f;
      std::memcpy(&f, b.data() + 128 + 4 * k, 4);
      // The file goes row by row while Eigen stores columns: with 3 columns, element 4 is row 1,
      // column 1.
      EXPECT_EQ(f, m(k / c.cols, k % c.cols)) << c.dict << " element " << k;
    }
  }
  // The 2 x 3 dictionary is 58 characters, padded by 60 blanks.
  EXPECT_EQ(cases[1].dict.size(), 58u);
}

TEST(ParamArchive, WritesMembersThatNumpyAndUnzipAccept)
{
  ArchiveDir dir;
  ArchiveSheet as;
  unsigned a = as.page(dir / "a.pk"), b = as.page(dir / "b.pk"), c = as.page(dir / "c.pk");
  Eigen::MatrixXf m23 = mat(2, 3, 0), v3 = mat(3, 1, 100), m45 = mat(4, 5, -50);
  unsigned pm = as.param(a, typeMat(2, 3), m23);
  unsigned pv = as.param(a, typeVec3, v3);
  // A scalar on a page that does get an archive; the member list below shows that it is left out.
  as.param(a, typeF, Eigen::MatrixXf::Constant(1, 1, 2.0f));
  unsigned pb = as.param(b, typeMat(4, 5), m45);
  as.param(c, typeCF, Eigen::MatrixXf::Constant(2, 1, 1.0f));
  dumpBigParams(*as.sheet);

  EXPECT_FALSE(fs::exists(dir / "c.params")) << "a page of scalars gets no archive";
  // Members are expected in the order of the parameters.
  std::vector<std::string> expectA = {as.memberOf(pm), as.memberOf(pv)};
  EXPECT_EQ(memberNames(dir / "a.params"), expectA);
  EXPECT_EQ(memberNames(dir / "b.params"), std::vector<std::string>{as.memberOf(pb)});
  for (auto const &[name, data] : zipMembers(dir / "a.params")) {
    if (name == as.memberOf(pv)) {
      EXPECT_EQ(data.size(), 128u + 12u);
    }
  }

  for (std::string arch : {dir / "a.params", dir / "b.params"}) {
    // unzip -t inflates every member and checks its checksum, so this tests the container apart
    // from the matrices in it.
    auto [st, out] = run("unzip -t '" + arch + "' 2>&1");
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
  }

  // numpy reads each member as float32 of the value's shape, in C order.
  std::ostringstream py;
  py << "import sys, io, zipfile, numpy as np\n"
        "want = {}\n";
  // Adds one expected matrix to the script, keyed by archive and member. The stream's default of
  // six digits is enough for the short quarter values used here.
  auto expect = [&](std::string const &arch, unsigned p, Eigen::MatrixXf const &m) {
    py << "want[(" << "'" << arch << "', '" << as.memberOf(p) << "')] = np.array([";
    for (int r = 0; r < m.rows(); r++) {
      py << "[";
      for (int c = 0; c < m.cols(); c++) py << m(r, c) << ",";
      py << "],";
    }
    py << "], dtype=np.float32)\n";
  };
  expect(dir / "a.params", pm, m23);
  expect(dir / "a.params", pv, v3);
  expect(dir / "b.params", pb, m45);
  py << "seen = 0\n"
        "for (arch, name), w in want.items():\n"
        "    with zipfile.ZipFile(arch) as z:\n"
        "        a = np.load(io.BytesIO(z.read(name)))\n"
        "    assert a.dtype == np.float32, a.dtype\n"
        "    assert a.shape == w.shape, (a.shape, w.shape)\n"
        "    assert not np.isfortran(a) or a.shape[1] == 1\n"
        "    assert (a == w).all(), (a, w)\n"
        "    seen += 1\n"
        "print('ok', seen)\n";
  std::string script = dir / "check.py";
  // The temporary stream is closed at the end of the statement, so the script is complete on disk
  // before Python starts.
  std::ofstream(script) << py.str();
  auto [st, out] = run(std::string(PK_TEST_PYTHON) + " '" + script + "' 2>&1");
  EXPECT_EQ(st, 0) << out;
  // The count shows that the loop really went through all three matrices and did not pass on an
  // empty list.
  EXPECT_EQ(out, "ok 3\n");
}

TEST(ParamArchive, ReadsBackWhatWasWrittenAndReportsEachLookupFailure)
{
  ArchiveDir dir;
  ArchiveSheet as;
  // The .txt page has no parameter when the sheet is saved, so its unusable name does not disturb
  // dumpBigParams.
  unsigned a = as.page(dir / "a.pk"), t = as.page(dir / "t.txt"), missing = as.page(dir / "none.pk");
  Eigen::MatrixXf m23 = mat(2, 3, 7), v4 = mat(4, 1, -3);
  unsigned pm = as.param(a, typeMat(2, 3), m23);
  unsigned pv = as.param(a, typeVec4, v4);
  dumpBigParams(*as.sheet);
  Sheet &s = *as.sheet;
  // A look-up goes from the cell to its page, from there to the archive, and by hash text to the
  // member. Cells placed on other pages thus reach the different failures with the same hash.
  unsigned cellA = s.paramCell[pm];
  unsigned cellT = s.mkCell("onText");
  s.setCellPage(cellT, t);
  unsigned cellMissing = s.mkCell("onMissing");
  s.setCellPage(cellMissing, missing);
  unsigned cellNone = s.mkCell("noPage");
  // This page number means that the cell is on no page.
  s.setCellPage(cellNone, 0xFFFFFFFFu);
  std::string hm = ParamSuite::hashToString(s.params.hashByParam(pm));
  std::string hv = ParamSuite::hashToString(s.params.hashByParam(pv));

  Eigen::MatrixXf out;
  ASSERT_EQ(readArchivedParam(s, cellA, hm, typeMat(2, 3), out), "");
  EXPECT_EQ(out, m23);
  ASSERT_EQ(readArchivedParam(s, cellA, hv, typeVec4, out), "");
  EXPECT_EQ(out, v4);

  struct Case {
    unsigned cell;
    std::string hash;
    TypeTag type;
    std::string err;
  };
  // The hash alone does not settle a look-up: a member that exists is still refused if the wanted
  // type has other dimensions, 3 x 2 against 2 x 3 or three rows against four. In the expected
  // texts the / of dir binds tighter than +, so each path is put together before it joins the
  // message.
  std::vector<Case> cases = {
      {cellA, "zzzzzzzz", typeMat(2, 3), "No such matrix in " + dir / "a.params"},
      {cellA, hm, typeMat(3, 2), "Size mismatch, loading " + typeName(typeMat(3, 2)) +
                                     " from NPY file with dimensions 2x3"},
      {cellA, hv, typeVec3, "Size mismatch, loading " + typeName(typeVec3) + " from NPY file with dimensions 4x1"},
      {cellNone, hm, typeMat(2, 3), "Cell has no page"},
      {cellT, hm, typeMat(2, 3), "Can't make param file name from sheet name unless it ends in .pk"},
      {cellMissing, hm, typeMat(2, 3), "zip_open " + dir / "none.params" + " failed: No such file"},
  };
  for (auto const &c : cases) {
    // Emptied before each case, so that the check below notices a failed look-up that stored
    // something anyway.
    out.resize(0, 0);
    EXPECT_EQ(readArchivedParam(s, c.cell, c.hash, c.type, out), c.err);
    EXPECT_EQ(out.size(), 0) << c.err;
  }
}

TEST(ParamArchive, ArchivesOnlyGrowAndShareEqualValues)
{
  ArchiveDir dir;
  ArchiveSheet as;
  unsigned a = as.page(dir / "a.pk");
  Eigen::MatrixXf m = mat(3, 3, 1);
  unsigned p1 = as.param(a, typeMat3, m);
  // Equal values have equal hashes and therefore one member name, so two parameters need only one
  // member.
  unsigned p2 = as.param(a, typeMat3, m);
  dumpBigParams(*as.sheet);
  std::string first = readFile(dir / "a.params");
  EXPECT_EQ(memberNames(dir / "a.params"), std::vector<std::string>{as.memberOf(p1)});
  EXPECT_EQ(as.memberOf(p1), as.memberOf(p2));

  // A save without changes finds every member and leaves the file as it was.
  dumpBigParams(*as.sheet);
  // Compares all bytes of the file, not just the list of its members.
  EXPECT_EQ(readFile(dir / "a.params"), first);

  // A changed value adds a member beside the old one.
  std::string old = as.memberOf(p1);
  as.sheet->params.mutValueByParam(p1)(0, 0) = -9.5f;
  dumpBigParams(*as.sheet);
  // The old member has to stay: p2 still holds that value, and look-ups by the old hash go on
  // finding it.
  std::vector<std::string> both = {old, as.memberOf(p1)};
  EXPECT_NE(both[0], both[1]);
  EXPECT_EQ(memberNames(dir / "a.params"), both);
}

TEST(ParamArchive, PagesOfOneFileShareOneArchive)
{
  // Two handles on one file would let the second close drop what the first wrote.
  ArchiveDir dir;
  ArchiveSheet as;
  // Two separate pages with the same path. Their parameters have different values, so two members
  // have to arrive.
  unsigned a1 = as.page(dir / "a.pk"), a2 = as.page(dir / "a.pk");
  unsigned p1 = as.param(a1, typeVec2, mat(2, 1, 1));
  unsigned p2 = as.param(a2, typeVec2, mat(2, 1, 2));
  dumpBigParams(*as.sheet);
  std::vector<std::string> want = {as.memberOf(p1), as.memberOf(p2)};
  EXPECT_EQ(memberNames(dir / "a.params"), want);
}

TEST(ParamArchive, ParametersWithoutPageOrMatrixTypeAreSkipped)
{
  ArchiveDir dir;
  ArchiveSheet as;
  unsigned a = as.page(dir / "a.pk");
  // Created live like any other and then switched off, so that being dead is the only reason to
  // skip it.
  unsigned dead = as.param(a, typeMat2, mat(2, 2, 0));
  as.sheet->liveParams.set(dead, false);
  unsigned homeless = as.param(a, typeMat2, mat(2, 2, 5));
  // Takes the page away from the cell after the parameter was set up; without a page there is no
  // file name to derive an archive from.
  as.sheet->cellPage[as.sheet->paramCell[homeless]] = 0xFFFFFFFFu;
  dumpBigParams(*as.sheet);
  EXPECT_FALSE(fs::exists(dir / "a.params"));
}

TEST(ParamArchive, OpenFailuresThrowBeforeAnythingIsWritten)
{
  ArchiveDir dir;
  {
    ArchiveSheet as;
    unsigned t = as.page(dir / "s.txt");
    // A matrix on a page whose name gives no archive name stops the save with an error instead of
    // being dropped silently.
    as.param(t, typeMat2, mat(2, 2, 0));
    try {
      dumpBigParams(*as.sheet);
      ADD_FAILURE() << "no throw";
    } catch (std::runtime_error const &e) {
      EXPECT_STREQ(e.what(), ("Can't construct param filename for " + dir / "s.txt").c_str());
    }
  }
  {
    // An existing file that is no zip is reported and left alone.
    fs::copy_file(fixture("not_a_zip.params"), dir / "n.params");
    // The page's archive name leads to the copied file, so the save finds something there that it
    // cannot open as a zip.
    ArchiveSheet as;
    as.param(as.page(dir / "n.pk"), typeMat2, mat(2, 2, 0));
    try {
      dumpBigParams(*as.sheet);
      ADD_FAILURE() << "no throw";
    } catch (std::runtime_error const &e) {
      EXPECT_STREQ(e.what(), ("zip_open " + dir / "n.params" + " failed: Not a zip archive").c_str());
    }
    EXPECT_EQ(readFile(dir / "n.params"), readFile(fixture("not_a_zip.params")));
  }
}

TEST(ParamArchive, FailedAddWritesNoArchiveOfThePass)
{
  ArchiveDir dir;
  ArchiveSheet as;
  unsigned a = as.page(dir / "a.pk"), b = as.page(dir / "b.pk");
  // The first save leaves a valid a.params, against which the failed pass is compared.
  unsigned pa = as.param(a, typeVec3, mat(3, 1, 0));
  dumpBigParams(*as.sheet);
  std::string before = readFile(dir / "a.params");

  as.sheet->params.mutValueByParam(pa)(1, 0) = 42.0f;
  unsigned pb = as.param(b, typeVec3, mat(3, 1, 9));
  // Makes adding exactly this member fail. It belongs to the second archive, so the first one
  // already has its new member pending when the error comes.
  paramArchiveAddFault = as.memberOf(pb);
  size_t from = lineCount();
  std::string msg = "Failed to add " + as.memberOf(pb) + " to zip: Invalid argument";
  try {
    dumpBigParams(*as.sheet);
    ADD_FAILURE() << "no throw";
  } catch (std::runtime_error const &e) {
    EXPECT_EQ(e.what(), msg);
  }
  // The fault is a global and would otherwise still be set for the saves of later tests.
  paramArchiveAddFault.clear();
  // The message goes out once as a red line and once as the exception, with the same text.
  EXPECT_EQ(redLinesSince(from), std::vector<std::string>{msg});
  // a's new member was added to its handle but never written; b was never created.
  EXPECT_EQ(readFile(dir / "a.params"), before);
  EXPECT_FALSE(fs::exists(dir / "b.params"));
  // The directory holds a.params and nothing else, so no temporary file was left over either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(ParamArchive, FailedCloseThrowsAndKeepsTheOldArchive)
{
  ArchiveDir dir;
  {
    // libzip cannot make its temporary file in a directory that does not exist.
    ArchiveSheet as;
    // Opening and adding succeed for this path; the error only comes when the archive is written
    // on closing.
    as.param(as.page(dir / "gone/a.pk"), typeVec2, mat(2, 1, 0));
    try {
      dumpBigParams(*as.sheet);
      ADD_FAILURE() << "no throw";
    } catch (std::runtime_error const &e) {
      // rfind with position 0 asks whether the text starts with this prefix. The reason after it
      // comes from libzip and is left open.
      EXPECT_EQ(std::string(e.what()).rfind("zip_close " + dir / "gone/a.params" + " failed: ", 0), 0u)
          << e.what();
    }
  }
  {
    // An archive name that fits the file system but leaves no room for libzip's ".XXXXXX" temporary.
    std::string stem(246, 'x');
    // 246 + 7 characters make a name of 253, within the usual limit of 255, while the temporary's
    // further 7 would make 260. Since libzip cannot write under such a name, the archive is first
    // made as short.params and then renamed.
    ArchiveSheet first;
    unsigned p0 = first.param(first.page(dir / "short.pk"), typeVec2, mat(2, 1, 0));
    dumpBigParams(*first.sheet);
    fs::rename(dir / "short.params", dir / (stem + ".params"));
    std::string before = readFile(dir / (stem + ".params"));

    ArchiveSheet as;
    unsigned p = as.param(as.page(dir / (stem + ".pk")), typeVec2, mat(2, 1, 3));
    try {
      dumpBigParams(*as.sheet);
      ADD_FAILURE() << "no throw";
    } catch (std::runtime_error const &e) {
      EXPECT_EQ(std::string(e.what()).rfind("zip_close " + dir / (stem + ".params") + " failed: ", 0), 0u)
          << e.what();
    }
    EXPECT_EQ(readFile(dir / (stem + ".params")), before);
    EXPECT_EQ(memberNames(dir / (stem + ".params")), std::vector<std::string>{first.memberOf(p0)});
    // The two values differ, so the old member list above cannot also stand for a successful
    // second save.
    EXPECT_NE(first.memberOf(p0), as.memberOf(p));
    std::vector<std::string> left;
    for (auto const &e : fs::directory_iterator(dir.path)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{stem + ".params"}) << "no temporary file stays behind";
  }
}

TEST(ParamArchive, MalformedMembersSayWhyWhenAskedFor)
{
  size_t from = lineCount();
  std::string err;
  std::string name = fixture("malformed_members.params");
  // The archive opens although many of its members are damaged; each one is judged only when it is
  // asked for.
  auto arch = loadParamArchive(name, err);
  ASSERT_TRUE(arch) << err;
  Eigen::MatrixXf g(2, 2);
  g << 1.5f, -2, 3, 4.25f;
  Eigen::MatrixXf f(2, 3);
  f << 0, 1, 2, 3, 4, 5;
  // The one-dimensional array comes back as a single column, and the column-ordered one as the
  // same matrix a row-ordered file would give.
  std::vector<std::pair<std::string, Eigen::MatrixXf>> good = {
      {"param_good.npy", g}, {"param_vector.npy", Eigen::Vector3f(7, 8, 9)}, {"param_fortran.npy", f}};
  for (auto const &[member, want] : good) {
    Eigen::MatrixXf const *m = arch->matrix(member, err);
    ASSERT_NE(m, nullptr) << member << ": " << err;
    EXPECT_EQ(*m, want) << member;
  }
  std::vector<std::pair<std::string, std::string>> bad = {
      {"param_badmagic.npy", "not an npy file"},
      {"param_double.npy", "element type \"<f8\" is not <f4"},
      {"param_truncated.npy", "npy data holds 13 bytes, shape needs 16"},
      {"param_absurd.npy", "npy shape too large"},
      {"param_overflow.npy", "bad npy shape"},
      {"param_threed.npy", "npy array of 3 dimensions"},
      {"param_badtext.npy", "bad npy header"},
      {"param_shorthdr.npy", "truncated npy header"},
  };
  // The second pass makes sure that asking again for a refused member gives the same reason and
  // not a bare null.
  for (int pass = 0; pass < 2; pass++) {
    for (auto const &[member, why] : bad) {
      EXPECT_EQ(arch->matrix(member, err), nullptr) << member;
      EXPECT_EQ(err, name + ": " + member + ": " + why) << "pass " << pass;
    }
  }
  // A member that does not exist gives null with an empty message. This is how a caller tells
  // missing from damaged, so the call has to clear the text left by the previous failure.
  EXPECT_EQ(arch->matrix("param_none.npy", err), nullptr);
  EXPECT_EQ(err, "");
  // Damaged members are listed as well, since the names do not depend on the contents.
  EXPECT_EQ(arch->memberNames().size(), good.size() + bad.size());
  EXPECT_EQ(redLinesSince(from), std::vector<std::string>{}) << "the reader reports to the cell, not the log";
}

// Members of a size the sheet never asks for cost nothing: 3 GiB of zeros stated beside a 2 x 3
// matrix is not inflated to read the matrix, and a member asked for past the budget is refused
// before it is inflated.
TEST(ParamArchive, OnlyTheMembersAskedForAreInflatedEachWithinTheBudget)
{
  ArchiveDir dir;
  std::string name = dir / "s.params";
  // 1 GiB of zeros deflates to about 1 MB; three such members and the one that is read.
  std::ofstream(dir / "write.py") << "import sys, io, zipfile, numpy as np\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
                                     "    b = io.BytesIO()\n"
                                     "    np.lib.format.write_array(b, np.arange(6, dtype=np.float32).reshape(2, 3))\n"
                                     "    z.writestr('param_small.npy', b.getvalue())\n"
                                     "    head = io.BytesIO()\n"
                                     "    np.lib.format.write_array_header_1_0(head, {'descr': '<f4', 'fortran_order': False, 'shape': (16384, 16384)})\n"
                                     "    zero = bytes(1 << 24)\n"
                                     "    for k in range(3):\n"
                                     "        with z.open('param_big%d.npy' % k, 'w', force_zip64=True) as m:\n"
                                     "            m.write(head.getvalue())\n"
                                     "            for i in range(64): m.write(zero)\n";
  // Each big member states 16384 * 16384 floats, or 2^30 bytes, written as 64 blocks of 2^24
  // zeros. It is a well-formed matrix, so only its size can be the reason to refuse it.
  auto [st, out] = run(std::string(PK_TEST_PYTHON) + " '" + dir / "write.py" + "' '" + name + "' 2>&1");
  ASSERT_EQ(st, 0) << out;
  // Makes sure that the file itself is small, so that a large rise in memory would have to come
  // from inflating.
  ASSERT_LT(fs::file_size(name), uint64_t(16) << 20);

  // Sets the budget to half of what one big member needs.
  ASSERT_EQ(setenv("PK_TRACE_MEMORY_MB", "512", 1), 0);
  rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  std::string err;
  auto arch = loadParamArchive(name, err);
  ASSERT_TRUE(arch) << err;
  Eigen::MatrixXf const *m = arch->matrix("param_small.npy", err);
  // Measured right after the read, before the checks add work of their own.
  getrusage(RUSAGE_SELF, &after);
  ASSERT_NE(m, nullptr) << err;
  Eigen::MatrixXf want(2, 3);
  want << 0, 1, 2, 3, 4, 5;
  EXPECT_EQ(*m, want);
  double cpu = double(after.ru_utime.tv_sec - before.ru_utime.tv_sec) + 1e-6 * double(after.ru_utime.tv_usec - before.ru_utime.tv_usec);
  EXPECT_LT(cpu, 0.5) << "CPU seconds to read the small member: the big ones were inflated";
  // ru_maxrss is a peak in kB on Linux and does not go down again, so even memory that was freed
  // at once would show. The allowance of 64 MB is far below one inflated big member.
  EXPECT_LT(after.ru_maxrss, before.ru_maxrss + 64 * 1024) << "kB of peak memory added";

  // Asked for, a big member is refused by its stated size, inflating nothing.
  EXPECT_EQ(arch->matrix("param_big1.npy", err), nullptr);
  EXPECT_EQ(err, name + ": param_big1.npy: member would inflate to 1024 MB, more than the 512 MB allowed (PK_TRACE_MEMORY_MB)");
  unsetenv("PK_TRACE_MEMORY_MB");
  struct rusage last;
  getrusage(RUSAGE_SELF, &last);
  EXPECT_LT(last.ru_maxrss, before.ru_maxrss + 64 * 1024) << "kB of peak memory added";
}

TEST(ParamArchive, NpyParserRefusesBadBytes)
{
  Eigen::MatrixXf m = mat(2, 2, 0), out;
  std::string ok = fmtParamNpy(m);
  ASSERT_EQ(parseParamNpy(ok, out), "");
  EXPECT_EQ(out, m);

  std::string v9 = ok;
  // Byte 6 holds the major version of the format.
  v9[6] = 9;
  std::string hugeLen = ok;
  // Both length bytes at 0xff state a header of 65535 bytes, far more than the text holds.
  hugeLen[8] = char(0xff);
  hugeLen[9] = char(0xff);
  std::string extra = ok + "xxxx";
  // The same bytes with another dictionary in the first 58 header characters.
  auto withDict = [&](std::string dict) {
    // Cut or filled with blanks to 58 characters, so the stated header length stays right and only
    // the dictionary's meaning changes.
    dict.resize(58, ' ');
    return std::string(ok).replace(10, 58, dict);
  };
  std::string zero = withDict("{'descr': '<f4', 'fortran_order': False, 'shape': (), }");
  std::string noShape = withDict("{'descr': '<f4', 'fortran_order': False}");
  struct Case {
    std::string bytes, err;
  };
  // The first 9 bytes end inside the ten-byte start of the file, so they do not count as npy at
  // all. The first 60 do state a header of 118 bytes but hold only 50 of them. Four extra bytes
  // after the data are refused like missing ones: 20 against 16.
  std::vector<Case> cases = {
      {"", "not an npy file"},
      {ok.substr(0, 9), "not an npy file"},
      {ok.substr(0, 60), "truncated npy header"},
      {hugeLen, "truncated npy header"},
      {v9, "unsupported npy version 9"},
      {extra, "npy data holds 20 bytes, shape needs 16"},
      {zero, "npy array of 0 dimensions"},
      {noShape, "incomplete npy header"},
  };
  for (auto const &c : cases) EXPECT_EQ(parseParamNpy(c.bytes, out), c.err) << c.err;
}

// numpy's format versions 2.0 and 3.0 hold the header length in 4 bytes, so their headers start two
// bytes later than version 1.0's: each reads back through the archive as the matrix numpy wrote.
TEST(ParamArchive, EveryNumpyFormatVersionReadsBackThroughTheArchive)
{
  ArchiveDir dir;
  std::string name = dir / "v.params";
  std::ofstream(dir / "write.py") << "import sys, io, zipfile, numpy as np\n"
                                     "a = np.arange(6, dtype=np.float32).reshape(2, 3) * 1.5 - 2\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                     "    for v in [(1, 0), (2, 0), (3, 0)]:\n"
                                     "        for order, m in [('c', a), ('f', np.asfortranarray(a))]:\n"
                                     "            b = io.BytesIO()\n"
                                     "            np.lib.format.write_array(b, m, version=v)\n"
                                     "            z.writestr('param_v%d%s.npy' % (v[0], order), b.getvalue())\n";
  auto [st, out] = run(std::string(PK_TEST_PYTHON) + " '" + dir / "write.py" + "' '" + name + "' 2>&1");
  ASSERT_EQ(st, 0) << out;
  std::string err;
  auto arch = loadParamArchive(name, err);
  ASSERT_TRUE(arch) << err;
  // The numbers 0 to 5 times 1.5 minus 2. The C and Fortran members hold the same matrix in
  // different byte order, so one expected value serves all six.
  Eigen::MatrixXf want(2, 3);
  want << -2, -0.5f, 1, 2.5f, 4, 5.5f;
  for (char const *member : {"param_v1c.npy", "param_v1f.npy", "param_v2c.npy", "param_v2f.npy", "param_v3c.npy", "param_v3f.npy"}) {
    Eigen::MatrixXf const *m = arch->matrix(member, err);
    ASSERT_NE(m, nullptr) << member << ": " << err;
    EXPECT_EQ(*m, want) << member;
  }
}

TEST(ParamArchive, NpyParserSurvivesMutatedBytes)
{
  // Every single-byte change and every cut of a good member either parses to a matrix the bytes
  // can hold or fails with a message; the sanitizer build catches any stray read.
  std::string ok = fmtParamNpy(mat(3, 2, 1));
  size_t parsed = 0, refused = 0;
  for (size_t i = 0; i < ok.size(); i++) {
    for (int v : {0, int('('), int(','), int('9'), int(')'), int('}'), int('\''), 0xff}) {
      std::string b = ok;
      b[i] = char(v);
      Eigen::MatrixXf out;
      std::string err = parseParamNpy(b, out);
      if (err.empty()) {
        // A changed digit may state another shape, but an accepted matrix must not need more bytes
        // than the input has.
        EXPECT_LE(size_t(out.size()) * 4, b.size()) << i;
        parsed++;
      }
      else {
        refused++;
      }
    }
    Eigen::MatrixXf out;
    // The view ends at the cut without a terminator, so the parser has to go by its length. Even a
    // cut of only the last byte leaves too little data for the shape and must be refused.
    EXPECT_NE(parseParamNpy(std::string_view(ok).substr(0, i), out), "") << "cut at " << i;
  }
  // Both outcomes have to occur, or the loop would have tested only one side of the parser.
  EXPECT_GT(parsed, 0u);
  EXPECT_GT(refused, 0u);
}

TEST(ParamArchive, LookupsShareOneReadUntilTheFileChanges)
{
  ArchiveDir dir;
  ArchiveSheet as;
  unsigned a = as.page(dir / "a.pk");
  unsigned p1 = as.param(a, typeVec3, mat(3, 1, 0));
  dumpBigParams(*as.sheet);
  std::string err;
  auto first = cachedParamArchive(dir / "a.params", err);
  ASSERT_NE(first, nullptr) << err;
  // Getting the very same object back shows that the file was not read a second time.
  EXPECT_EQ(cachedParamArchive(dir / "a.params", err), first);

  // A new value rewrites the archive: the next look-up reads it again and finds both.
  unsigned p2 = as.param(a, typeVec3, mat(3, 1, 5));
  dumpBigParams(*as.sheet);
  auto second = cachedParamArchive(dir / "a.params", err);
  ASSERT_NE(second, nullptr) << err;
  // A different object means that the rewritten file was noticed and the cached one was not handed
  // out again.
  EXPECT_NE(second, first);
  EXPECT_NE(second->matrix(as.memberOf(p1), err), nullptr) << err;
  Eigen::MatrixXf const *m2 = second->matrix(as.memberOf(p2), err);
  ASSERT_NE(m2, nullptr) << err;
  EXPECT_EQ(*m2, mat(3, 1, 5));

  // Another file put in its place, and a removed file, are noticed too.
  ArchiveDir other;
  ArchiveSheet bs;
  bs.param(bs.page(other / "a.pk"), typeVec3, mat(3, 1, 9));
  dumpBigParams(*bs.sheet);
  // Replaces the file from outside, without dumpBigParams on this sheet, so the cache can only
  // learn of it from the file itself.
  fs::copy_file(other / "a.params", dir / "a.params", fs::copy_options::overwrite_existing);
  auto third = cachedParamArchive(dir / "a.params", err);
  ASSERT_NE(third, nullptr) << err;
  EXPECT_EQ(third->memberNames().size(), 1u);
  // The new file holds only the other sheet's matrix; finding p1 here would mean that old contents
  // were still served.
  EXPECT_EQ(third->matrix(as.memberOf(p1), err), nullptr);
  fs::remove(dir / "a.params");
  // A cached archive must not outlive its file: the look-up fails with the message of a fresh
  // open.
  EXPECT_EQ(cachedParamArchive(dir / "a.params", err), nullptr);
  EXPECT_EQ(err, "zip_open " + dir / "a.params" + " failed: No such file");
}
