// Value stores and cell-reference kernels, emitted one at a time on a hand-laid compiled sheet.
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emit_fixture.h"
#include "compiler/node_emitter.h"
#include "support/sheet_harness.h"
#include "values/value_layouts.h"
#include "support/writable_compiled.h"

namespace {

// A fixture whose cell "x" is done with a slot of the given type, and a reference node to it.
struct RefFixture : EmitFixture {
  BoxedRef slot;
  AstNode *refNode = nullptr;

  explicit RefFixture(TypeTag t)
  {
    slot = st->mkValue(0, t);
    SheetEmitContext *root = cs->contexts[0].get();
    root->refByCell[0] = slot;
    root->setProgress(0, CES_done);
    refNode = AstNode::mk(sheet->sheetlife, AstType::cellref, {}, FormulaSubstr{0, 1}, astDataI(0));
  }
  // Emits the reference as the cell emitter's expression.
  ValSuite emitRef()
  {
    NodeEmitter ne(*ce, refNode, 0);
    return ne.emit();
  }
  // Current values for each of n lanes, with the slot's bytes filled by fill(lane, bytes).
  std::vector<CellVals *> curVals(Run &r, int n)
  {
    std::vector<CellVals *> ret;
    for (int i = 0; i < n; i++) {
      CellVals *cv = CellVals::mk(cs.get(), arena);
      r.st->cur[i] = cv;
      ret.push_back(cv);
    }
    return ret;
  }
};

// Sizes of the kernels: fixed real sizes, the general real kernel, complex, string and handles.
TEST(CellRefs, CopiesTheSameStepAndZeroesInactiveLanes)
{
  TypeTag types[] = {typeF,         typeCF,        typeVec3,         typeMat3,    typeMat(2, 5), typeCMat(2, 2),
                     typeSMat(1, 3), typeString,   typeSymbolSet,    typeBeh,     typeVideoFrame, typeAssoc};
  for (TypeTag t : types) {
    for (int width : {1, 4, 8}) {
      int active = width == 1 ? 1 : width - 1;
      RefFixture f(t);
      ValSuite v = f.emitRef();
      ASSERT_EQ(v.type, t) << typeName(t) << ": " << f.ce->error;
      ASSERT_EQ(v.scope, ValScope::pad);
      auto r = f.mkRun(width, active);
      auto cur = f.curVals(r, active);
      uint32_t size = allocSize(t);
      for (int i = 0; i < active; i++) {
        for (uint32_t k = 0; k < size; k++) cur[size_t(i)]->data()[f.slot.ofs + k] = uint8_t(1 + i + k);
      }
      r.exec();
      for (int i = 0; i < width; i++) {
        SCOPED_TRACE(typeName(t) + " width " + std::to_string(width) + " lane " + std::to_string(i));
        std::vector<uint8_t> got = r.bytes(v, i);
        if (i < active) {
          for (uint32_t k = 0; k < size; k++) ASSERT_EQ(got[k], uint8_t(1 + i + k));
        }
        else if (t.isBeh()) {
          BehBytes b;
          memcpy(&b, got.data(), sizeof(b));
          EXPECT_EQ(b.status, 1u);
          EXPECT_EQ(b.actions.first, 0u);
          EXPECT_EQ(b.actions.more, nullptr);
        }
        else {
          EXPECT_TRUE(allZero(got));
        }
      }
    }
  }
}

TEST(CellRefs, UndefErrorAndBoolSources)
{
  RefFixture u(typeUndef);
  ValSuite v = u.emitRef();
  EXPECT_EQ(v.type, typeUndef);
  EXPECT_EQ(v.scope, ValScope::none);
  EXPECT_TRUE(u.ce->ok);
  RefFixture e(typeError);
  // An error-typed slot is not a valid reference to a value: the reference fails.
  e.cs->contexts[0]->refByCell[0] = BoxedRef(typeError, 0, 0);
  ValSuite ev = e.emitRef();
  EXPECT_TRUE(ev.type.isError());
  EXPECT_TRUE(e.ce->ok);
  RefFixture b(typeBool);
  ValSuite bv = b.emitRef();
  EXPECT_TRUE(bv.type.isError());
  EXPECT_EQ(b.ce->error, "Internal compiler error: cellref to bool");
}

// A reference reaching past the values is reported and the lane gets zeros, not foreign bytes.
TEST(CellRefs, OverflowIsReported)
{
  RefFixture f(typeMat3);
  ValSuite v = f.emitRef();
  auto r = f.mkRun(1, 1);
  // Values laid out for a smaller sheet: the slot lies beyond them.
  CellVals *small = static_cast<CellVals *>(f.arena.alloc(16, CellVals::blockSize(8)));
  new (small) CellVals(nullptr);
  small->bufSize = 8;
  small->compiled = f.cs.get();
  r.st->cur[0] = small;
  testing::internal::CaptureStderr();
  r.exec();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("CellVals reference overflow. Requested mat3"), std::string::npos) << log;
  EXPECT_TRUE(allZero(r.bytes(v, 0)));
}

