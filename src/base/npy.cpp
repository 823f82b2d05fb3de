#include "base/npy.h"

#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

#include <zip.h>

#include "base/log.h"
#include "base/zip_file.h"

static_assert(std::endian::native == std::endian::little, "the float32 data is copied as it lies in memory");

namespace {

constexpr char npyMagic[] = "\x93NUMPY";

} // namespace

std::string npyHeader(std::string_view descr, std::vector<int64_t> const &shape, NpyHeaderEnd end)
{
  std::string dict = "{'descr': '" + std::string(descr) + "', 'fortran_order': False, 'shape': (";
  for (int64_t d : shape) dict += std::to_string(d) + ",";
  dict += "),}";
  if (end == NpyHeaderEnd::newline) {
    size_t len = dict.size() + 1;
    while ((10 + len) % 64 != 0) len++;
    dict.append(len - 1 - dict.size(), ' ');
    dict.push_back('\n');
  }
  else {
    dict.append((64 - (10 + dict.size()) % 64) % 64, ' ');
  }
  std::string out(npyMagic, 6);
  out.push_back(1);
  out.push_back(0);
  out.push_back(char(dict.size() & 0xff));
  out.push_back(char((dict.size() >> 8) & 0xff));
  return out + dict;
}

NpyFileBuf fmtNpyFile(std::string const &descr, std::vector<int32_t> const &shape, size_t dataLen)
{
  std::string header = npyHeader(descr, std::vector<int64_t>(shape.begin(), shape.end()), NpyHeaderEnd::newline);
  size_t total = header.size() + dataLen;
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
      if (text[pos] == ')') {
        pos++;
        ret->v = std::move(t);
        return ret;
      }
      auto elem = parsePyAt(pp, text, pos, depth + 1);
      if (!elem) return nullptr;
      t.push_back(elem);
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
  size_t lenBytes = f.major == 1 ? 2 : wideVersions && (f.major == 2 || f.major == 3) ? 4 : 0;
  if (!lenBytes) return f.fault = NpyFrameFault::badVersion, f;
  size_t start = 8 + lenBytes;
  if (bytes.size() < start) return f.fault = NpyFrameFault::shortLength, f;
  for (size_t b = 0; b < lenBytes; b++) f.headerLen |= size_t(uint8_t(bytes[8 + b])) << (8 * b);
  if (f.headerLen > bytes.size() - start) return f.fault = NpyFrameFault::shortHeader, f;
  f.header = bytes.substr(start, f.headerLen);
  f.data = bytes.substr(start + f.headerLen);
  return f;
}

void decodeNpyF4(std::string_view data, uint64_t rows, uint64_t cols, bool fortran, Eigen::MatrixXf &out)
{
  size_t n = size_t(rows * cols) * 4;
  if (fortran) {
    out.resize(Eigen::Index(rows), Eigen::Index(cols));
    if (n) memcpy(out.data(), data.data(), n);
    return;
  }
  Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> t;
  t.resize(Eigen::Index(rows), Eigen::Index(cols));
  if (n) memcpy(t.data(), data.data(), n);
  out = t;
}

std::string parseNpy(std::string_view bytes, Eigen::MatrixXf &out)
{
  NpyFrame f = readNpyFrame(bytes, false);
  switch (f.fault) {
    case NpyFrameFault::shortMagic: return ": truncated in magic";
    case NpyFrameFault::badMagic: return ": Not a numpy file";
    case NpyFrameFault::shortVersion: return ": truncated in version";
    case NpyFrameFault::badVersion: return ": Unknown numpy format";
    default: break;
  }
  if (f.minor != 0) return ": Unknown numpy format";
  if (f.fault == NpyFrameFault::shortLength) return ": truncated in len";
  if (f.fault == NpyFrameFault::shortHeader) return ": truncated in header " + std::to_string(f.headerLen);
  std::string_view data = f.data;

  auto hdr = parsePy(f.header);
  if (!hdr) return ": Can't read format string";
  if (!std::holds_alternative<pyval::dict_t>(hdr->v)) return ": Invalid format string";
  std::string descr;
  if (auto d = hdr->get_dict_item("descr"); d && std::holds_alternative<std::string>(d->v)) descr = d->get_string();
  bool fortran = false;
  if (auto f = hdr->get_dict_item("fortran_order"); f && std::holds_alternative<bool>(f->v))
    fortran = std::get<bool>(f->v);
  std::vector<int64_t> dims;
  if (auto s = hdr->get_dict_item("shape"); s && std::holds_alternative<pyval::tuple_t>(s->v)) {
    for (auto const &e : std::get<pyval::tuple_t>(s->v)) {
      if (!e || !std::holds_alternative<int64_t>(e->v)) return ": Invalid shape";
      dims.push_back(std::get<int64_t>(e->v));
    }
  }
  if (descr != "<f4") return ": Expected '<f4' element type, got '" + descr + "'";
  if (dims.size() != 1 && dims.size() != 2) return ": Invalid shape (must be vector or matrix)";
  int64_t d0 = dims[0], d1 = dims.size() == 2 ? dims[1] : 1;
  if (d0 < 0 || d1 < 0 || d0 > INT32_MAX || d1 > INT32_MAX) return ": Invalid shape (dimension out of range)";
  uint64_t want = uint64_t(d0) * uint64_t(d1) * 4;
  if (data.size() < want)
    return ": truncated in data " + std::to_string(data.size()) + "/" + std::to_string(want);
  decodeNpyF4(data, uint64_t(d0), uint64_t(d1), fortran, out);
  return "";
}

bool MatZipLoad::load(std::string const &name, std::string &err)
{
  // A member size from outside is not trusted with an allocation of its own choosing.
  constexpr uint64_t maxMemberBytes = uint64_t(1) << 32;
  int zerr = 0;
  ZipHandle za(zip_open(name.c_str(), ZIP_RDONLY, &zerr));
  if (!za) {
    err = name + ": " + zipErrorText(zerr);
    return false;
  }
  zip_int64_t n = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < n; i++) {
    char const *mname = zip_get_name(za.get(), i, ZIP_FL_ENC_RAW);
    if (!mname) continue;
    std::string member = mname;
    if (member.size() < 4 || member.compare(member.size() - 4, 4, ".npy") != 0) continue;
    zip_stat_t st;
    if (zip_stat_index(za.get(), i, 0, &st) < 0 || !(st.valid & ZIP_STAT_SIZE)) {
      err = name + ": " + zip_strerror(za.get());
      return false;
    }
    if (st.size > maxMemberBytes) {
      err = name + ": member too large";
      return false;
    }
    std::string bytes;
    ZipRead r = readZipMember(za.get(), zip_uint64_t(i), maxMemberBytes, bytes);
    switch (r.fault) {
      case ZipReadFault::none: break;
      case ZipReadFault::open: err = name + ": " + r.text; return false;
      case ZipReadFault::read: err = name + ": truncated in magic"; return false;
      case ZipReadFault::tooLarge: err = name + ": member too large"; return false;
    }
    auto &m = matrices[member];
    std::string e = parseNpy(bytes, m);
    if (!e.empty()) {
      err = name + e;
      return false;
    }
  }
  return true;
}
