/*
 * Writes .npy headers and turns .npy bytes into column-major float matrices. Reading goes in three
 * steps: the frame is split into version, header and data, the header dict is parsed as a small
 * Python literal and checked, and the elements are then copied into Eigen's storage order. Bytes
 * in memory take this path through parseNpy, while zip members are streamed through readNpyMember
 * without holding the whole file. The zip loader lists names at opening and inflates a member on
 * its first request, keeping the matrix or the error, all under its mutex.
 */
#include "base/npy.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

#include <sys/stat.h>
#include <zip.h>

#include "base/files.h"
#include "base/log.h"
#include "base/zip_file.h"

static_assert(std::endian::native == std::endian::little, "the float32 data is copied as it lies in memory");

namespace {

// The array also holds a terminating zero, so its users give the length 6 explicitly.
constexpr char npyMagic[] = "\x93NUMPY";

} // namespace

std::string npyHeader(std::string_view descr, std::vector<int64_t> const &shape, NpyHeaderEnd end)
{
  std::string dict = "{'descr': '" + std::string(descr) + "', 'fortran_order': False, 'shape': (";
  // The comma after each dimension keeps a single one a tuple in Python: (5,) and not (5).
  for (int64_t d : shape) dict += std::to_string(d) + ",";
  dict += "),}";
  if (end == NpyHeaderEnd::newline) {
    // The 10 bytes before the dict count towards the alignment. For "<f4" and shape 2 x 3 the dict
    // has 58 characters, so len grows from 59 to 118: 59 blanks and the newline follow, and the
    // data starts at 128.
    size_t len = dict.size() + 1;
    while ((10 + len) % 64 != 0) len++;
    dict.append(len - 1 - dict.size(), ' ');
    dict.push_back('\n');
  }
  else {
    // The outer remainder adds nothing when the header already ends on a multiple of 64; a dict of
    // 58 characters gets 60 blanks.
    dict.append((64 - (10 + dict.size()) % 64) % 64, ' ');
  }
  std::string out(npyMagic, 6);
  out.push_back(1);
  out.push_back(0);
  // The length goes out low byte first, in the two bytes that version 1.0 gives it: 118 is written
  // as 0x76, 0x00.
  out.push_back(char(dict.size() & 0xff));
  out.push_back(char((dict.size() >> 8) & 0xff));
  return out + dict;
}

NpyFileBuf fmtNpyFile(std::string const &descr, std::vector<int32_t> const &shape, size_t dataLen)
{
  std::string header = npyHeader(descr, std::vector<int64_t>(shape.begin(), shape.end()), NpyHeaderEnd::newline);
  size_t total = header.size() + dataLen;
  // aligned_alloc wants a size that is a multiple of the alignment. A 128-byte header with 24 data
  // bytes allocates 192, while the reported size stays 152.
  size_t rounded = (total + 63) & ~size_t(63);
  void *mem = aligned_alloc(64, rounded ? rounded : 64);
  if (!mem) throw std::bad_alloc();
  memcpy(mem, header.data(), header.size());
  NpyFileBuf ret;
  ret.mem = mem;
  ret.data = static_cast<uint8_t *>(mem) + header.size();
  ret.size = total;
  return ret;
}

std::shared_ptr<pyval> pyval::get_dict_item(std::string const &key) const
{
  auto const &d = std::get<dict_t>(v);
  auto it = d.find(key);
  // Null can also mean that the key is present with a null value, since the parser stores one for
  // a value it could not read.
  return it == d.end() ? nullptr : it->second;
}

std::string pyval::get_string() const { return std::get<std::string>(v); }

namespace {

constexpr int maxPyDepth = 64;

// How one parse reports: log lines or not, and whether a number failed.
struct PyParse {
  bool log = true;
  bool badNumber = false;

