#pragma once
// Reference-counted, copy-on-write byte buffer with endian fields, strings and nested packets.
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <map>
#include <stdexcept>
#include <string>

struct gzFile_s;

// A packet read that needs more bytes than remain (amount > 0) or left bytes unread (amount <= 0).
struct packet_rd_overrun_err : std::overflow_error {
  int32_t amount;
  // Carries `amount` bytes missing (or, when <= 0, the negated count of unread bytes).
  explicit packet_rd_overrun_err(int32_t amount);
};

// A packet write past a fixed end; appenders grow instead, so only fixed-size writers raise it.
struct packet_wr_overrun_err : std::overflow_error {
  int32_t amount;
  // Carries `amount` bytes that did not fit.
  explicit packet_wr_overrun_err(int32_t amount);
};

// A tagged read that found another type's tag.
struct packet_rd_type_err : std::invalid_argument {
  std::string expected, got;
  // Carries the wanted tag and the stored one.
  packet_rd_type_err(std::string expected, std::string got);
};

// Storage block shared by packets: a header, then `capacity` data bytes, in one malloc'd block.
struct packet_contents {
  std::atomic<int32_t> refcnt;
  int64_t capacity;
  // Offset of the data from the start of the block.
  static constexpr long header_size = 24;
  // The data bytes.
  unsigned char *bytes() { return reinterpret_cast<unsigned char *>(this) + header_size; }
  // The data bytes, read-only.
  unsigned char const *bytes() const { return reinterpret_cast<unsigned char const *>(this) + header_size; }
};
static_assert(sizeof(packet_contents) <= packet_contents::header_size);

// String annotations shared (never copied) by the packets that share them.
struct packet_annotations {
  std::atomic<int32_t> refcnt{1};
  std::map<std::string, std::string> table;
};

// Growable byte buffer with a read position; copies share the block until one of them writes.
struct packet {
  packet_contents *contents;
  packet_annotations *annotations = nullptr;
  int64_t rd_pos = 0;
  int64_t wr_pos = 0;

  // Largest capacity of a block: its size, header included, stays within 2^31 bytes.
  static constexpr int64_t max_capacity = (int64_t(1) << 31) - packet_contents::header_size;
  // Appends may grow a packet only below this size.
  static constexpr int64_t max_reserve = int64_t(1) << 30;

  // Empty packet with a 1,000-byte block.
  packet();
  // Empty packet with room for at least n bytes.
  explicit packet(long n);
  // Packet holding a copy of len bytes.
  packet(unsigned char const *data, long len);
  // Packet holding a copy of the string's bytes.
  explicit packet(std::string const &s);
  // Shares o's block and annotations; copies its positions.
  packet(packet const &o);
  // Shares o's block and annotations; copies its positions.
  packet &operator=(packet const &o);
  // Releases the block and the annotations.
  ~packet();

  // A new block for at least n data bytes, with one reference.
  static packet_contents *alloc_contents(long n);
  // Takes one reference on a block.
  static void incref(packet_contents *c);
  // Takes one reference on an annotation map (none for null).
  static void incref(packet_annotations *a);
  // Releases one reference; frees the block on the last and nulls the pointer.
  static void decref(packet_contents *&c);
  // Releases one reference; destroys the map on the last and nulls the pointer.
  static void decref(packet_annotations *&a);

  // Makes the block private with capacity >= n, growing to at least twice the old capacity.
  void reserve_full(long n);
  // Makes the block private.
  void make_mutable();
  // Makes the block private with room for n bytes and sets the size to n.
  void resize(long n);
  // Empties the packet, keeping its block.
  void clear() { rd_pos = wr_pos = 0; }

