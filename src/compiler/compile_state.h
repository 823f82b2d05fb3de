#pragma once
// The compile's working state: what the compiler keeps while it fills a compiled sheet (the cells in
// progress, the records it may still fuse, each cell emission's own records, the cells whose typing
// failed) and drops when done, with the operations through which the emitters build the sheet.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compiler/compiled_sheet.h"
#include "runtime/boxed.h"
#include "runtime/exec_list.h"
#include "runtime/ref_kernels.h"
#include "runtime/val_suite.h"
#include "values/type_layout.h"

struct AstNode;
struct SheetDoc;
struct SheetEmitContext;
struct SheetProgram;

// The reference appended last, which the store of its value may fuse with (see setValue).
struct LastRefOp {
  // The reference's result and source.
  ValSuite r;
  BoxedRef src;
  // Bytes copied per lane.
  uint32_t bytes = 0;
  // Number of forward records right after the reference was appended.
  uint64_t fwdCount = 0;
  // False when there is no reference to fuse.
  bool valid = false;
  // The pad value it reads the stored value from (RefKernel::from).
  std::array<uint32_t, 3> from = {notStored, notStored, notStored};
};

// A forward kernel that the store of its result may join in one record (and that may take in the
// scalar reference appended just before it). A specialization beside the kernel gives
//   static constexpr uint32_t bytes;               the result's bytes per lane (4: one float)
//   static ValSuite const &result(Kernel const &); the result it writes into the pad
template <typename Kernel>
struct StoreFusion {};

template <typename Kernel>
concept StoreFusable = requires(Kernel const &k) {
  StoreFusion<Kernel>::bytes;
  StoreFusion<Kernel>::result(k);
};

struct CompileState;

// A store-fusable kernel that may join the record appended before it (see appendFusable) gives, in its
// StoreFusion,
//   static bool join(CompileState &, Kernel const &);   appends the joined record, or false
// and one that such a kernel may join gives
//   static constexpr uint32_t joinKind;                 which of the joinable kernels it is (not 0);
// references joined before it count (LastFusableOp::joinKind).
template <typename Kernel>
concept JoinsLast = requires(CompileState &st, Kernel const &k) {
  { StoreFusion<Kernel>::join(st, k) } -> std::same_as<bool>;
};

// Two scalar references appended one after the other in one record, which the operation reading them
// may join.
struct LastRefPair {
  std::array<RefKernel<4>, 2> refs;
  // Number of forward records right after the pair was appended.
  uint64_t fwdCount = 0;
  // False when there is no pair to join.
  bool valid = false;
};

// The store-fusable operation appended last, which the store of its result may join (see setValue).
struct LastFusableOp {
  // The operation's result and its bytes per lane.
  ValSuite r;
  uint32_t bytes = 0;
  // Number of forward records right after the operation was appended.
  uint64_t fwdCount = 0;
  // Appends the kernel held in `kernel` followed by the store into dst, as one record.
  void (*appendWithStore)(SheetOpLists &lists, LastFusableOp const &op, BoxedRef dst, uint32_t cell) = nullptr;
  // Which joinable kernel `kernel` holds: the kernel's joinKind, plus 16 for each scalar reference
  // joined before it; 0 when nothing may join it.
  uint32_t joinKind = 0;
  // A copy of the appended kernel.
  alignas(8) std::array<unsigned char, 256> kernel{};
  // False when there is no operation to join.
  bool valid = false;
};

// The reads of one scalar per lane that the scalar operation reading them right after may join.
enum class ScalarRead : uint32_t { none, time, prev };

// The read appended last (ScalarRead), which the operation reading it may join (ops/scalar_join.h).
struct LastRead {
  ScalarRead kind = ScalarRead::none;
  // The read's result.
  ValSuite r;
  // Number of forward records right after the read was appended.
  uint64_t fwdCount = 0;
  // A copy of the read's kernel.
  alignas(8) std::array<unsigned char, 96> kernel{};
};

// One step of a scalar program (ops/scalar_join.h): a scalar reference, a read of a scalar one step
// back or of time, or a scalar + - *, each writing its result into the pad as its own record would.
enum class ProgOp : uint32_t { ref, prev, time, add, sub, mul };
struct ProgSlot {
  ProgOp op = ProgOp::time;
  // The result's type and its pad offsets at widths 1, 4 and 8.
  TypeTag t;
  std::array<uint32_t, 3> r{};
  // Operands' pad offsets (+ - *); for a reference, `a` holds its RefKernel::from.
  std::array<uint32_t, 3> a{}, b{};
  // The referenced cell's value (reference, one step back).
  BoxedRef src;
};

