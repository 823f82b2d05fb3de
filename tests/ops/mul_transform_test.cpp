// mat4 times drawings and video frames: transform records, their arenas and lanes; re-oriented frames.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "ops/draw_harness.h"
#include "ops/mul_transform.h"
#include "ops/product_harness.h"
#include "runtime/draw_op_handle.h"
#include "runtime/video_frame.h"

namespace {

// A scaling with a different factor on each axis, so elements stored in the wrong place show up.
// Its diagonal is 2, 3, 4, 1.
std::string const kM2 = "mat4.scale(2, 3, 4)";

// A transformed drawing is a handle to a new record holding the matrix and the original handle.
// Every lane in use needs its own record at each step, since matrix and content may differ between
// them.
TEST(DrawTransform, OneRecordPerActiveLaneAndStep)
{
  SheetHarness h({{"d", "drawop()"}, {"m", kM2}, {"x", "m * d"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(typeName(h.type("x")), "DrawOp");
  ValSuite xv = *h.result("x", AstType::mul);
  int const steps = 3;
  HarnessRun r = h.run(4, 2, steps);
  std::set<void *> records;
  for (int s = 0; s < steps; s++) {
    for (int l = 0; l < 2; l++) {
      DrawOpHandle x = cellHandle(r, l, s, "x"), d = cellHandle(r, l, s, "d");
      ASSERT_NE(x.op, nullptr);
      // The new handle carries no options of its own; those of the drawing stay in the record's
      // content, as compared below.
      EXPECT_EQ(x.options, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(x.op) % 16, 0u);
      auto const *rec = static_cast<DrawOpTransform const *>(x.op);
      EXPECT_EQ(rec->kind, DK_transform);
      EXPECT_EQ(rec->content.op, d.op);
      EXPECT_EQ(rec->content.options, d.options);
      float want[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
      EXPECT_EQ(std::vector<float>(rec->m, rec->m + 16), std::vector<float>(want, want + 16));
      records.insert(x.op);
    }
    // Lanes beyond the count get empty handles.
    for (int l = 2; l < 4; l++) {
      DrawOpHandle e = padHandle(r, s, xv, l);
      EXPECT_EQ(e.op, nullptr);
      EXPECT_EQ(e.options, nullptr);
    }
  }
  // The set drops repeated addresses, so 3 steps with 2 lanes leave 6 entries only if no record
  // was reused.
  EXPECT_EQ(records.size(), size_t(steps * 2)) << "a record per step and live lane";
}

// Two constant operands need one record for the whole sheet, which every lane and step then points
// to. Nested transforms are kept as a chain of records and not multiplied into one matrix.
TEST(DrawTransform, ConstantsFoldIntoOneSharedRecordAndNestingWraps)
{
  std::string ident = "[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]";
  SheetHarness h({{"d", "drawop()"}, {"c", ident + " * drawop()"}, {"m1", kM2}, {"m2", "mat4.translate(1, 2, 3)"},
                  {"n", "m1 * (m2 * d)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_TRUE(h.result("c", AstType::mul)->isConstant());
  HarnessRun r = h.run(8, 5, 2);
  void *shared = cellHandle(r, 0, 0, "c").op;
  ASSERT_NE(shared, nullptr);
  for (int s = 0; s < 2; s++)
    for (int l = 0; l < 5; l++) EXPECT_EQ(cellHandle(r, l, s, "c").op, shared);
  // A lane and step other than the first are followed from the outer record inwards: scale, then
  // translation, then the plain drawing of that same lane and step.
  DrawOpHandle outer = cellHandle(r, 4, 1, "n");
  auto const *o = static_cast<DrawOpTransform const *>(outer.op);
  ASSERT_EQ(o->kind, DK_transform);
  EXPECT_EQ(o->m[0], 2.0f);
  auto const *in = static_cast<DrawOpTransform const *>(o->content.op);
  ASSERT_EQ(in->kind, DK_transform);
  // Matrices are stored column by column, so element 12 is the x part of the translation, here 1.
  EXPECT_EQ(in->m[12], 1.0f);
  EXPECT_EQ(in->content.op, cellHandle(r, 4, 1, "d").op);
}

TEST(DrawTransform, OptionsStayWithTheContentAndEmptyHandlesAreWrapped)
{
  Arena arena;
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  int dummyOptions = 0;
  // Both pointers lead to unrelated locals and serve only as recognisable addresses. This works as
  // long as transformDrawing copies the handle without following it.
  DrawOpHandle withOpts{&m, reinterpret_cast<Assoc *>(&dummyOptions)};
  DrawOpHandle t = transformDrawing(arena, m, withOpts);
  EXPECT_EQ(t.options, nullptr);
  auto const *rec = static_cast<DrawOpTransform const *>(t.op);
  EXPECT_EQ(rec->content.op, withOpts.op);
  EXPECT_EQ(rec->content.options, withOpts.options);
  // An empty drawing is not passed through as an empty handle: it still gets a record, whose
  // content is null.
  DrawOpHandle e = transformDrawing(arena, m, DrawOpHandle{});
  ASSERT_NE(e.op, nullptr);
  EXPECT_EQ(static_cast<DrawOpTransform const *>(e.op)->content.op, nullptr);
}

TEST(FrameTransform, PremultipliesTheOrientationAndKeepsTheRest)
{
  VideoFrame f;
  f.format = VideoFrameFormat::jpeg;
  f.width = 640;
  f.height = 480;
  // A recognisable byte pattern in the blob lets the comparisons below show that it is carried
  // over unchanged.
  memset(static_cast<void *>(&f.blob), 0x5a, sizeof f.blob);
  Eigen::Matrix4f m1, m2;
  // The comma form fills a matrix row by row, while data() hands over the storage column by
  // column, which is the layout transformFrame takes.
  m1 << 1, 2, 0, 1, 0, 1, 0, 2, 0, 0, 3, 0, 0, 0, 0, 1;
  m2 << 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 5, 0, 0, 0, 1;
  Eigen::Matrix4f id = Eigen::Matrix4f::Identity();
  // The identity must leave every byte of the frame as it was, orientation included.
  VideoFrame same = transformFrame(id.data(), f);
  EXPECT_EQ(memcmp(static_cast<void const *>(&same), static_cast<void const *>(&f), sizeof f), 0);
  VideoFrame once = transformFrame(m1.data(), f);
  EXPECT_TRUE(once.orientation.isApprox(m1));
  EXPECT_EQ(once.width, 640);
  EXPECT_EQ(once.height, 480);
  EXPECT_EQ(once.format, VideoFrameFormat::jpeg);
  EXPECT_EQ(memcmp(&once.blob, &f.blob, sizeof f.blob), 0);
  // The later transform goes on the left. The order is visible because the matrices do not
  // commute: the top left element of m1 * m2 is 2, while that of m2 * m1 is 0.
  VideoFrame twice = transformFrame(m1.data(), transformFrame(m2.data(), f));
  EXPECT_TRUE(twice.orientation.isApprox(m1 * m2));
}

TEST(FrameTransform, LanesBeyondTheCountAreZeroBytes)
{
  SheetHarness h({{"f", "videoframe()"}, {"m", kM2}, {"x", "m * f"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(typeName(h.type("x")), "VideoFrame");
  HarnessRun r = h.run(8, 5, 1);
  ValSuite xv = *h.result("x", AstType::mul);
  for (int l = 0; l < 8; l++) EXPECT_TRUE(allZero(r.padLane(0, xv, l))) << "lane " << l;
  // Only a mat4 may multiply a frame, so a mat3 must leave the cell in error.
  SheetHarness bad({{"f", "videoframe()"}, {"x", "mat3.scale(2) * f"}});
  EXPECT_NE(bad.error("x"), "");
}

} // namespace
