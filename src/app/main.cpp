#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/headless_export.h"
#include "app/hid_report.h"
#include "app/sim_options.h"
#include "base/config.h"
#include "base/files.h"
#include "base/lazy_library.h"
#include "base/log.h"
#include "sim/sim_queue.h"

#ifdef PK_WITH_WINDOW
#include "app/sim_main.h"
#endif

namespace {

// Under an address-space limit, glibc's malloc arenas (up to eight per core, each reserving 64 MB of
// addresses) would take a many-core machine's limit before the sheet's memory does: a run the trace
// budget should refuse then fails with bad_alloc instead. Two arenas bound that reservation.
void boundMallocArenas()
{
#ifdef __GLIBC__
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 2);
#endif
}

} // namespace

#ifndef PK_WITH_WINDOW
namespace {

// The window is the program pk-window beside this one (this one maps neither GLFW, X11 nor the
// drawing layer): it is started in this process's place with the same arguments, from the folder
// pk was started in. Returns only on failure, with the one-line reason on standard error.
int execWindow(int startDir, char **argv)
{
  std::string path = programDir() + "pk-window";
  if (startDir >= 0 && fchdir(startDir) != 0) {
    std::cerr << "pk: cannot return to the starting folder: " << strerror(errno) << "\n";
    return 1;
  }
  execv(path.c_str(), argv);
  std::cerr << "pk: cannot start the window program " << path << ": " << strerror(errno) << "\n";
  return 1;
}

} // namespace
#endif

int main(int argc, char **argv)
{
  boundMallocArenas();
#ifndef PK_WITH_WINDOW
  // "-C" changes folder while parsing; the window program parses the same arguments again.
  int startDir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
  std::vector<std::string> files;
  int status = parseCommandLine(argc, argv, options, files);
  if (status >= 0) return status;
  verbose = options.verbose;
  setupPaths(argv[0]);
  std::cerr.precision(3);

  if (options.showUsbDevs) {
    reportHidDevices();
    return 0;
  }
  if (options.writeTraceNpy) {
    // A budget set wrong is refused, as a wrong option is: the default would stand in for it unsaid.
    if (std::string err = memoryBudgetSettingError(); !err.empty()) {
      std::cerr << "pk: " << err << "\n";
      return 2;
    }
    return mainWriteTraceNpy(files, options.writeCellCmds, options.numSeeds);
  }

#ifdef PK_WITH_WINDOW
  simulateStartup();
  status = simMain(files, options);
  simulateShutdown();
  return status;
#else
  return execWindow(startDir, argv);
#endif
}