// Scalar lanes side by side are gathered and written at once: per lane the copy, the zeros of a lane
// whose values are too small (reported) or missing, and the zeros past the active count (the pad starts
// filled with canary bytes). A full batch whose lanes all hold the value skips the checks per lane; one
// small or missing lane brings them back.
TEST(CellRefs, ScalarLanesGatheredWithOverflowAndMissingValues)
{
  struct Case {
    bool full, small, missing;
  };
  for (Case c : {Case{false, true, true}, Case{true, false, false}, Case{true, true, false}, Case{true, false, true}}) {
    for (int width : {4, 8}) {
      SCOPED_TRACE("width " + std::to_string(width) + " full " + std::to_string(c.full) + " small " +
                   std::to_string(c.small) + " missing " + std::to_string(c.missing));
      RefFixture f(typeF);
      ValSuite v = f.emitRef();
      int active = c.full ? width : width - 1;
      auto r = f.mkRun(width, active);
      auto cur = f.curVals(r, width);
      for (int i = 0; i < width; i++) {
        float x = 1.5f + float(i);
        memcpy(cur[size_t(i)]->data() + f.slot.ofs, &x, 4);
      }
      if (c.small) {
        CellVals *small = static_cast<CellVals *>(f.arena.alloc(16, CellVals::blockSize(8)));
        new (small) CellVals(nullptr);
        small->bufSize = f.slot.ofs;
        small->compiled = f.cs.get();
        r.st->cur[1] = small;
      }
      if (c.missing) r.st->cur[2] = nullptr;
      testing::internal::CaptureStderr();
      r.exec();
      std::string log = testing::internal::GetCapturedStderr();
      EXPECT_EQ(log.find("CellVals reference overflow. Requested F") != std::string::npos, c.small) << log;
      for (int i = 0; i < width; i++) {
        std::vector<uint8_t> got = r.bytes(v, i);
        float x;
        memcpy(&x, got.data(), 4);
        bool zero = (c.small && i == 1) || (c.missing && i == 2) || i >= active;
        float want = zero ? 0.0f : 1.5f + float(i);
        EXPECT_EQ(std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(want)) << "lane " << i;
      }
      EXPECT_EQ(r.st->curBytes, 0u) << "sizes are kept only while the list runs";
    }
  }
}