// The scalar program appended last, which later steps of the same cell's expression extend.
struct LastProgram {
  std::vector<ProgSlot> slots;
  // Number of forward records right after the program was appended.
  uint64_t fwdCount = 0;
  // False when there is no program to extend.
  bool valid = false;
  // Replaces the last record by the program of `slots`; false when it cannot (nothing changed then).
  bool (*reappend)(CompileState &) = nullptr;
};

// Compiles `sheet` in `mode` into a new compiled sheet, writable for its maker and shared as const;
// errors in formulas end up in its errorByCell.
std::shared_ptr<CompiledSheet> compileSheet(SheetDoc *sheet, EmitMode mode);

// The state of one compile of a sheet into the compiled sheet it fills.
struct CompileState {
  // The compiled sheet being filled.
  CompiledSheet &out;
  // Its operation lists, which the compile appends to.
  SheetOpLists &lists;
  // Its document.
  SheetDoc *sheet = nullptr;
  // The stack of cells being compiled.
  std::vector<uint32_t> inProgress;
  // Bytes of the constant area laid out so far (out.constData holds as many).
  uint32_t constSize = 0;
  // Products with a real-matrix parameter on the left may take their parameter form.
  bool paramProducts = true;
  // True once dt and tick_count are known: code may be emitted.
  bool codePass = false;
  // The reference appended last.
  LastRefOp lastRef;
  // The pair of scalar references appended last.
  LastRefPair lastRefPair;
  // The store-fusable operation appended last.
  LastFusableOp lastOp;
  // The scalar read appended last.
  LastRead lastRead;
  // The scalar program appended last.
  LastProgram prog;
  // Set once a scalar program was appended: joins the programs that follow one another in the forward
  // lists into one record each, once every cell is emitted (ops/scalar_join.h).
  void (*joinProgramRuns)(SheetProgram &) = nullptr;
  // True while stores go to the lists' deferred stores (the compile's code pass): references to a
  // value stored earlier in the list then read it from the pad value it is stored from.
  bool deferStores = false;
  // The last deferred store into each slot (by its offset in the current values), as an index into
  // the lists' deferred stores.
  std::unordered_map<uint32_t, size_t> storedInto;

  // Defers the store of the pad value src into dst (bytes per lane) for the cell.
  void deferStore(ValSuite const &src, BoxedRef dst, uint32_t cell, uint32_t bytes)
  {
    DeferredStore s;
    for (int w = 0; w < 3; w++) s.from[w] = src.ofs[w];
    s.stride = batchStride(src.type);
    s.dst = dst.ofs;
    s.bytes = bytes;
    s.cell = cell;
    storedInto[dst.ofs] = lists.stores.size();
    lists.stores.push_back(s);
  }
  // Finds the deferred stores again after some were taken out of the lists.
  void reindexStores()
  {
    storedInto.clear();
    for (size_t i = 0; i < lists.stores.size(); i++)
      if (lists.stores[i].bytes) storedInto[lists.stores[i].dst] = i;
  }
  // Makes the deferred stores into the slot at ofs store nothing (they keep their places, which the
  // cells' marks count).
  void dropStoresInto(uint32_t ofs)
  {
    if (!storedInto.erase(ofs)) return;
    for (DeferredStore &s : lists.stores)
      if (s.dst == ofs) s.bytes = 0;
  }
  // The deferred store into src's slot emitted last, or null when there is none.
  DeferredStore const *pendingStore(BoxedRef const &src) const
  {
    auto it = storedInto.find(src.ofs);
    return it == storedInto.end() ? nullptr : &lists.stores[it->second];
  }

  // The records each cell being emitted appended itself, between the cells it compiled on the way.
  struct OwnCode {
    // Where the cell's current run of records began.
    SheetOpLists::Marks open{};
    // Its finished runs.
    std::vector<std::pair<SheetOpLists::Marks, SheetOpLists::Marks>> spans;
    // The runs of the cells compiled in contexts made during its emission.
    std::vector<std::pair<SheetOpLists::Marks, SheetOpLists::Marks>> bindingSpans;
    // Its debug values before the emission.
    size_t debugsBefore = 0;
    // The number of contexts when it began, and the position of its own context.
    size_t contextsBefore = 0;
    size_t contextIndex = 0;
  };
  // One entry per cell emission in progress, innermost last.
  std::vector<OwnCode> ownCode;
  // A cell whose type pass failed before codePass: emitted for its message then, in its context and
  // with the cells that were in progress when it failed.
  struct TypeFailed {
    uint32_t cell = 0;
    SheetEmitContext *ctx = nullptr;
    std::vector<uint32_t> inProgress;
  };
  std::vector<TypeFailed> typeFailed;

