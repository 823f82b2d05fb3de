#pragma once
// NumPy .npy files of little-endian float32: the header writer, the frame and header literal
// readers, the element decoder, a reader of one member, and zips of such members.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <Eigen/Core>

#include "base/zip_file.h"

// How the blanks that pad a header to 64 bytes end.
enum class NpyHeaderEnd : uint32_t {
  newline = 0, // the last blank is a "\n", as numpy writes it
  blanks = 1,  // blanks only
};

// Magic, version 1.0, length and the dict of a C-order array of `descr` elements and `shape`,
// "{'descr': ..., 'fortran_order': False, 'shape': (d,d,),}", padded so that the data starts on a
// multiple of 64.
std::string npyHeader(std::string_view descr, std::vector<int64_t> const &shape, NpyHeaderEnd end);

// A header followed by room for the array's bytes, in one 64-byte-aligned block from malloc.
struct NpyFileBuf {
  // The block; the taker releases it with free().
  void *mem = nullptr;
  // Where the array's bytes go: mem plus the header's length.
  uint8_t *data = nullptr;
  // Header length plus data length.
  size_t size = 0;
};

// A header for a C-order array of `descr` elements and `shape`, padded so that the data starts on a
// multiple of 64, in front of dataLen uninitialised bytes. std::bad_alloc when memory runs out.
NpyFileBuf fmtNpyFile(std::string const &descr, std::vector<int32_t> const &shape, size_t dataLen);

// One value of a Python literal as NumPy headers write them.
struct pyval {
  using tuple_t = std::vector<std::shared_ptr<pyval>>;
  using dict_t = std::map<std::string, std::shared_ptr<pyval>>;
  // none, integer, real, string, bool, tuple, dict.
  std::variant<std::monostate, int64_t, double, std::string, bool, tuple_t, dict_t> v;

  // The value under key of a dict, null when absent; std::bad_variant_access on a non-dict.
  std::shared_ptr<pyval> get_dict_item(std::string const &key) const;
  // The text of a string; std::bad_variant_access on anything else.
  std::string get_string() const;
};

// Parses one literal at the start of text; null (with a log line) when it cannot.
std::shared_ptr<pyval> parsePy(std::string_view text);
// Parses one literal at pos and leaves pos after it; null on failure. Nesting deeper than 64
// levels fails.
std::shared_ptr<pyval> parsePy(std::string_view text, size_t &pos);
// The same without log lines; badNumber tells whether a number could not be read.
std::shared_ptr<pyval> parsePyQuiet(std::string_view text, bool &badNumber);
// Prints a value in Python-like form ("null" for a null element).
std::ostream &operator<<(std::ostream &os, pyval const &v);

// What stops a .npy file from splitting into version, header and data.
enum class NpyFrameFault : uint32_t {
  none = 0,
  shortMagic = 1,   // fewer than 6 bytes
  badMagic = 2,     // not "\x93NUMPY"
  shortVersion = 3, // fewer than 8 bytes
  badVersion = 4,   // a major version whose length field is not known
  shortLength = 5,  // the length field is cut
  shortHeader = 6,  // fewer bytes than the header length says
};

// A .npy file split into its parts; the views point into the bytes.
struct NpyFrame {
  NpyFrameFault fault = NpyFrameFault::none;
  // Valid from 8 bytes on.
  unsigned major = 0, minor = 0;
  // Valid once the length field was read.
  size_t headerLen = 0;
  std::string_view header;
  std::string_view data;
};

// Splits a file of major version 1 (2-byte header length) and, with wideVersions, 2 and 3 (4-byte
// length); the data follows the header at once, whatever alignment the writer padded it to.
NpyFrame readNpyFrame(std::string_view bytes, bool wideVersions);

// Fills out (rows x cols) from the first rows * cols little-endian float32 of data, in C order
// (a row after the other) or Fortran order (the matrix's own storage order); data must hold them.
void decodeNpyF4(std::string_view data, uint64_t rows, uint64_t cols, bool fortran, Eigen::MatrixXf &out);

