/*
 * Reads the wall clock and keeps a fixed table of timing marks stamped from the processor's
 * counter. profts_start empties the table and turns recording on, and profts_real adds marks until
 * the table is full. Writing out the table turns recording off and empties it, so another
 * profts_start must come before further marks count.
 */
#include "base/clock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/time.h>
#include <x86intrin.h>

int profts_active = 0;
int n_profts = 0;
ProftsEntry profts_entries[PROFTS_MAX];
char const *spacebuf = "                    ";

double realtime()
{
  timeval tv;
  gettimeofday(&tv, nullptr);
  return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
}

static uint64_t tickCounter()
{
#if defined(__aarch64__)
  uint64_t v;
  asm volatile("mrs %0, cntvct_el0" : "=r"(v));
  return v;
#else
  return __rdtsc();
#endif
}

void profts_start()
{
  n_profts = 0;
  profts_active = 1;
}

void profts_real(char const *label, int value)
{
  if (!profts_active) return;
  // The mark that finds the table full still raises the count, to 4097, so readers clamp it to
  // PROFTS_MAX.
  int i = n_profts++;
  if (i >= PROFTS_MAX) {
    profts_active = 0;
    return;
  }
  // Only the label's pointer is kept, so its text must stay valid until the marks are written out.
  profts_entries[i] = ProftsEntry{label, value, tickCounter()};
}

// Appends the table lines to `out`, stopping once it reaches `limit` bytes.
static void proftsLines(std::string &out, size_t limit)
{
  int n = n_profts < PROFTS_MAX ? n_profts : PROFTS_MAX;
  int depth = 0;
  for (int i = 0; i < n && out.size() < limit; i++) {
    auto &e = profts_entries[i];
    if (!e.label) break;
    // A '-' label steps back before its own line and a '+' label steps in after it, so "+load" and
    // "-load" line up with the marks between them indented.
    if (e.label[0] == '-') depth--;
    int d = depth < 0 ? 0 : depth > MAX_SPACEBUF ? MAX_SPACEBUF : depth;
    double last = i > 0 ? double(e.ticks - profts_entries[i - 1].ticks) / 1000.0 : 0.0;
    double total = i > 0 ? double(e.ticks - profts_entries[0].ticks) / 1000.0 : 0.0;
    char buf[512];
    // Starting `d` characters before the end of `spacebuf` yields `d` spaces: depth 3 starts at
    // offset 17.
    snprintf(buf, sizeof(buf), "  %8.0fkc %8.0fkc   %s%s.0x%x\n", last, total,
             spacebuf + (MAX_SPACEBUF - d), e.label, e.value);
    out += buf;
    if (e.label[0] == '+') depth++;
  }
}

void profts_dump(int min)
{
  if (n_profts >= min || n_profts >= PROFTS_MAX) {
    profts_active = 0;
    std::string out = "\n        Last      Total   Label\n";
    proftsLines(out, SIZE_MAX);
    fputs(out.c_str(), stdout);
    n_profts = 0;
  }
  fflush(stdout);
}

char *profts_dump_str()
{
  profts_active = 0;
  int n = n_profts < PROFTS_MAX ? n_profts : PROFTS_MAX;
  std::string out;
  if (n > 0) {
    out = "        Last      Total   Label\n";
    proftsLines(out, size_t(n) * 256);
  }
  n_profts = 0;
  return strdup(out.c_str());
}
