// Where a cell's parameter dials stand.
#include <gtest/gtest.h>

#include "ui/view_dial.h"

TEST(ParamDialRow, DialsFollowTheirLiteralsAndPackWhenTheRowIsLong)
{
  vec3 const pos(10, 20, 0);
  // Three literals close together: dials 0.72 apart from the first literal.
  auto row = paramDialRow(pos, 0.25f, {11.0f, 11.2f, 11.4f});
  ASSERT_EQ(row.size(), 3u);
  EXPECT_FLOAT_EQ(row[0].x(), 11.0f);
  EXPECT_FLOAT_EQ(row[1].x(), 11.72f);
  EXPECT_FLOAT_EQ(row[2].x(), 12.44f);
  EXPECT_FLOAT_EQ(row[0].y(), 20.25f);
  // A literal left of the cell's edge still gets the first place.
  EXPECT_FLOAT_EQ(paramDialRow(pos, 0.25f, {5.0f})[0].x(), 10.25f);
  // A row reaching 5 units is packed from the left edge.
  auto packed = paramDialRow(pos, 0.25f, {11.0f, 14.5f});
  ASSERT_EQ(packed.size(), 2u);
  EXPECT_FLOAT_EQ(packed[0].x(), 10.25f);
  EXPECT_FLOAT_EQ(packed[1].x(), 10.97f);
}
