#pragma once
// Operation lists: kernels stored by value as records laid end to end in one malloc'd block.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Tag for a batch of N lanes (1, 4 or 8), passed to every kernel so that its lane loops have fixed length.
template <int N>
struct BatchDef {
  static_assert(N == 1 || N == 4 || N == 8, "batch width must be 1, 4 or 8");
  static constexpr int width = N;
};

// The width of a BatchDef<N> type; 0 for other types.
template <typename T>
inline constexpr int batchWidthOf = 0;
template <int N>
inline constexpr int batchWidthOf<BatchDef<N>> = N;

// A kernel's record form for width N: k.forWidth<N>() when it has one, else k.
template <int N, typename Kernel>
auto widthForm(Kernel const &k)
{
  if constexpr (requires { k.template forWidth<N>(); }) return k.template forWidth<N>();
  else return k;
}

// Two kernels in one record, run one after the other.
template <typename A, typename B>
struct KernelPair {
  A first;
  B second;

  template <typename... Args>
  [[gnu::always_inline]] void operator()(Args &...args) const
  {
    first(args...);
    second(args...);
  }
};

// A list of operation records over the argument list Args (the last one a BatchDef<N>).
// A kernel with a member forWidth<N>() is stored as what that gives: its form for the list's width N,
// holding that width's offsets only (smaller records, run exactly as the kernel would run).
template <typename... Args>
struct ExecList {
  // The list's batch width, from its last argument; 0 when that is not a BatchDef.
  static constexpr int width = batchWidthOf<std::remove_cvref_t<std::tuple_element_t<sizeof...(Args) - 1, std::tuple<Args...>>>>;

  // Bytes of the smallest block.
  static constexpr uint64_t minBlock = 4096;

  // One record in the block.
  struct ExecBase {
    virtual ~ExecBase() = default;
    // The record that follows this one, or null for the end record.
    virtual ExecBase const *next() const = 0;
    // Runs the record on one batch; returns the record to run next (null after the last).
    virtual ExecBase const *invoke(Args... args) const = 0;
    // Constructs a copy of this record at dst.
    virtual void move_to(void *dst) const = 0;
  };

  // A record holding one kernel by value; invoke calls kernel(args...).
  template <typename Kernel>
  struct ExecOp final : ExecBase {
    [[no_unique_address]] Kernel kernel;

    explicit ExecOp(Kernel const &k) : kernel(k) {}
    ExecBase const *next() const override { return following(); }
    ExecBase const *invoke(Args... args) const override
    {
      kernel(args...);
      return following();
    }
    void move_to(void *dst) const override { new (dst) ExecOp(*this); }

  private:
    ExecBase const *following() const
    {
      return std::launder(reinterpret_cast<ExecBase const *>(reinterpret_cast<char const *>(this) + sizeof(ExecOp)));
    }
  };

  // The record closing a list: no data, next and invoke give null.
  struct ExecEnd final : ExecBase {
    ExecBase const *next() const override { return nullptr; }
    ExecBase const *invoke(Args...) const override { return nullptr; }
    void move_to(void *dst) const override { new (dst) ExecEnd(); }
  };
  static_assert(sizeof(ExecEnd) == 8, "the end record is its dispatch pointer alone");

  // Bytes allocated for buffer; 0 until the first append.
  uint64_t capacity = 0;
  // Bytes of operation records; the end record at buffer + used is not counted.
  uint64_t used = 0;
  // The block holding the records; null until the first append.
  ExecBase *buffer = nullptr;
  // Number of operation records.
  uint64_t count = 0;
  // Offset of the last appended record, or noRecord when it cannot be taken back.
  static constexpr uint64_t noRecord = ~uint64_t(0);
  uint64_t lastOfs = noRecord;

