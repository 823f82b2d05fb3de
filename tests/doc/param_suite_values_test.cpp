/*
 * Checks a ParamSuite's values, hash caches and gradients, also under concurrent use. Expected
 * digests come from a Python program that carries its own XXH64 and numpy's view of the same
 * matrices; it is put together as text, run once, and its "key value" lines are compared with the
 * suite's hashes as hex. The other tests follow one suite through writes, resizes, copies and
 * merges and look at its public flags and arrays directly. Writes have to go through
 * mutValueByParam for the caches to notice them, and the thread tests only read values while
 * threads run.
 */
#include "doc/param_suite.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/python.h"

#include "base/files.h"
#include "base/hash.h"
#include "sheet/sheet.h"

namespace {

// A sheet with one live parameter per type (dead ones not live), the suite sized to them.
std::shared_ptr<Sheet> mkSheetWithLiveParams(std::vector<TypeTag> const &types)
{
  auto s = std::make_shared<Sheet>();
  s->nParams = uint32_t(types.size());
  s->paramType = types;
  for (unsigned p = 0; p < types.size(); p++) {
    // An undefined type leaves its bit unset, which is what makes the parameter dead in these
    // tests.
    if (!types[p].isUndef()) s->liveParams.set(p, true);
  }
  s->params.resizeArrays();
  return s;
}

// A rows x cols matrix from its elements written row by row.
Eigen::MatrixXf rowMajor(Eigen::Index rows, Eigen::Index cols, std::vector<float> const &elems)
{
  Eigen::MatrixXf m(rows, cols);
  for (Eigen::Index r = 0; r < rows; r++) {
    // In a 2 x 3 matrix, element (1, 2) comes from elems[1 * 3 + 2], the sixth. Eigen stores
    // columns first by default, so copying the list straight into its storage would scramble it.
    for (Eigen::Index c = 0; c < cols; c++) m(r, c) = elems[size_t(r * cols + c)];
  }
  return m;
}

// Runs a Python program; each output line "key value" becomes one entry.
std::map<std::string, std::string> runOracle(std::string const &program)
{
  // Key and value are split at white space, so neither may contain any. A key printed twice keeps
  // its last value.
  std::map<std::string, std::string> ret;
  std::istringstream lines(runPython(program));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string key, val;
    in >> key >> val;
    ret[key] = val;
  }
  return ret;
}

// XXH64 written out from the algorithm's description, and the digest built with numpy.
char const *digestOracle = R"PY(
import numpy as np
M = (1 << 64) - 1
P1, P2, P3 = 0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9
P4, P5 = 0x85EBCA77C2B2AE63, 0x27D4EB2F165667C5
def rotl(x, r): return ((x << r) | (x >> (64 - r))) & M
def rnd(acc, lane): return (rotl((acc + lane * P2) & M, 31) * P1) & M
def merge(h, v): return (((h ^ rnd(0, v)) * P1) + P4) & M
def u64(b, i): return int.from_bytes(b[i:i + 8], 'little')
def xxh64(b, seed):
    n, i = len(b), 0
    if n >= 32:
        v = [(seed + P1 + P2) & M, (seed + P2) & M, seed, (seed - P1) & M]
        while i + 32 <= n:
            v = [rnd(v[k], u64(b, i + 8 * k)) for k in range(4)]
            i += 32
        h = (rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)) & M
        for x in v: h = merge(h, x)
    else:
        h = (seed + P5) & M
    h = (h + n) & M
    while i + 8 <= n:
        h = ((rotl(h ^ rnd(0, u64(b, i)), 27) * P1) + P4) & M
        i += 8
    if i + 4 <= n:
        h = ((rotl(h ^ ((int.from_bytes(b[i:i + 4], 'little') * P1) & M), 23) * P2) + P3) & M
        i += 4
    while i < n:
        h = (rotl(h ^ ((b[i] * P5) & M), 11) * P1) & M
        i += 1
    h ^= h >> 33; h = (h * P2) & M
    h ^= h >> 29; h = (h * P3) & M
    return h ^ (h >> 32)