  // A compile filling `out`, in its type pass or (codePass) with code to emit; a state in its code pass
  // over a compiled sheet already made emits more into it, as tests do.
  CompileState(CompiledSheet &out_, bool codePass_)
      : out(out_), lists(out_.lists), sheet(out_.sheet), constSize(uint32_t(out_.constData.size())),
        codePass(codePass_)
  {
  }
  CompileState(CompileState const &) = delete;
  CompileState &operator=(CompileState const &) = delete;

  // The compile steps over the sheet, into `out` with its per-cell tables sized (compileSheet): type
  // pass, dt and tick_count, code pass, stores, time-0 values, APIs, the vis. map and the fork order.
  void doSheet();

  // Appends a forward kernel to the lists of widths 1, 4 and 8.
  template <typename Kernel>
  void evalop(Kernel const &k)
  {
    if constexpr (StoreFusable<Kernel>) appendFusable(k);
    else lists.evalop(k);
  }
  // Appends a placement kernel to the placement lists of widths 1, 4 and 8; pads run them again.
  template <typename Kernel>
  void initop(Kernel const &k)
  {
    lists.initop(k);
    out.renewPadStamp();
  }
  // Appends a gradient kernel to the gradient lists of widths 1, 4 and 8.
  template <typename Kernel>
  void gradop(Kernel const &k)
  {
    lists.gradop(k);
  }
  // The address of a constant value's bytes in the constant area, to write it.
  uint8_t *constPtr(ValSuite const &v) { return out.constData.data() + v.ofs[0]; }
  // A copy (in the compiled sheet's arena) of a constant real column vector, which later growth of the
  // constant area does not move.
  std::optional<FloatRange> getConstantRange(ValSuite const &v);

  // Sets the cell's error when it has none yet; records the node's span when a node is given.
  void setError(uint32_t cell, std::string const &msg, AstNode const *node = nullptr);
  // Reserves one value in the cell-value layout and returns its offset.
  uint32_t allocValue(TypeTag t);
  // A fresh value slot for the cell.
  BoxedRef mkValue(uint32_t cell, TypeTag t);

  // A new compile context under parent (null for the root), appended to the compiled sheet's contexts.
  SheetEmitContext *mkContext(SheetEmitContext *parent);
  // Marks the injected cells of ctx and every cell that depends on them as owned by ctx.
  void addDeps(SheetEmitContext *ctx);
  // Types or compiles the cell as needed; the invalid reference on failure.
  BoxedRef doCell(uint32_t cell, SheetEmitContext *ctx, bool typeOnly);
  // One type pass of a cell.
  BoxedRef typeCell(uint32_t cell, SheetEmitContext *ctx);
  // One code pass of a cell.
  BoxedRef emitCell(uint32_t cell, SheetEmitContext *ctx);
  // Starts and ends one cell's emission; a failed cell's own records are taken out of the lists.
  void beginCellCode(uint32_t cell, SheetEmitContext *ctx);
  void endCellCode(uint32_t cell, bool failed);
  // Records a cycle or recursion failure for the cells in progress.
  void reportCycle(std::string const &msg);

  // Forgets the records that a store could still fuse with.
  void forgetFusable()
  {
    lastRef.valid = false;
    lastRefPair.valid = false;
    lastOp.valid = false;
    lastRead.kind = ScalarRead::none;
    prog.valid = false;
  }
  // Adds s to the scalar program appended last, when it is the last record; false otherwise.
  bool extendProgram(ProgSlot const &s)
  {
    if (!deferStores || !prog.valid || prog.fwdCount != lists.fwd1.count || !prog.reappend) return false;
    prog.slots.push_back(s);
    if (!prog.reappend(*this)) {
      prog.slots.pop_back();
      prog.valid = false;
      return false;
    }
    lastRef.valid = false;
    lastRefPair.valid = false;
    lastOp.valid = false;
    lastRead.kind = ScalarRead::none;
    return true;
  }
  // The program step of a scalar reference; false when k is not one.
  static bool refSlot(RefKernel<4> const &k, ProgSlot &s)
  {
    if (!k.r.isPad() || !k.r.type.isF() || k.bytes != 4 || k.stride != 4 || !(k.src.type == k.r.type)) return false;
    s.op = ProgOp::ref;
    s.t = k.r.type;
    for (int w = 0; w < 3; w++) s.r[size_t(w)] = k.r.ofs[w];
    s.a = k.from;
    s.src = k.src;
    return true;
  }
  // Notes the read just appended (kernel k, result r) for the operation that may read it next.
  template <typename Kernel>
  void noteRead(ScalarRead kind, Kernel const &k, ValSuite const &r)
  {
    static_assert(sizeof(Kernel) <= sizeof(LastRead::kernel) && alignof(Kernel) <= 8);
    lastRead.kind = kind;
    lastRead.r = r;
    lastRead.fwdCount = lists.fwd1.count;
    std::memcpy(lastRead.kernel.data(), static_cast<void const *>(&k), sizeof(Kernel));
  }

