#pragma once
// libzip archives: an owning handle, libzip's error texts, whole-member reads and buffer adds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct zip;

// Discards an archive's changes and closes it.
struct ZipDiscard {
  void operator()(zip *za) const;
};
// An open archive, discarded unwritten unless released after a successful zip_close.
using ZipHandle = std::unique_ptr<zip, ZipDiscard>;

// A new, empty archive that zip_close writes straight to `path`, creating it then (an existing file
// of that name makes the close fail) and removing it when the close fails; libzip makes no file of
// its own beside it. Null with libzip's reason in err.
ZipHandle zipCreateAt(std::string const &path, std::string &err);

// libzip's text for an error code, as zip_open reports them.
std::string zipErrorText(int code);

// Why a member could not be read.
enum class ZipReadFault : uint32_t {
  none = 0,
  open = 1,     // zip_fopen_index failed; text holds libzip's reason
  read = 2,     // zip_fread failed; text holds libzip's reason
  tooLarge = 3, // more than the allowed bytes
};

// The outcome of readZipMember.
struct ZipRead {
  ZipReadFault fault = ZipReadFault::none;
  std::string text;
};

// Reads member `index` whole into bytes, refusing more than maxBytes.
ZipRead readZipMember(zip *za, uint64_t index, uint64_t maxBytes, std::string &bytes);

// The longest entry name a zip archive holds.
constexpr size_t maxZipNameBytes = 65535;

// Hands `size` bytes at `mem` (from malloc) to the archive as member `name` (null makes libzip refuse
// it); false when no source could be made or the archive refused the member, `mem` then freed. When
// refused, err is "Failed to add " `shownName` " to zip: " and libzip's reason, or for a name longer
// than maxZipNameBytes a text with its length and first 40 characters; else it is left empty.
bool zipAddBuffer(zip *za, char const *name, std::string const &shownName, void *mem, size_t size, std::string &err);

// One member deflated on its own, in a small archive held in memory, to be copied into another
// archive compressed as it is. Made on any thread; each one is used by one thread at a time.
struct ZipDeflated {
  ZipHandle archive;
  // Why it could not be made, empty when it was.
  std::string err;
};

// Deflates `size` bytes at `mem` (from malloc, freed here) as libzip compresses a member added with
// zip_file_add and its defaults; on failure err holds libzip's reason.
ZipDeflated zipDeflate(void *mem, size_t size);

// Adds the member of `src` to za as `name`, its compressed bytes copied without recompressing; the
// names, flags and errors of zipAddBuffer. src must stay open until za is closed or discarded.
bool zipAddDeflated(zip *za, char const *name, std::string const &shownName, ZipDeflated const &src, std::string &err);
