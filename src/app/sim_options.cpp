/*
 * Turns the command line into a SimOptions and a list of sheet files. getopt_long handles the
 * options, writing plain flags straight into their fields and returning the others to the switch;
 * a "-P" list goes through parseCellList. What remains after the options is taken as file names.
 */
#include "app/sim_options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

#include "base/log.h"
#include "base/text.h"

SimOptions options;
int verbose = 0;

std::vector<WriteCellCmd> parseCellList(std::string const &list)
{
  std::vector<WriteCellCmd> ret;
  for (auto const &item : splitChar(list, ',')) {
    WriteCellCmd cmd;
    auto at = item.find('@');
    if (at == std::string::npos) {
      cmd.cellName = item;
    }
    else {
      cmd.cellName = item.substr(0, at);
      // strtoll stops at the first character that is no digit, so "a@5x" gives step 5.
      // "a@99999999999" is clamped to 2147483647 below.
      long long v = strtoll(item.c_str() + at + 1, nullptr, 10);
      // A step beyond the int32 range must not wrap into a valid-looking one.
      cmd.step = int32_t(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
    }
    ret.push_back(std::move(cmd));
  }
  return ret;
}

std::string usageText()
{
  return "usage: pk [options] foo.pk ...\n"
         "  -C dir: chdir before starting\n"
         "  -v: increase verbosity\n"
         "  -P, --write-trace-npy [cell, ...] : write trace as npy files\n"
         "    --num-seeds N: change number of random seeds from default 1\n"
         "  --light-mode: light mode\n"
         "  --show-usb-devs: show suitable devices for cameras & joysticks\n"
         "  --wgpu-verbose: enable webgpu debug logs\n"
         "  --help: this message\n";
}

void usage() { SyncLogger() << usageText(); }

int parseCommandLine(int argc, char **argv, SimOptions &opts, std::vector<std::string> &files)
{
  // Built on each call because the entries point into the caller's opts. With such a pointer
  // getopt_long stores the 1 itself and returns 0; with nullptr it returns the letter, so
  // "--num-seeds" and "-N" share a case.
  struct option const longOpts[] = {
      {"podcast", no_argument, &opts.podcast, 1},
      {"show-usb-devs", no_argument, &opts.showUsbDevs, 1},
      {"ui-perf-test-mode", no_argument, &opts.uiPerfTestMode, 1},
      {"num-seeds", required_argument, nullptr, 'N'},
      {"light-mode", no_argument, &opts.lightMode, 1},
      {"write-trace-npy", required_argument, nullptr, 'P'},
      {"wgpu-verbose", no_argument, &wgpu_verbose, 1},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  // 0 makes glibc start afresh, so that the parser can be run more than once.
  optind = 0;
  while (true) {
    int c = getopt_long(argc, argv, "C:vtN:P:h", longOpts, nullptr);
    if (c == -1) break;
    switch (c) {
      case 0:
        break;
      case 'C':
        // Applied at once, so a later relative "-C" starts from the new directory.
        if (chdir(optarg) < 0) {
          SyncLogger() << optarg << ": " << strerror(errno);
          return 1;
        }
        break;
      case 'N': {
        // Only a whole number in range: "abc", "0" or "3x" must not pass as some other count.
        char *end = nullptr;
        // strtoll sets errno only on failure, so an old value would make a good number look out of
        // range.
        errno = 0;
        long long v = strtoll(optarg, &end, 10);
        // end == optarg catches a text without a number, *end != 0 catches a tail as in "3x", and
        // errno catches a value too big for long long.
        if (errno != 0 || end == optarg || *end != 0 || v < 1 || v > maxSeeds) {
          SyncLogger() << "pk: -N takes a whole number from 1 to " << maxSeeds << ", not " << shellEscape(optarg);
          usage();
          return 2;
        }
        opts.numSeeds = int32_t(v);
        break;
      }
      case 'P':
        opts.writeTraceNpy = 1;
        // Appends, so "-P a -P b@2" selects the same cells as "-P a,b@2".
        for (auto &cmd : parseCellList(optarg)) opts.writeCellCmds.push_back(std::move(cmd));
        break;
      case 'v':
        opts.verbose++;
        break;
      case 'h':
        usage();
        return 0;
      default:
        usage();
        return 2;
    }
  }
  // getopt_long has moved the positional arguments behind the options, so files named between
  // options are found here too.
  for (int i = optind; i < argc; i++) files.push_back(argv[i]);
  return -1;
}
