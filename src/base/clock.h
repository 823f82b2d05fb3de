#pragma once
// Wall clock and timing marks for ad-hoc profiling.
#include <cstdint>

// Wall-clock seconds since the Unix epoch.
double realtime();

struct ProftsEntry {
  char const *label;
  int value;
  uint64_t ticks;
};

constexpr int PROFTS_MAX = 4096;
constexpr int MAX_SPACEBUF = 20;
extern int profts_active;
extern int n_profts;
extern ProftsEntry profts_entries[PROFTS_MAX];
extern char const *spacebuf;

// Starts recording timing marks.
void profts_start();
// Records one mark when recording.
void profts_real(char const *label, int value);
// Prints the marks to standard output when at least `min` are held (or the table is full).
void profts_dump(int min);
// The marks as text in malloc'd memory (caller frees); forgets them.
char *profts_dump_str();