def matbytes(a):
    return b'mat' + a.shape[0].to_bytes(8, 'little') + a.shape[1].to_bytes(8, 'little') + a.tobytes(order='F')
# The oracle's own check against published values.
print('empty0', '%016x' % xxh64(b'', 0))
print('abc0', '%016x' % xxh64(b'abc', 0))
mats = {}
)PY";

// One matrix for the oracle, as numpy float32 from the same row-by-row elements.
std::string pyMatrix(std::string const &name, Eigen::Index rows, Eigen::Index cols, std::vector<float> const &elems)
{
  std::ostringstream os;
  os << "mats['" << name << "'] = np.array([";
  // Through float() of the text, so that -0 keeps its sign.
  for (float f : elems) {
    char buf[40];
    // Nine significant digits are enough to bring any finite float back exactly. Infinities and
    // NaN print as words that Python's float() understands, so they take the same route.
    snprintf(buf, sizeof(buf), "float('%.9g'),", double(f));
    os << buf;
  }
  // The explicit reshape also gives the empty list its 0 x 0 shape, which np.array alone would
  // not.
  os << "], dtype=np.float32).reshape(" << rows << ", " << cols << ")\n";
  return os.str();
}

// Pads to 16 digits like the oracle's '%016x', so that the two texts can be compared directly. The
// buffer holds those digits and the terminator.
std::string hex(uint64_t h)
{
  char buf[20];
  snprintf(buf, sizeof(buf), "%016llx", (unsigned long long)h);
  return buf;
}

} // namespace

TEST(ParamSuiteHash, DigestsMatchAnIndependentXxh64)
{
  struct Case {
    std::string name;
    Eigen::Index rows, cols;
    std::vector<float> elems;
  };
  // A fixed seed keeps the matrix the same from run to run; its 35 elements fill the 5 x 7 case.
  std::mt19937 rng(7);
  std::normal_distribution<float> nd;
  std::vector<float> big(35);
  for (float &f : big) f = nd(rng);
  float inf = std::numeric_limits<float>::infinity();
  // With 19 bytes of tag and counts before the floats, the inputs run from 19 bytes for the empty
  // matrix over 43 for six elements to 159 for the big one. That covers both the short path of
  // XXH64 and its 32-byte stripes. The cases m2x3 and m3x2 share their element list, so only shape
  // and order tell them apart.
  std::vector<Case> cases = {
    {"empty", 0, 0, {}},
    {"one", 1, 1, {2.5f}},
    {"cf", 2, 1, {1.0f, -3.0f}},
    {"m2x3", 2, 3, {1, 2, 3, 4, 5, 6}},
    {"m3x2", 3, 2, {1, 2, 3, 4, 5, 6}},
    {"special", 2, 2, {-0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN()}},
    {"big", 5, 7, big},
  };
  std::string prog = digestOracle;
  for (auto const &c : cases) prog += pyMatrix(c.name, c.rows, c.cols, c.elems);
  prog += R"PY(
for k, a in mats.items():
    print(k, '%016x' % xxh64(matbytes(a), 42))
order = ['empty', 'one', 'cf', 'm2x3', 'm3x2', 'special', 'big']
print('overall', '%016x' % xxh64(b''.join(matbytes(mats[k]) for k in order), 42))
print('allEmpty3', '%016x' % xxh64((b'mat' + bytes(16)) * 3, 42))
)PY";
  auto want = runOracle(prog);
  // The oracle has to pass its own check before its other answers count. A key it did not print
  // reads as an empty string here and fails the comparison.
  ASSERT_EQ(want["empty0"], "ef46db3751d8e999");
  ASSERT_EQ(want["abc0"], "44bc2cf5ad770999");

  // One parameter per case, typed like its shape; the empty one is a never-set mat parameter.
  std::vector<TypeTag> types;
  // The empty case gets a 3 x 3 type but is never written, so its expected digest holds counts of
  // 0 and 0: the hash follows the stored shape, not the declared type.
  for (auto const &c : cases) {
    if (c.rows == 0)
      types.push_back(typeMat(3, 3));
    else if (c.name == "one")
      types.push_back(typeF);
    else if (c.name == "cf")
      types.push_back(typeCF);
    else
      types.push_back(typeMat(uint32_t(c.rows), uint32_t(c.cols)));
  }
  auto s = mkSheetWithLiveParams(types);
  ParamSuite &ps = s->params;
  for (unsigned p = 0; p < cases.size(); p++) {
    auto const &c = cases[p];
    Eigen::MatrixXf m = rowMajor(c.rows, c.cols, c.elems);
    EXPECT_EQ(hex(hashDigest(m)), want[c.name]) << c.name;
    // Writing the empty case would shape its value, so it is left alone.
    if (c.rows) ps.mutValueByParam(p) = m;
  }
  for (unsigned p = 0; p < cases.size(); p++) {
    EXPECT_EQ(hex(ps.hashByParam(p)), want[cases[p].name]) << cases[p].name;
  }
  EXPECT_NE(want["m2x3"], want["m3x2"]);
  // The overall hash is one digest over the bytes of all entries joined in parameter order, not a
  // hash of the single hashes.
  EXPECT_EQ(hex(ps.hashOverall()), want["overall"]);

  // Empty entries hash as "mat" and two zero counts, dead ones included.
  auto e = mkSheetWithLiveParams({typeF, typeUndef, typeMat(2, 2)});
  EXPECT_EQ(hex(e->params.hashOverall()), want["allEmpty3"]);
}

