#pragma once
// The command line of the pk program.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/cell_cmd.h"

// Everything the command line sets; flag fields are written by the option table.
struct SimOptions {
  // Large default font in the window.
  int32_t podcast = 0;
  // The sheet window runs its performance test.
  int32_t uiPerfTestMode = 0;
  // List the HID devices and stop.
  int32_t showUsbDevs = 0;
  // Light colour scheme instead of dark.
  int32_t lightMode = 0;
  // Take the headless trace export.
  int32_t writeTraceNpy = 0;
  // The cells to export, in command-line order.
  std::vector<WriteCellCmd> writeCellCmds;
  // Seeds per replay in the headless export.
  int32_t numSeeds = 1;
  // Each "-v" adds 1.
  int32_t verbose = 0;
};

// The most seeds "-N" accepts.
constexpr int32_t maxSeeds = 1000;

// The process-wide options.
extern SimOptions options;
// The process-wide verbosity level.
extern int verbose;
// Extra GPU log lines while non-zero.
extern int wgpu_verbose;

// The usage text, one line per option, each ended by a newline.
std::string usageText();
// Writes the usage text as one log line on standard error.
void usage();

// The items of a comma-separated cell list ("a@5,b"): split at every ",", empty items kept, an
// empty text gives none; "name@step" takes the text after the first "@" as a base-10 number
// (not a number gives 0, beyond the int32 range saturates).
std::vector<WriteCellCmd> parseCellList(std::string const &list);

// Parses argv into opts (changing directory at once for "-C") and appends the positional
// arguments to files. Returns -1 to go on, else the exit status (0 for help, 1 for a failed
// "-C", 2 for a bad option or a seed count that is not a whole number from 1 to maxSeeds).
int parseCommandLine(int argc, char **argv, SimOptions &opts, std::vector<std::string> &files);
