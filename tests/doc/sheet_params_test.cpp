#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <complex>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "doc/sheet_archive.h"
#include "sheet/sheet.h"
#include "support/writable_compiled.h"
#include "support/sheet_indices.h"

namespace {

Eigen::MatrixXf mat(std::vector<float> const &xs)
{
  Eigen::MatrixXf m(Eigen::Index(xs.size()), 1);
  for (size_t i = 0; i < xs.size(); i++) m(Eigen::Index(i), 0) = xs[i];
  return m;
}

// Every span stored for a cell, in a fixed order: parameter spans, parse annotations, tree nodes.
void collectAst(AstNode const *n, std::vector<std::pair<uint32_t, uint32_t>> &out)
{
  if (!n) return;
  out.emplace_back(n->substr.begin, n->substr.end);
  for (int32_t i = 0; i < n->nch; i++) collectAst(n->ch[i], out);
}

// A sheet with one cell x on page /d/p.pk.
struct ParamSheet : ::testing::Test {
  std::shared_ptr<Sheet> sp = std::make_shared<Sheet>();
  Sheet &s = *sp;
  unsigned x = 0;

  void SetUp() override
  {
    unsigned page = s.mkPage("/d/p.pk", Eigen::Vector2f(0, 0), none);
    x = s.mkCell("x");
    s.setCellPage(x, page);
  }

  // Sets and parses x's formula; true when it parsed.
  bool parse(std::string const &text)
  {
    s.setFormula(x, text);
    s.needsParse.set(x, true);
    s.parseAll();
    return s.cellError[x].empty();
  }

  std::vector<std::pair<uint32_t, uint32_t>> spans()
  {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (unsigned p : s.cellParams[x]) {
      out.emplace_back(s.paramSubstr[p].begin, s.paramSubstr[p].end);
      out.emplace_back(s.paramRangeSubstr[p].begin, s.paramRangeSubstr[p].end);
    }
    for (Annotation const &a : s.cellParseAnnotations[x]) out.emplace_back(a.substr.begin, a.substr.end);
    collectAst(s.cellAst[x], out);
    return out;
  }

