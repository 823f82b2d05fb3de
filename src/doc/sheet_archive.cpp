/*
 * Keeps matrix parameter values in zip archives next to the page files and reads them back. Saving
 * runs in three passes: list what the archives lack, add it to the open handles, then close the
 * handles, which is when libzip writes. Reading goes from a cell to its page, to the page's
 * archive through a process-wide cache, to one member that is inflated and parsed on demand.
 * Member names are built from the value's hash, so a name already present counts as stored. The
 * saving side reports failure by throwing, the reading side by returning text, where "" means
 * success.
 */
#include "doc/sheet_archive.h"

#include <algorithm>
#include <cerrno>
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

#include "base/files.h"
#include "base/npy.h"
#include "base/text.h"
#include "base/ui_log.h"
#include "base/zip_file.h"
#include "doc/param_suite.h"
#include "doc/sheet_doc.h"

std::string paramArchiveAddFault;

namespace {

// Stands for a missing cell or page. As the largest unsigned value it also fails the range tests
// that follow a lookup.
constexpr unsigned noIndex = 0xFFFFFFFFu;
// Largest member read back; more is taken as a damaged or hostile archive.
constexpr uint64_t maxMemberBytes = uint64_t(1) << 30;

} // namespace

std::string paramArchiveName(std::string const &pageFile)
{
  // The size test comes first so that the subtraction cannot wrap. "a/b.pk" gives "a/b.params".
  if (pageFile.size() < 3 || pageFile.compare(pageFile.size() - 3, 3, ".pk") != 0) return "";
  return pageFile.substr(0, pageFile.size() - 3) + ".params";
}

std::string paramMemberName(std::string const &hashText)
{
  return "param_" + hashText + ".npy";
}

std::string fmtParamNpy(Eigen::MatrixXf const &m)
{
  std::string out = npyHeader("<f4", {int64_t(m.rows()), int64_t(m.cols())}, NpyHeaderEnd::blanks);
  // C order: the columns of a row lie side by side.
  Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> rows = m;
  // An empty matrix has no elements to point at, so its file is the header alone. A 2 x 3 matrix
  // adds 24 bytes.
  if (rows.size()) out.append(reinterpret_cast<char const *>(rows.data()), size_t(rows.size()) * 4);
  return out;
}