  // Bytes written.
  long size() const { return wr_pos; }
  // Bytes written and not yet read (negative after skipping past the end).
  long remaining() const { return wr_pos - rd_pos; }
  // Bits written.
  long size_bits() const { return wr_pos * 8; }
  // Kilobits written.
  float size_kbits() const { return float(wr_pos * 8) / 1024.0f; }
  // Capacity of the block.
  long alloc() const { return contents->capacity; }
  // First byte.
  unsigned char const *ptr() const { return contents->bytes(); }
  // First byte, writable; call make_mutable before writing through it.
  unsigned char *ptr() { return contents->bytes(); }
  // First byte.
  unsigned char const *begin() const { return contents->bytes(); }
  // First byte, writable.
  unsigned char *begin() { return contents->bytes(); }
  // Byte at the write position.
  unsigned char const *end() const { return contents->bytes() + wr_pos; }
  // Byte at the write position, writable.
  unsigned char *end() { return contents->bytes() + wr_pos; }
  // Byte at the write position.
  unsigned char const *wr_ptr() const { return contents->bytes() + wr_pos; }
  // Byte at the write position, writable.
  unsigned char *wr_ptr() { return contents->bytes() + wr_pos; }
  // Byte at the read position.
  unsigned char const *rd_ptr() const { return contents->bytes() + rd_pos; }
  // Byte at the read position, writable.
  unsigned char *rd_ptr() { return contents->bytes() + rd_pos; }
  // Byte at offset i, unchecked.
  unsigned char operator[](int i) const { return contents->bytes()[i]; }
  // Byte at offset i, unchecked and writable.
  unsigned char &operator[](int i) { return contents->bytes()[i]; }
  // The unread bytes as a string; the read position stays.
  std::string as_string() const;
  // A packet with a block of its own holding a copy of the unread bytes.
  packet get_remainder() const;

  // Appends one byte.
  void add_be_uint8(uint32_t v) { *wr_room(1) = (unsigned char)v; wr_pos += 1; }
  // Appends one byte.
  void add_le_uint8(uint32_t v) { *wr_room(1) = (unsigned char)v; wr_pos += 1; }
  // Appends 16 bits, most significant byte first.
  void add_be_uint16(uint32_t v) { put_be<2>(wr_room(2), v); wr_pos += 2; }
  // Appends 16 bits, least significant byte first.
  void add_le_uint16(uint32_t v) { put_le<2>(wr_room(2), v); wr_pos += 2; }
  // Appends 24 bits, most significant byte first.
  void add_be_uint24(uint32_t v) { put_be<3>(wr_room(3), v); wr_pos += 3; }
  // Appends 24 bits, least significant byte first.
  void add_le_uint24(uint32_t v) { put_le<3>(wr_room(3), v); wr_pos += 3; }
  // Appends 32 bits, most significant byte first.
  void add_be_uint32(uint32_t v) { put_be<4>(wr_room(4), v); wr_pos += 4; }
  // Appends 32 bits, least significant byte first.
  void add_le_uint32(uint32_t v) { put_le<4>(wr_room(4), v); wr_pos += 4; }
  // Appends 64 bits, most significant byte first.
  void add_be_uint64(uint64_t v) { put_be<8>(wr_room(8), v); wr_pos += 8; }
  // Appends 64 bits, least significant byte first.
  void add_le_uint64(uint64_t v) { put_le<8>(wr_room(8), v); wr_pos += 8; }
  // Appends a binary32, most significant byte first.
  void add_be_float(float x) { add_be_uint32(std::bit_cast<uint32_t>(x)); }
  // Appends a binary32, least significant byte first.
  void add_le_float(float x) { add_le_uint32(std::bit_cast<uint32_t>(x)); }
  // Appends a binary64, most significant byte first.
  void add_be_double(double x) { add_be_uint64(std::bit_cast<uint64_t>(x)); }
  // Appends a binary64, least significant byte first.
  void add_le_double(double x) { add_le_uint64(std::bit_cast<uint64_t>(x)); }
  // Appends n bytes.
  void add_bytes(unsigned char const *p, long n);
  // Appends n bytes.
  void add_bytes(char const *p, long n) { add_bytes(reinterpret_cast<unsigned char const *>(p), n); }
  // Appends n bytes, last byte first.
  void add_reversed(unsigned char const *p, long n);
  // Appends a one-byte length and the bytes; 256 bytes or more raise.
  void add_len8_string(std::string const &s);
  // Appends the bytes and a newline.
  void add_nl_string(char const *s);
  // Appends the bytes and a newline.
  void add_nl_string(std::string const &s);
  // Appends the bytes with no length.
  void add_remainder_string(std::string const &s);
  // Appends a tag as a len8 string; 255 bytes or more raise.
  void add_literal_typetag(char const *s);
  // Appends p's unread bytes after their count as 32-bit little-endian.
  void add_pkt(packet const &p);