  // The spans after a rewrite must equal those a fresh parse of the new text gives.
  void expectSpansAsFreshParse()
  {
    auto remapped = spans();
    std::vector<unsigned> before = s.cellParams[x];
    std::string text = s.cellFormula[x];
    ASSERT_TRUE(parse(text));
    EXPECT_EQ(s.cellParams[x], before);
    EXPECT_EQ(spans(), remapped) << s.cellFormula[x];
  }
};

TEST_F(ParamSheet, LiteralsKeepTheirParametersAcrossEdits)
{
  ASSERT_TRUE(parse("0.5 ~ 0.1"));
  ASSERT_EQ(s.cellParams[x].size(), 1u);
  unsigned p0 = s.cellParams[x][0];
  EXPECT_EQ(s.paramType[p0], typeF);
  EXPECT_EQ(s.paramInterp[p0], direct);
  EXPECT_EQ(s.paramDist[p0], linear);
  EXPECT_FLOAT_EQ(s.paramRange[p0], 0.1f);
  EXPECT_EQ(s.getParamLiteral(p0), "0.5");
  EXPECT_EQ(s.paramRangeSubstr[p0], (FormulaSubstr{6, 9}));
  EXPECT_EQ(s.getParamDesc(p0), "x@0");

  // New digits: same parameter, value from the text.
  ASSERT_TRUE(parse("0.7 ~+ 0.2"));
  EXPECT_EQ(s.cellParams[x], std::vector<unsigned>{p0});
  EXPECT_FLOAT_EQ(s.params.valueByParam_F(p0), 0.7f);
  EXPECT_EQ(s.paramDist[p0], nonnegative);
  EXPECT_FLOAT_EQ(s.paramRange[p0], 0.2f);

  // A complex literal inserted before it takes a new parameter; the F literal still gets p0.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(parse("(1 - 2im) ~ 0.5 + 0.9 ~ 0.1"));
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(s.cellParams[x].size(), 2u);
  EXPECT_EQ(s.cellParams[x][0], p0);
  unsigned pc = s.cellParams[x][1];
  EXPECT_NE(pc, p0);
  EXPECT_EQ(s.paramType[pc], typeCF);
  EXPECT_EQ(s.params.valueByParam_CF(pc), std::complex<float>(1, -2));
  EXPECT_FLOAT_EQ(s.params.valueByParam_F(p0), 0.9f);
  EXPECT_NE(log.find("Wanted to reuse param " + std::to_string(p0) + " but new type CF != old type F or new "
                     "interp 0 != old interp 0"),
            std::string::npos)
    << log;

  // Back to one F literal: p0 stays, the complex parameter is killed but keeps its value.
  ASSERT_TRUE(parse("0.9 ~ 0.1"));
  EXPECT_EQ(s.cellParams[x], std::vector<unsigned>{p0});
  EXPECT_EQ(s.paramCell[pc], none);
  EXPECT_FALSE(s.liveParams.has(pc));
  EXPECT_EQ(s.paramSubstr[pc], FormulaSubstr{});
  EXPECT_EQ(s.params.valueByParam_CF(pc), std::complex<float>(1, -2));
  EXPECT_EQ(s.getParamDesc(pc), "param" + std::to_string(pc));

  // The cell's only old parameter is F; a CF literal first logs, then the F literal takes p0.
  ASSERT_TRUE(parse("(3 + 4im) ~ 1 + 0.9 ~ 0.1"));
  unsigned pc2 = s.cellParams[x][1];
  EXPECT_NE(pc2, pc);
  // In the order of the old list [p0, pc2] both literals are taken back without a log line.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(parse("0.9 ~ 0.1 + (3 + 4im) ~ 1"));
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("Wanted"), std::string::npos);
  EXPECT_EQ(s.cellParams[x], (std::vector<unsigned>{p0, pc2}));

  // Three literals from one value share the range span.
  ASSERT_TRUE(parse("vec3(1, 2, 3) ~ 0.1"));
  ASSERT_EQ(s.cellParams[x].size(), 3u);
  EXPECT_EQ(s.cellParams[x][0], p0);
  for (unsigned p : s.cellParams[x]) EXPECT_EQ(s.paramRangeSubstr[p], (FormulaSubstr{16, 19}));

  // A failed parse keeps the parameters bound before the error and kills the rest.
  EXPECT_FALSE(parse("0.25 ~ 0.1 + ("));
  EXPECT_EQ(s.cellParams[x], std::vector<unsigned>{p0});
  EXPECT_FLOAT_EQ(s.params.valueByParam_F(p0), 0.25f);
  EXPECT_EQ(s.liveParams.members, std::vector<unsigned>{p0});
}

