#pragma once
// The stores of a forward list, made by one record at its end: during a step the values stay in the
// pad, where the lanes of a value lie side by side, and each lane's step values are written once at
// the end, a transposing copy (four scalars at a time where their slots follow each other).
#include <cstdint>
#include <vector>

#include "runtime/exec_list.h"

// The deferred stores of one program and how they are made.
struct StoreCommit {
  // Four scalar stores into slots that follow each other from dst: pad offsets per width and store,
  // and the stores' cells.
  struct Quad {
    uint32_t from[3][4];
    uint32_t dst;
    uint32_t cell[4];
  };

  // A quad at one width: its pad offsets and where its slots start.
  struct QuadAt {
    uint32_t from[4];
    uint32_t dst;
  };

  // The byte counts that stores of their own are grouped by; the last group holds every other count.
  static constexpr uint32_t groupBytes[] = {4, 8, 12, 16, 24, 36, 64, 0};
  static constexpr int groups = 8;

  // Every store in the order it was emitted; made in that order until plan() has grouped them.
  std::vector<DeferredStore> ordered;
  // After plan(): the scalar quads and the other stores by byte count (groupBytes), each in the order
  // of their slots.
  std::vector<Quad> quads;
  // The quads at widths 1, 4 and 8, which a full batch outside a live run stores.
  std::vector<QuadAt> quadsAt[3];
  std::vector<DeferredStore> singles[groups];
  bool planned = false;

  // Takes the stores, made in order from now on.
  void set(std::vector<DeferredStore> stores);
  // Groups the stores by slot. Stores whose slots overlap stay in emission order (a later store into
  // the same slot replaces an earlier one).
  void plan();
  // Makes every store for the state's lanes from pad (widths 1, 4, 8); during a live run the stores
  // into sensor and monitor cells are skipped.
  template <int N>
  void run(CpuState &st, Pad &pad) const;
  // True when there is nothing to store.
  bool empty() const { return ordered.empty(); }
};

// The record closing a forward list that defers its stores.
struct CommitKernel {
  StoreCommit const *commit;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    commit->run<N>(st, pad);
  }
};