// Gradients of references add into the cell's slot; lanes without gradient values are skipped.
TEST(CellRefs, GradientsSumIntoTheCellSlot)
{
  for (int width : {1, 4, 8}) {
    int active = width == 1 ? 1 : width - 1;
    RefFixture f(typeVec3);
    ValSuite r1 = f.emitRef();
    ValSuite r2 = f.emitRef();
    f.cs->lists.reverseGrads();
    f.cs->gradsReady = true;
    auto r = f.mkRun(width, active);
    f.curVals(r, active);
    r.exec();
    std::vector<CellVals *> grads;
    for (int i = 0; i < active; i++) {
      grads.push_back(i == 0 && active > 1 ? nullptr : CellVals::mk(f.cs.get(), f.arena));
      r.st->gradVals[i] = grads.back();
    }
    // Seed the two references' gradients: 1 and 2 per element, every lane.
    Pad *gp = r.st->mkPad();
    memset(gp->data(), 0, gp->size);
    size_t bi = size_t(batchIndex(width));
    for (int i = 0; i < width; i++) {
      for (int k = 0; k < 3; k++) {
        float one = 1.0f, two = 2.0f;
        memcpy(gp->data() + r1.ofs[bi] + 16 * i + 4 * k, &one, 4);
        memcpy(gp->data() + r2.ofs[bi] + 16 * i + 4 * k, &two, 4);
      }
    }
    switch (width) {
      case 1: f.cs->lists.grad1.run(*r.st, *r.pad, *gp, BatchDef<1>{}); break;
      case 4: f.cs->lists.grad4.run(*r.st, *r.pad, *gp, BatchDef<4>{}); break;
      default: f.cs->lists.grad8.run(*r.st, *r.pad, *gp, BatchDef<8>{}); break;
    }
    for (int i = 0; i < active; i++) {
      if (!grads[size_t(i)]) continue;
      for (int k = 0; k < 3; k++) {
        float g;
        memcpy(&g, grads[size_t(i)]->data() + f.slot.ofs + 4 * k, 4);
        EXPECT_EQ(g, 3.0f) << width << "/" << i << "/" << k;
      }
    }
  }
}

TEST(Stores, KernelsSizesAndGradientOperations)
{
  struct Case {
    TypeTag t;
    bool grad;
  };
  for (Case c : {Case{typeF, true}, Case{typeMat(3, 2), true}, Case{typeMat4, true}, Case{typeCVec(3), true},
                 Case{typeString, false}, Case{typeBeh, false}, Case{typeSMat(2, 2), false}}) {
    EmitFixture f;
    BoxedRef dst = f.st->mkValue(0, c.t);
    ValSuite src = f.pad(c.t);
    uint64_t grads = f.cs->lists.grad1.count;
    f.ce->setValue(dst, src);
    ASSERT_TRUE(f.ce->ok) << f.ce->error;
    EXPECT_EQ(f.cs->lists.grad1.count - grads, c.grad ? 1u : 0u) << typeName(c.t);
    for (int width : {1, 4, 8}) {
      int active = width == 1 ? 1 : width - 1;
      auto r = f.mkRun(width, active);
      std::vector<CellVals *> cur;
      for (int i = 0; i < width; i++) {
        cur.push_back(CellVals::mk(f.cs.get(), f.arena));
        r.st->cur[i] = cur.back();
        for (uint32_t k = 0; k < allocSize(c.t); k++) r.lane(src, i)[k] = uint8_t(i * 16 + k + 1);
      }
      r.exec();
      for (int i = 0; i < width; i++) {
        uint8_t const *got = cur[size_t(i)]->data() + dst.ofs;
        for (uint32_t k = 0; k < allocSize(c.t); k++) {
          ASSERT_EQ(got[k], i < active ? uint8_t(i * 16 + k + 1) : 0) << typeName(c.t) << " " << width << " " << i;
        }
      }
      if (!c.grad) continue;
      // The cell's gradient reaches the stored value's gradient, element by element.
      f.cs->gradsReady = true;
      std::vector<CellVals *> gv;
      for (int i = 0; i < active; i++) {
        gv.push_back(CellVals::mk(f.cs.get(), f.arena));
        r.st->gradVals[i] = gv.back();
        uint32_t n = allocSize(c.t) / 4;
        for (uint32_t k = 0; k < n; k++) {
          float x = float(k + 1);
          memcpy(gv.back()->data() + dst.ofs + 4 * k, &x, 4);
        }
      }
      Pad *gp = r.st->mkPad();
      ASSERT_TRUE(r.st->execSheetGrads(r.pad, gp));
      for (int i = 0; i < width; i++) {
        uint8_t const *p = gp->data() + src.ofs[size_t(batchIndex(width))] + uint32_t(i) * batchStride(c.t);
        for (uint32_t k = 0; k < allocSize(c.t) / 4; k++) {
          float x;
          memcpy(&x, p + 4 * k, 4);
          EXPECT_EQ(x, i < active ? float(k + 1) : 0.0f) << typeName(c.t) << " " << width << " " << i;
        }
      }
    }
  }
}

