#pragma once
// Helpers of the robot link tests: sheets in temporary folders, and the event loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "compiler/compiled_sheet.h"
#include "data/blob.h"
#include "net_harness.h"
#include "robot/robot_host.h"
#include "runtime/cell_vals.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "support/tmp_dir.h"

// The link peer program of the tests.
inline std::string linkPeer()
{
  return std::string(PK_SOURCE_DIR) + "/tests/robot/peers/link_peer.py";
}

// The text of a page of "name = formula" cells.
inline std::string pageText(std::vector<std::pair<std::string, std::string>> const &cells)
{
  std::string text;
  int y = 0;
  for (auto const &[n, f] : cells) text += "\n#pos 0 " + std::to_string(y++) + "\n" + n + " = " + f + "\n";
  return text;
}

// A compiled sheet of one page stored at pageFile, with its replay database beside it.
inline std::shared_ptr<Sheet> mkLiveSheet(std::vector<std::pair<std::string, std::string>> const &cells,
                                          std::string const &pageFile)
{
  auto sheet = std::make_shared<Sheet>();
  EXPECT_TRUE(sheet->loadTest(pageText(cells), pageFile));
  sheet->replaysFile = pageFile.substr(0, pageFile.size() - 3) + ".replays";
  for (auto const &e : sheet->errors()) ADD_FAILURE() << e;
  return sheet;
}

// A sheet of one test device on the robot host at 127.0.0.1:port, pushed with force 1 for `ticks`.
inline std::shared_ptr<Sheet> mkHostSheet(std::string const &port, int ticks, std::string const &pageFile)
{
  return mkLiveSheet({{"tick_count", std::to_string(ticks)},
                      {"robot", "api.test(){daemon_robot_host=\"127.0.0.1:" + port + "\"}"},
                      {"robot.force", "1"},
                      {"robot.pos", "0"}},
                     pageFile);
}

// A float cell's value at a step.
inline float cellAt(Sheet &sheet, Trace const &tr, int step, std::string const &cell)
{
  return tr.getVal_F(step, sheet.compiled->getValue(sheet.getCell(cell)));
}

// A float at a byte offset of a record.
inline float recordF(Blob const &rec, int32_t ofs)
{
  float x = 0;
  if (ofs >= 0 && uint64_t(ofs) + 4 <= rec.size) memcpy(&x, rec.data + ofs, 4);
  return x;
}

// A robot host's options for a host inside the test's process: ports the system picks, no window log
// lines forwarded to the client.
inline RobotHostOptions inProcessHost()
{
  RobotHostOptions opts;
  opts.robotPort = "0";
  opts.blobPort = "0";
  opts.forwardLogs = false;
  return opts;
}