  // Appends a store-fusable kernel, in one record with the scalar reference appended just before it
  // when there is one, and notes it for the store of its result.
  template <typename Kernel>
  void appendFusable(Kernel const &k)
  {
    constexpr uint32_t bytes = StoreFusion<Kernel>::bytes;
    ValSuite const &r = StoreFusion<Kernel>::result(k);
    if constexpr (JoinsLast<Kernel>) {
      if (StoreFusion<Kernel>::join(*this, k)) return;
    }
    LastRefPair const lp = lastRefPair;
    lastRefPair.valid = false;
    if (lp.valid && lp.fwdCount == lists.fwd1.count && lists.popLastFwd()) {
      noteFusable<bytes>(RefThenKernel<Kernel, 2>{lp.refs, k}, r, joinKindOf<Kernel>(2));
      return;
    }
    RefKernel<4> ref;
    if (takeScalarRef(ref)) {
      noteFusable<bytes>(RefThenKernel<Kernel>{{ref}, k}, r, joinKindOf<Kernel>(1));
      return;
    }
    noteFusable<bytes>(k, r, joinKindOf<Kernel>(0));
  }
  // The LastFusableOp::joinKind of Kernel with `refs` scalar references joined before it.
  template <typename Kernel>
  static constexpr uint32_t joinKindOf(uint32_t refs)
  {
    if constexpr (requires { StoreFusion<Kernel>::joinKind; })
      return StoreFusion<Kernel>::joinKind ? StoreFusion<Kernel>::joinKind + 16 * refs : 0;
    else return 0;
  }
  // Takes back the scalar reference appended last, when nothing was appended after it.
  bool takeScalarRef(RefKernel<4> &ref)
  {
    LastRefOp const lr = lastRef;
    if (!lr.valid || lr.fwdCount != lists.fwd1.count || lr.bytes != 4 || !lr.r.type.isF() || !lr.r.isPad() ||
        !lists.popLastFwd())
      return false;
    lastRef.valid = false;
    ref = RefKernel<4>{lr.r, lr.src, 4, batchStride(lr.r.type), lr.from};
    return true;
  }
  // Appends a scalar reference, in one record with the scalar reference appended just before it when
  // there is one.
  void appendScalarRef(RefKernel<4> const &k)
  {
    ProgSlot s;
    if (refSlot(k, s) && extendProgram(s)) return;
    RefKernel<4> prev;
    if (takeScalarRef(prev)) {
      lastRefPair = LastRefPair{{prev, k}, 0, true};
      lists.evalop(RefPairKernel{lastRefPair.refs});
      lastRefPair.fwdCount = lists.fwd1.count;
      return;
    }
    lists.evalop(k);
    lastRef = LastRefOp{k.r, k.src, 4, lists.fwd1.count, true, k.from};
  }
  // Appends the kernel and keeps a copy of it in lastOp.
  template <uint32_t Bytes, typename Kernel>
  void noteFusable(Kernel const &k, ValSuite const &r, uint32_t joinKind = 0)
  {
    static_assert(sizeof(Kernel) <= sizeof(LastFusableOp::kernel) && alignof(Kernel) <= 8);
    lists.evalop(k);
    lastOp.r = r;
    lastOp.bytes = Bytes;
    lastOp.fwdCount = lists.fwd1.count;
    lastOp.appendWithStore = &appendKernelWithStore<Kernel, Bytes>;
    lastOp.joinKind = joinKind;
    std::memcpy(lastOp.kernel.data(), static_cast<void const *>(&k), sizeof(Kernel));
    lastOp.valid = true;
  }
  // The store of a fusable kernel's result: one record of the kernel, then the store.
  template <typename Kernel, uint32_t Bytes>
  static void appendKernelWithStore(SheetOpLists &lists, LastFusableOp const &op, BoxedRef dst, uint32_t cell)
  {
    Kernel k;
    std::memcpy(static_cast<void *>(&k), op.kernel.data(), sizeof(Kernel));
    lists.evalop(OpStoreKernel<Kernel, Bytes>{k, StoreKernel<Bytes>{op.r, dst, cell, Bytes}});
  }
};