  ExecList() = default;
  ExecList(ExecList const &) = delete;
  ExecList &operator=(ExecList const &) = delete;
  // Takes over the other list's block, leaving it empty.
  ExecList(ExecList &&o) noexcept
      : capacity(o.capacity), used(o.used), buffer(o.buffer), count(o.count), lastOfs(o.lastOfs)
  {
    o.capacity = o.used = o.count = 0;
    o.buffer = nullptr;
    o.lastOfs = noRecord;
  }
  ExecList &operator=(ExecList &&o) noexcept
  {
    if (this != &o) {
      clear();
      capacity = o.capacity;
      used = o.used;
      buffer = o.buffer;
      count = o.count;
      lastOfs = o.lastOfs;
      o.capacity = o.used = o.count = 0;
      o.buffer = nullptr;
      o.lastOfs = noRecord;
    }
    return *this;
  }
  ~ExecList() { clear(); }

  // Appends one record holding a copy of kernel. Kernels capture plain values only.
  template <typename Kernel>
  void append(Kernel const &kernel)
  {
    if constexpr (width > 0 && requires { kernel.template forWidth<width>(); }) appendRecord(kernel.template forWidth<width>());
    else appendRecord(kernel);
  }

  // Appends one record holding a copy of kernel as it is.
  template <typename Kernel>
  void appendRecord(Kernel const &kernel)
  {
    using Op = ExecOp<Kernel>;
    static_assert(std::is_trivially_copyable_v<Kernel>, "kernels capture plain values only (no owning members)");
    static_assert(alignof(Kernel) <= 8, "kernel captures must be at most 8-byte aligned");
    static_assert(sizeof(Op) % 8 == 0, "records are whole multiples of 8 bytes");
    static_assert(sizeof(Op) + sizeof(ExecEnd) <= minBlock, "a record must fit one growth step");
    constexpr uint64_t s = sizeof(Op);
    if (capacity < used + s + sizeof(ExecEnd)) grow();
    new (bytes() + used) Op(kernel);
    lastOfs = used;
    used += s;
    new (bytes() + used) ExecEnd();
    count++;
  }

  // Appends a copy of a record of another list of the same type (its size: the distance to its next).
  void appendCopy(ExecBase const *r)
  {
    uint64_t const s = uint64_t(reinterpret_cast<char const *>(r->next()) - reinterpret_cast<char const *>(r));
    if (capacity < used + s + sizeof(ExecEnd)) grow();
    r->move_to(bytes() + used);
    lastOfs = used;
    used += s;
    new (bytes() + used) ExecEnd();
    count++;
  }

  // Takes back the record appended last (once); false when there is none to take back.
  bool popLast()
  {
    if (lastOfs == noRecord || !buffer) return false;
    at(used)->~ExecBase();
    at(lastOfs)->~ExecBase();
    used = lastOfs;
    new (bytes() + used) ExecEnd();
    count--;
    lastOfs = noRecord;
    return true;
  }

  // Removes the records that start inside the byte spans [begin, end) (sorted, disjoint, on record
  // boundaries), keeping the others in order. The last record can no longer be taken back.
  void eraseSpans(std::vector<std::pair<uint64_t, uint64_t>> const &spans)
  {
    lastOfs = noRecord;
    if (!buffer || spans.empty()) return;
    char *blk = static_cast<char *>(std::malloc(capacity));
    if (!blk) throw std::bad_alloc();
    char *d = blk;
    uint64_t kept = 0;
    size_t k = 0;
    for (ExecBase const *r = buffer; r;) {
      ExecBase const *n = r->next();
      if (!n) {
        r->move_to(d);
        r->~ExecBase();
        break;
      }
      uint64_t ofs = uint64_t(reinterpret_cast<char const *>(r) - reinterpret_cast<char const *>(buffer));
      while (k < spans.size() && spans[k].second <= ofs) k++;
      bool erased = k < spans.size() && spans[k].first <= ofs;
      if (!erased) {
        r->move_to(d);
        d += reinterpret_cast<char const *>(n) - reinterpret_cast<char const *>(r);
        kept++;
      }
      r->~ExecBase();
      r = n;
    }
    std::free(buffer);
    buffer = std::launder(reinterpret_cast<ExecBase *>(blk));
    used = uint64_t(d - blk);
    count = kept;
  }