  // Moves the read position to the start.
  void rewind() { rd_pos = 0; }
  // Moves the read position by n (unchecked past the end; never before the start).
  void get_skip(long n);
  // Reads one byte.
  uint8_t get_be_uint8() { return *rd_take(1); }
  // Reads one byte.
  uint8_t get_le_uint8() { return *rd_take(1); }
  // Reads one signed byte.
  int8_t get_be_int8() { return int8_t(*rd_take(1)); }
  // Reads one signed byte.
  int8_t get_le_int8() { return int8_t(*rd_take(1)); }
  // Reads one byte as a char.
  char get_char() { return char(*rd_take(1)); }
  // Reads one byte; true when non-zero.
  bool get_bool() { return *rd_take(1) != 0; }
  // Reads 16 bits, most significant byte first.
  uint16_t get_be_uint16() { return uint16_t(take_be<2>(rd_take(2))); }
  // Reads 16 bits, least significant byte first.
  uint16_t get_le_uint16() { return uint16_t(take_le<2>(rd_take(2))); }
  // Reads signed 16 bits, most significant byte first.
  int16_t get_be_int16() { return int16_t(get_be_uint16()); }
  // Reads signed 16 bits, least significant byte first.
  int16_t get_le_int16() { return int16_t(get_le_uint16()); }
  // Reads 24 bits, most significant byte first.
  uint32_t get_be_uint24() { return uint32_t(take_be<3>(rd_take(3))); }
  // Reads 24 bits, least significant byte first.
  uint32_t get_le_uint24() { return uint32_t(take_le<3>(rd_take(3))); }
  // Reads signed 24 bits, most significant byte first.
  int32_t get_be_int24() { return sign24(get_be_uint24()); }
  // Reads signed 24 bits, least significant byte first.
  int32_t get_le_int24() { return sign24(get_le_uint24()); }
  // Reads 32 bits, most significant byte first.
  uint32_t get_be_uint32() { return uint32_t(take_be<4>(rd_take(4))); }
  // Reads 32 bits, least significant byte first.
  uint32_t get_le_uint32() { return uint32_t(take_le<4>(rd_take(4))); }
  // Reads signed 32 bits, most significant byte first.
  int32_t get_be_int32() { return int32_t(get_be_uint32()); }
  // Reads signed 32 bits, least significant byte first.
  int32_t get_le_int32() { return int32_t(get_le_uint32()); }
  // Reads 64 bits, most significant byte first.
  uint64_t get_be_uint64() { return take_be<8>(rd_take(8)); }
  // Reads 64 bits, least significant byte first.
  uint64_t get_le_uint64() { return take_le<8>(rd_take(8)); }
  // Reads signed 64 bits, most significant byte first.
  int64_t get_be_int64() { return int64_t(get_be_uint64()); }
  // Reads signed 64 bits, least significant byte first.
  int64_t get_le_int64() { return int64_t(get_le_uint64()); }
  // Reads a binary32 byte by byte, most significant first; an overrun keeps the bytes consumed.
  float get_be_float();
  // Reads a binary32, least significant byte first.
  float get_le_float() { return std::bit_cast<float>(get_le_uint32()); }
  // Reads a binary64 byte by byte, most significant first; an overrun keeps the bytes consumed.
  double get_be_double();
  // Reads a binary64, least significant byte first.
  double get_le_double() { return std::bit_cast<double>(get_le_uint64()); }
  // Copies n bytes out.
  void get_bytes(unsigned char *p, long n);
  // Copies n bytes out when they are there; false (and nothing consumed) otherwise.
  bool get_test(unsigned char *p, long n);
  // Copies n bytes out byte by byte, the first read into p[n-1].
  void get_reversed(unsigned char *p, long n);
  // Reads a one-byte length and that many bytes.
  std::string get_len8_string();
  // Reads a 16-bit big-endian length and that many bytes.
  std::string get_lenbe16_string();
  // Reads a 32-bit big-endian length and that many bytes.
  std::string get_lenbe32_string();
  // Reads bytes up to and consuming a newline, or to the end.
  std::string get_nl_string();
  // Reads n bytes.
  std::string get_string(long n);
  // Reads every unread byte.
  std::string get_remainder_string();
  // Reads a nested packet; the result shares this packet's block.
  packet get_pkt();
  // Raises unless every byte was read and no more.
  void check_at_end() const;
  // Raises packet_rd_overrun_err for `amount` missing bytes, saturated to 32 bits.
  [[noreturn]] static void throw_rd_overrun(int64_t amount);

