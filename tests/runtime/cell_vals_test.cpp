/*
 * Checks the CellVals block, a 32-byte header followed by the value bytes of a compiled sheet, and
 * the ways to find and print values in it. Slots are reserved first, through add or allocIncr, and
 * the block is made afterwards, since its size is fixed from valueDataSize. Emit contexts map
 * cells to references, so one cell can have several values in different contexts, and lookups and
 * printing cover those contexts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "runtime/arena.h"
#include "runtime/boxed_get.h"
#include "value_fixture.h"

TEST(CellVals, NullCompiledTakesNothing)
{
  Arena a;
  a.alloc(8, 8);
  int64_t before = a.totalAlloc();
  EXPECT_EQ(CellVals::mk(nullptr, a), nullptr);
  EXPECT_EQ(a.totalAlloc(), before);
}

TEST(CellVals, BlockLayout)
{
  struct Case {
    uint32_t dataSize;
    // The value bytes round up to a multiple of 16 behind the 32-byte header: 17 becomes 32 and
    // gives 64, while 100 becomes 112 and gives 144.
    uint64_t block;
  } cases[] = {{0, 32}, {1, 48}, {16, 48}, {17, 64}, {100, 144}};
  for (auto const &c : cases) {
    ValueFixture f;
    f.compiled->valueDataSize = c.dataSize;
    Arena &a = f.compiled->arena;
    a.alloc(1, 1);  // the block must still start on a 16-byte boundary
    CellVals *first = CellVals::mk(f.compiled.get(), a);
    CellVals *second = CellVals::mk(f.compiled.get(), a);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u) << c.dataSize;
    EXPECT_EQ(reinterpret_cast<uint8_t *>(second) - reinterpret_cast<uint8_t *>(first), int64_t(c.block))
        << c.dataSize;
    EXPECT_EQ(CellVals::blockSize(c.dataSize), c.block);
    EXPECT_EQ(first->bufSize, c.dataSize);
    EXPECT_EQ(first->data(), reinterpret_cast<uint8_t *>(first) + 32);
    EXPECT_EQ(first->compiled, f.compiled.get());
    EXPECT_EQ(first->sheet, f.sheet.get());
  }
}

TEST(CellVals, SlotsOfEveryKindStartZeroAndAligned)
{
  ValueFixture f;
  TypeTag types[] = {typeBool, typeF, typeVec3, typeCF, typeString, typeMat(3, 3), typeBool, typeCVec(3),
                     typeSMat(2, 2), typeAssoc, typeVideoFrame, typeBeh, typeApi, typeDrawOp, typeCheck};
  std::vector<BoxedRef> refs;
  int i = 0;
  for (TypeTag t : types) refs.push_back(f.add("c" + std::to_string(i++), t));
  // Dirty memory first, so that zeroing is what makes the values zero.
  std::vector<uint8_t> raw(CellVals::blockSize(f.compiled->valueDataSize) + 16, 0xcd);
  void *p = raw.data() + (16 - reinterpret_cast<uintptr_t>(raw.data()) % 16) % 16;
  CellVals *cv = new (p) CellVals(f.compiled.get());
  for (auto const &r : refs) {
    uint8_t const *v = cv->data() + r.ofs;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % allocAlign(r.type), 0u) << r;
    EXPECT_LE(uint64_t(r.ofs) + allocSize(r.type), cv->bufSize) << r;
    for (uint32_t b = 0; b < allocSize(r.type); b++) ASSERT_EQ(v[b], 0) << r << " byte " << b;
  }
  EXPECT_EQ(refs[1].get<float>(cv), 0.0f);
  memset(cv->data(), 0x55, cv->bufSize);
  cv->zero();
  for (uint64_t b = 0; b < cv->bufSize; b++) ASSERT_EQ(cv->data()[b], 0) << b;
  // zero touches nothing past the values.
  EXPECT_EQ(static_cast<uint8_t *>(p)[32 + cv->bufSize], 0xcd);
}

TEST(CellVals, LookupsAndText)
{
  ValueFixture f;
  BoxedRef x = f.add("x", typeF);
  BoxedRef y = f.add("y", typeF);
  BoxedRef s = f.add("s", typeString);
  // y is recomputed in a hypothetical context made by a binding in cell x at offset 4.
  SheetEmitContext *hypo = f.mkContext(f.root);
  hypo->bindings.push_back({x.cell, FormulaSubstr{4, 9}});
  // Reserves a second slot for y by growing valueDataSize, so it must run before mkVals. The
  // reference carries cell x, yet lookups find it under y, its key in refByCell.
  BoxedRef y2(typeF, x.cell, allocIncr(f.compiled->valueDataSize, typeF, 1));
  hypo->refByCell[y.cell] = y2;
  f.root->refByCell[f.sheet->mkCell("bad")] = BoxedRef();

  CellVals *cv = f.mkVals();
  x.get<float>(cv) = 1.5f;
  y.get<float>(cv) = 2;
  y2.get<float>(cv) = 3;
  StrView hello{"hi", 2};
  memcpy(cv->data() + s.ofs, &hello, sizeof(hello));

  auto py = cv->ptrsByCell(y.cell);
  ASSERT_EQ(py.size(), 2u);
  EXPECT_EQ(py[0].p, cv->data() + y.ofs);
  EXPECT_EQ(py[1].p, cv->data() + y2.ofs);
  auto pbad = cv->ptrsByCellName("bad");
  ASSERT_EQ(pbad.size(), 1u);
  EXPECT_TRUE(pbad[0].type.isError());
  EXPECT_TRUE(cv->ptrsByCellName("nosuch").empty());
  EXPECT_EQ(cv->scopedPtrsByCell(x.cell).at(0).sheet, f.sheet.get());

  EXPECT_EQ(cv->sv("x"), "1.5");
  // One value prints alone, several print as a list with the root context first, and an unknown
  // cell gives empty text.
  EXPECT_EQ(cv->sv("y"), "[2, 3]");
  EXPECT_EQ(cv->sv("s"), "\"hi\"");
  EXPECT_EQ(cv->sv("bad"), "<error>");
  EXPECT_EQ(cv->sv("nosuch"), "");

  std::ostringstream os;
  os << *cv;
  // The dump shows the root values, leaving out bad, then the inner context under its label x@4
  // with the y recomputed there.
  EXPECT_EQ(os.str(), "{{x: 1.5, y: 2, s: \"hi\"},\n  x@4: {y: 3}}");
}

TEST(CellVals, ContextLabels)
{
  ValueFixture f;
  unsigned x = f.sheet->mkCell("x"), y = f.sheet->mkCell("y");
  SheetEmitContext *outer = f.mkContext(f.root);
  outer->bindings.push_back({x, FormulaSubstr{10, 12}});
  SheetEmitContext *inner = f.mkContext(outer);
  inner->bindings.push_back({y, FormulaSubstr{4, 5}});
  // Labels run from the innermost context outward, and within one context in binding order, so x
  // can appear twice with different offsets.
  EXPECT_EQ(inner->ctxLabel(), "y@4.x@10");
  EXPECT_EQ(outer->ctxLabel(), "x@10");
  EXPECT_EQ(f.root->ctxLabel(), "");
  EXPECT_EQ(ctxLabel(nullptr), "");
  inner->bindings.push_back({x, FormulaSubstr{0, 1}});
  EXPECT_EQ(inner->ctxLabel(), "y@4.x@0.x@10");
}

TEST(CellVals, FmtVal)
{
  // A negative imaginary part brings its own sign here, whereas the BoxedPtr printer writes
  // 1+-2im.
  EXPECT_EQ(fmtVal(std::complex<float>(1, -2)), "1-2im");
  EXPECT_EQ(fmtVal(std::complex<float>(0.5f, 0)), "0.5+0im");
  EXPECT_EQ(fmtVal(2.0f / 3.0f), "0.667");
  EXPECT_EQ(fmtVal(1234567.0f), "1.23e+06");
}
