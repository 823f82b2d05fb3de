/*
 * Emits diagnostics in two ways. Stream-style text gathers in a logger object and goes out when
 * that object is destroyed, under one shared mutex so that such lines do not interleave; the
 * printf-style functions write to stderr without that mutex. The fatal printf-style functions meet
 * in dieWith, which throws or exits according to die_throw_exception, while a failed check aborts
 * whatever that flag says.
 */
#include "base/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unistd.h>

#include "base/clock.h"

int die_throw_exception = 0;
int diek_keepgoing_flag = 0;

std::mutex &SyncLogger::osMutex()
{
  // Allocated and left alive so that loggers destroyed during static destruction can still lock
  // it.
  static std::mutex *m = new std::mutex;
  return *m;
}

SyncLogger::SyncLogger() : os(&std::cerr)
{
  precision(3);
}

SyncLogger::SyncLogger(std::ostream *os_, std::deque<LineRec> *lineq_, uint32_t color_,
                       std::string const *prefix)
    : os(os_), lineq(lineq_), color(color_)
{
  precision(3);
  if (prefix) *this << *prefix << ": ";
}

SyncLogger::~SyncLogger()
{
  std::lock_guard<std::mutex> lock(osMutex());
  std::string text = str();
  // Drops one trailing blank, as left by values streamed with a separator after each. A line that
  // is then empty goes neither to the queue nor to the stream.
  if (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) return;
  // Queued before the newline is added, so the record holds the text as collected.
  if (lineq) lineq->push_back(LineRec{text, realtime(), color});
  if (os) {
    if (text.back() != '\n') text.push_back('\n');
    *os << text;
  }
}

FatalCheck::FatalCheck(char const *file, int line, char const *func, char const *cond)
{
  *this << file << ":" << line << " in " << func;
  if (cond) *this << " checking " << cond;
  *this << ": ";
}

FatalCheck::~FatalCheck()
{
  // Emit the line through the base destructor's rules, then abort.
  {
    // The inner scope releases the mutex before abort, so a SIGABRT handler that logs does not
    // block on it. The base destructor never runs, which is why its trimming is repeated here.
    std::lock_guard<std::mutex> lock(osMutex());
    std::string text = str();
    if (!text.empty() && text.back() == ' ') text.pop_back();
    if (!text.empty()) {
      if (text.back() != '\n') text.push_back('\n');
      std::cerr << text;
      std::cerr.flush();
    }
  }
  abort();
}

static char *vformat(char const *fmt, va_list ap)
{
  char *out = nullptr;
  if (vasprintf(&out, fmt, ap) < 0) return nullptr;
  return out;
}

int eprintf(char const *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(stderr, fmt, ap);
  va_end(ap);
  return n;
}

void warn(char const *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fputc('\n', stderr);
}

void warne(char const *fmt, ...)
{
  // Saved first, because the formatting and output calls below may change errno.
  int err = errno;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fprintf(stderr, ": %s\n", strerror(err));
}

[[noreturn]] static void dieWith(char const *msg)
{
  // The exception keeps the pointer and not a copy, so msg must outlive it; callers therefore do
  // not free their formatted text.
  if (die_throw_exception) throw die_exception(msg);
  exit(1);
}

void die(char const *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  char *msg = vformat(fmt, ap);
  va_end(ap);
  if (!msg) msg = strdup("[[vasprintf error]]");
  fprintf(stderr, "%s\n", msg);
  dieWith(msg);
}

void diee(char const *fmt, ...)
{
  int err = errno;
  va_list ap;
  va_start(ap, fmt);
  char *text = vformat(fmt, ap);
  va_end(ap);
  char *msg = saprintf("%s: %s\n", text ? text : "[[vasprintf error]]", strerror(err));
  free(text);
  fprintf(stderr, "%s\n", msg);
  dieWith(msg);
}

void diek(char const *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  char *msg = vformat(fmt, ap);
  va_end(ap);
  if (!msg) msg = strdup("[[vasprintf error]]");
  if (diek_keepgoing_flag) {
    fprintf(stderr, "%s [-k flag given, proceeding]\n", msg);
    free(msg);
    return;
  }
  fprintf(stderr, "%s\n", msg);
  dieWith(msg);
}

void die_exit(char const *msg)
{
  dieWith(msg);
}

std::string vstringprintf(char const *fmt, va_list ap)
{
  char *s = vformat(fmt, ap);
  if (!s) return std::string();
  std::string ret(s);
  free(s);
  return ret;
}

std::string stringprintf(char const *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  std::string ret = vstringprintf(fmt, ap);
  va_end(ap);
  return ret;
}

char *saprintf(char const *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  char *s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

std::runtime_error fmt_runtime_error(char const *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  char *s = vformat(fmt, ap);
  va_end(ap);
  if (!s) return std::runtime_error("fmt_runtime_error failed");
  std::runtime_error ret(s);
  free(s);
  return ret;
}

int fdprintf(int fd, char const *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  char *s = vformat(fmt, ap);
  va_end(ap);
  if (!s) return -1;
  size_t len = strlen(s);
  ssize_t n = write(fd, s, len);
  free(s);
  return n < 0 ? -1 : int(len);
}

bool WarningFilter::operator()(std::string const &key)
{
  int64_t before = counts[key]++;
  // Passes when the earlier count is zero or a power of two: 4 & 3 is 0, so the fifth occurrence
  // passes, while 3 & 2 is 2, so the fourth is held back.
  return before == 0 || (before & (before - 1)) == 0;
}