  // Reverses the order of the records into a block of exactly used + 8 bytes.
  void reverse()
  {
    lastOfs = noRecord;
    std::vector<ExecBase const *> recs;
    recs.reserve(count);
    for (ExecBase const *r = buffer; r;) {
      ExecBase const *n = r->next();
      if (!n) break;
      recs.push_back(r);
      r = n;
    }
    uint64_t size = used + sizeof(ExecEnd);
    char *blk = static_cast<char *>(std::malloc(size));
    if (!blk) throw std::bad_alloc();
    char *d = blk;
    for (auto it = recs.rbegin(); it != recs.rend(); ++it) {
      ExecBase const *r = *it;
      char const *n = reinterpret_cast<char const *>(r->next());
      r->move_to(d);
      d += n - reinterpret_cast<char const *>(r);
      r->~ExecBase();
    }
    new (d) ExecEnd();
    if (buffer) {
      at(used)->~ExecBase();
      std::free(buffer);
    }
    buffer = std::launder(reinterpret_cast<ExecBase *>(blk));
    capacity = size;
  }

  // Runs every record in order.
  void run(Args... args) const
  {
    for (ExecBase const *r = buffer; r; r = r->invoke(args...)) {
    }
  }

  // The first record, or null for a list that never had a block.
  ExecBase const *first() const { return buffer; }
  // The record at a byte offset from the block start.
  ExecBase const *at(uint64_t ofs) const
  {
    return std::launder(reinterpret_cast<ExecBase const *>(reinterpret_cast<char const *>(buffer) + ofs));
  }

  // Destroys every record and frees the block; the list is empty again.
  void clear()
  {
    if (!buffer) return;
    for (ExecBase const *r = buffer; r;) {
      ExecBase const *n = r->next();
      r->~ExecBase();
      r = n;
    }
    std::free(buffer);
    buffer = nullptr;
    capacity = used = count = 0;
    lastOfs = noRecord;
  }

private:
  char *bytes() { return reinterpret_cast<char *>(buffer); }

  // Replaces the block by one of twice the capacity (at least minBlock), relocating every record.
  void grow()
  {
    uint64_t newCap = std::max<uint64_t>(capacity * 2, minBlock);
    char *blk = static_cast<char *>(std::malloc(newCap));
    if (!blk) throw std::bad_alloc();
    if (buffer) {
      char *d = blk;
      for (ExecBase const *r = buffer; r;) {
        ExecBase const *n = r->next();
        r->move_to(d);
        if (n) d += reinterpret_cast<char const *>(n) - reinterpret_cast<char const *>(r);
        r->~ExecBase();
        r = n;
      }
      std::free(buffer);
    }
    buffer = std::launder(reinterpret_cast<ExecBase *>(blk));
    capacity = newCap;
  }
};

// A store of a pad value into a cell's slot of the current values that the forward list makes at its
// end, together with every other such store (see StoreCommit), rather than where it was emitted.
struct DeferredStore {
  // The value's lane-0 offsets in the pads of widths 1, 4 and 8, and its lane stride there.
  uint32_t from[3] = {0, 0, 0};
  uint32_t stride = 0;
  // The slot's offset in the current values, and the bytes stored per lane.
  uint32_t dst = 0;
  uint32_t bytes = 0;
  // The cell whose value it is (a sensor or monitor cell keeps what a live run copies in).
  uint32_t cell = 0;
};

// The lists of a compiled sheet: forward and gradient lists for batch widths 1, 4 and 8, the
// placement lists of widths 1, 4 and 8, run once on a pad before its first forward run (they write
// pad slots that no record writes, such as constants copied to every lane), and the stores the
// forward lists make at their end.
// State and PadT are the run-time state and scratch memory types the kernels receive.
template <typename State, typename PadT>
struct OpLists {
  // Forward list of width N: kernels take (State&, PadT&, BatchDef<N>).
  template <int N>
  using Fwd = ExecList<State &, PadT &, BatchDef<N>>;
  // Gradient list of width N: kernels take (State&, value PadT&, gradient PadT&, BatchDef<N>).
  template <int N>
  using Grad = ExecList<State &, PadT &, PadT &, BatchDef<N>>;

