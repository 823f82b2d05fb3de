// Drawing record layouts field by field, kind codes, and the union of two drawings.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/arena.h"
#include "runtime/draw_op_handle.h"

namespace {

// One row of the layout table: what the compiler gave a field next to what the layout asks for.
// The name is there only to identify the field when a check fails.
struct FieldAt {
  std::string name;
  size_t offset, size;
  size_t wantOffset, wantSize;
};

// A macro is needed because a member name cannot be passed to a function. The string pieces join
// into one name, such as "DrawOpLine.p0", and sizeof(R::f) needs no object of the record.
#define FIELD(R, f, o, s) FieldAt{#R "." #f, offsetof(R, f), sizeof(R::f), o, s}

// The expected numbers are written out rather than computed, so moving, resizing or inserting a
// field fails here. In DrawOpLine, kind fills bytes 0 to 3, p0 bytes 4 to 15 and p1 bytes 16 to
// 27. A vec3 padded to 16 bytes would push p1 to 20. In DrawOpText, size ends at 20 but text
// starts at 24, so the gap is part of the layout too.
TEST(DrawRecords, FieldOffsetsAndSizesFollowTheLayouts)
{
  // vec3 fields are three packed floats right after the field before; mat4 fields start at 16.
  std::vector<FieldAt> const fields = {
    FIELD(DrawOpHandle, op, 0, 8), FIELD(DrawOpHandle, options, 8, 8),
    FIELD(DrawMatView, data, 0, 8), FIELD(DrawMatView, rows, 8, 8), FIELD(DrawMatView, cols, 16, 8),
    FIELD(DrawCvecView, data, 0, 8), FIELD(DrawCvecView, n, 8, 8),
    FIELD(PolicySearchDim, param, 0, 4), FIELD(PolicySearchDim, type, 4, 4), FIELD(PolicySearchDim, range, 8, 4),
    FIELD(PolicySearchDims, data, 0, 8), FIELD(PolicySearchDims, n, 8, 8),
    FIELD(DrawOpUnion, kind, 0, 4), FIELD(DrawOpUnion, a, 8, 16), FIELD(DrawOpUnion, b, 24, 16),
    FIELD(DrawOpTransform, m, 16, 64), FIELD(DrawOpTransform, content, 80, 16),
    FIELD(DrawOpColorize, m, 16, 64), FIELD(DrawOpColorize, content, 80, 16),
    FIELD(DrawOpSweep, range, 4, 4), FIELD(DrawOpSweep, content, 8, 16),
    FIELD(DrawOpLine, p0, 4, 12), FIELD(DrawOpLine, p1, 16, 12),
    FIELD(DrawOpLines, pts, 8, 24),
    FIELD(DrawOpSpline, controlPoints, 8, 24),
    FIELD(DrawOpArrow, origin, 4, 12), FIELD(DrawOpArrow, dir, 16, 12),
    FIELD(DrawOpArcArrow, center, 4, 12), FIELD(DrawOpArcArrow, basis, 16, 36), FIELD(DrawOpArcArrow, radius, 52, 4),
    FIELD(DrawOpArcArrow, arcFrom, 56, 4), FIELD(DrawOpArcArrow, arcTo, 60, 4),
    FIELD(DrawOpDisk, center, 4, 12), FIELD(DrawOpDisk, radius, 16, 4),
    FIELD(DrawOpRect, center, 4, 12), FIELD(DrawOpRect, xdir, 16, 12), FIELD(DrawOpRect, ydir, 28, 12),
    FIELD(DrawOpTube, pts, 8, 24), FIELD(DrawOpTube, radius, 32, 4),
    FIELD(DrawOpText, pos, 4, 12), FIELD(DrawOpText, size, 16, 4), FIELD(DrawOpText, text, 24, 16),
    FIELD(DrawOpSolid, filename, 8, 16), FIELD(DrawOpSolid, dirname, 24, 16),
    FIELD(DrawOpSphere, center, 4, 12), FIELD(DrawOpSphere, radius, 16, 4),
    FIELD(DrawOpDial, center, 4, 12), FIELD(DrawOpDial, radius, 16, 4), FIELD(DrawOpDial, value, 20, 4),
    FIELD(DrawOpDial, range, 24, 4),
    FIELD(DrawOpLabel, value, 4, 4), FIELD(DrawOpLabel, text, 8, 16),
    FIELD(DrawOpPolicyTerrain, rMetric, 4, 12), FIELD(DrawOpPolicyTerrain, xVar, 16, 12),
    FIELD(DrawOpPolicyTerrain, yVar, 28, 12), FIELD(DrawOpPolicyTerrain, paramHash, 40, 8),
    FIELD(DrawOpPolicyTerrain, tick, 48, 4), FIELD(DrawOpPolicyTerrain, metricValue, 52, 4),
    FIELD(DrawOpParticleSearch, alg, 4, 4), FIELD(DrawOpParticleSearch, rMetric, 8, 12),
    FIELD(DrawOpParticleSearch, params, 24, 16), FIELD(DrawOpParticleSearch, paramHash, 40, 8),
    FIELD(DrawOpParticleSearch, tick, 48, 4), FIELD(DrawOpParticleSearch, metricValue, 52, 4),
    FIELD(DrawOpNomadSearch, rMetric, 4, 12), FIELD(DrawOpNomadSearch, params, 16, 16),
    FIELD(DrawOpNomadSearch, paramHash, 32, 8), FIELD(DrawOpNomadSearch, tick, 40, 4),
    FIELD(DrawOpNomadSearch, metricValue, 44, 4),
    FIELD(DrawOpBackpropSearch, rMetric, 4, 12), FIELD(DrawOpBackpropSearch, params, 16, 16),
    FIELD(DrawOpBackpropSearch, paramHash, 32, 8), FIELD(DrawOpBackpropSearch, tick, 40, 4),
    FIELD(DrawOpBackpropSearch, metricValue, 44, 4),
    FIELD(DrawOpLinePlot, x, 4, 4), FIELD(DrawOpLinePlot, y, 8, 4), FIELD(DrawOpLinePlot, z, 12, 4),
    FIELD(DrawOpBandPlot, x, 4, 4), FIELD(DrawOpBandPlot, y0, 8, 4), FIELD(DrawOpBandPlot, y1, 12, 4),
    FIELD(DrawOpBandPlot, z, 16, 4),
    FIELD(DrawOpScatterPlot, x, 4, 4), FIELD(DrawOpScatterPlot, y, 8, 4), FIELD(DrawOpScatterPlot, z, 12, 4),
    FIELD(DrawOpEpicycles, pts, 8, 16), FIELD(DrawOpEpicycles, realRange, 24, 4),
    FIELD(DrawOpEpicycles, imagRange, 28, 4),
    FIELD(DrawOpPredvis, token, 8, 8), FIELD(DrawOpPredvis, m, 16, 24), FIELD(DrawOpPredvis, hasM, 40, 1),
  };
  // The checks do not stop at the first mismatch, so one shifted field also shows every later
  // field it moved.
  for (FieldAt const &f : fields) {
    EXPECT_EQ(f.offset, f.wantOffset) << f.name;
    EXPECT_EQ(f.size, f.wantSize) << f.name;
  }
}

// Sizes are multiples of the 16-byte alignment, so tail padding counts: the last field of
// DrawOpPredvis ends at byte 41 and the record takes 48.
TEST(DrawRecords, EveryRecordIsAlignedAndStartsWithItsKind)
{
  struct Rec {
    std::string name;
    size_t size, align;
    int32_t kind, wantKind;
    size_t wantSize;
  };
// R{} builds a record without arguments, so the kind read here is the one the type sets by itself.
// Codes are given as plain numbers, so renumbering the DK_ constants fails the test. They cannot
// be counted from the row position, as 25 is followed by 27 and then 29.
#define REC(R, k, s) Rec{#R, sizeof(R), alignof(R), R{}.kind, k, s}
  std::vector<Rec> const recs = {
    REC(DrawOpUnion, 1, 48),          REC(DrawOpTransform, 2, 96),     REC(DrawOpColorize, 3, 96),
    REC(DrawOpSweep, 4, 32),          REC(DrawOpLine, 5, 32),          REC(DrawOpLines, 6, 32),
    REC(DrawOpSpline, 7, 32),         REC(DrawOpArrow, 8, 32),         REC(DrawOpArcArrow, 9, 64),
    REC(DrawOpDisk, 10, 32),          REC(DrawOpRect, 11, 48),         REC(DrawOpTube, 12, 48),
    REC(DrawOpText, 13, 48),          REC(DrawOpSolid, 14, 48),        REC(DrawOpSphere, 15, 32),
    REC(DrawOpAxisArrows, 16, 16),    REC(DrawOpDial, 17, 32),         REC(DrawOpLabel, 18, 32),
    REC(DrawOpPolicyTerrain, 19, 64), REC(DrawOpParticleSearch, 20, 64), REC(DrawOpNomadSearch, 21, 48),
    REC(DrawOpBackpropSearch, 22, 48), REC(DrawOpLinePlot, 23, 16),    REC(DrawOpBandPlot, 24, 32),
    REC(DrawOpScatterPlot, 25, 16),   REC(DrawOpEpicycles, 27, 32),    REC(DrawOpPredvis, 29, 48),
  };
#undef REC
  for (Rec const &r : recs) {
    EXPECT_EQ(r.align, 16u) << r.name;
    EXPECT_EQ(r.size, r.wantSize) << r.name;
    EXPECT_EQ(r.kind, r.wantKind) << r.name;
  }
  // A handle's op pointer does not tell which record it points to. With kind at offset 0, a reader
  // can look at the kind first and then choose the type to cast to.
  EXPECT_EQ(offsetof(DrawOpLine, kind), 0u);
  Arena arena;
  // A small allocation comes first, so the records below do not begin at the start of an untouched
  // arena and their alignment has to come from mk.
  arena.alloc(1, 3);
  for (int k = 0; k < 3; k++) {
    auto *p = arena.mk<DrawOpLinePlot>(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    // The three arguments fill x, y and z, and kind keeps its preset value. If kind took the first
    // argument, 3.0f would not reach z.
    EXPECT_EQ(p->kind, DK_linePlot);
    EXPECT_EQ(p->z, 3.0f);
  }
}

// An operand without a record adds nothing, so op_union hands back the other handle with its
// options. Only two non-empty operands produce a DrawOpUnion record in the arena.
TEST(DrawRecords, UnionKeepsAWholeOperandWhenTheOtherIsEmpty)
{
  Arena arena;
  DrawOpLine line;
  DrawOpDisk disk;
  // The address is made up and points to no real Assoc; the test only compares the pointer.
  auto *opts = reinterpret_cast<Assoc *>(uintptr_t(0x40));
  DrawOpHandle a{&line, opts}, b{&disk, nullptr}, none{};
  DrawOpHandle u = op_union(&arena, none, a);
  EXPECT_EQ(u.op, a.op);
  EXPECT_EQ(u.options, opts);
  EXPECT_EQ(op_union(&arena, a, none).options, opts);
  // This has to come before the union of a and b, which does allocate.
  EXPECT_EQ(arena.totalAlloc(), 0) << "no union record for an empty operand";
  DrawOpHandle both = op_union(&arena, a, b);
  // The new handle carries no options of its own. Those of a stay on its handle inside the record,
  // so they do not spread to b.
  EXPECT_EQ(both.options, nullptr);
  auto const *r = static_cast<DrawOpUnion const *>(both.op);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 16, 0u);
  EXPECT_EQ(r->kind, DK_union);
  // The union keeps the operands' pointers and does not copy their records, so line and disk must
  // live as long as the union is used.
  EXPECT_EQ(r->a.op, &line);
  EXPECT_EQ(r->a.options, opts);
  EXPECT_EQ(r->b.op, &disk);
}

} // namespace
