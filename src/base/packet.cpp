/*
 * Stores bytes in reference-counted blocks that copied packets share, and reads and writes fields
 * at two offsets, rd_pos and wr_pos, that belong to each packet. Appends go through wr_room, which
 * calls reserve_full when the block is too small or shared, then fill the returned room and
 * advance wr_pos. Reads check the bytes left before touching the block and raise through
 * throw_rd_overrun when there are too few. Pointers into a block hold only until the next append
 * or reserve, since either may replace it. The static counters are shared by all packets.
 */
#include "base/packet.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

std::atomic<int32_t> packet::incref_count{0};
std::atomic<int32_t> packet::decref_count{0};
std::atomic<int32_t> packet::alloc_count{0};
std::atomic<int32_t> packet::free_count{0};
std::atomic<int32_t> packet::cow_count{0};
std::atomic<int32_t> packet::expand_count{0};
std::atomic<int64_t> packet::copy_bytes_count{0};

namespace {

// Counters are bumped with a plain load and store: no locked instruction, and no data race.
void bump(std::atomic<int32_t> &c, int64_t n = 1)
{
  // The sum is formed unsigned, so a full counter wraps instead of overflowing a signed integer.
  // Two threads bumping at once can lose a count.
  c.store(int32_t(uint32_t(c.load(std::memory_order_relaxed)) + uint32_t(n)), std::memory_order_relaxed);
}

void bump64(std::atomic<int64_t> &c, int64_t n)
{
  c.store(int64_t(uint64_t(c.load(std::memory_order_relaxed)) + uint64_t(n)), std::memory_order_relaxed);
}

std::string overrunText(int32_t amount)
{
  // Zero and negative amounts take the underrun wording: -3 gives "underrun by 3". Widening to 64
  // bits before negating keeps the most negative amount from overflowing.
  if (amount > 0) return "Packet rd overrun by " + std::to_string(amount);
  return "Packet rd underrun by " + std::to_string(-int64_t(amount));
}

}  // namespace

packet_rd_overrun_err::packet_rd_overrun_err(int32_t amount_)
    : std::overflow_error(overrunText(amount_)), amount(amount_)
{
}

packet_wr_overrun_err::packet_wr_overrun_err(int32_t amount_)
    : std::overflow_error("Packet wr overrun by " + std::to_string(amount_)), amount(amount_)
{
}

// The base class is initialised before the members, so the message is built from both strings
// before they are moved away.
packet_rd_type_err::packet_rd_type_err(std::string expected_, std::string got_)
    : std::invalid_argument("Packet rd type error(expected " + expected_ + ", got " + got_ + ")"),
      expected(std::move(expected_)),
      got(std::move(got_))
{
}

void packet::throw_rd_overrun(int64_t amount)
{
  // Saturates before narrowing, so a huge shortage keeps its sign instead of wrapping into the
  // opposite meaning.
  if (amount > INT32_MAX) amount = INT32_MAX;
  if (amount < INT32_MIN + 1) amount = INT32_MIN + 1;
  throw packet_rd_overrun_err(int32_t(amount));
}

void packet::check_len(long n)
{
  if (n < 0) throw std::runtime_error("packet: negative length (" + std::to_string(n) + ")");
}

packet_contents *packet::alloc_contents(long n)
{
  if (n < 0) n = 0;
  if (n > max_capacity)
    throw std::runtime_error("packet::alloc too large (" + std::to_string(n) + ")");
  // Header plus data is rounded up to a multiple of 1024, and the slack becomes usable capacity: n
  // = 0 gives 1024 - 24 = 1000, n = 1001 gives 2048 - 24 = 2024.
  int64_t size = (n + packet_contents::header_size + 1023) & ~int64_t(1023);
  void *mem = malloc(size_t(size));
  if (!mem) throw std::bad_alloc();
  auto *c = new (mem) packet_contents;
  c->capacity = size - packet_contents::header_size;
  // The caller owns this first reference and must pass it to decref in the end.
  c->refcnt.store(1, std::memory_order_release);
  bump(alloc_count);
  return c;
}

void packet::incref(packet_contents *c)
{
  c->refcnt.fetch_add(1);
  bump(incref_count);
}

void packet::incref(packet_annotations *a)
{
  if (!a) return;
  a->refcnt.fetch_add(1);
  bump(incref_count);
}

