#pragma once
// Whole files, line reading, memory streams, temporary files, paths, processes and host.
#include <cstdio>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <typeinfo>
#include <vector>

// The system's text for an errno value.
std::string errText(int err);
// Reads until `n` bytes or end of file, retrying interrupted and short reads; the count, or -1 (errno set).
int64_t readFull(int fd, void *buf, uint64_t n);
// The same at file offset `off`.
int64_t preadFull(int fd, void *buf, uint64_t n, uint64_t off);
// Writes `n` bytes, retrying interrupted and short writes; the count, or -1 (errno set; ENOSPC when
// the count is short because the descriptor took nothing more).
int64_t writeFull(int fd, void const *buf, uint64_t n);
// The same at file offset `off`.
int64_t pwriteFull(int fd, void const *buf, uint64_t n, uint64_t off);
// Reads `fd` to its end; `name` is used only in error messages. The descriptor stays open.
std::string readFile(int fd, std::string const &name);
// Reads the whole file at `path`.
std::string readFile(std::string const &path);
// Writes all of `data` to `fd` with one write; returns the count written.
size_t writeFile(int fd, std::string const &data, std::string const &name);
// Creates or truncates `path` and writes `data` to it (not atomic); returns 0.
int writeFile(std::string const &path, std::string const &data);
// Atomically replaces `path` with `data` unless it already holds exactly that; true when it wrote.
bool writeFileIfChanged(std::string const &path, std::string const &data);
// The file's contents, or an "error opening ..."/"error reading ..." text on failure.
std::string file_string(std::string const &path);

// What readSmallFile found: the bytes, or why there are none.
struct SmallFile {
  std::string text; // the whole file, when `why` is empty
  int err = 0;      // the errno of a failed open or read (ENOENT: nothing at the path); 0 otherwise
  std::string why;  // "" when read whole; else the reason, e.g. "not a regular file" or a size over the limit
};
// Reads a regular file of at most `limit` bytes whole. Opened without blocking, so a FIFO or a device
// is refused, never waited on or read without end; the size is checked before anything is read.
SmallFile readSmallFile(std::string const &path, uint64_t limit);

// The next line without its newline (and one trailing CR), malloc'd; null at end of file.
char *getln(FILE *f);
// The rest of the stream, malloc'd; null when nothing was left.
char *getall(FILE *f);
// Reads one line and scans it with `fmt`; -1 at end of file.
int flscanf(FILE *f, char const *fmt, ...) __attribute__((format(scanf, 2, 3)));

// A unique file under /tmp, open for the object's lifetime and removed with it.
struct tmpfn {
  std::string name; // the file's path
  int fd = -1;      // the open descriptor

  // Creates and opens the file; on failure `fd` is -1 and `name` the template.
  tmpfn();
  // Closes and removes the file.
  ~tmpfn();
  tmpfn(tmpfn const &) = delete;
  tmpfn &operator=(tmpfn const &) = delete;
};

// An empty read-write stream held in memory (less than 2 GiB).
FILE *mfopen();
// A memory stream holding the text `s`, positioned at its start.
FILE *mfopen_str(char const *s);
// A memory stream holding `n` bytes from `p`, positioned at its start; null when n is negative.
FILE *mfopen_data(void const *p, int n);

// The absolute path with links, "." and ".." resolved; `path` unchanged when it cannot be resolved.
std::string myRealpath(std::string const &path);
// Everything before the last "/"; "" for "/x"; `path` unchanged when it has no "/".
std::string myDirname(std::string const &path);
// Everything before the first "/"; "" when there is none.
std::string firstPathComponent(std::string const &path);
// Everything after the first "/"; `path` unchanged when there is none.
std::string notFirstPathComponent(std::string const &path);
// The last component, ignoring trailing "/"; "." for "" and "/" for slashes only.
std::string lastPathComponent(std::string const &path);
// The resolved path, mapped through the "..." link of its deepest enclosing directory that has one;
// "" when it cannot be resolved.
std::string jqm_realpath(std::string const &path);
// A path leading from the directory `from` to `to`; "" when they are the same.
std::string relativePath(std::string from, std::string to);

// Replaces the process with args[0] (searched on PATH) run with `args`; exits 2 when that fails.
[[noreturn]] void stl_exec(std::vector<std::string> const &args);

// Notices that a file (normally the running executable) has been replaced.
struct exec_change_watcher {
  char path[1024]; // the watched file; empty when none
  struct stat st;  // its state when recorded; zero when cleared

  // An empty path and a cleared record.
  exec_change_watcher();
  // Clears the stored record.
  void setup();
  // Sets the watched path and records its state; false when it is too long or cannot be read.
  bool watch(std::string const &p);
  // True when the watched file's modification time (seconds) changed since it was recorded.
  bool w_check();
  // The first line of "cksum" run on the path; "none" without a path, "" when cksum fails.
  std::string get_signature();
};

// The bytes the data of this process may take: PK_TRACE_MEMORY_MB (megabytes) when set to a positive
// whole number, else defaultMemoryBudget(). Programs refuse a setting that is no such number at start
// (memoryBudgetSettingError), so the default never stands in for it unsaid.
uint64_t memoryBudget();
// Half the machine's physical memory.
uint64_t defaultMemoryBudget();
// Why PK_TRACE_MEMORY_MB is refused ("PK_TRACE_MEMORY_MB=2G: not a positive whole number of
// megabytes (such as 4096)"), or "" when it is unset or a whole number from 1 to 2^40 - 1.
std::string memoryBudgetSettingError();

// True when the host name matches `pattern` as a case-insensitive extended regular expression.
bool re_match_hostname(char const *pattern);

// x - floor(x), in [0, 1).
double frac(double x);
// True when `a` and `b` describe the same type, also across separately loaded objects.
bool same_type(std::type_info const &a, std::type_info const &b);
