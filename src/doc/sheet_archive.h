#pragma once
// Archives of vector and matrix parameter values beside the page files: zips of float32 .npy members
// named by the value's hash.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <Eigen/Core>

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

// The members of one archive that read as float matrices, by member name.
struct ParamArchive {
  std::map<std::string, Eigen::MatrixXf> mats; // readable members
};

// Reads every member of the archive; a member that cannot be read is logged in red and left out.
// Null with err set when the archive itself cannot be opened.
std::shared_ptr<ParamArchive> loadParamArchive(std::string const &archiveName, std::string &err);

// The archive as loadParamArchive reads it, kept per file name and read again when the file changes.
std::shared_ptr<ParamArchive> cachedParamArchive(std::string const &archiveName, std::string &err);

// The archived value of hash text `hashText` for a literal of type t in `cell`, into out; "" on
// success, else the parse error text.
std::string readArchivedParam(SheetDoc const &sheet, unsigned cell, std::string const &hashText, TypeTag t,
                              Eigen::MatrixXf &out);
