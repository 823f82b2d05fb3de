// pk's window for the window tests, with two things a test cannot reach in pk itself: a button box
// whose reports come from a file (PK_BOX_REPORTS names it; each 26 bytes appended to it are one
// report, read once), and the context menu's text written to standard output as it is drawn (one
// block per frame, led by a line "pickItem"). Otherwise it starts as pk's window does.
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <unistd.h>
#include <utility>

#include "app/joybox.h"
#include "app/sim_main.h"
#include "app/sim_options.h"
#include "app/ui_poll.h"
#include "base/config.h"
#include "sim/sim_queue.h"

namespace {

constexpr size_t reportSize = 26;

// Whole reports from the file, in order, each once; nothing while the next one is not all there.
struct FileReports : HidReportSource {
  int fd;
  off_t at = 0;
  explicit FileReports(int fd_) : fd(fd_) {}
  ~FileReports() override { close(fd); }
  int read(uint8_t *buf, size_t size) override
  {
    if (size < reportSize) return 0;
    ssize_t n = pread(fd, buf, reportSize, at);
    if (n != ssize_t(reportSize)) return 0;
    at += off_t(reportSize);
    return int(reportSize);
  }
};

} // namespace

int main(int argc, char **argv)
{
  std::vector<std::string> files;
  int status = parseCommandLine(argc, argv, options, files);
  if (status >= 0) return status;
  verbose = options.verbose;
  setupPaths(argv[0]);
  installDir = PK_INSTALL_TREE;
  std::cerr.precision(3);
  SimHooks hooks;
  hooks.echoPickMenu = true;
  if (char const *path = getenv("PK_BOX_REPORTS"); path && *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::cerr << "pk_test_window: cannot open " << path << "\n";
      return 1;
    }
    auto box = std::make_shared<Joybox>(std::make_unique<FileReports>(fd), 1);
    startUiPoll(box);
    hooks.box = box;
  }
  simulateStartup();
  status = simMain(files, options, std::move(hooks));
  simulateShutdown();
  return status;
}