TEST_F(ParamSheet, RewriteMovesTheCompiledSheetsSpans)
{
  ASSERT_TRUE(parse("0.25 ~ 0.1 + (2 * 3)"));
  auto cs = s.compile(EmitMode::interactive);
  ASSERT_TRUE(cs);
  // Stand-ins for what the compiler records: a debug value over «(2 * 3)» and an error over «3».
  writable(cs).debugsByCell[x].push_back(DebugTestPoint{ValSuite(), AstType::mul, FormulaSubstr{13, 20}});
  writable(cs).errorByCell[x] = "stand-in";
  writable(cs).errorPosByCell[x] = FormulaSubstr{18, 19};
  s.setParamValue(s.cellParams[x][0], mat({0.123456f}));
  ASSERT_EQ(s.cellFormula[x], "0.123 ~ 0.1 + (2 * 3)");
  EXPECT_EQ(s.debugsNow(cs.get(), x).back().substr, (FormulaSubstr{14, 21}));
  EXPECT_EQ(s.getCellError(x).substr, (FormulaSubstr{19, 20}));
  // The compiled sheet keeps what its compile left.
  EXPECT_EQ(cs->debugsByCell[x].back().substr, (FormulaSubstr{13, 20}));
  EXPECT_EQ(cs->errorPosByCell[x], (FormulaSubstr{18, 19}));

  // A second rewrite moves them on from where the first left them.
  s.setParamValue(s.cellParams[x][0], mat({-1250.5f}));
  uint32_t const at = uint32_t(s.cellFormula[x].find("(2 * 3)"));
  ASSERT_NE(at, 14u) << s.cellFormula[x];
  EXPECT_EQ(s.debugsNow(cs.get(), x).back().substr, (FormulaSubstr{at, at + 7}));
  EXPECT_EQ(s.getCellError(x).substr, (FormulaSubstr{at + 5, at + 6}));

  // A new compile starts from its own text; an older compiled sheet's spans are not moved.
  std::shared_ptr<CompiledSheet const> old = cs;
  s.needsEmit = true;
  auto fresh = s.compile(EmitMode::interactive);
  ASSERT_NE(fresh, old);
  writable(fresh).errorByCell[x] = "stand-in";
  writable(fresh).errorPosByCell[x] = FormulaSubstr{at + 5, at + 6};
  EXPECT_EQ(s.getCellError(x).substr, (FormulaSubstr{at + 5, at + 6}));
  EXPECT_EQ(s.debugsNow(old.get(), x).back().substr, (FormulaSubstr{13, 20}));
}

TEST_F(ParamSheet, ForksAreReusedInOrderAndNamedByPosition)
{
  ASSERT_TRUE(parse("fork + 2 * fork"));
  ASSERT_EQ(s.cellForks[x].size(), 2u);
  unsigned f0 = s.cellForks[x][0], f1 = s.cellForks[x][1];
  EXPECT_EQ(s.forkCell[f0], x);
  EXPECT_EQ(s.getForkDesc(f0), "x");
  EXPECT_EQ(s.getForkDesc(f1), "x@f1");
  ASSERT_TRUE(parse("3 * fork"));
  EXPECT_EQ(s.cellForks[x], std::vector<unsigned>{f0});
  EXPECT_EQ(s.forkCell[f1], none);
  EXPECT_FALSE(s.liveForks.has(f1));
  EXPECT_EQ(s.getForkDesc(f1), "fork" + std::to_string(f1));
  EXPECT_EQ(s.getForkDesc(none), "null");
  ASSERT_TRUE(parse("fork + fork"));
  EXPECT_EQ(s.cellForks[x][0], f0);
  EXPECT_EQ(s.nForks, 3u);
  EXPECT_THROW(s.getForkDesc(99), std::out_of_range);
}

struct RewriteCase {
  char const *formula;
  std::vector<float> value;
  char const *rewritten;
};