void packet::decref(packet_contents *&c)
{
  if (!c) return;
  bump(decref_count);
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // The header was placement-constructed in malloc memory, hence the explicit destructor call and
  // free rather than delete.
  if (c->refcnt.fetch_sub(1) == 1) {
    bump(free_count);
    c->~packet_contents();
    free(c);
  }
  c = nullptr;
}

void packet::decref(packet_annotations *&a)
{
  if (!a) return;
  bump(decref_count);
  if (a->refcnt.fetch_sub(1) == 1) {
    bump(free_count);
    delete a;
  }
  a = nullptr;
}

packet::packet() : contents(alloc_contents(0)) {}

packet::packet(long n) : contents(alloc_contents(n)) {}

// The length is checked before anything is allocated, because a constructor that throws doesn't
// get its destructor run and a block taken earlier would leak.
packet::packet(unsigned char const *data, long len) : contents(nullptr)
{
  check_len(len);
  contents = alloc_contents(len);
  if (len) memcpy(contents->bytes(), data, size_t(len));
  wr_pos = len;
}

packet::packet(std::string const &s) : packet(reinterpret_cast<unsigned char const *>(s.data()), long(s.size()))
{
}

// No bytes are copied here; the first append by either packet finds a count of 2 and moves to its
// own block.
packet::packet(packet const &o) : contents(o.contents), annotations(o.annotations), rd_pos(o.rd_pos), wr_pos(o.wr_pos)
{
  incref(contents);
  incref(annotations);
}

packet &packet::operator=(packet const &o)
{
  // References on the new block are taken before the old ones go, so self-assignment is safe.
  incref(o.contents);
  incref(o.annotations);
  packet_contents *oldc = contents;
  packet_annotations *olda = annotations;
  contents = o.contents;
  annotations = o.annotations;
  rd_pos = o.rd_pos;
  wr_pos = o.wr_pos;
  decref(oldc);
  decref(olda);
  return *this;
}

packet::~packet()
{
  decref(contents);
  decref(annotations);
}

void packet::reserve_full(long n)
{
  // Returning early takes both enough capacity and sole ownership. The max_reserve limit below
  // therefore applies only when a new block is needed.
  if (contents->capacity >= n && contents->refcnt.load(std::memory_order_acquire) < 2) return;
  if (n >= max_reserve) throw std::runtime_error("packet::reserve too large (" + std::to_string(n) + ")");
  int64_t want;
  if (contents->capacity < n) {
    bump(expand_count);
    // Doubling keeps the number of copies low over many small appends. With capacity 1000 and n =
    // 1001, want is 2000, which alloc_contents rounds to a capacity of 2024.
    want = 2 * contents->capacity > n ? 2 * contents->capacity : n;
    if (want > max_capacity) want = max_capacity;
  } else {
    bump(cow_count);
    want = contents->capacity;
  }
  packet_contents *nc = alloc_contents(want);
  // Copies the whole old capacity, not just the bytes up to wr_pos; the new block is at least that
  // large in both branches.
  memcpy(nc->bytes(), contents->bytes(), size_t(contents->capacity));
  bump64(copy_bytes_count, contents->capacity);
  packet_contents *old = contents;
  contents = nc;
  // Drops only this packet's reference: the old block is freed after plain growth but lives on for
  // the other holders after a copy-on-write.
  decref(old);
}

void packet::make_mutable()
{
  if (contents->refcnt.load(std::memory_order_acquire) >= 2 || contents->capacity < wr_pos) reserve_full(wr_pos);
}

// Growing doesn't clear the added bytes, which hold whatever the block contained. The read
// position stays, so shrinking can leave it past the end.
void packet::resize(long n)
{
  check_len(n);
  reserve_full(n);
  wr_pos = n;
}

std::string packet::as_string() const
{
  return std::string(reinterpret_cast<char const *>(rd_ptr()), size_t(unread()));
}

packet packet::get_remainder() const
{
  // The result starts with both positions at its own data and carries no annotations.
  packet r;
  r.add_bytes(rd_ptr(), unread());
  return r;
}

void packet::add_bytes(unsigned char const *p, long n)
{
  check_len(n);
  if (n == 0) return;
  // A source inside this packet's own block could be freed by growing it.
  auto base = reinterpret_cast<uintptr_t>(contents->bytes()), at = reinterpret_cast<uintptr_t>(p);
  if (at >= base && at < base + uintptr_t(contents->capacity)) {
    std::string tmp(reinterpret_cast<char const *>(p), size_t(n));
    memcpy(wr_room(n), tmp.data(), size_t(n));
  } else {
    memcpy(wr_room(n), p, size_t(n));
  }
  wr_pos += n;
}