  // A log line "what", when logging.
  void fail(char const *what) const
  {
    if (log) SyncLogger() << what;
  }
};

void skipSpaces(std::string_view text, size_t &pos)
{
  while (pos < text.size() && text[pos] == ' ') pos++;
}

std::shared_ptr<pyval> parsePyAt(PyParse &pp, std::string_view text, size_t &pos, int depth)
{
  // Bounds the recursion, so a header made of opening brackets cannot use up the stack. The
  // outermost literal has depth 0.
  if (depth > maxPyDepth) {
    pp.fail("parsePy: nesting too deep");
    return nullptr;
  }
  skipSpaces(text, pos);
  if (pos >= text.size()) {
    pp.fail("parsePy: EOF");
    return nullptr;
  }
  char c = text[pos];
  auto ret = std::make_shared<pyval>();
  if (c == '\'') {
    pos++;
    std::string s;
    while (true) {
      if (pos >= text.size()) {
        pp.fail("parsePy: EOF in string");
        return nullptr;
      }
      // Only an escaped quote is unescaped; other backslashes stay in the text as they are.
      if (text[pos] == '\\' && pos + 1 < text.size() && text[pos + 1] == '\'') {
        s.push_back('\'');
        pos += 2;
      }
      else if (text[pos] == '\'') {
        pos++;
        break;
      }
      else {
        s.push_back(text[pos++]);
      }
    }
    ret->v = std::move(s);
    return ret;
  }
  if (c == '-' || c == '+' || (c >= '0' && c <= '9')) {
    int64_t n = 0;
    // Reads an integer and stops at the first character that does not belong to it, so 2.5 yields
    // 2 with pos left on the point, which an enclosing tuple or dict then rejects. A value beyond
    // int64_t fails and sets badNumber.
    auto r = std::from_chars(text.data() + pos, text.data() + text.size(), n);
    if (r.ec != std::errc()) {
      pp.badNumber = true;
      pp.fail("parsePy: bad number");
      return nullptr;
    }
    pos = size_t(r.ptr - text.data());
    ret->v = n;
    return ret;
  }
  if (text.substr(pos, 5) == "False") {
    pos += 5;
    ret->v = false;
    return ret;
  }
  if (text.substr(pos, 4) == "True") {
    pos += 4;
    ret->v = true;
    return ret;
  }
  if (c == '(') {
    pos++;
    pyval::tuple_t t;
    while (true) {
      skipSpaces(text, pos);
      if (pos >= text.size()) {
        pp.fail("pyParse: EOF parsing tuple");
        return nullptr;
      }
      // Checked before each element, which admits both the empty tuple and a trailing comma as in
      // (2,).
      if (text[pos] == ')') {
        pos++;
        ret->v = std::move(t);
        return ret;
      }
      auto elem = parsePyAt(pp, text, pos, depth + 1);
      if (!elem) return nullptr;
      t.push_back(elem);
      // The comma or bracket must follow the element directly: (2, 3) parses, because blanks are
      // skipped before an element, but (2 ,3) does not.
      if (pos < text.size() && text[pos] == ',') pos++;
      else if (pos >= text.size() || text[pos] != ')') {
        pp.fail("pyParse: unexpected char parsing tuple");
        return nullptr;
      }
    }
  }
  if (c == '{') {
    pos++;
    pyval::dict_t d;
    while (true) {
      skipSpaces(text, pos);
      if (pos >= text.size()) {
        pp.fail("pyParse: EOF in dict");
        return nullptr;
      }
      if (text[pos] == '}') {
        pos++;
        ret->v = std::move(d);
        return ret;
      }
      auto key = parsePyAt(pp, text, pos, depth + 1);
      if (!key || !std::holds_alternative<std::string>(key->v)) {
        pp.fail("pyParse: key not a string");
        return nullptr;
      }
      if (pos >= text.size() || text[pos] != ':') return nullptr;
      pos++;
      skipSpaces(text, pos);
      // A value that cannot be read is stored as null and does not end the parse by itself; the
      // check of the next character decides. So {'a':} gives a dict with null under a, and users
      // must test for null. A repeated key keeps its last value.
      d[key->get_string()] = parsePyAt(pp, text, pos, depth + 1);
      skipSpaces(text, pos);
      if (pos >= text.size()) {
        pp.fail("pyParse: EOF in dict");
        return nullptr;
      }
      if (text[pos] == ',') pos++;
      else if (text[pos] != '}') {
        pp.fail("pyParse: Expected ',' or '{'");
        return nullptr;
      }
    }
  }
  return nullptr;
}

} // namespace

std::shared_ptr<pyval> parsePy(std::string_view text, size_t &pos)
{
  PyParse pp;
  return parsePyAt(pp, text, pos, 0);
}

std::shared_ptr<pyval> parsePyQuiet(std::string_view text, bool &badNumber)
{
  PyParse pp;
  pp.log = false;
  size_t pos = 0;
  auto ret = parsePyAt(pp, text, pos, 0);
  badNumber = pp.badNumber;
  return ret;
}