TEST_F(ParamSheet, ValuesAreWrittenBackWithSpansRemapped)
{
  // Each formula is followed by a tail so that later spans must move.
  std::string const tail = " + (2 * 3)";
  RewriteCase const cases[] = {
    {"0.250 ~ 0.1", {0.3f}, "0.300 ~ 0.1"},
    {"0.25 ~ 0.1", {0.123456f}, "0.123 ~ 0.1"},
    {"0.0000001 ~ 0.1", {1e-7f}, "1e-07 ~ 0.1"},
    {"1 ~ 0.1", {12345.0f}, "1.23e+04 ~ 0.1"},
    {"1.00 ~ 0.1", {2.0f}, "2.00 ~ 0.1"},
    {"-0.5 ~* 1", {-0.25f}, "-0.25 ~* 1"},
    {"(1.000 + 2.000im) ~ 0.5", {1.0f, 2.0f}, "(1.000 + 2.000im) ~ 0.5"},
    {"(1 + 2im) ~ 0.5", {1.5f, -2.25f}, "(1.5 - 2.25im) ~ 0.5"},
    {"(1.5 + 2im) ~ 0.5", {1.5f, 2.0f}, "(1.5 + 2im) ~ 0.5"},
    {"(1.50 + 2im) ~ 0.5", {1.5f, 2.0f}, "(1.5 + 2.im) ~ 0.5"},
    {"(1.50 + 2.0im) ~ 0.5", {1.5f, 2.0f}, "(1.50 + 2.0im) ~ 0.5"},
    {"bump(0.2, 0.5)", {0.25f, 0.5f}, "bump(0.25, 0.5)"},
  };
  for (RewriteCase const &c : cases) {
    SCOPED_TRACE(c.formula);
    ASSERT_TRUE(parse(c.formula + tail)) << s.cellError[x];
    ASSERT_EQ(s.cellParams[x].size(), 1u);
    unsigned p = s.cellParams[x][0];
    s.needsParse.set(x, true);
    s.setParamValue(p, mat(c.value));
    EXPECT_EQ(s.cellFormula[x], c.rewritten + tail);
    EXPECT_FALSE(s.needsParse.has(x));
    if (s.paramType[p] == typeCF) {
      // Inner nodes of a rewritten complex literal are not remapped; the literal and the tail are.
      std::vector<unsigned> before = s.cellParams[x];
      FormulaSubstr lit = s.paramSubstr[p], range = s.paramRangeSubstr[p], root = s.cellAst[x]->substr;
      ASSERT_TRUE(parse(s.cellFormula[x] + " "));
      EXPECT_EQ(s.paramSubstr[p], lit);
      EXPECT_EQ(s.paramRangeSubstr[p], range);
      EXPECT_EQ(s.cellAst[x]->substr.begin, root.begin);
      EXPECT_EQ(s.cellAst[x]->substr.end, root.end);
    }
    else {
      expectSpansAsFreshParse();
    }
  }
}

TEST_F(ParamSheet, RangesAndSharedRangesAreWrittenOnce)
{
  ASSERT_TRUE(parse("(0.5 ~ 0.1) * 2"));
  unsigned p = s.cellParams[x][0];
  s.setParamRange(p, 0.25f);
  EXPECT_EQ(s.cellFormula[x], "(0.5 ~ 0.25) * 2");
  expectSpansAsFreshParse();

  ASSERT_TRUE(parse("2 ~ nonnegative(1) + 1"));
  s.setParamRange(s.cellParams[x][0], 0.5f);
  EXPECT_EQ(s.cellFormula[x], "2 ~ nonnegative(0.5) + 1");
  expectSpansAsFreshParse();

  ASSERT_TRUE(parse("vec3(1, 2, 3) ~ 0.1 + vec3(0.25 ~ 1, 0, 0)"));
  auto ps = s.cellParams[x];
  ASSERT_EQ(ps.size(), 4u);
  s.setParamValue(ps[1], mat({5.0f}));
  s.setParamRange(ps[0], 0.125f);
  s.setParamValue(ps[3], mat({0.5f}));
  EXPECT_EQ(s.cellFormula[x], "vec3(1, 5, 3) ~ 0.125 + vec3(0.50 ~ 1, 0, 0)");
  expectSpansAsFreshParse();
}