void packet::add_reversed(unsigned char const *p, long n)
{
  check_len(n);
  if (n == 0) return;
  // The copy is taken before wr_room, so the source may lie in this packet's own block.
  std::string tmp(reinterpret_cast<char const *>(p), size_t(n));
  unsigned char *w = wr_room(n);
  for (long i = 0; i < n; i++) w[i] = (unsigned char)tmp[size_t(n - 1 - i)];
  wr_pos += n;
}

void packet::add_len8_string(std::string const &s)
{
  if (s.size() >= 256) throw std::runtime_error("string too long");
  add_le_uint8(uint32_t(s.size()));
  add_bytes(s.data(), long(s.size()));
}

void packet::add_nl_string(char const *s)
{
  add_bytes(s, long(strlen(s)));
  add_le_uint8('\n');
}

void packet::add_nl_string(std::string const &s)
{
  add_bytes(s.data(), long(s.size()));
  add_le_uint8('\n');
}

void packet::add_remainder_string(std::string const &s)
{
  add_bytes(s.data(), long(s.size()));
}

void packet::add_literal_typetag(char const *s)
{
  size_t len = strlen(s);
  if (len >= 255)
    throw std::runtime_error("add_literal_typetag: tag too long (len=" + std::to_string(len) + ")");
  add_le_uint8(uint32_t(len));
  add_bytes(s, long(len));
}

void packet::add_pkt(packet const &p)
{
  // The count is taken before the length field is appended; when p is this packet, the field would
  // otherwise count itself. Three unread bytes append 4 + 3 = 7 bytes.
  int64_t len = p.unread();
  if (len > int64_t(UINT32_MAX)) throw std::runtime_error("add_pkt: packet too large");
  add_le_uint32(uint32_t(len));
  if (len == 0) return;
  if (p.contents == contents) {
    // p is this packet or shares its block, which growing may replace.
    std::string tmp(reinterpret_cast<char const *>(p.rd_ptr()), size_t(len));
    memcpy(wr_room(len), tmp.data(), size_t(len));
  } else {
    memcpy(wr_room(len), p.rd_ptr(), size_t(len));
  }
  wr_pos += len;
}

void packet::get_skip(long n)
{
  // Only moving before the start raises: at position 2, a skip of -5 reports -3. Skipping past the
  // end succeeds, and the next field read raises.
  if (rd_pos + n < 0) throw_rd_overrun(rd_pos + n);
  rd_pos += n;
}

unsigned char packet::rd_byte_or_throw()
{
  if (rd_pos >= wr_pos) throw_rd_overrun(rd_pos - wr_pos + 1);
  return contents->bytes()[rd_pos++];
}

float packet::get_be_float()
{
  uint32_t v = 0;
  // The first byte read ends up in the top eight bits: 3F 80 00 00 gives 1.0.
  for (int i = 0; i < 4; i++) v = (v << 8) | rd_byte_or_throw();
  return std::bit_cast<float>(v);
}

double packet::get_be_double()
{
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = (v << 8) | rd_byte_or_throw();
  return std::bit_cast<double>(v);
}

void packet::get_bytes(unsigned char *p, long n)
{
  check_len(n);
  unsigned char const *r = rd_take(n);
  if (n) memcpy(p, r, size_t(n));
}

bool packet::get_test(unsigned char *p, long n)
{
  if (n < 0 || wr_pos - rd_pos < n) return false;
  if (n) memcpy(p, rd_ptr(), size_t(n));
  rd_pos += n;
  return true;
}

void packet::get_reversed(unsigned char *p, long n)
{
  check_len(n);
  for (long i = 0; i < n; i++) p[n - 1 - i] = rd_byte_or_throw();
}

std::string packet::take_string(uint64_t len)
{
  // The shortage reported is measured from rd_pos, so it includes any distance already skipped
  // past the end. Callers have consumed their length field by now, and it stays consumed after a
  // raise.
  if (uint64_t(unread()) < len) throw_rd_overrun(rd_pos + int64_t(len) - wr_pos);
  std::string s(reinterpret_cast<char const *>(rd_ptr()), size_t(len));
  rd_pos += int64_t(len);
  return s;
}

std::string packet::get_len8_string()
{
  if (rd_pos >= wr_pos) throw_rd_overrun(rd_pos - wr_pos + 1);
  uint64_t len = contents->bytes()[rd_pos++];
  return take_string(len);
}