std::shared_ptr<pyval> parsePy(std::string_view text)
{
  // Text after the literal is not looked at, so the padding and newline that end a header do no
  // harm.
  size_t pos = 0;
  return parsePy(text, pos);
}

std::ostream &operator<<(std::ostream &os, pyval const &v)
{
  auto put = [&os](std::shared_ptr<pyval> const &p) -> std::ostream & {
    if (p) return os << *p;
    return os << "null";
  };
  if (auto p = std::get_if<int64_t>(&v.v)) return os << *p;
  if (auto p = std::get_if<double>(&v.v)) return os << *p;
  if (auto p = std::get_if<std::string>(&v.v)) return os << "'" << *p << "'";
  if (auto p = std::get_if<bool>(&v.v)) return os << (*p ? "True" : "False");
  if (auto p = std::get_if<pyval::tuple_t>(&v.v)) {
    os << "(";
    for (size_t i = 0; i < p->size(); i++) {
      if (i) os << ", ";
      put((*p)[i]);
    }
    return os << ")";
  }
  if (auto p = std::get_if<pyval::dict_t>(&v.v)) {
    os << "{";
    bool first = true;
    for (auto const &[k, e] : *p) {
      if (!first) os << ", ";
      first = false;
      os << k << ": ";
      put(e);
    }
    return os << "}";
  }
  return os << "?";
}

NpyFrame readNpyFrame(std::string_view bytes, bool wideVersions)
{
  NpyFrame f;
  if (bytes.size() < 6) return f.fault = NpyFrameFault::shortMagic, f;
  if (bytes.substr(0, 6) != std::string_view(npyMagic, 6)) return f.fault = NpyFrameFault::badMagic, f;
  if (bytes.size() < 8) return f.fault = NpyFrameFault::shortVersion, f;
  f.major = uint8_t(bytes[6]);
  f.minor = uint8_t(bytes[7]);
  // Zero marks a version that is not accepted; otherwise this is the width of the length field.
  size_t lenBytes = f.major == 1 ? 2 : wideVersions && (f.major == 2 || f.major == 3) ? 4 : 0;
  if (!lenBytes) return f.fault = NpyFrameFault::badVersion, f;
  size_t start = 8 + lenBytes;
  if (bytes.size() < start) return f.fault = NpyFrameFault::shortLength, f;
  // Assembles the length from its low byte up. It stays set even when the header turns out to be
  // cut, which readNpyMember relies on.
  for (size_t b = 0; b < lenBytes; b++) f.headerLen |= size_t(uint8_t(bytes[8 + b])) << (8 * b);
  // Compares by subtraction, which cannot wrap because bytes holds at least start bytes here;
  // adding a large 4-byte length to start could wrap where size_t is narrow.
  if (f.headerLen > bytes.size() - start) return f.fault = NpyFrameFault::shortHeader, f;
  f.header = bytes.substr(start, f.headerLen);
  f.data = bytes.substr(start + f.headerLen);
  return f;
}

void decodeNpyF4(std::string_view data, uint64_t rows, uint64_t cols, bool fortran, Eigen::MatrixXf &out)
{
  size_t n = size_t(rows * cols) * 4;
  // No elements: no copy loop over a dimension that may be large (0 x 666666664).
  if (n == 0) {
    out.resize(Eigen::Index(rows), Eigen::Index(cols));
    return;
  }
  if (fortran) {
    out.resize(Eigen::Index(rows), Eigen::Index(cols));
    if (n) memcpy(out.data(), data.data(), n);
    return;
  }
  // Element (r, c) of the file is src[r * cols + c]; each row is spread over the columns.
  out.resize(Eigen::Index(rows), Eigen::Index(cols));
  float *dst = out.data();
  if (cols == 1) {
    // With one column, C order and column order are the same, so one copy does.
    memcpy(dst, data.data(), n);
    return;
  }
  char const *src = data.data();
  for (uint64_t r = 0; r < rows; r++) {
    // In a 2 x 3 matrix, element (1, 1) is number 4 in the file and goes to position 1 * 2 + 1 = 3
    // in memory. memcpy is used because the source need not be aligned for floats.
    for (uint64_t c = 0; c < cols; c++) memcpy(dst + c * rows + r, src + 4 * (r * cols + c), 4);
  }
}