TEST_F(ParamSheet, RewriteMovesErrorsAnnotationsAndNamedMatrixHashes)
{
  // A named matrix parameter written as a string literal is replaced by its hash text.
  std::string const text = "mat2.param(\"\") ~ 1 + [1, 2]";
  s.setFormula(x, text);
  s.needsParse.clear();
  unsigned p = s.mkAnonParam(x, typeMat(2, 2), direct);
  s.paramSubstr[p] = FormulaSubstr{11, 13};
  Eigen::MatrixXf m(2, 2);
  m << 1, 2, 3, 4;
  s.cellErrorLoc[x] = FormulaSubstr{25, 26};
  s.cellAnnotations[x].push_back(Annotation{AstType::param, FormulaSubstr{0, 13}, p});
  s.setParamValue(p, m);
  std::string quoted = "\"" + ParamSuite::hashToString(s.params.hashByParam(p)) + "\"";
  EXPECT_EQ(quoted.size(), 10u);
  EXPECT_EQ(s.cellFormula[x], "mat2.param(" + quoted + ") ~ 1 + [1, 2]");
  EXPECT_EQ(s.paramSubstr[p], (FormulaSubstr{11, 21}));
  EXPECT_EQ(s.cellErrorLoc[x], (FormulaSubstr{33, 34}));
  EXPECT_EQ(s.cellFormula[x].substr(33, 1), "2");
  EXPECT_EQ(s.cellAnnotations[x][0].substr, (FormulaSubstr{0, 21}));
}

TEST_F(ParamSheet, NonFiniteValuesKeepTheirOldText)
{
  float const inf = std::numeric_limits<float>::infinity();
  float const nan = std::numeric_limits<float>::quiet_NaN();
  ASSERT_TRUE(parse("0.5 ~ 0.1 + 0.25 ~ 0.1 + (1 + 2im) ~ 1"));
  auto ps = s.cellParams[x];
  ASSERT_EQ(ps.size(), 3u);
  testing::internal::CaptureStderr();
  s.setParamValue(ps[0], mat({nan}));
  s.setParamRange(ps[1], inf);
  s.setParamValue(ps[2], mat({1.0f, -inf}));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.cellFormula[x], "0.5 ~ 0.1 + 0.25 ~ 0.1 + (1 + 2im) ~ 1");
  EXPECT_NE(log.find("non-finite"), std::string::npos) << log;
  EXPECT_NE(log.find("x@0"), std::string::npos) << log;

  // A finite neighbour is still written and the spans after it still move.
  s.setParamValue(ps[1], mat({0.125f}));
  EXPECT_EQ(s.cellFormula[x], "0.5 ~ 0.1 + 0.125 ~ 0.1 + (1 + 2im) ~ 1");
  EXPECT_EQ(s.getParamLiteral(ps[2]), "1 + 2im");
  EXPECT_EQ(s.paramRangeSubstr[ps[2]], (FormulaSubstr{38, 39}));
}

TEST_F(ParamSheet, DescriptionsAndArchiveNames)
{
  ASSERT_TRUE(parse("1 ~ 1 + 2 ~ 1"));
  EXPECT_EQ(s.getParamDesc(s.cellParams[x][1]), "x@1");
  EXPECT_EQ(s.getParamDesc(none), "null");
  EXPECT_THROW(s.getParamDesc(1000), std::out_of_range);
  EXPECT_EQ(s.getParamFn(x, "k9"), "/d/p.params/param_k9.npy");
  EXPECT_THROW(s.getParamFn(x, "a b"), std::runtime_error);
  unsigned y = s.mkCell("y");
  s.setCellPage(y, s.mkPage("/d/a.txt", Eigen::Vector2f(0, 0), none));
  EXPECT_EQ(s.getParamFn(y, "k9"), "blobs/param_k9.npy");

  // A stored span that begins past the text's end is refused.
  unsigned p = s.cellParams[x][0];
  s.paramSubstr[p] = FormulaSubstr{50, 52};
  EXPECT_THROW(s.getParamLiteral(p), std::out_of_range);
}

} // namespace