TEST(ParamSuiteHash, CachesFollowChanges)
{
  auto s = mkSheetWithLiveParams({typeF, typeVec3, typeMat(2, 2)});
  ParamSuite &ps = s->params;
  // Gives the parameters the constants 1, 2 and 3; the 2 in the second one is what gets restored
  // further down.
  for (unsigned p = 0; p < 3; p++) ps.mutValueByParam(p).setConstant(float(p + 1));
  uint64_t overall = ps.hashOverall();
  std::vector<uint64_t> each;
  for (unsigned p = 0; p < 3; p++) each.push_back(ps.hashByParam(p));
  EXPECT_TRUE(ps.overallHashValid);
  EXPECT_EQ(ps.paramHashValid, (std::vector<uint8_t>{1, 1, 1}));

  // One write clears the overall flag and the flag of its own parameter, while the two neighbours
  // keep their cached hashes.
  ps.mutValueByParam(1)(2, 0) = -7.0f;
  EXPECT_FALSE(ps.overallHashValid);
  EXPECT_EQ(ps.paramHashValid, (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_NE(ps.hashOverall(), overall);
  EXPECT_NE(ps.hashByParam(1), each[1]);
  EXPECT_EQ(ps.hashByParam(0), each[0]);
  EXPECT_EQ(ps.hashByParam(2), each[2]);
  EXPECT_EQ(ps.hashByParam(1), hashDigest(ps.valueByParam(1)));

  // Back to the old value, back to the old hashes.
  ps.mutValueByParam(1)(2, 0) = 2.0f;
  EXPECT_EQ(ps.hashOverall(), overall);
  EXPECT_EQ(ps.hashByParam(1), each[1]);

  // A bad index still marks the overall hash stale.
  ps.hashOverall();
  EXPECT_THROW(ps.mutValueByParam(3), std::out_of_range);
  EXPECT_FALSE(ps.overallHashValid);

  // Suites of different sheets with equal values hash alike; gradients are not hashed.
  auto t = mkSheetWithLiveParams({typeF, typeVec3, typeMat(2, 2)});
  // Values are copied one by one into a suite with its own sheet, so equal hashes show that the
  // sheet plays no part in them.
  for (unsigned p = 0; p < 3; p++) t->params.mutValueByParam(p) = ps.valueByParam(p);
  t->params.addGradient(0, 5.0f);
  EXPECT_EQ(t->params.hashOverall(), overall);
  // A dead parameter has no hash of its own but still counts in the overall one.
  auto d = mkSheetWithLiveParams({typeF, typeUndef});
  EXPECT_THROW(d->params.hashByParam(1), std::runtime_error);
  uint64_t before = d->params.hashOverall();
  d->params.values[1] = Eigen::MatrixXf::Ones(1, 1);
  d->params.mutValueByParam(0);
  EXPECT_NE(d->params.hashOverall(), before);
}

TEST(ParamSuiteHash, HashText)
{
  uint64_t h = 0x0123456789abcdefull;
  // The eight bytes of h with the lowest first: the text is the base58 form of this order, not of
  // the number as it is written.
  unsigned char le[8] = {0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01};
  EXPECT_EQ(ParamSuite::hashToString(h), base58Hash(le, 8, 8));
  // Small numbers and zero also have to come out at the full eight characters, since the text has
  // a fixed width.
  for (uint64_t x : {uint64_t(0), uint64_t(1), ~uint64_t(0), uint64_t(0x8000000000000000ull)}) {
    EXPECT_EQ(ParamSuite::hashToString(x).size(), 8u) << x;
  }
  EXPECT_NE(ParamSuite::hashToString(h), ParamSuite::hashToString(h ^ 1));
}

TEST(ParamSuite, ShapesByType)
{
  auto s = mkSheetWithLiveParams({typeF, typeCF, typeMat(3, 2), typeUndef, typeString, typeBool});
  ParamSuite &ps = s->params;
  // Nothing is shaped before the first write, and reading an unset F is no error.
  EXPECT_EQ(ps.valueByParam(0).size(), 0);
  EXPECT_EQ(ps.mutValueByParam(0), Eigen::MatrixXf::Zero(1, 1));
  EXPECT_EQ(ps.mutValueByParam(1), Eigen::MatrixXf::Zero(2, 1));
  EXPECT_EQ(ps.mutValueByParam(2), Eigen::MatrixXf::Zero(3, 2));
  // Asking to write a dead parameter is no error and leaves it empty, whereas reading the same one
  // below throws.
  EXPECT_EQ(ps.mutValueByParam(3).size(), 0);
  // Parameters 4 and 5 are the string and the bool, which have no matrix shape to give.
  for (unsigned p : {4u, 5u}) {
    try {
      ps.mutValueByParam(p);
      ADD_FAILURE() << "no error for " << p;
    }
    catch (std::runtime_error const &e) {
      EXPECT_STREQ(e.what(), "valueByParam: Unknown param type");
    }
  }
  EXPECT_THROW(ps.valueByParam(3), std::runtime_error);
  EXPECT_THROW(ps.valueByParam(6), std::out_of_range);

  // initVal keeps the storage when the shape fits, and zeroes it.
  Eigen::MatrixXf m = Eigen::MatrixXf::Ones(3, 2);
  // The address is kept to tell zeroing in place from a new allocation.
  float const *data = m.data();
  ParamSuite::initVal(m, typeMat(3, 2));
  EXPECT_EQ(m.data(), data);
  EXPECT_EQ(m, Eigen::MatrixXf::Zero(3, 2));
  // Four elements instead of six: the old shape no longer fits, so the value is given a new one.
  ParamSuite::initVal(m, typeVec4);
  EXPECT_EQ(m, Eigen::MatrixXf::Zero(4, 1));
  ParamSuite::initVal(m, typeUndef);
  EXPECT_EQ(m.rows(), 0);
  EXPECT_EQ(m.cols(), 0);
  EXPECT_EQ(m.data(), nullptr);
  // A type without a known shape throws here just as it does through the suite.
  EXPECT_THROW(ParamSuite::initVal(m, typeCVec(2)), std::runtime_error);
}

TEST(ParamSuite, ResizeArraysKeepsEntriesAndTheOverallHash)
{
  auto s = mkSheetWithLiveParams({typeF, typeF, typeF});
  ParamSuite &ps = s->params;
  ps.mutValueByParam(0)(0, 0) = 1;
  ps.mutValueByParam(2)(0, 0) = 3;
  ps.addGradient(2, 1.0f);
  // Only parameter 0 is hashed on its own. The flags after the resize are 1, 0, 0, 0, 0, so
  // hashOverall does not fill the caches of single parameters.
  ps.hashByParam(0);
  uint64_t overall = ps.hashOverall();

  // resizeArrays reads the count from the sheet, so count and types are changed before the call.
  s->nParams = 5;
  s->paramType.resize(5, typeF);
  ps.resizeArrays();
  for (size_t n : {ps.values.size(), ps.grads.size(), ps.paramHashes.size(), ps.paramHashValid.size()}) EXPECT_EQ(n, 5u);
  EXPECT_EQ(ps.valueByParam_F(2), 3.0f);
  EXPECT_EQ(ps.values[4].size(), 0);
  EXPECT_EQ(ps.paramHashValid, (std::vector<uint8_t>{1, 0, 0, 0, 0}));
  EXPECT_TRUE(ps.overallHashValid);
  // Resizing does not drop the cached overall hash, so this still returns the value worked out
  // over three entries. The next mutValueByParam call is what makes it stale.
  EXPECT_EQ(ps.hashOverall(), overall);

  // Shrinking cuts entries off the end; parameter 0 keeps its value.
  s->nParams = 2;
  ps.resizeArrays();
  EXPECT_EQ(ps.values.size(), 2u);
  EXPECT_EQ(ps.grads.size(), 2u);
  EXPECT_EQ(ps.valueByParam_F(0), 1.0f);
}

TEST(ParamSuite, CopiesAndMoves)
{
  auto s = mkSheetWithLiveParams({typeVec2, typeF});
  ParamSuite &ps = s->params;
  ps.mutValueByParam(0) << 1, 2;
  ps.addGradient(1, 0.25f);
  uint64_t h0 = ps.hashByParam(0);
  uint64_t overall = ps.hashOverall();

  // A copy takes the caches along with the values and refers to the same sheet, so it can answer
  // hashOverall without hashing again.
  ParamSuite copy = ps;
  EXPECT_EQ(copy.sheet, s.get());
  EXPECT_EQ(copy.values, ps.values);
  EXPECT_EQ(copy.grads, ps.grads);
  EXPECT_TRUE(copy.overallHashValid);
  EXPECT_EQ(copy.overallHash, overall);
  EXPECT_EQ(copy.paramHashValid, ps.paramHashValid);
  EXPECT_EQ(copy.paramHashes, ps.paramHashes);

  // The copy changes on its own.
  copy.mutValueByParam(0)(1, 0) = 9;
  copy.addGradient(1, 1.0f);
  EXPECT_NE(copy.hashOverall(), overall);
  EXPECT_EQ(ps.hashOverall(), overall);
  EXPECT_EQ(ps.hashByParam(0), h0);
  EXPECT_EQ(ps.grads[1](0, 0), 0.25f);

  // A suite may start without a sheet; the assignment brings in the sheet pointer together with
  // the arrays.
  ParamSuite assigned(nullptr);
  assigned = copy;
  EXPECT_EQ(assigned.sheet, s.get());
  EXPECT_EQ(assigned.values, copy.values);
  EXPECT_EQ(assigned.hashOverall(), copy.hashOverall());

  ParamSuite moved(std::move(assigned));
  EXPECT_EQ(moved.values, copy.values);
  EXPECT_EQ(moved.hashOverall(), copy.hashOverall());
  // Assigns to an object that was moved from two steps earlier, which has to leave it fully usable
  // again.
  assigned = std::move(moved);
  EXPECT_EQ(assigned.hashByParam(0), copy.hashByParam(0));
}

TEST(ParamSuiteGrad, AddGradient)
{
  auto s = mkSheetWithLiveParams({typeF, typeMat(2, 2), typeVec3});
  ParamSuite &ps = s->params;
  ps.addGradient(0, 0.5f);
  ps.addGradient(0, 0.5f);
  EXPECT_EQ(ps.grads[0], Eigen::MatrixXf::Constant(1, 1, 1.0f));

  // The first gradient takes its shape from what is added; later ones add element by element.
  Eigen::MatrixXf g(2, 2);
  g << 1, 2, 3, 4;
  ps.addGradient(1, g);
  ps.addGradient(1, g);
  EXPECT_EQ(ps.grads[1], 2 * g);
  // A float goes into the first element.
  ps.addGradient(1, 10.0f);
  // Two additions of g gave 2 in the first element, and 10 more makes 12. The last element stays
  // at 2 * 4 = 8.
  EXPECT_EQ(ps.grads[1](0, 0), 12.0f);
  EXPECT_EQ(ps.grads[1](1, 1), 8.0f);

  EXPECT_THROW(ps.addGradient(1, Eigen::MatrixXf::Ones(3, 1)), std::invalid_argument);
  // Once a gradient has a shape, an empty one no longer matches it and is refused like any other
  // wrong shape.
  EXPECT_THROW(ps.addGradient(1, Eigen::MatrixXf(0, 0)), std::invalid_argument);
  EXPECT_EQ(ps.grads[1](1, 1), 8.0f);
  EXPECT_THROW(ps.addGradient(3, 1.0f), std::out_of_range);
  EXPECT_THROW(ps.addGradient(3, g), std::out_of_range);
}

TEST(ParamSuiteGrad, ClearGradZeroesLiveParametersOnly)
{
  auto s = mkSheetWithLiveParams({typeF, typeMat(2, 3), typeF, typeCF});
  // Parameter 2 dies after the suite was sized, so it still has a gradient slot, and that slot has
  // to keep its 3.
  s->liveParams.set(2, false);
  ParamSuite &ps = s->params;
  for (unsigned p = 0; p < 4; p++) ps.addGradient(p, 3.0f);
  // The sheet grows without a resizeArrays call, so clearGrad has to bring the gradient array to
  // five entries itself.
  s->nParams = 5;
  s->paramType.push_back(typeVec2);
  s->liveParams.set(4, true);
  ps.clearGrad();
  ASSERT_EQ(ps.grads.size(), 5u);
  EXPECT_EQ(ps.grads[0], Eigen::MatrixXf::Zero(1, 1));
  EXPECT_EQ(ps.grads[1], Eigen::MatrixXf::Zero(2, 3));
  EXPECT_EQ(ps.grads[2], Eigen::MatrixXf::Constant(1, 1, 3.0f));
  // A cleared gradient has the full shape of its type, 2 x 1 for a complex number, and so it can
  // be merged element by element later.
  EXPECT_EQ(ps.grads[3], Eigen::MatrixXf::Zero(2, 1));
  EXPECT_EQ(ps.grads[4], Eigen::MatrixXf::Zero(2, 1));
}

TEST(ParamSuiteGrad, MergeRunGradients)
{
  auto s = mkSheetWithLiveParams({typeF, typeVec2, typeF});
  ParamSuite &ps = s->params;
  ps.addGradient(0, 1.0f);
  ParamSuite run = ps;
  // The copy brought along the gradient of 1. Without clearing, the merge would count it twice and
  // give 1 + 3 = 4 instead of 1 + 2 = 3.
  run.clearGrad();
  run.addGradient(0, 2.0f);
  run.addGradient(1, Eigen::Vector2f(1, -1));
  ps.addGradients(run);
  EXPECT_EQ(ps.grads[0](0, 0), 3.0f);
  // The target had no gradient here yet and takes the run's shape.
  EXPECT_EQ(ps.grads[1], Eigen::MatrixXf(Eigen::Vector2f(1, -1)));
  // The run's cleared gradient adds its zeros.
  EXPECT_EQ(ps.grads[2], Eigen::MatrixXf::Zero(1, 1));

  // A mismatch anywhere leaves every gradient as it was.
  ParamSuite bad = run;
  // Gradient 0 of the bad run still fits. Added before the mismatch in gradient 1 was found, it
  // would turn 3 into 5, so all shapes have to be checked before the first addition.
  bad.grads[1] = Eigen::MatrixXf::Ones(3, 1);
  EXPECT_THROW(ps.addGradients(bad), std::invalid_argument);
  EXPECT_EQ(ps.grads[0](0, 0), 3.0f);
  // Merging a suite into itself is refused, even though every shape matches.
  EXPECT_THROW(ps.addGradients(ps), std::invalid_argument);
}

TEST(ParamSuiteGrad, ConcurrentRunsShareOneSuite)
{
  auto s = mkSheetWithLiveParams({typeF, typeMat(3, 3), typeF});
  ParamSuite &ps = s->params;
  ps.mutValueByParam(1).setConstant(0.5f);
  constexpr int nThreads = 8, nSteps = 20000;
  std::vector<uint64_t> overall(nThreads), one(nThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < nThreads; t++) {
    // The thread number is captured by value because the loop goes on changing t. Each thread
    // writes only its own slots of the result vectors.
    threads.emplace_back([&, t] {
      Eigen::MatrixXf g = Eigen::MatrixXf::Ones(3, 3);
      for (int i = 0; i < nSteps; i++) {
        // Both gradients start empty, so the first adds race to shape them.
        ps.addGradient(0, 0.5f);
        ps.addGradient(1, g);
        // Hashes are asked for while other threads add gradients. Values do not change meanwhile,
        // so every answer has to be the same.
        if (i % 1000 == 0) {
          overall[t] = ps.hashOverall();
          one[t] = ps.hashByParam(1);
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  // Sums of halves and ones stay exact in single precision at these sizes.
  EXPECT_EQ(ps.grads[0](0, 0), 0.5f * nThreads * nSteps);
  EXPECT_EQ(ps.grads[1], Eigen::MatrixXf::Constant(3, 3, float(nThreads * nSteps)));
  EXPECT_EQ(ps.grads[2].size(), 0);
  for (int t = 0; t < nThreads; t++) {
    EXPECT_EQ(overall[t], overall[0]);
    EXPECT_EQ(one[t], hashDigest(ps.valueByParam(1)));
  }
}

TEST(ParamSuiteHash, ConcurrentFirstHashRequests)
{
  // Many threads ask a fresh copy for its hashes at once; all see the same values.
  auto s = mkSheetWithLiveParams({typeMat(50, 50), typeVec4, typeF});
  for (unsigned p = 0; p < 3; p++) s->params.mutValueByParam(p).setRandom();
  // Hashes a temporary copy, so that the suite the rounds copy from never gets a cached hash of
  // its own.
  uint64_t want = ParamSuite(s->params).hashOverall();
  for (int round = 0; round < 20; round++) {
    // Each round starts from a copy with stale flags, so the six threads meet at the first
    // computation and not at a filled cache.
    ParamSuite ps = s->params;
    std::vector<uint64_t> got(6), per(6);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++) {
      threads.emplace_back([&, t] {
        got[t] = ps.hashOverall();
        // Six threads over three parameters: two of them ask for each single hash.
        per[t] = ps.hashByParam(unsigned(t % 3));
      });
    }
    for (auto &th : threads) th.join();
    for (int t = 0; t < 6; t++) {
      EXPECT_EQ(got[t], want);
      EXPECT_EQ(per[t], hashDigest(ps.valueByParam(unsigned(t % 3))));
    }
  }
}

TEST(ParamSuite, MeanNormSquared)
{
  struct Case {
    Eigen::MatrixXf m;
    double mean, root;
  };
  // The mean is the sum of squares over the number of elements: (9 + 16) / 2 = 12.5. Matrices
  // without elements give 0 instead of dividing by zero, also when only one of the two counts is
  // zero. Neighbouring floats near 1e8 are 8 apart, which is why the added 1 disappears.
  std::vector<Case> cases = {
    {rowMajor(1, 2, {3, 4}), 12.5, std::sqrt(12.5)},
    {Eigen::MatrixXf(0, 0), 0.0, 0.0},
    {Eigen::MatrixXf(0, 3), 0.0, 0.0},
    {rowMajor(2, 2, {1, -1, 1, -1}), 1.0, 1.0},
    // Summed in single precision: 1e8 + 1 loses the 1.
    {rowMajor(2, 1, {1e4f, 1.0f}), double(1e8f / 2.0f), std::sqrt(double(1e8f / 2.0f))},
  };
  for (auto const &c : cases) {
    // The mean is compared exactly because the lost 1 is part of the expected result; the root is
    // allowed the usual rounding.
    EXPECT_EQ(meannormsq(c.m), c.mean) << c.m;
    EXPECT_DOUBLE_EQ(rootmeannormsq(c.m), c.root) << c.m;
  }
  EXPECT_NEAR(rootmeannormsq(rowMajor(1, 2, {3, 4})), 3.5355, 1e-4);
}
