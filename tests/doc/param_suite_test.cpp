/*
 * Checks how a ParamSuite shapes, reads, hashes and copies the values of a sheet's parameters. The
 * tests that need a sheet build one from a list of types and work on the suite inside it, so the
 * sheet pointer has to stay alive as long as the suite is used. Expected hashes are rebuilt here
 * byte by byte and put through XXH64 directly, which pins the byte layout itself and not just the
 * suite's agreement with its own earlier answers.
 */
#include "doc/param_suite.h"

#include <cstring>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "sheet/sheet.h"

namespace {

// A sheet with one parameter per type, the suite sized to them.
std::shared_ptr<Sheet> mkSheetWithParams(std::vector<TypeTag> const &types)
{
  auto s = std::make_shared<Sheet>();
  // The count has to be set before resizeArrays, which sizes the suite's arrays from it.
  s->nParams = uint32_t(types.size());
  s->paramType = types;
  s->params.resizeArrays();
  return s;
}

// The hash of a value as the archive names it: "mat", rows, cols (64-bit LE), then the floats.
uint64_t archiveHash(Eigen::MatrixXf const &m)
{
  std::vector<uint8_t> buf = {'m', 'a', 't'};
  for (uint64_t d : {uint64_t(m.rows()), uint64_t(m.cols())}) {
    // Least significant byte first whatever the host's order: 3 rows give 03 and then seven zero
    // bytes.
    for (int i = 0; i < 8; i++) buf.push_back(uint8_t(d >> (8 * i)));
  }
  // Columns form the outer loop, so the 2 x 3 matrix 1..6 given row by row is hashed as 1, 4, 2,
  // 5, 3, 6.
  for (Eigen::Index c = 0; c < m.cols(); c++) {
    for (Eigen::Index r = 0; r < m.rows(); r++) {
      float f = m(r, c);
      uint8_t b[4];
      memcpy(b, &f, 4);
      buf.insert(buf.end(), b, b + 4);
    }
  }
  // The seed is part of the format: with another one no expected hash would match the suite's.
  return XXH64(buf.data(), buf.size(), 42);
}

} // namespace

TEST(ParamSuite, ValuesTakeTheShapeOfTheirType)
{
  auto s = mkSheetWithParams({typeF, typeCF, typeMat(3, 2), typeVec2});
  ParamSuite &ps = s->params;
  EXPECT_EQ(ps.sheet, s.get());
  ASSERT_EQ(ps.values.size(), 4u);
  for (auto const &v : ps.values) EXPECT_EQ(v.size(), 0);

  // Each parameter and the shape its first write gets.
  std::vector<std::pair<Eigen::Index, Eigen::Index>> shapes = {{1, 1}, {2, 1}, {3, 2}, {2, 1}};
  for (unsigned p = 0; p < 4; p++) {
    Eigen::MatrixXf &v = ps.mutValueByParam(p);
    EXPECT_EQ(v.rows(), shapes[p].first) << p;
    EXPECT_EQ(v.cols(), shapes[p].second) << p;
    EXPECT_TRUE((v.array() == 0.0f).all()) << p;
  }
  ps.mutValueByParam(0)(0, 0) = 2.5f;
  ps.mutValueByParam(1) << 1.0f, -3.0f;
  EXPECT_EQ(ps.valueByParam_F(0), 2.5f);
  EXPECT_EQ(ps.valueByParam_CF(1), std::complex<float>(1.0f, -3.0f));
  // A writer may give the value a new shape; it stays.
  ps.mutValueByParam(2) = Eigen::MatrixXf::Ones(4, 4);
  EXPECT_EQ(ps.valueByParam(2).rows(), 4);
}

TEST(ParamSuite, Failures)
{
  auto s = mkSheetWithParams({typeUndef, typeBool, typeF, typeString});
  ParamSuite const &ps = s->params;
  struct Case {
    unsigned p;
    std::string what;
  };
  std::vector<Case> runtimeErrors = {
    {0, "valueByParam: Dead param"},
    {1, "valueByParam: Unknown param type"},
    {3, "valueByParam: Unknown param type"},
  };
  for (auto const &c : runtimeErrors) {
    try {
      ps.valueByParam(c.p);
      ADD_FAILURE() << "no error for " << c.p;
    }
    catch (std::runtime_error const &e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
    EXPECT_THROW(ps.valueByParam_F(c.p), std::runtime_error);
  }
  EXPECT_THROW(ps.valueByParam(4), std::out_of_range);
  EXPECT_THROW(s->params.mutValueByParam(4), std::out_of_range);
  EXPECT_THROW(ps.hashByParam(4), std::out_of_range);
  // A live F parameter never written has no element to read.
  EXPECT_THROW(ps.valueByParam_F(2), std::out_of_range);
}

TEST(ParamSuite, HashCoversShapeAndValueAndIsRecomputedAfterWrites)
{
  auto s = mkSheetWithParams({typeMat(2, 3), typeMat(3, 2), typeF});
  ParamSuite &ps = s->params;
  Eigen::MatrixXf m(2, 3);
  m << 1, 2, 3, 4, 5, 6;
  ps.mutValueByParam(0) = m;
  ps.mutValueByParam(1) = m.transpose();
  // The call alone counts as a write: it shapes the F value to a 1 x 1 zero, which its hash below
  // relies on.
  ps.mutValueByParam(2);

  uint64_t h0 = ps.hashByParam(0);
  EXPECT_EQ(h0, archiveHash(m));
  EXPECT_EQ(ps.hashByParam(1), archiveHash(m.transpose()));
  EXPECT_NE(ps.hashByParam(1), h0);
  EXPECT_EQ(ps.hashByParam(2), archiveHash(Eigen::MatrixXf::Zero(1, 1)));

  // Element (1, 2) held 6. The reference is fetched anew for each write because the call itself
  // drops the cached hash; a write through a kept reference would go unnoticed.
  ps.mutValueByParam(0)(1, 2) = 7;
  EXPECT_NE(ps.hashByParam(0), h0);
  ps.mutValueByParam(0)(1, 2) = 6;
  EXPECT_EQ(ps.hashByParam(0), h0);

  // A copy of the suite carries the values and the cached hashes.
  ParamSuite copy = ps;
  EXPECT_EQ(copy.hashByParam(0), h0);
  copy.mutValueByParam(0)(0, 0) = -1;
  EXPECT_NE(copy.hashByParam(0), h0);
  EXPECT_EQ(ps.hashByParam(0), h0);
}

TEST(ParamSuite, HashText)
{
  // The two numbers differ in their lowest bit only.
  std::string a = ParamSuite::hashToString(0x0123456789abcdefull);
  std::string b = ParamSuite::hashToString(0x0123456789abcdeeull);
  EXPECT_EQ(a.size(), 8u);
  EXPECT_EQ(b.size(), 8u);
  EXPECT_NE(a, b);
  EXPECT_EQ(ParamSuite::hashToString(0x0123456789abcdefull), a);
  // The cast matters because isalnum is undefined for negative char values.
  for (char c : a) EXPECT_TRUE(isalnum((unsigned char)c)) << a;
}
