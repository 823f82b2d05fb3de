// Row checks of the rotation, scale and dot tables: each table lists its rows in order, and every
// gradient kernel agrees with central differences at widths 1, 4 and 8 with partial lanes.
#include <gtest/gtest.h>

#include "ops/dot.h"
#include "ops/rotations.h"
#include "ops/scales.h"
#include "support/row_checks.h"

namespace {

using namespace rowcheck;

// A row of one F argument.
RowSpec angle(ValScope s)
{
  return {s, typeF, typeUndef, {}};
}

rowcheck::Family const &transformFamily()
{
  static rowcheck::Family const fam{
    {
      {"rotMat2", rotMat2SigRows, {angle(C), angle(P)}},
      {"rotMat3X", rotMat3XSigRows, {angle(P)}},
      {"rotMat3Y", rotMat3YSigRows, {angle(P)}},
      {"rotMat3Z", rotMat3ZSigRows, {angle(P)}},
      {"rotMat4X", rotMat4XSigRows, {angle(P)}},
      {"rotMat4Y", rotMat4YSigRows, {angle(P)}},
      {"rotMat4Z", rotMat4ZSigRows, {angle(P)}},
      {"rotMat4Xderiv", rotMat4XderivSigRows, {angle(C), angle(P)}},
      {"rotMat4Yderiv", rotMat4YderivSigRows, {angle(C), angle(P)}},
      {"rotMat4Zderiv", rotMat4ZderivSigRows, {angle(C), angle(P)}},
      {"quatMat4", quatMat4SigRows, {{C, typeVec4, typeUndef, {}}, {P, typeVec4, typeUndef, {}}}},
      {"scaleMat2", scaleMat2SigRows, {angle(C), angle(P)}},
      {"dot",
       dotSigRows,
       {{C, typeVec2, typeVec2, {}},
        {P, typeVec2, typeVec2, {}},
        {C, typeVec3, typeVec3, {}},
        {P, typeVec3, typeVec3, {}},
        {C, typeVec4, typeVec4, {}},
        {P, typeVec4, typeVec4, {}},
        {C, typeAnyVec, typeAnyVec, {}},
        {P, typeAnyVec, typeAnyVec, {{typeVec(5), typeVec(5)}, {typeVec(1), typeVec(1)}}},
        {C, typeAnyCVec, typeAnyCVec, {}},
        {P, typeAnyCVec, typeAnyCVec, {{typeCVec(3), typeCVec(3)}}}}},
    },
    // Values are checked against their own references elsewhere; these rows run no oracle.
    nullptr,
    nullptr,
    {},
  };
  return fam;
}

TEST(TransformRows, EachTableListsItsSignaturesInOrder) { checkRowLists(transformFamily()); }

TEST(TransformRows, EveryGradientKernelMatchesFiniteDifferences) { EXPECT_GT(checkGradients(transformFamily(), 7000), 15); }

} // namespace