TEST(Stores, RefusalsAndLiveRuns)
{
  EmitFixture f;
  testing::internal::CaptureStderr();
  f.ce->setValue(BoxedRef(), f.pad(typeF));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "CellEmitter::serValue: dst=error(cell=4294967295 v=4294967295)\n");
  EXPECT_TRUE(f.ce->ok);

  f.ce->setValue(f.st->mkValue(0, typeBool), f.pad(typeBool));
  EXPECT_EQ(f.ce->error, "Assign bool = bool: unexpected bool");

  EmitFixture g;
  testing::internal::CaptureStderr();
  g.ce->setValue(g.st->mkValue(0, typeVec3), g.pad(typeString));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g.ce->error, "Assign vec3 = string failed");

  // During a live run, sensor (1) and monitor (3) cells keep what the device delivered.
  for (uint32_t dir : {0u, 1u, 2u, 3u}) {
    EmitFixture l;
    BoxedRef dst = l.st->mkValue(0, typeF);
    ValSuite src = l.pad(typeF);
    l.ce->setValue(dst, src);
    l.cs->apiDirByCell[0] = dir;
    for (bool live : {false, true}) {
      auto r = l.mkRun(1, 1);
      r.st->live = live;
      r.st->cur[0] = CellVals::mk(l.cs.get(), l.arena);
      r.setF(src, 0, 5.0f);
      r.exec();
      float got;
      memcpy(&got, r.st->cur[0]->data() + dst.ofs, 4);
      bool kept = live && (dir == 1 || dir == 3);
      EXPECT_EQ(got, kept ? 0.0f : 5.0f) << dir << " " << live;
    }
  }
}

} // namespace