  // Native-order untagged value of a typed-serialisable T (packet_typed.h).
  template <typename T>
  void add(T const &v);
  // T's type tag as a len8 string.
  template <typename T>
  void add_typetag(T const &v);
  // T's type tag, then the value.
  template <typename T>
  void add_checked(T const &v);
  // Reads an untagged value.
  template <typename T>
  void get(T &v);
  // Reads a tag that must be T's, then the value.
  template <typename T>
  void get_checked(T &v);
  // Reads a tag, then the value as far as T accepts the tag.
  template <typename T>
  void get_compat(T &v);
  // The reader for a T stored under `tag`; empty when T refuses the tag.
  template <typename T>
  auto get_compat_func(T const &v, std::string const &tag);
  // A fresh value read like get.
  template <typename T>
  T fget();
  // A fresh value read like get_checked.
  template <typename T>
  T fget_checked();
  // A fresh value read like get_compat.
  template <typename T>
  T fget_compat();

  // Writes bytes 0 to the size with one write(2); its result.
  long to_file(int fd) const;
  // Writes bytes 0 to the size with one fwrite; its result.
  long to_file(FILE *f) const;
  // Writes the unread bytes with one write(2); its result.
  long rd_to_file(int fd) const;
  // Writes the unread bytes with one fwrite; its result.
  long rd_to_file(FILE *f) const;
  // Creates or truncates path and writes the whole packet; 0, or raises.
  int write_to_file(char const *path) const;
  // Writes one boxed record (length, then bytes); the data bytes written.
  long to_file_boxed(int fd) const;
  // Writes one boxed record to a gzip stream; the data bytes written.
  long to_gzfile_boxed(gzFile_s *g) const;
  // Reads the next boxed record; an empty packet at end of file.
  static packet from_file_boxed(int fd);
  // Reads the next boxed record from a gzip stream; an empty packet at end of file.
  static packet from_gzfile_boxed(gzFile_s *g);
  // The rest of the file; closes fd (left open when fstat fails).
  static packet read_from_fd(int fd);
  // The whole file; empty, with a line on standard error, when it can't be opened.
  static packet read_from_file(char const *path);
  // One read(2) of up to n bytes appended; its result.
  long add_read(int fd, long n);
  // One fread of up to n bytes appended; its result.
  long add_read(FILE *f, long n);
  // One pread(2) of up to n bytes at offset appended; its result.
  long add_pread(int fd, long n, long long offset);
  // Appends everything up to end of file; 0, or raises on a read error.
  int add_file_contents(int fd);
  // Appends everything up to end of file; 0.
  int add_file_contents(FILE *f);

  // Hex dump of the bytes, 16 per line, with character names.
  void dump(FILE *f) const;
  // The bytes as "[01 ab] size=2".
  std::string dump_hex() const;

  // The seven allocation counters, one "name=value" line each.
  static std::string stats_str();
  // Zeroes the allocation counters.
  static void clear_stats();
  // Self-test n (only 0 exists); returns the statistics text.
  static std::string run_test(int n);

  // Modifiable annotation under key, created empty; makes the map on first use.
  std::string &annotation(std::string const &key);
  // Copy of the annotation under key, or empty.
  std::string annotation(std::string const &key) const;
  // Whether an annotation under key exists.
  bool has_annotation(std::string const &key) const;