std::string packet::get_lenbe16_string()
{
  uint64_t len = get_be_uint16();
  return take_string(len);
}

std::string packet::get_lenbe32_string()
{
  uint64_t len = get_be_uint32();
  return take_string(len);
}

std::string packet::get_nl_string()
{
  int64_t n = unread();
  // An empty result can mean an empty line or no more data; check remaining() before the call to
  // tell them apart.
  if (n == 0) return std::string();
  char const *r = reinterpret_cast<char const *>(rd_ptr());
  auto *nl = static_cast<char const *>(memchr(r, '\n', size_t(n)));
  if (!nl) {
    rd_pos = wr_pos;
    return std::string(r, size_t(n));
  }
  // Steps over the newline but leaves it out of the result: "ab\ncd" yields "ab" and moves by 3,
  // then "cd".
  rd_pos += (nl - r) + 1;
  return std::string(r, nl);
}

std::string packet::get_string(long n)
{
  check_len(n);
  return take_string(uint64_t(n));
}

std::string packet::get_remainder_string()
{
  std::string s = as_string();
  // The test keeps a position already past the end from being pulled back.
  if (rd_pos < wr_pos) rd_pos = wr_pos;
  return s;
}

packet packet::get_pkt()
{
  uint64_t len = get_le_uint32();
  uint64_t left = uint64_t(unread());
  if (left < len) {
    printf("packet_rd_overrun_err needed=%ld had=%ld\n", long(len), long(left));
    throw_rd_overrun(rd_pos + int64_t(len) - wr_pos);
  }
  // The copy shares the block and annotations, and its positions are offsets in the whole block.
  // With the outer position at 4 after the length field and len = 10, sub reads from 4 to 14. So
  // sub.size() is 14 while sub.remaining() is 10, and rewinding sub goes to the start of the outer
  // data.
  packet sub(*this);
  sub.rd_pos = rd_pos;
  sub.wr_pos = rd_pos + int64_t(len);
  rd_pos += int64_t(len);
  return sub;
}

void packet::check_at_end() const
{
  // Unread bytes give a negative amount, reported as an underrun; a position past the end gives a
  // positive one.
  if (rd_pos != wr_pos) throw_rd_overrun(rd_pos - wr_pos);
}

bool operator==(packet const &a, packet const &b)
{
  return a.size() == b.size() && (a.size() == 0 || memcmp(a.ptr(), b.ptr(), size_t(a.size())) == 0);
}

std::string packet::stats_str()
{
  std::string s;
  auto line = [&s](char const *name, int64_t v) { s += std::string(name) + "=" + std::to_string(v) + "\n"; };
  line("incref_count", incref_count.load());
  line("decref_count", decref_count.load());
  line("alloc_count", alloc_count.load());
  line("free_count", free_count.load());
  line("cow_count", cow_count.load());
  line("expand_count", expand_count.load());
  line("copy_bytes_count", copy_bytes_count.load());
  return s;
}

void packet::clear_stats()
{
  incref_count = 0;
  decref_count = 0;
  alloc_count = 0;
  free_count = 0;
  cow_count = 0;
  expand_count = 0;
  copy_bytes_count = 0;
}

std::string packet::run_test(int n)
{
  if (n != 0) throw std::runtime_error("No such test");
  clear_stats();
  packet a;
  uint32_t v17 = 17, v99 = 99;
  a.add_bytes(reinterpret_cast<unsigned char const *>(&v17), 4);
  a.add_bytes(reinterpret_cast<unsigned char const *>(&v99), 4);
  // Copying bumps incref_count once for the block and not for the null annotations. The text is
  // built before a and b are destroyed, so their releases don't show in it.
  packet b(a);
  return stats_str();
}

std::string &packet::annotation(std::string const &key)
{
  // Copies made after the map exists share it and see each other's changes; copies made earlier
  // don't. A non-const packet picks this overload even for a plain lookup, which creates the key
  // and makes has_annotation true.
  if (!annotations) annotations = new packet_annotations;
  return annotations->table[key];
}

std::string packet::annotation(std::string const &key) const
{
  if (!annotations) return std::string();
  auto it = annotations->table.find(key);
  return it == annotations->table.end() ? std::string() : it->second;
}

bool packet::has_annotation(std::string const &key) const
{
  return annotations && annotations->table.count(key);
}