std::string parseParamNpy(std::string_view bytes, Eigen::MatrixXf &out)
{
  // Ten bytes are the fixed start of a version 1 file: six of magic, two of version and two of
  // header length.
  if (bytes.size() < 10) return "not an npy file";
  NpyFrame f = readNpyFrame(bytes, true);
  switch (f.fault) {
    case NpyFrameFault::none: break;
    case NpyFrameFault::badMagic: return "not an npy file";
    case NpyFrameFault::badVersion: return "unsupported npy version " + std::to_string(f.major);
    default: return "truncated npy header";
  }

  bool badNumber = false;
  std::shared_ptr<pyval> hdr = parsePyQuiet(f.header, badNumber);
  if (!hdr) return badNumber ? "bad npy shape" : "bad npy header";
  auto const *dict = std::get_if<pyval::dict_t>(&hdr->v);
  if (!dict) return "bad npy header";
  std::string descr;
  bool haveDescr = false, haveOrder = false, haveShape = false, fortran = false;
  std::vector<uint64_t> shape;
  // Keys are taken in whatever order they come. The three flags record which were seen, so that a
  // header lacking one is refused below instead of being read with a default.
  for (auto const &[key, v] : *dict) {
    if (key == "descr") {
      auto const *text = v ? std::get_if<std::string>(&v->v) : nullptr;
      if (!text) return "bad npy header";
      descr = *text;
      haveDescr = true;
    }
    else if (key == "fortran_order") {
      auto const *flag = v ? std::get_if<bool>(&v->v) : nullptr;
      if (!flag) return "bad npy header";
      fortran = *flag;
      haveOrder = true;
    }
    else if (key == "shape") {
      auto const *dims = v ? std::get_if<pyval::tuple_t>(&v->v) : nullptr;
      if (!dims) return "bad npy header";
      shape.clear();
      for (auto const &e : *dims) {
        auto const *d = e ? std::get_if<int64_t>(&e->v) : nullptr;
        if (!d || *d < 0) return "bad npy shape";
        shape.push_back(uint64_t(*d));
      }
      haveShape = true;
    }
    else {
      return "bad npy header key " + shellEscape(key);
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
  // Both dimensions are bounded before they are multiplied. Even two dimensions of 2147483647 give
  // a byte count just under 2^64, so the overflow tests are a second guard behind the limit.
  if (rows > limit || cols > limit || __builtin_mul_overflow(rows, cols, &n) ||
      __builtin_mul_overflow(n, uint64_t(4), &nbytes)) {
    return "npy shape too large";
  }
  // The sizes must match exactly, so trailing bytes are refused just as missing ones are. Shape
  // (2, 3) needs 24 bytes, and a shape with a zero needs none.
  if (f.data.size() != nbytes) {
    return "npy data holds " + std::to_string(f.data.size()) + " bytes, shape needs " + std::to_string(nbytes);
  }
  decodeNpyF4(f.data, rows, cols, fortran, out);
  return "";
}

void dumpBigParams(SheetDoc const &sheet, std::function<std::string(unsigned page)> const &archiveOf)
{
  if (!sheet.paramValues) throw std::runtime_error("dumpBigParams: the sheet has no parameter values");
  ParamSuite const &values = *sheet.paramValues;
  struct Archive {
    std::string name;
    unsigned firstPage;
    ZipHandle za;
    std::vector<std::string> pending;
  };
  // Names its archive by position, since `archives` may move its elements as it grows while
  // entries are being gathered.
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
    // A parameter without a cell gets noIndex here, which then fails the cellPage test as well, so
    // the parameter is passed over rather than reported.
    unsigned cell = p < sheet.paramCell.size() ? sheet.paramCell[p] : noIndex;
    unsigned page = cell < sheet.cellPage.size() ? sheet.cellPage[cell] : noIndex;
    if (page == noIndex || page >= sheet.pageFile.size()) continue;

    std::string const &file = sheet.pageFile[page];
    std::string name = archiveOf ? archiveOf(page) : paramArchiveName(file);
    if (name.empty()) {
      if (archiveOf) continue;
      throw std::runtime_error("Can't construct param filename for " + file);
    }
    auto it = std::find_if(archives.begin(), archives.end(), [&](Archive const &a) { return a.name == name; });
    if (it == archives.end()) {
      // libzip would wait on a FIFO and read a device without end.
      struct stat st;
      // A failing stat is let through: the usual reason is a file that does not exist yet, which
      // ZIP_CREATE allows for.
      if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw std::runtime_error(name + ": " + (S_ISDIR(st.st_mode) ? strerror(EISDIR) : "not a regular file"));
      int code = 0;
      zip_t *za = zip_open(name.c_str(), ZIP_CREATE, &code);
      if (!za) throw std::runtime_error("zip_open " + name + " failed: " + zipErrorText(code));
      archives.push_back(Archive{name, page, ZipHandle(za), {}});
      // push_back may have moved the elements, so the iterator from the search can no longer be
      // used.
      it = archives.end() - 1;
    }
    // The lowest page using the archive decides its turn when the handles are closed.
    it->firstPage = std::min(it->firstPage, page);

    std::string member = paramMemberName(ParamSuite::hashToString(values.hashByParam(p)));
    // The name carries the hash of the value, so a member found under it is left alone and not
    // written again.
    if (zip_name_locate(it->za.get(), member.c_str(), ZIP_FL_ENC_RAW) >= 0) continue;
    // Nothing is added to the zip until the next pass, so libzip cannot know of members planned
    // here. Without this test two parameters of equal value would add the same member twice.
    if (std::find(it->pending.begin(), it->pending.end(), member) != it->pending.end()) continue;
    it->pending.push_back(member);
    entries.push_back(Entry{size_t(it - archives.begin()), member, p});
  }

  for (Entry const &e : entries) {
    std::string bytes = fmtParamNpy(values.valueByParam(e.param));
    // libzip reads a buffer source only when the archive is closed, long after `bytes` is gone, so
    // it is given a heap copy that outlives this loop.
    void *buf = std::malloc(bytes.size());
    if (!buf) throw std::bad_alloc();
    std::memcpy(buf, bytes.data(), bytes.size());
    zip_t *za = archives[e.archive].za.get();
    char const *addName = e.member == paramArchiveAddFault ? nullptr : e.member.c_str();
    std::string msg;
    if (!zipAddBuffer(za, addName, e.member, buf, bytes.size(), msg)) {
      if (msg.empty()) throw std::runtime_error(e.member + ": zip_source_buffer failed");
      Wred() << msg;
      // Every handle is discarded unwritten as `archives` goes.
      throw std::runtime_error(msg);
    }
  }

  // Sorts positions rather than the archives themselves. First pages 3 and 0 give the order 1, 0,
  // so files are written, and failures listed, by page.
  std::vector<size_t> order(archives.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return archives[a].firstPage < archives[b].firstPage; });
  std::string failures;
  for (size_t i : order) {
    zip_t *za = archives[i].za.get();
    // A successful zip_close frees the handle, so the owner must let go of it or it would be freed
    // twice. After a failure the handle is still valid: its error text is read below and the owner
    // discards it later. The loop goes on, so one failing archive does not keep the rest from
    // being written.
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
    err = "zip_open " + archiveName + " failed: " + zipErrorText(code);
    return nullptr;
  }
  auto out = std::make_shared<ParamArchive>(archiveName);
  zip_int64_t n = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < n; i++) {
    char const *nm = zip_get_name(za.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (!nm) continue;
    std::string member = nm;
    // Directories in a zip are entries whose name ends in "/"; they hold no data.
    if (member.empty() || member.back() == '/') continue;
    // The position in the zip is kept with the name, and readMember later uses it to reach the
    // entry without another search.
    out->members.add(member, uint64_t(i));
  }
  out->za = std::move(za);
  return out;
}

