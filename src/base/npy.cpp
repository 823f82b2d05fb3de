#include "base/npy.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

#include <zip.h>

#include "base/log.h"

NpyFileBuf fmtNpyFile(std::string const &descr, std::vector<int32_t> const &shape, size_t dataLen)
{
  std::string text = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': (";
  for (auto d : shape) text += std::to_string(d) + ",";
  text += "),}";
  size_t len = text.size() + 1;
  while ((10 + len) % 64 != 0) len++;
  text.append(len - 1 - text.size(), ' ');
  text.push_back('\n');

  std::string header;
  header.push_back(char(0x93));
  header += "NUMPY";
  header.push_back(1);
  header.push_back(0);
  header.push_back(char(text.size() & 0xff));
  header.push_back(char(text.size() >> 8));
  header += text;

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

void skipSpaces(std::string_view text, size_t &pos)
{
  while (pos < text.size() && text[pos] == ' ') pos++;
}

std::shared_ptr<pyval> parsePyAt(std::string_view text, size_t &pos, int depth)
{
  if (depth > maxPyDepth) {
    SyncLogger() << "parsePy: nesting too deep";
    return nullptr;
  }
  skipSpaces(text, pos);
  if (pos >= text.size()) {
    SyncLogger() << "parsePy: EOF";
    return nullptr;
  }
  char c = text[pos];
  auto ret = std::make_shared<pyval>();
  if (c == '\'') {
    pos++;
    std::string s;
    while (true) {
      if (pos >= text.size()) {
        SyncLogger() << "parsePy: EOF in string";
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
      SyncLogger() << "parsePy: bad number";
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
        SyncLogger() << "pyParse: EOF parsing tuple";
        return nullptr;
      }
      if (text[pos] == ')') {
        pos++;
        ret->v = std::move(t);
        return ret;
      }
      auto elem = parsePyAt(text, pos, depth + 1);
      if (!elem) return nullptr;
      t.push_back(elem);
      if (pos < text.size() && text[pos] == ',') pos++;
      else if (pos >= text.size() || text[pos] != ')') {
        SyncLogger() << "pyParse: unexpected char parsing tuple";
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
        SyncLogger() << "pyParse: EOF in dict";
        return nullptr;
      }
      if (text[pos] == '}') {
        pos++;
        ret->v = std::move(d);
        return ret;
      }
      auto key = parsePyAt(text, pos, depth + 1);
      if (!key || !std::holds_alternative<std::string>(key->v)) {
        SyncLogger() << "pyParse: key not a string";
        return nullptr;
      }
      if (pos >= text.size() || text[pos] != ':') return nullptr;
      pos++;
      skipSpaces(text, pos);
      d[key->get_string()] = parsePyAt(text, pos, depth + 1);
      skipSpaces(text, pos);
      if (pos >= text.size()) {
        SyncLogger() << "pyParse: EOF in dict";
        return nullptr;
      }
      if (text[pos] == ',') pos++;
      else if (text[pos] != '}') {
        SyncLogger() << "pyParse: Expected ',' or '{'";
        return nullptr;
      }
    }
  }
  return nullptr;
}

} // namespace

std::shared_ptr<pyval> parsePy(std::string_view text, size_t &pos) { return parsePyAt(text, pos, 0); }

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

std::string parseNpy(std::string_view bytes, Eigen::MatrixXf &out)
{
  if (bytes.size() < 6) return ": truncated in magic";
  if (bytes.substr(0, 6) != std::string_view("\x93NUMPY", 6)) return ": Not a numpy file";
  if (bytes.size() < 8) return ": truncated in version";
  if (bytes[6] != 1 || bytes[7] != 0) return ": Unknown numpy format";
  if (bytes.size() < 10) return ": truncated in len";
  size_t hl = uint8_t(bytes[8]) | (size_t(uint8_t(bytes[9])) << 8);
  if (bytes.size() < 10 + hl) return ": truncated in header " + std::to_string(hl);
  std::string_view header = bytes.substr(10, hl);
  // The data follows the header at once; the writer padded the header to its own alignment.
  std::string_view data = bytes.substr(10 + hl);

  auto hdr = parsePy(header);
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
  if (fortran) {
    out.resize(d0, d1);
    if (want) memcpy(out.data(), data.data(), want);
  }
  else {
    Eigen::MatrixXf t(d1, d0);
    if (want) memcpy(t.data(), data.data(), want);
    out = t.transpose();
  }
  return "";
}

ZipHolder::~ZipHolder()
{
  if (za) zip_discard(za);
}

bool MatZipLoad::load(std::string const &name, std::string &err)
{
  int zerr = 0;
  ZipHolder zh(zip_open(name.c_str(), ZIP_RDONLY, &zerr));
  if (!zh.za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, zerr);
    err = name + ": " + zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return false;
  }
  zip_int64_t n = zip_get_num_entries(zh.za, 0);
  for (zip_int64_t i = 0; i < n; i++) {
    char const *mname = zip_get_name(zh.za, i, ZIP_FL_ENC_RAW);
    if (!mname) continue;
    std::string member = mname;
    if (member.size() < 4 || member.compare(member.size() - 4, 4, ".npy") != 0) continue;
    zip_stat_t st;
    if (zip_stat_index(zh.za, i, 0, &st) < 0 || !(st.valid & ZIP_STAT_SIZE)) {
      err = name + ": " + zip_strerror(zh.za);
      return false;
    }
    // A member size from outside is not trusted with an allocation of its own choosing.
    if (st.size > (uint64_t(1) << 32)) {
      err = name + ": member too large";
      return false;
    }
    zip_file_t *f = zip_fopen_index(zh.za, i, 0);
    if (!f) {
      err = name + ": " + zip_strerror(zh.za);
      return false;
    }
    std::string bytes(st.size, '\0');
    zip_int64_t got = zip_fread(f, bytes.data(), st.size);
    zip_fclose(f);
    if (got < 0) {
      err = name + ": truncated in magic";
      return false;
    }
    bytes.resize(size_t(got));
    auto &m = matrices[member];
    std::string e = parseNpy(bytes, m);
    if (!e.empty()) {
      err = name + e;
      return false;
    }
  }
  return true;
}
