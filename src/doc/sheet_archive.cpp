#include "doc/sheet_archive.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include <zip.h>

#include "base/ui_log.h"
#include "base/text.h"
#include "doc/param_suite.h"
#include "doc/sheet_doc.h"

std::string paramArchiveAddFault;

namespace {

constexpr unsigned noIndex = 0xFFFFFFFFu;
constexpr char npyMagic[] = "\x93NUMPY";
// Largest member read back; more is taken as a damaged or hostile archive.
constexpr uint64_t maxMemberBytes = uint64_t(1) << 30;

// libzip's text for an error code.
std::string zipCodeText(int code)
{
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = zip_error_strerror(&e);
  zip_error_fini(&e);
  return s;
}

// Archive handles of one pass; those not closed are discarded unwritten.
struct ZipDiscard {
  void operator()(zip_t *z) const
  {
    if (z) zip_discard(z);
  }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

// The header text of a float32 C-order array of `shape`, padded so the data starts on 64 bytes.
std::string npyHeader(std::vector<uint64_t> const &shape)
{
  std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (";
  for (uint64_t d : shape) dict += std::to_string(d) + ",";
  dict += "),}";
  size_t total = 10 + dict.size();
  dict.append((64 - total % 64) % 64, ' ');
  std::string out(npyMagic, 6);
  out += char(1);
  out += char(0);
  out += char(dict.size() & 0xff);
  out += char((dict.size() >> 8) & 0xff);
  return out + dict;
}

// A cursor over the header dictionary of a .npy file.
struct DictScanner {
  std::string_view s;
  size_t i = 0;

  void skipBlanks()
  {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
  }
  bool eat(char c)
  {
    skipBlanks();
    if (i < s.size() && s[i] == c) {
      i++;
      return true;
    }
    return false;
  }
  bool quoted(std::string &out)
  {
    skipBlanks();
    if (i >= s.size() || (s[i] != '\'' && s[i] != '"')) return false;
    char q = s[i++];
    size_t start = i;
    while (i < s.size() && s[i] != q) {
      if (s[i] == '\\') return false;
      i++;
    }
    if (i >= s.size()) return false;
    out = std::string(s.substr(start, i - start));
    i++;
    return true;
  }
  bool word(std::string &out)
  {
    skipBlanks();
    size_t start = i;
    while (i < s.size() && std::isalpha((unsigned char)s[i])) i++;
    out = std::string(s.substr(start, i - start));
    return !out.empty();
  }
  bool number(uint64_t &out)
  {
    skipBlanks();
    if (i >= s.size() || !std::isdigit((unsigned char)s[i])) return false;
    out = 0;
    while (i < s.size() && std::isdigit((unsigned char)s[i])) {
      uint64_t d = uint64_t(s[i] - '0');
      if (out > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
      out = out * 10 + d;
      i++;
    }
    if (i < s.size() && (s[i] == 'L' || s[i] == 'l')) i++;
    return true;
  }
};

// Reads a member into bytes, refusing more than maxMemberBytes; "" on success.
std::string readMember(zip_t *za, zip_uint64_t index, std::string &bytes)
{
  zip_file_t *f = zip_fopen_index(za, index, 0);
  if (!f) return std::string("cannot open: ") + zip_strerror(za);
  bytes.clear();
  char buf[65536];
  std::string err;
  while (true) {
    zip_int64_t n = zip_fread(f, buf, sizeof(buf));
    if (n < 0) {
      err = std::string("cannot read: ") + zip_file_strerror(f);
      break;
    }
    if (n == 0) break;
    if (bytes.size() + uint64_t(n) > maxMemberBytes) {
      err = "member too large";
      break;
    }
    bytes.append(buf, size_t(n));
  }
  zip_fclose(f);
  return err;
}

} // namespace

std::string paramArchiveName(std::string const &pageFile)
{
  if (pageFile.size() < 3 || pageFile.compare(pageFile.size() - 3, 3, ".pk") != 0) return "";
  return pageFile.substr(0, pageFile.size() - 3) + ".params";
}

std::string paramMemberName(std::string const &hashText)
{
  return "param_" + hashText + ".npy";
}

std::string fmtParamNpy(Eigen::MatrixXf const &m)
{
  std::string out = npyHeader({uint64_t(m.rows()), uint64_t(m.cols())});
  size_t start = out.size();
  out.resize(start + size_t(m.size()) * 4);
  char *p = out.data() + start;
  for (Eigen::Index r = 0; r < m.rows(); r++) {
    for (Eigen::Index c = 0; c < m.cols(); c++) {
      float f = m(r, c);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      for (int b = 0; b < 4; b++) *p++ = char((u >> (8 * b)) & 0xff);
    }
  }
  return out;
}

std::string parseParamNpy(std::string_view bytes, Eigen::MatrixXf &out)
{
  if (bytes.size() < 10 || bytes.substr(0, 6) != std::string_view(npyMagic, 6)) return "not an npy file";
  unsigned major = (unsigned char)bytes[6];
  size_t hlen, hstart;
  if (major == 1) {
    hlen = size_t((unsigned char)bytes[8]) | size_t((unsigned char)bytes[9]) << 8;
    hstart = 10;
  }
  else if (major == 2 || major == 3) {
    if (bytes.size() < 12) return "truncated npy header";
    hlen = 0;
    for (int b = 0; b < 4; b++) hlen |= size_t((unsigned char)bytes[8 + b]) << (8 * b);
    hstart = 12;
  }
  else {
    return "unsupported npy version " + std::to_string(major);
  }
  if (hlen > bytes.size() - hstart) return "truncated npy header";

  DictScanner d{bytes.substr(hstart, hlen)};
  std::string descr;
  bool haveDescr = false, haveOrder = false, haveShape = false, fortran = false;
  std::vector<uint64_t> shape;
  if (!d.eat('{')) return "bad npy header";
  while (!d.eat('}')) {
    std::string key;
    if (!d.quoted(key) || !d.eat(':')) return "bad npy header";
    if (key == "descr") {
      if (!d.quoted(descr)) return "bad npy header";
      haveDescr = true;
    }
    else if (key == "fortran_order") {
      std::string w;
      if (!d.word(w) || (w != "True" && w != "False")) return "bad npy header";
      fortran = w == "True";
      haveOrder = true;
    }
    else if (key == "shape") {
      if (!d.eat('(')) return "bad npy header";
      shape.clear();
      while (!d.eat(')')) {
        uint64_t n;
        if (!d.number(n)) return "bad npy shape";
        shape.push_back(n);
        if (!d.eat(',')) {
          if (!d.eat(')')) return "bad npy shape";
          break;
        }
      }
      haveShape = true;
    }
    else {
      return "bad npy header key " + shellEscape(key);
    }
    if (!d.eat(',')) {
      if (!d.eat('}')) return "bad npy header";
      break;
    }
  }
  if (!haveDescr || !haveOrder || !haveShape) return "incomplete npy header";
  if (descr != "<f4") return "element type " + shellEscape(descr) + " is not <f4";
  if (shape.size() != 1 && shape.size() != 2) {
    return "npy array of " + std::to_string(shape.size()) + " dimensions";
  }
  uint64_t rows = shape[0], cols = shape.size() == 2 ? shape[1] : 1;
  uint64_t limit = uint64_t(std::numeric_limits<int32_t>::max());
  uint64_t n, nbytes;
  if (rows > limit || cols > limit || __builtin_mul_overflow(rows, cols, &n) ||
      __builtin_mul_overflow(n, uint64_t(4), &nbytes)) {
    return "npy shape too large";
  }
  std::string_view data = bytes.substr(hstart + hlen);
  if (data.size() != nbytes) {
    return "npy data holds " + std::to_string(data.size()) + " bytes, shape needs " + std::to_string(nbytes);
  }
  out.resize(Eigen::Index(rows), Eigen::Index(cols));
  for (uint64_t k = 0; k < n; k++) {
    uint32_t u = 0;
    for (int b = 0; b < 4; b++) u |= uint32_t((unsigned char)data[4 * k + b]) << (8 * b);
    float f;
    std::memcpy(&f, &u, 4);
    // C order walks the columns of a row first; Fortran order is the matrix's own storage order.
    if (fortran) out.data()[k] = f;
    else out(Eigen::Index(k / cols), Eigen::Index(k % cols)) = f;
  }
  return "";
}

void dumpBigParams(SheetDoc const &sheet)
{
  if (!sheet.paramValues) throw std::runtime_error("dumpBigParams: the sheet has no parameter values");
  ParamSuite const &values = *sheet.paramValues;
  struct Archive {
    std::string name;
    unsigned firstPage;
    ZipHandle za;
    std::vector<std::string> pending;
  };
  struct Entry {
    size_t archive;
    std::string member;
    unsigned param;
  };
  // Keyed by archive name, so that pages sharing a file share one handle.
  std::vector<Archive> archives;
  std::vector<Entry> entries;

  for (unsigned p : sheet.liveParams) {
    if (p >= sheet.paramType.size() || sheet.paramType[p].kind() != TK_mat) continue;
    unsigned cell = p < sheet.paramCell.size() ? sheet.paramCell[p] : noIndex;
    unsigned page = cell < sheet.cellPage.size() ? sheet.cellPage[cell] : noIndex;
    if (page == noIndex || page >= sheet.pageFile.size()) continue;

    std::string const &file = sheet.pageFile[page];
    std::string name = paramArchiveName(file);
    if (name.empty()) throw std::runtime_error("Can't construct param filename for " + file);
    auto it = std::find_if(archives.begin(), archives.end(), [&](Archive const &a) { return a.name == name; });
    if (it == archives.end()) {
      int code = 0;
      zip_t *za = zip_open(name.c_str(), ZIP_CREATE, &code);
      if (!za) throw std::runtime_error("zip_open " + name + " failed: " + zipCodeText(code));
      archives.push_back(Archive{name, page, ZipHandle(za), {}});
      it = archives.end() - 1;
    }
    it->firstPage = std::min(it->firstPage, page);

    std::string member = paramMemberName(ParamSuite::hashToString(values.hashByParam(p)));
    if (zip_name_locate(it->za.get(), member.c_str(), ZIP_FL_ENC_RAW) >= 0) continue;
    if (std::find(it->pending.begin(), it->pending.end(), member) != it->pending.end()) continue;
    it->pending.push_back(member);
    entries.push_back(Entry{size_t(it - archives.begin()), member, p});
  }

  for (Entry const &e : entries) {
    std::string bytes = fmtParamNpy(values.valueByParam(e.param));
    void *buf = std::malloc(bytes.size());
    if (!buf) throw std::bad_alloc();
    std::memcpy(buf, bytes.data(), bytes.size());
    zip_t *za = archives[e.archive].za.get();
    zip_source_t *src = zip_source_buffer(za, buf, bytes.size(), 1);
    if (!src) {
      std::free(buf);
      throw std::runtime_error(e.member + ": zip_source_buffer failed");
    }
    char const *addName = e.member == paramArchiveAddFault ? nullptr : e.member.c_str();
    if (zip_file_add(za, addName, src, ZIP_FL_ENC_UTF_8) < 0) {
      std::string msg = "Failed to add " + e.member + " to zip: " + zip_strerror(za);
      Wred() << msg;
      zip_source_free(src);
      // Every handle is discarded unwritten as `archives` goes.
      throw std::runtime_error(msg);
    }
  }

  std::vector<size_t> order(archives.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return archives[a].firstPage < archives[b].firstPage; });
  std::string failures;
  for (size_t i : order) {
    zip_t *za = archives[i].za.get();
    if (zip_close(za) == 0) {
      archives[i].za.release();
      continue;
    }
    if (!failures.empty()) failures += "; ";
    failures += "zip_close " + archives[i].name + " failed: " + zip_strerror(za);
  }
  if (!failures.empty()) throw std::runtime_error(failures);
}

std::shared_ptr<ParamArchive> loadParamArchive(std::string const &archiveName, std::string &err)
{
  int code = 0;
  ZipHandle za(zip_open(archiveName.c_str(), ZIP_RDONLY, &code));
  if (!za) {
    err = "zip_open " + archiveName + " failed: " + zipCodeText(code);
    return nullptr;
  }
  auto out = std::make_shared<ParamArchive>();
  zip_int64_t n = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < n; i++) {
    char const *nm = zip_get_name(za.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (!nm) continue;
    std::string member = nm;
    if (member.empty() || member.back() == '/') continue;
    std::string bytes;
    std::string why = readMember(za.get(), zip_uint64_t(i), bytes);
    Eigen::MatrixXf m;
    if (why.empty()) why = parseParamNpy(bytes, m);
    if (!why.empty()) {
      Wred() << shellEscape(archiveName) << ": " << shellEscape(member) << ": " << why;
      continue;
    }
    out->mats[member] = std::move(m);
  }
  return out;
}

std::shared_ptr<ParamArchive> cachedParamArchive(std::string const &archiveName, std::string &err)
{
  struct Entry {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    std::shared_ptr<ParamArchive> archive;
  };
  static std::mutex mutex;
  static std::unordered_map<std::string, Entry> cache;
  struct stat st;
  if (stat(archiveName.c_str(), &st) < 0) return loadParamArchive(archiveName, err);
  auto same = [&](Entry const &e) {
    return e.dev == st.st_dev && e.ino == st.st_ino && e.size == st.st_size && e.mtime.tv_sec == st.st_mtim.tv_sec &&
           e.mtime.tv_nsec == st.st_mtim.tv_nsec;
  };
  std::lock_guard lock(mutex);
  auto it = cache.find(archiveName);
  if (it != cache.end() && same(it->second)) return it->second.archive;
  auto archive = loadParamArchive(archiveName, err);
  if (archive) cache[archiveName] = Entry{st.st_dev, st.st_ino, st.st_size, st.st_mtim, archive};
  else cache.erase(archiveName);
  return archive;
}

std::string readArchivedParam(SheetDoc const &sheet, unsigned cell, std::string const &hashText, TypeTag t,
                              Eigen::MatrixXf &out)
{
  unsigned page = cell < sheet.cellPage.size() ? sheet.cellPage[cell] : noIndex;
  if (page == noIndex || page >= sheet.pageFile.size()) return "Cell has no page";
  std::string name = paramArchiveName(sheet.pageFile[page]);
  if (name.empty()) return "Can't make param file name from sheet name unless it ends in .pk";
  std::string err;
  auto archive = cachedParamArchive(name, err);
  if (!archive) return err.empty() ? "failed to load matrix" : err;
  auto it = archive->mats.find(paramMemberName(hashText));
  if (it == archive->mats.end() || (it->second.rows() == 0 && it->second.cols() == 0)) {
    return "No such matrix in " + name;
  }
  Eigen::MatrixXf const &m = it->second;
  if (uint64_t(m.rows()) != t.rows() || uint64_t(m.cols()) != t.cols()) {
    return "Size mismatch, loading " + typeName(t) + " from NPY file with dimensions " + std::to_string(m.rows()) +
           "x" + std::to_string(m.cols());
  }
  out = m;
  return "";
}
