#pragma once
// Reading and writing page files by name; URLs are refused.
#include <optional>
#include <string>

// The whole file, or nothing (with a red log line) for a URL, a file that cannot be opened or read,
// or one that is not a regular file.
std::optional<std::string> readFileOrUrl(std::string const &name);
// Replaces the file's contents with `text` through a temporary file and a rename, so that a failed
// write leaves the old contents (in place only for a writable file whose directory takes no new
// file); new files get 0664 less the umask. False (with a red log line) on any failure.
bool writeFileOrUrl(std::string const &name, std::string const &text);
// The same for a copy written beside a page (autosave, recovery): the name is never opened through a
// symbolic link; a link there is replaced by the new file and what it pointed to is left alone.
bool writeCopyFile(std::string const &name, std::string const &text);
