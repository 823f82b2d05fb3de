#include <iostream>

#include "app/headless_export.h"
#include "app/hid_report.h"
#include "app/sim_main.h"
#include "app/sim_options.h"
#include "base/config.h"
#include "base/log.h"
#include "sim/sim_queue.h"

int main(int argc, char **argv)
{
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
  if (options.writeTraceNpy) return mainWriteTraceNpy(files, options.writeCellCmds, options.numSeeds);

  simulateStartup();
  status = simMain(files, options);
  simulateShutdown();
  return status;
}