  Fwd<1> fwd1;
  Fwd<4> fwd4;
  Fwd<8> fwd8;
  Grad<1> grad1;
  Grad<4> grad4;
  Grad<8> grad8;
  Fwd<1> init1;
  Fwd<4> init4;
  Fwd<8> init8;
  // The deferred stores, in the order they were emitted.
  std::vector<DeferredStore> stores;

  // Appends a forward kernel to the lists of widths 1, 4 and 8, in that order.
  template <typename Kernel>
  void evalop(Kernel kernel)
  {
    fwd1.append(kernel);
    fwd4.append(kernel);
    fwd8.append(kernel);
  }
  // Takes back the forward kernel appended last, from all three lists; false when it cannot.
  bool popLastFwd()
  {
    if (fwd1.lastOfs == fwd1.noRecord || fwd4.lastOfs == fwd4.noRecord || fwd8.lastOfs == fwd8.noRecord) return false;
    fwd1.popLast();
    fwd4.popLast();
    fwd8.popLast();
    return true;
  }
  // Appends a gradient kernel to the gradient lists of widths 1, 4 and 8.
  template <typename Kernel>
  void gradop(Kernel kernel)
  {
    grad1.append(kernel);
    grad4.append(kernel);
    grad8.append(kernel);
  }
  // Appends a placement kernel to the placement lists of widths 1, 4 and 8.
  template <typename Kernel>
  void initop(Kernel kernel)
  {
    init1.append(kernel);
    init4.append(kernel);
    init8.append(kernel);
  }
  // Where each list ends now: the byte sizes of fwd1, fwd4, fwd8, grad1, grad4, grad8, init1, init4, init8,
  // and the number of deferred stores.
  using Marks = std::array<uint64_t, 10>;
  Marks marks() const
  {
    return {fwd1.used, fwd4.used, fwd8.used, grad1.used, grad4.used, grad8.used, init1.used, init4.used, init8.used,
            stores.size()};
  }
  // Removes from every list the records (and the deferred stores) between pairs of marks taken earlier
  // (in order, disjoint).
  void eraseSpans(std::vector<std::pair<Marks, Marks>> const &spans)
  {
    auto one = [&](auto &list, size_t i) {
      std::vector<std::pair<uint64_t, uint64_t>> s;
      for (auto const &[b, e] : spans)
        if (e[i] > b[i]) s.emplace_back(b[i], e[i]);
      list.eraseSpans(s);
    };
    one(fwd1, 0);
    one(fwd4, 1);
    one(fwd8, 2);
    one(grad1, 3);
    one(grad4, 4);
    one(grad8, 5);
    one(init1, 6);
    one(init4, 7);
    one(init8, 8);
    std::vector<DeferredStore> kept;
    size_t k = 0;
    for (size_t i = 0; i < stores.size(); i++) {
      while (k < spans.size() && spans[k].second[9] <= i) k++;
      if (k == spans.size() || spans[k].first[9] > i) kept.push_back(stores[i]);
    }
    stores = std::move(kept);
  }
  // Reverses the three gradient lists; done once, after the whole sheet compiled.
  void reverseGrads()
  {
    grad1.reverse();
    grad4.reverse();
    grad8.reverse();
  }

  // The forward list of width N.
  template <int N>
  Fwd<N> const &fwd() const
  {
    if constexpr (N == 1) return fwd1;
    else if constexpr (N == 4) return fwd4;
    else return fwd8;
  }
  // The placement list of width N.
  template <int N>
  Fwd<N> const &init() const
  {
    if constexpr (N == 1) return init1;
    else if constexpr (N == 4) return init4;
    else return init8;
  }
  // The gradient list of width N.
  template <int N>
  Grad<N> const &grad() const
  {
    if constexpr (N == 1) return grad1;
    else if constexpr (N == 4) return grad4;
    else return grad8;
  }
};

// The run-time state and the scratch memory of one step; defined with the run-time state.
struct CpuState;
struct Pad;

// The lists a compiled sheet holds.
using SheetOpLists = OpLists<CpuState, Pad>;