std::vector<std::string> ParamArchive::memberNames() const
{
  std::lock_guard lock(mutex);
  return members.names();
}

Eigen::MatrixXf const *ParamArchive::matrix(std::string const &member, std::string &err)
{
  // Held while a member is inflated too, because a libzip handle must not be used by two threads
  // at once. A second caller waits for the first read to finish.
  std::lock_guard lock(mutex);
  return members.get(member, err, [this](std::string const &m, uint64_t index, Eigen::MatrixXf &out) {
    std::string why = readMember(index, out);
    // An empty reason means success and must stay empty; only a real fault gets the archive and
    // member put before it.
    return why.empty() ? why : shellEscape(name) + ": " + shellEscape(m) + ": " + why;
  });
}

std::string ParamArchive::readMember(uint64_t index, Eigen::MatrixXf &out)
{
  // The stated size is checked before anything is inflated; the read stops at the limit whatever the
  // archive states, and the parsed matrix takes as much again.
  uint64_t budget = memoryBudget(), limit = std::min(budget, maxMemberBytes);
  zip_stat_t zs;
  // When the zip states no size this test is passed over, and the bounded read below is what
  // enforces the limit.
  if (zip_stat_index(za.get(), index, 0, &zs) == 0 && (zs.valid & ZIP_STAT_SIZE) && uint64_t(zs.size) > limit) {
    // Tells the two limits apart. With a budget of 512 MiB a 2 GiB member is refused for memory;
    // with a budget of 4 GiB the same member is refused by the fixed cap.
    if (uint64_t(zs.size) > budget) return inflateRefusal(uint64_t(zs.size), budget);
    return "member too large";
  }
  std::string bytes;
  ZipRead r = readZipMember(za.get(), index, limit, bytes);
  switch (r.fault) {
    case ZipReadFault::none: break;
    case ZipReadFault::open: return "cannot open: " + r.text;
    case ZipReadFault::read: return "cannot read: " + r.text;
    case ZipReadFault::tooLarge:
      // The limit is below the cap only when the budget set it, so only then is the setting named.
      // The shift turns bytes into MiB: 536870912 becomes 512.
      if (limit < maxMemberBytes) return "member inflates past the " + std::to_string(budget >> 20) + " MB allowed (PK_TRACE_MEMORY_MB)";
      return "member too large";
  }
  return parseParamNpy(bytes, out);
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
  // Without file data there is nothing to compare later, so the archive is opened directly and not
  // kept.
  if (stat(archiveName.c_str(), &st) < 0) return loadParamArchive(archiveName, err);
  // Device and inode reveal a file that was replaced by renaming, even if size and time happen to
  // agree.
  auto same = [&](Entry const &e) {
    return e.dev == st.st_dev && e.ino == st.st_ino && e.size == st.st_size && e.mtime.tv_sec == st.st_mtim.tv_sec &&
           e.mtime.tv_nsec == st.st_mtim.tv_nsec;
  };
  // Held across the load, so threads asking for the same archive at once open it a single time.
  // The stat was taken before the open: if the file changes in between, the entry carries the
  // older stamp and the next call loads again.
  std::lock_guard lock(mutex);
  auto it = cache.find(archiveName);
  if (it != cache.end() && same(it->second)) return it->second.archive;
  auto archive = loadParamArchive(archiveName, err);
  // Replacing an entry does not disturb callers still using the old archive, since they share its
  // ownership. A failed load drops the stale entry.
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
  Eigen::MatrixXf const *found = archive->matrix(paramMemberName(hashText), err);
  // Tested before the null pointer, because null with an empty err means the member does not
  // exist, which gets its own message.
  if (!err.empty()) return err;
  if (!found || (found->rows() == 0 && found->cols() == 0)) return "No such matrix in " + name;
  Eigen::MatrixXf const &m = *found;
  // The literal's type decides the shape, and nothing is transposed or reshaped: a 3 x 1 member
  // does not serve a 1 x 3 literal.
  if (uint64_t(m.rows()) != t.rows() || uint64_t(m.cols()) != t.cols()) {
    return "Size mismatch, loading " + typeName(t) + " from NPY file with dimensions " + std::to_string(m.rows()) +
           "x" + std::to_string(m.cols());
  }
  // Copied because the matrix belongs to the archive, which other callers may share.
  out = m;
  return "";
}