// Reads the bytes of one .npy member (one or two dimensions of "<f4") into out, element (r, c)
// being the file's element r * d1 + c in C order. Returns the error text after the member's name
// (such as ": Not a numpy file"), empty on success. The data starts right after the header
// (10 + its length), whatever alignment the writer padded the header to.
std::string parseNpy(std::string_view bytes, Eigen::MatrixXf &out);

// Matrices of an archive's members by name, each made on its first request and kept, with the
// reason when it could not be made. Callers hold their own lock around it.
struct LazyMemberMatrices {
  // One member: where it is, and once read its matrix or why it could not be read.
  struct Member {
    uint64_t index = 0;
    bool read = false;
    Eigen::MatrixXf m;
    std::string err;
  };
  // Makes a member's matrix from its index: "" or the whole reason it failed.
  using Reader = std::function<std::string(std::string const &member, uint64_t index, Eigen::MatrixXf &out)>;

  std::map<std::string, Member> members;

  // Lists member `name` at `index`; a later one of the same name stands for it.
  void add(std::string const &name, uint64_t index) { members[name] = Member{index, false, {}, {}}; }
  // The member's matrix, made by `read` on the first request; null when there is no such member
  // (err empty) or it could not be made (err the reason, also on later requests).
  Eigen::MatrixXf const *get(std::string const &member, std::string &err, Reader const &read);
  // The member names, in name order.
  std::vector<std::string> names() const;
};

// Why a zip member of `bytes` inflated bytes is not read: "member would inflate to N MB, more than
// the M MB allowed (PK_TRACE_MEMORY_MB)".
std::string inflateRefusal(uint64_t bytes, uint64_t budget);

// The ".npy" members of a zip archive as float matrices, by full member name (folders and the
// ".npy" ending included), each inflated only when first asked for. A loader type of the resource
// cache (data/cached_resources.h).
struct MatZipLoad {
  MatZipLoad() = default;
  MatZipLoad(MatZipLoad const &) = delete;
  MatZipLoad &operator=(MatZipLoad const &) = delete;

  // Opens the archive file and lists its ".npy" members; false (with the reason, starting with the
  // archive's name, in err) when it cannot be opened. No member is inflated.
  bool load(std::string const &name, std::string &err);
  // The same over an archive held in memory, read in place: the bytes must outlive the object.
  bool loadBuffer(std::string const &name, void const *data, size_t size, std::string &err);
  // The cache's loader: over the entry's bytes (kept alive here) when it has them, else the file by
  // name when it was found on disk; the reason goes to errs.
  template <typename Entry>
  bool load(std::string const &name, Entry const &entry, std::ostream &errs)
  {
    std::string err;
    bool ok;
    if (entry.haveBytes && entry.bytes) {
      bytes = entry.bytes;
      ok = loadBuffer(name, entry.bytes->data, size_t(entry.bytes->size), err);
    }
    else if (entry.onDisk) ok = load(name, err);
    else err = name + ": not in memory or on disk", ok = false;
    if (!ok) errs << err;
    return ok;
  }

  // The matrix of a member, inflated on the first call; null when the archive has no such member
  // (err empty) or when it cannot be read (err, starting with the archive's name, says why, and says
  // so again on later calls). A member whose stated size exceeds memoryBudget() is not inflated.
  Eigen::MatrixXf const *matrix(std::string const &member, std::string &err);
  // The names of the ".npy" members, in name order.
  std::vector<std::string> memberNames() const;

private:
  // Lists the members of the archive just opened.
  void listMembers(std::string const &name, uint64_t archiveSize);
  // Inflates one member into out; the error text after the archive's name, empty on success.
  std::string readMember(uint64_t index, Eigen::MatrixXf &out);

  std::string archiveName;
  uint64_t archiveBytes = 0;
  std::shared_ptr<void const> bytes; // what an archive over memory reads, when it is the cache's
  ZipHandle archive;
  LazyMemberMatrices members;
  mutable std::mutex mutex; // guards the archive and the members
};
