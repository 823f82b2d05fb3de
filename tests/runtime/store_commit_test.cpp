// The stores a forward list makes at its end: grouped by slot and transposed four scalars at a time,
// they must leave every lane's values exactly as the stores made one by one in emission order would.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "runtime/sheet_program.h"
#include "runtime/store_commit.h"

namespace {

constexpr uint32_t kValueBytes = 512;
constexpr uint32_t kPadBytes = 4096;

// A store of `bytes` per lane (lane stride rounded up to 16 bytes above 8) into dst, for cell `cell`;
// its pad value is the next one of `padTop` (the same offset at every width, lanes side by side).
DeferredStore mkStore(uint32_t &padTop, uint32_t dst, uint32_t bytes, uint32_t cell)
{
  DeferredStore s;
  s.stride = bytes <= 8 ? bytes : (bytes + 15) & ~15u;
  for (int w = 0; w < 3; w++) s.from[w] = padTop;
  padTop += 8 * s.stride;
  s.dst = dst;
  s.bytes = bytes;
  s.cell = cell;
  return s;
}

// The stores made one by one, in order, as separate records would make them.
void storeInOrder(CpuState &st, Pad &pad, std::vector<DeferredStore> const &stores, int width)
{
  int wi = width == 1 ? 0 : width == 4 ? 1 : 2;
  for (DeferredStore const &s : stores) {
    uint32_t dir = s.cell < st.compiled->apiDirByCell.size() ? st.compiled->apiDirByCell[s.cell] : 0;
    if (st.live && (dir == 1 || dir == 3)) continue;
    for (int i = 0; i < st.activeLanes<8>() && i < width; i++)
      if (st.cur[i]) memcpy(st.cur[i]->data() + s.dst, pad.data() + s.from[wi] + uint32_t(i) * s.stride, s.bytes);
  }
}

struct Case {
  std::string name;
  std::vector<DeferredStore> stores;
  // Quads the plan should make (so that the transposing copy is what runs), or -1 when the stores
  // must stay in emission order.
  int quads;
};

std::vector<Case> cases()
{
  std::vector<Case> out;
  uint32_t top = 0;
  {
    // Nine scalars side by side, written out of slot order: two quads and one store of its own.
    Case c{"nine scalars", {}, 2};
    for (uint32_t k : {3u, 0u, 8u, 1u, 2u, 4u, 7u, 6u, 5u}) c.stores.push_back(mkStore(top, 16 + 4 * k, 4, k));
    out.push_back(c);
  }
  {
    // Every byte count group with scalars between them; the vec3 and mat3 lanes are 16 and 48 apart.
    Case c{"mixed sizes", {}, 1};
    uint32_t dst = 0;
    for (uint32_t bytes : {12u, 4u, 4u, 4u, 4u, 36u, 8u, 16u, 24u, 64u, 20u, 4u, 112u}) {
      c.stores.push_back(mkStore(top, dst, bytes, uint32_t(c.stores.size())));
      dst += (bytes + 3) & ~3u;
    }
    out.push_back(c);
  }
  {
    // A second store into the same slot replaces the first.
    Case c{"same slot twice", {}, 1};
    for (uint32_t k = 0; k < 4; k++) c.stores.push_back(mkStore(top, 4 * k, 4, k));
    c.stores.push_back(mkStore(top, 8, 4, 2));
    out.push_back(c);
  }
  {
    // Overlapping slots of different sizes keep the emission order.
    Case c{"overlapping slots", {}, -1};
    c.stores.push_back(mkStore(top, 0, 16, 0));
    c.stores.push_back(mkStore(top, 4, 4, 1));
    c.stores.push_back(mkStore(top, 0, 12, 2));
    out.push_back(c);
  }
  return out;
}

TEST(StoreCommit, MakesWhatTheStoresInOrderMake)
{
  std::mt19937 rng(7);
  for (Case const &c : cases()) {
    for (int width : {1, 4, 8}) {
      // Full and partial batches, a lane without values, live runs with a sensor (cell 1) and a
      // monitor (cell 6) cell that keep what was copied in.
      for (int active : {width, width > 1 ? width - 1 : 1}) {
        for (bool missing : {false, true}) {
          for (bool live : {false, true}) {
            SCOPED_TRACE(c.name + " width " + std::to_string(width) + " active " + std::to_string(active) +
                         (missing ? " missing lane" : "") + (live ? " live" : ""));
            SheetProgram prog;
            prog.valueDataSize = kValueBytes;
            prog.apiDirByCell.assign(16, 0);
            prog.apiDirByCell[1] = 1;
            prog.apiDirByCell[6] = 3;
            StoreCommit commit;
            commit.set(c.stores);
            commit.plan();
            ASSERT_EQ(commit.planned, c.quads >= 0);
            if (c.quads >= 0) EXPECT_EQ(int(commit.quads.size()), c.quads);
            Arena arena;
            Pad *pad = Pad::mk(arena, kPadBytes);
            for (uint32_t k = 0; k < kPadBytes; k++) pad->data()[k] = uint8_t(rng());
            CpuState got(&prog, &arena, width), want(&prog, &arena, width);
            for (CpuState *st : {&got, &want}) {
              st->nLanes = active;
              st->live = live;
              for (int i = 0; i < width; i++) {
                st->cur[i] = CellVals::mk(&prog, arena);
                memset(st->cur[i]->data(), 0xa5, kValueBytes);
              }
              if (missing && width > 1) st->cur[1] = nullptr;
              st->curBytes = missing && width > 1 ? 0 : kValueBytes;
            }
            switch (width) {
              case 1: CommitKernel{&commit}(got, *pad, BatchDef<1>{}); break;
              case 4: CommitKernel{&commit}(got, *pad, BatchDef<4>{}); break;
              default: CommitKernel{&commit}(got, *pad, BatchDef<8>{}); break;
            }
            storeInOrder(want, *pad, c.stores, width);
            for (int i = 0; i < width; i++) {
              if (!want.cur[i]) continue;
              EXPECT_EQ(memcmp(got.cur[i]->data(), want.cur[i]->data(), kValueBytes), 0) << "lane " << i;
            }
          }
        }
      }
    }
  }
}

} // namespace