namespace {

// A cell whose formula is a reference stores the copy in the same record; in a live run a sensor
// cell keeps the device's value while the reference's pad value is still made.
TEST(CellRefs, FusedReferenceAndStore)
{
  SheetHarness h({{"a", "4"}, {"b", "a"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  unsigned b = h.cell("b");
  BoxedRef rb = h.cs->getValue(b);
  auto refVal = h.result("b", AstType::cellref);
  ASSERT_TRUE(refVal);
  for (bool live : {false, true}) {
    writable(h.cs).apiDirByCell[b] = 1;
    Arena arena;
    CpuState st(h.cs.get(), &arena, 4);
    st.nLanes = 3;
    st.live = live;
    for (int l = 0; l < 3; l++) {
      st.setLane(l, nullptr, nullptr);
      st.cur[l] = CellVals::mk(h.cs.get(), arena);
      float dev = 9.0f;
      memcpy(st.cur[l]->data() + rb.ofs, &dev, 4);
    }
    Pad *pad = st.execSheet();
    for (int l = 0; l < 4; l++) {
      float p;
      memcpy(&p, pad->data() + refVal->ofs[1] + 4 * l, 4);
      EXPECT_EQ(p, l < 3 ? 4.0f : 0.0f) << live << " " << l;
    }
    for (int l = 0; l < 3; l++) {
      float got;
      memcpy(&got, st.cur[l]->data() + rb.ofs, 4);
      EXPECT_EQ(got, live ? 9.0f : 4.0f) << live << " " << l;
    }
  }
}

} // namespace

namespace {

// A scalar operation that ends a cell stores its result in the same record, and takes in the scalar
// reference appended just before it: the values are those of separate records, a sensor (1) or monitor
// (3) cell keeps the device's value in a live run while its readers see that value, and lanes past the
// active count get nothing stored.
TEST(Stores, FusedOperationsStoreAsSeparateRecords)
{
  SheetHarness h({{"a", "time + 1"}, {"b", "a * 3"}, {"c", "-(b - a)"}, {"d", "c * c + b"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  char const *names[] = {"a", "b", "c", "d"};
  BoxedRef ref[4];
  for (int k = 0; k < 4; k++) ref[k] = h.cs->getValue(h.cell(names[k]));
  for (uint32_t dir : {0u, 1u, 3u}) {
    for (bool live : {false, true}) {
      for (int width : {1, 4, 8}) {
        int active = width == 1 ? 1 : width - 1;
        SCOPED_TRACE("dir " + std::to_string(dir) + " live " + std::to_string(live) + " width " + std::to_string(width));
        // b is the device cell in one pass, a in the other: one fused through a reference, one not.
        for (int devCell : {0, 1}) {
          for (uint32_t &d : writable(h.cs).apiDirByCell) d = 0;
          writable(h.cs).apiDirByCell[h.cell(names[devCell])] = dir;
          Arena arena;
          CpuState st(h.cs.get(), &arena, width);
          st.nLanes = active;
          st.live = live;
          for (int l = 0; l < width; l++) {
            if (l < active) st.setLane(l, nullptr, nullptr);
            st.cur[l] = CellVals::mk(h.cs.get(), arena);
            st.time[l] = 0.25f * float(l);
            float dev = 9.0f + float(l);
            for (BoxedRef const &r : ref) memcpy(st.cur[l]->data() + r.ofs, &dev, 4);
          }
          st.execSheet();
          bool kept = live && (dir == 1 || dir == 3);
          for (int l = 0; l < width; l++) {
            float got[4];
            for (int k = 0; k < 4; k++) memcpy(&got[k], st.cur[l]->data() + ref[k].ofs, 4);
            float dev = 9.0f + float(l);
            if (l >= active) {
              for (int k = 0; k < 4; k++) EXPECT_EQ(got[k], dev) << "inactive lane " << l << " cell " << names[k];
              continue;
            }
            float a = st.time[l] + 1.0f;
            if (kept && devCell == 0) a = dev;
            float b = a * 3.0f;
            if (kept && devCell == 1) b = dev;
            float c = -(b - a);
            float d = c * c + b;
            float want[4] = {a, b, c, d};
            for (int k = 0; k < 4; k++) EXPECT_EQ(got[k], want[k]) << "lane " << l << " cell " << names[k];
          }
        }
      }
    }
  }
}

} // namespace

namespace {

// A scalar one step back over a full batch: every lane its own previous value, without checks per lane
// when all hold it; a lane whose previous values are too small (reported) or missing reads zeros.
TEST(Stores, PreviousStepOfAFullBatch)
{
  SheetHarness h({{"a", "time + 1"}, {"b", "a[-dt] * 2"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  BoxedRef ra = h.cs->getValue(h.cell("a")), rb = h.cs->getValue(h.cell("b"));
  for (int odd : {-1, 0, 1}) {
    for (int width : {4, 8}) {
      SCOPED_TRACE("width " + std::to_string(width) + " odd " + std::to_string(odd));
      Arena arena;
      CpuState st(h.cs.get(), &arena, width);
      st.nLanes = width;
      for (int l = 0; l < width; l++) {
        st.setLane(l, nullptr, nullptr);
        st.cur[l] = CellVals::mk(h.cs.get(), arena);
        float was = 10.0f + float(l);
        memcpy(st.prev[l]->data() + ra.ofs, &was, 4);
      }
      if (odd == 0) {
        CellVals *small = static_cast<CellVals *>(arena.alloc(16, CellVals::blockSize(8)));
        new (small) CellVals(nullptr);
        small->bufSize = ra.ofs;
        small->compiled = h.cs.get();
        st.prev[width - 1] = small;
      }
      if (odd == 1) st.prev[width - 1] = nullptr;
      testing::internal::CaptureStderr();
      st.execSheet();
      std::string log = testing::internal::GetCapturedStderr();
      EXPECT_EQ(log.find("CellVals reference overflow") != std::string::npos, odd == 0) << log;
      for (int l = 0; l < width; l++) {
        float got;
        memcpy(&got, st.cur[l]->data() + rb.ofs, 4);
        float was = (odd >= 0 && l == width - 1) ? 0.0f : 10.0f + float(l);
        EXPECT_EQ(got, was * 2.0f) << "lane " << l;
      }
    }
  }
}

} // namespace