  // Allocation counters; approximate under concurrent use.
  static std::atomic<int32_t> incref_count, decref_count, alloc_count, free_count, cow_count, expand_count;
  static std::atomic<int64_t> copy_bytes_count;

private:
  // Room for k more bytes in a private block; the write end.
  unsigned char *wr_room(int64_t k)
  {
    if (contents->capacity < wr_pos + k || contents->refcnt.load(std::memory_order_acquire) >= 2)
      reserve_full(wr_pos + k);
    return contents->bytes() + wr_pos;
  }
  // w bytes at the read position, consumed; raises when fewer remain.
  unsigned char const *rd_take(int64_t w)
  {
    if (wr_pos - rd_pos < w) throw_rd_overrun(rd_pos + w - wr_pos);
    unsigned char const *r = contents->bytes() + rd_pos;
    rd_pos += w;
    return r;
  }
  // Unread byte count, never negative.
  int64_t unread() const { return wr_pos > rd_pos ? wr_pos - rd_pos : 0; }
  // Takes a read length that must not be negative.
  static void check_len(long n);
  // The len bytes after a consumed length as a string; raises when fewer remain.
  std::string take_string(uint64_t len);
  // Reads one byte for the byte-by-byte readers.
  unsigned char rd_byte_or_throw();

  // Fixed-width byte orders, written out so that the compiler merges them into single moves.
  template <int N>
  static void put_be(unsigned char *w, uint64_t v)
  {
    if constexpr (N == 2) {
      w[0] = (unsigned char)(v >> 8), w[1] = (unsigned char)v;
    } else if constexpr (N == 3) {
      w[0] = (unsigned char)(v >> 16), w[1] = (unsigned char)(v >> 8), w[2] = (unsigned char)v;
    } else if constexpr (N == 4) {
      w[0] = (unsigned char)(v >> 24), w[1] = (unsigned char)(v >> 16), w[2] = (unsigned char)(v >> 8);
      w[3] = (unsigned char)v;
    } else {
      put_be<4>(w, v >> 32), put_be<4>(w + 4, v);
    }
  }
  template <int N>
  static void put_le(unsigned char *w, uint64_t v)
  {
    if constexpr (N == 2) {
      w[0] = (unsigned char)v, w[1] = (unsigned char)(v >> 8);
    } else if constexpr (N == 3) {
      w[0] = (unsigned char)v, w[1] = (unsigned char)(v >> 8), w[2] = (unsigned char)(v >> 16);
    } else if constexpr (N == 4) {
      w[0] = (unsigned char)v, w[1] = (unsigned char)(v >> 8), w[2] = (unsigned char)(v >> 16);
      w[3] = (unsigned char)(v >> 24);
    } else {
      put_le<4>(w, v), put_le<4>(w + 4, v >> 32);
    }
  }
  template <int N>
  static uint64_t take_be(unsigned char const *r)
  {
    if constexpr (N == 2) return uint64_t(r[0]) << 8 | r[1];
    else if constexpr (N == 3) return uint64_t(r[0]) << 16 | uint64_t(r[1]) << 8 | r[2];
    else if constexpr (N == 4) return uint64_t(r[0]) << 24 | uint64_t(r[1]) << 16 | uint64_t(r[2]) << 8 | r[3];
    else return take_be<4>(r) << 32 | take_be<4>(r + 4);
  }
  template <int N>
  static uint64_t take_le(unsigned char const *r)
  {
    if constexpr (N == 2) return uint64_t(r[1]) << 8 | r[0];
    else if constexpr (N == 3) return uint64_t(r[2]) << 16 | uint64_t(r[1]) << 8 | r[0];
    else if constexpr (N == 4) return uint64_t(r[3]) << 24 | uint64_t(r[2]) << 16 | uint64_t(r[1]) << 8 | r[0];
    else return take_le<4>(r + 4) << 32 | take_le<4>(r);
  }
  static int32_t sign24(uint32_t v) { return (v & 0x800000u) ? int32_t(v) - 0x1000000 : int32_t(v); }
};

// Same size and same bytes; read positions and annotations don't count.
bool operator==(packet const &a, packet const &b);
// Writes "packet(N bytes)".
std::ostream &operator<<(std::ostream &s, packet const &p);