namespace {

// What a checked header says about the data after it.
struct NpyLayout {
  bool fortran = false;
  uint64_t rows = 0, cols = 0;
  uint64_t bytes = 0; // rows * cols * 4
};

// The frame's faults as the member reader reports them; "" when the frame is whole.
std::string npyFrameError(NpyFrame const &f)
{
  switch (f.fault) {
    case NpyFrameFault::shortMagic: return ": truncated in magic";
    case NpyFrameFault::badMagic: return ": Not a numpy file";
    case NpyFrameFault::shortVersion: return ": truncated in version";
    case NpyFrameFault::badVersion: return ": Unknown numpy format";
    default: break;
  }
  // Tested ahead of the two length faults, so a version such as 1.1 is reported as an unknown
  // format even when its header is cut as well.
  if (f.minor != 0) return ": Unknown numpy format";
  if (f.fault == NpyFrameFault::shortLength) return ": truncated in len";
  if (f.fault == NpyFrameFault::shortHeader) return ": truncated in header " + std::to_string(f.headerLen);
  return "";
}

// Checks the header dict: "<f4" elements in one or two dimensions.
std::string npyLayoutOf(std::string_view header, NpyLayout &lay)
{
  auto hdr = parsePy(header);
  if (!hdr) return ": Can't read format string";
  if (!std::holds_alternative<pyval::dict_t>(hdr->v)) return ": Invalid format string";
  std::string descr;
  // A missing or mistyped entry is not reported here: descr stays empty and fails the type check
  // below, an absent shape fails the dimension count, and an absent fortran_order means C order.
  if (auto d = hdr->get_dict_item("descr"); d && std::holds_alternative<std::string>(d->v)) descr = d->get_string();
  if (auto f = hdr->get_dict_item("fortran_order"); f && std::holds_alternative<bool>(f->v)) {
    lay.fortran = std::get<bool>(f->v);
  }
  std::vector<int64_t> dims;
  if (auto s = hdr->get_dict_item("shape"); s && std::holds_alternative<pyval::tuple_t>(s->v)) {
    for (auto const &e : std::get<pyval::tuple_t>(s->v)) {
      if (!e || !std::holds_alternative<int64_t>(e->v)) return ": Invalid shape";
      dims.push_back(std::get<int64_t>(e->v));
    }
  }
  if (descr != "<f4") return ": Expected '<f4' element type, got '" + descr + "'";
  if (dims.size() != 1 && dims.size() != 2) return ": Invalid shape (must be vector or matrix)";
  // A vector of n elements becomes an n x 1 matrix.
  int64_t d0 = dims[0], d1 = dims.size() == 2 ? dims[1] : 1;
  // These limits also keep rows * cols * 4 within uint64_t, so the byte count cannot wrap.
  if (d0 < 0 || d1 < 0 || d0 > INT32_MAX || d1 > INT32_MAX) return ": Invalid shape (dimension out of range)";
  lay.rows = uint64_t(d0);
  lay.cols = uint64_t(d1);
  lay.bytes = lay.rows * lay.cols * 4;
  return "";
}

// Reads up to n bytes of the member; the count, or -1 when the read failed.
int64_t readUpTo(zip_file_t *f, void *dst, uint64_t n)
{
  uint64_t got = 0;
  while (got < n) {
    // zip_fread may return less than asked for, hence the loop; a total below n means that the
    // member ended.
    zip_int64_t k = zip_fread(f, static_cast<char *>(dst) + got, n - got);
    if (k < 0) return -1;
    if (k == 0) break;
    got += uint64_t(k);
  }
  return int64_t(got);
}

// Reads one member straight into out, row-major data spread into the columns as it arrives. The
// matrix is allocated only when the member can hold its data (`room` bytes after the header).
std::string readNpyMember(zip_file_t *f, uint64_t room, Eigen::MatrixXf &out)
{
  char pre[10];
  int64_t n = readUpTo(f, pre, sizeof pre);
  if (n < 0) return ": truncated in magic";
  NpyFrame fr = readNpyFrame(std::string_view(pre, size_t(n)), false);
  // Only the 10 bytes up to the header are in hand, so a good member shows up as shortHeader with
  // its length filled in. That case passes on, with the minor version checked separately; other
  // outcomes go through the usual error text.
  if (fr.fault != NpyFrameFault::shortHeader || fr.headerLen == 0) {
    if (std::string e = npyFrameError(fr); !e.empty()) return e;
  }
  else if (fr.minor != 0) {
    return ": Unknown numpy format";
  }
  // The length came from a 2-byte field, so this allocates at most 65535 bytes.
  std::string header(fr.headerLen, '\0');
  if (readUpTo(f, header.data(), header.size()) != int64_t(header.size())) {
    return ": truncated in header " + std::to_string(fr.headerLen);
  }
  NpyLayout lay;
  if (std::string e = npyLayoutOf(header, lay); !e.empty()) return e;
  // Clamped at zero to avoid wrapping. With room 152 and a header of 118, 24 bytes remain, just
  // enough for 2 x 3 floats.
  uint64_t after = room > 10 + header.size() ? room - 10 - header.size() : 0;
  auto truncated = [&](int64_t got) { return ": truncated in data " + std::to_string(got) + "/" + std::to_string(lay.bytes); };
  if (lay.bytes > after) {
    // Count what is there without keeping it.
    char sink[65536];
    uint64_t got = 0;
    for (int64_t k; (k = readUpTo(f, sink, sizeof sink)) > 0;) got += uint64_t(k);
    return truncated(int64_t(got));
  }
  // Reading on to the member's end makes libzip check its CRC.
  auto toEnd = [f]() -> std::string {
    char sink[4096];
    for (int64_t k; (k = readUpTo(f, sink, sizeof sink)) != 0;) {
      if (k < 0) return std::string(": ") + zip_file_strerror(f);
    }
    return "";
  };
  out.resize(Eigen::Index(lay.rows), Eigen::Index(lay.cols));
  if (lay.bytes == 0) return toEnd();
  // The file order matches the matrix's storage here, so the data is read straight into it.
  if (lay.fortran || lay.cols == 1) {
    int64_t got = readUpTo(f, out.data(), lay.bytes);
    return got == int64_t(lay.bytes) ? toEnd() : truncated(got);
  }
  // C order: element k of the file is (k / cols, k % cols).
  float *dst = out.data();
  // r and c carry over between chunks, because a row may straddle two. With 3 columns, the first
  // 16384 elements end on (5461, 0) and the next chunk begins at (5461, 1).
  uint64_t total = lay.rows * lay.cols, k = 0, r = 0, c = 0;
  float chunk[16384];
  while (k < total) {
    uint64_t want = std::min<uint64_t>(total - k, sizeof chunk / 4);
    int64_t got = readUpTo(f, chunk, want * 4);
    if (got != int64_t(want * 4)) return truncated(got < 0 ? -1 : int64_t(k * 4) + got);
    for (uint64_t i = 0; i < want; i++) {
      dst[c * lay.rows + r] = chunk[i];
      if (++c == lay.cols) c = 0, r++;
    }
    k += want;
  }
  return toEnd();
}

} // namespace

