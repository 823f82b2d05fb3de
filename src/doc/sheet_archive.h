#pragma once
// Archives of vector and matrix parameter values beside the page files: zips of float32 .npy members
// named by the value's hash.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "base/npy.h"
#include "base/zip_file.h"
#include "values/type_tag.h"

struct SheetDoc;

// The archive of a page file: the name without ".pk", then ".params"; "" when it does not end in ".pk".
std::string paramArchiveName(std::string const &pageFile);
// The member holding a value of that hash text: "param_" + hashText + ".npy".
std::string paramMemberName(std::string const &hashText);

// The .npy (version 1.0) bytes of m as a float32, C-order array of shape (rows, cols).
std::string fmtParamNpy(Eigen::MatrixXf const &m);
// Reads .npy bytes of "<f4" elements and one or two dimensions (n elements become n x 1) into out;
// "" on success, else what is wrong. Checks the shape against the data before allocating.
std::string parseParamNpy(std::string_view bytes, Eigen::MatrixXf &out);

// Adds the value of every live vector or matrix parameter that its page's archive lacks, then writes
// each changed archive (libzip writes a temporary file beside it and renames it). A page's archive is
// archiveOf(page) (none when that is ""), by default paramArchiveName of its file. Throws
// std::runtime_error when an archive cannot be named, opened, added to or written, or is something
// other than a regular file; after a failed add no archive of the pass is written.
void dumpBigParams(SheetDoc const &sheet, std::function<std::string(unsigned page)> const &archiveOf = {});

// Test seam: a member of this name is refused by libzip when added (empty: none).
extern std::string paramArchiveAddFault;

// One parameter archive, opened and listed: a member is inflated only when it is first asked for,
// so members no parameter uses cost nothing but their place in the list.
class ParamArchive {
public:
  explicit ParamArchive(std::string archiveName) : name(std::move(archiveName)) {}
  ParamArchive(ParamArchive const &) = delete;
  ParamArchive &operator=(ParamArchive const &) = delete;

  // The member's matrix, read on the first call; null when there is no such member (err empty) or
  // when it cannot be read (err, archive and member first, says why, also on later calls). A member
  // that would take more than memoryBudget() (or 1 GiB) is refused without being inflated.
  Eigen::MatrixXf const *matrix(std::string const &member, std::string &err);
  // The names of the members that are files, in name order.
  std::vector<std::string> memberNames() const;

private:
  friend std::shared_ptr<ParamArchive> loadParamArchive(std::string const &archiveName, std::string &err);
  // Inflates and parses one member; "" or what is wrong with it.
  std::string readMember(uint64_t index, Eigen::MatrixXf &out);

  std::string name;
  ZipHandle za; // open for reading while the object lives
  LazyMemberMatrices members;
  mutable std::mutex mutex; // guards the archive and the members
};

// Opens the archive and lists its members, inflating none. Null with err set when the archive itself
// cannot be opened.
std::shared_ptr<ParamArchive> loadParamArchive(std::string const &archiveName, std::string &err);

// The archive as loadParamArchive opens it, kept per file name (with the members read so far) and
// opened again when the file changes.
std::shared_ptr<ParamArchive> cachedParamArchive(std::string const &archiveName, std::string &err);

// The archived value of hash text `hashText` for a literal of type t in `cell`, into out; "" on
// success, else the parse error text.
std::string readArchivedParam(SheetDoc const &sheet, unsigned cell, std::string const &hashText, TypeTag t,
                              Eigen::MatrixXf &out);