namespace {

TEST_F(ParamSheet, NamedMatrixStartsRandomThenReadsItsHashFromTheCache)
{
  ASSERT_TRUE(parse("mat2x3.param(\"\") ~ 1")) << s.cellError[x];
  ASSERT_EQ(s.cellParams[x].size(), 1u);
  unsigned p = s.cellParams[x][0];
  EXPECT_EQ(s.paramDist[p], xavier);
  Eigen::MatrixXf v = s.params.valueByParam(p);
  ASSERT_EQ(v.rows(), 2);
  ASSERT_EQ(v.cols(), 3);
  float const bound = std::sqrt(6.0f / 5.0f);
  for (Eigen::Index i = 0; i < v.size(); i++) {
    EXPECT_GE(v.data()[i], -bound);
    EXPECT_LT(v.data()[i], bound);
  }
  EXPECT_GT((v.array() != v(0, 0)).count(), 0);
  std::string hash = ParamSuite::hashToString(s.params.hashByParam(p));
  EXPECT_EQ(s.cellFormula[x], "mat2x3.param(\"" + hash + "\") ~ 1");
  ASSERT_EQ(s.paramValueCache.count(hash), 1u);
  EXPECT_EQ(s.paramValueCache[hash], v);
  EXPECT_EQ(s.paramSubstr[p], (FormulaSubstr{13, 23}));

  // Parsed again: the cached value, the same parameter, no further rewrite.
  std::string text = s.cellFormula[x];
  ASSERT_TRUE(parse(text));
  EXPECT_EQ(s.cellFormula[x], text);
  EXPECT_EQ(s.cellParams[x], std::vector<unsigned>{p});
  EXPECT_EQ(s.params.valueByParam(p), v);
}

TEST_F(ParamSheet, NamedMatrixOutsideTheCacheNeedsItsArchive)
{
  EXPECT_FALSE(parse("mat2.param(\"abcdefgh\") ~ 1"));
  EXPECT_NE(s.cellError[x].find("/d/p.params"), std::string::npos) << s.cellError[x];
  EXPECT_TRUE(s.cellParams[x].empty());
  unsigned y = s.mkCell("y");
  s.setCellPage(y, s.mkPage("/d/a.txt", Eigen::Vector2f(0, 0), none));
  s.setFormula(y, "mat2.param(\"abcdefgh\") ~ 1");
  s.parseAll();
  EXPECT_EQ(s.cellError[y], "Can't make param file name from sheet name unless it ends in .pk");
}

} // namespace

namespace {

TEST(ParamArchiveRead, NamedMatrixComesBackFromThePageArchive)
{
  char dirTemplate[] = "/tmp/pk_params_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  std::string dir = dirTemplate;
  auto sp = std::make_shared<Sheet>();
  Sheet &s = *sp;
  unsigned page = s.mkPage(dir + "/p.pk", Eigen::Vector2f(0, 0), none);
  unsigned x = s.mkCell("x");
  s.setCellPage(x, page);
  s.setFormula(x, "mat2.param(\"\") ~ 1");
  s.parseAll();
  ASSERT_EQ(s.cellError[x], "");
  unsigned p = s.cellParams[x].at(0);
  Eigen::MatrixXf v = s.params.valueByParam(p);
  std::string hash = ParamSuite::hashToString(s.params.hashByParam(p));
  dumpBigParams(s);

  // Without the cache the value comes from the archive; a hash it lacks, or another shape, fails.
  s.paramValueCache.clear();
  std::string text = s.cellFormula[x];
  s.setFormula(x, "1");
  s.parseAll();
  s.setFormula(x, text);
  s.parseAll();
  ASSERT_EQ(s.cellError[x], "");
  EXPECT_EQ(s.params.valueByParam(s.cellParams[x].at(0)), v);

  s.setFormula(x, "mat2.param(\"zzzzzzzz\") ~ 1");
  s.parseAll();
  EXPECT_EQ(s.cellError[x], "No such matrix in " + dir + "/p.params");

  s.setFormula(x, "mat3.param(\"" + hash + "\") ~ 1");
  s.parseAll();
  EXPECT_EQ(s.cellError[x], "Size mismatch, loading mat3 from NPY file with dimensions 2x2");
  std::filesystem::remove_all(dir);
}

} // namespace