std::string parseNpy(std::string_view bytes, Eigen::MatrixXf &out)
{
  NpyFrame f = readNpyFrame(bytes, false);
  if (std::string e = npyFrameError(f); !e.empty()) return e;
  NpyLayout lay;
  if (std::string e = npyLayoutOf(f.header, lay); !e.empty()) return e;
  // Bytes beyond the stated data are accepted and ignored.
  if (f.data.size() < lay.bytes) {
    return ": truncated in data " + std::to_string(f.data.size()) + "/" + std::to_string(lay.bytes);
  }
  decodeNpyF4(f.data, lay.rows, lay.cols, lay.fortran, out);
  return "";
}

bool MatZipLoad::load(std::string const &name, std::string &err)
{
  int zerr = 0;
  ZipHandle za(zip_open(name.c_str(), ZIP_RDONLY, &zerr));
  if (!za) {
    err = name + ": " + zipErrorText(zerr);
    return false;
  }
  std::lock_guard lock(mutex);
  // Replaced only after the new archive has opened, so a failed load leaves the previous one in
  // place.
  archive = std::move(za);
  struct stat st;
  // When stat fails the size counts as 0, which still leaves readMember a bound of 1024 * 1032 =
  // 1056768 bytes.
  listMembers(name, stat(name.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0);
  return true;
}

bool MatZipLoad::loadBuffer(std::string const &name, void const *data, size_t size, std::string &err)
{
  zip_error_t ze;
  zip_error_init(&ze);
  // The archive reads the caller's bytes in place and never frees them.
  zip_source_t *src = zip_source_buffer_create(data, size, 0, &ze);
  zip *raw = src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
  if (!raw) {
    err = name + ": " + zip_error_strerror(&ze);
    // The archive takes over the source only when opening succeeds, so after a failure it is still
    // ours to free.
    if (src) zip_source_free(src);
    zip_error_fini(&ze);
    return false;
  }
  zip_error_fini(&ze);
  std::lock_guard lock(mutex);
  archive.reset(raw);
  listMembers(name, size);
  return true;
}

void MatZipLoad::listMembers(std::string const &name, uint64_t archiveSize)
{
  archiveName = name;
  archiveBytes = archiveSize;
  // Destroys the matrices made so far, so pointers handed out by matrix() end with a new load.
  members.members.clear();
  zip_int64_t n = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < n; i++) {
    char const *mname = zip_get_name(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (!mname) continue;
    std::string member = mname;
    // The length test comes first because size() - 4 would wrap for a shorter name.
    if (member.size() < 4 || member.compare(member.size() - 4, 4, ".npy") != 0) continue;
    members.add(member, uint64_t(i));
  }
}

Eigen::MatrixXf const *LazyMemberMatrices::get(std::string const &member, std::string &err, Reader const &read)
{
  err.clear();
  auto it = members.find(member);
  if (it == members.end()) return nullptr;
  Member &m = it->second;
  if (!m.read) {
    // Set before the read, so a member that failed is not tried again and its stored error is
    // returned instead.
    m.read = true;
    m.err = read(member, m.index, m.m);
    // Drops a partly filled matrix, so a failed member holds no memory for it.
    if (!m.err.empty()) m.m = Eigen::MatrixXf();
  }
  if (!m.err.empty()) {
    err = m.err;
    return nullptr;
  }
  // Map nodes do not move, so the pointer stays valid while other members are added or read.
  return &m.m;
}

std::vector<std::string> LazyMemberMatrices::names() const
{
  std::vector<std::string> out;
  for (auto const &[name, m] : members) out.push_back(name);
  return out;
}

std::vector<std::string> MatZipLoad::memberNames() const
{
  std::lock_guard lock(mutex);
  return members.names();
}

Eigen::MatrixXf const *MatZipLoad::matrix(std::string const &member, std::string &err)
{
  std::lock_guard lock(mutex);
  // The read runs with the mutex held, so members of one archive are inflated one at a time, as
  // they share the zip handle.
  return members.get(member, err, [this](std::string const &, uint64_t index, Eigen::MatrixXf &out) {
    std::string e = readMember(index, out);
    return e.empty() ? e : archiveName + e;
  });
}

std::string inflateRefusal(uint64_t bytes, uint64_t budget)
{
  // The shift rounds down to whole units of 1048576 bytes: 3145727 bytes print as 2 MB.
  return "member would inflate to " + std::to_string(bytes >> 20) + " MB, more than the " + std::to_string(budget >> 20) +
         " MB allowed (PK_TRACE_MEMORY_MB)";
}

std::string MatZipLoad::readMember(uint64_t index, Eigen::MatrixXf &out)
{
  // The most a member of an archive this size can inflate to (deflate's ratio is below 1032).
  uint64_t plausible = (archiveBytes + 1024) * 1032;
  // A member size from outside is not trusted with an allocation of its own choosing: members are
  // read in pieces as their bytes arrive, up to this many.
  constexpr uint64_t maxMemberBytes = uint64_t(1) << 32;
  // The member's stated size bounds what is allocated for it, and an archive of this size cannot
  // state more than it could inflate to.
  zip_stat_t zs;
  // Stays 0 when the archive states no size, and then only an array without elements can be read.
  uint64_t room = 0;
  if (zip_stat_index(archive.get(), index, 0, &zs) == 0 && (zs.valid & ZIP_STAT_SIZE)) {
    uint64_t budget = memoryBudget();
    if (uint64_t(zs.size) > budget) {
      return ": " + inflateRefusal(uint64_t(zs.size), budget);
    }
    // For an archive of 1000 bytes the plausible bound is 2024 * 1032 = 2088768, so a member
    // stating 10000000 bytes within the budget gets only 2088768 as room.
    room = std::min({uint64_t(zs.size), plausible, maxMemberBytes});
  }
  zip_file_t *f = zip_fopen_index(archive.get(), index, 0);
  if (!f) return std::string(": ") + zip_strerror(archive.get());
  std::string e = readNpyMember(f, room, out);
  zip_fclose(f);
  return e;
}
