#pragma once
// NumPy .npy version 1.0 files of little-endian float32: header writer, header literal parser,
// member reader, and zips of such members.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <Eigen/Core>

struct zip;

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
// Prints a value in Python-like form ("null" for a null element).
std::ostream &operator<<(std::ostream &os, pyval const &v);

// Reads the bytes of one .npy member (one or two dimensions of "<f4") into out, element (r, c)
// being the file's element r * d1 + c in C order. Returns the error text after the member's name
// (such as ": Not a numpy file"), empty on success. The data starts right after the header
// (10 + its length), whatever alignment the writer padded the header to.
std::string parseNpy(std::string_view bytes, Eigen::MatrixXf &out);

// Owns an open libzip archive and closes it (discarding changes) when it goes.
struct ZipHolder {
  zip *za = nullptr;
  ZipHolder() = default;
  explicit ZipHolder(zip *za) : za(za) {}
  ~ZipHolder();
  ZipHolder(ZipHolder const &) = delete;
  ZipHolder &operator=(ZipHolder const &) = delete;
};

// The float matrices of every ".npy" member of a zip archive, by full member name.
struct MatZipLoad {
  std::map<std::string, Eigen::MatrixXf> matrices;

  // Reads every ".npy" member of the archive file; false (with the reason, starting with the
  // archive's name, in err) at the first member that fails.
  bool load(std::string const &name, std::string &err);
};
