#pragma once
// Log lines, fatal checks, printf-style helpers and exit functions.
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "base/check_sites.h"

// One log line: collect with <<, emitted whole when destroyed.
struct SyncLogger : std::ostringstream {
  struct LineRec {
    std::string text;
    double time = 0.0;
    uint32_t color = 0xffffffff;
  };

  std::ostream *os = nullptr;
  std::deque<LineRec> *lineq = nullptr;
  uint32_t color = 0xffffffff;

  // A line to standard error only.
  SyncLogger();
  // A line to `os` (may be null) and, when `lineq` is set, queued there with `color`;
  // a non-null `prefix` starts the line with the prefix and ": ".
  SyncLogger(std::ostream *os, std::deque<LineRec> *lineq, uint32_t color, std::string const *prefix);
  ~SyncLogger() override;

  SyncLogger(SyncLogger const &) = delete;
  SyncLogger &operator=(SyncLogger const &) = delete;

  // The process-wide mutex that orders whole lines; created on first use, never destroyed.
  static std::mutex &osMutex();
};

// A failed internal check: writes the check line through a default SyncLogger, then aborts.
struct FatalCheck : SyncLogger {
  // `cond` null writes the line without " checking ...".
  FatalCheck(char const *file, int line, char const *func, char const *cond);
  // The same at a place of the table of fixed check places (base/check_sites.h).
  FatalCheck(CheckSite const &site, char const *func, char const *cond) : FatalCheck(site.file, site.line, func, cond) {}
  [[noreturn]] ~FatalCheck() override;
};

// PK_CHECK(cond) << " x=" << x;  aborts with the check line when cond is false.
#define PK_CHECK(cond) \
  if (cond) { \
  } else \
    FatalCheck(__FILE__, __LINE__, __func__, #cond)
// PK_FATAL() << "details";  aborts with the check line without a condition.
#define PK_FATAL() FatalCheck(__FILE__, __LINE__, __func__, nullptr)
// A value in a check line: " expr=value".
#define PKV(x) " " #x "=" << (x)

// Thrown by the exit functions when die_throw_exception is set.
struct die_exception {
  char const *msg;
  explicit die_exception(char const *m) : msg(m) {}
  std::string str() const { return msg ? std::string(msg) : std::string(); }
};

extern int die_throw_exception;
extern int diek_keepgoing_flag;

int eprintf(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
void warn(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
void warne(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void die(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void diee(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
void diek(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void die_exit(char const *msg);

// Formatted text; empty when formatting fails.
std::string stringprintf(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vstringprintf(char const *fmt, va_list ap);
// Formatted text in malloc'd memory (caller frees); null when formatting fails.
char *saprintf(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
// A runtime_error carrying the formatted text (returned, not thrown).
std::runtime_error fmt_runtime_error(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats and writes with one write(2); the length, or -1 on failure.
int fdprintf(int fd, char const *fmt, ...) __attribute__((format(printf, 2, 3)));

// Thins out repeated warnings: passes occurrences 1, 2, 3, 5, 9, 17, ... of each key.
struct WarningFilter {
  std::unordered_map<std::string, int64_t> counts;
  bool operator()(std::string const &key);
};
