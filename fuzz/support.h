#pragma once
// Helpers of the fuzz targets.
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/ui_log.h"

// Log lines also queue for the window; a long run would keep every one of them.
inline void dropWindowLines()
{
  std::lock_guard<std::mutex> lock(SyncLogger::osMutex());
  windowLineq.clear();
}

// A fresh folder for the target's files under $TMPDIR (else /tmp); aborts when none can be made.
inline std::string scratchFolder(char const *name)
{
  char const *tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + ".XXXXXX";
  if (!mkdtemp(dir.data())) abort();
  return dir;
}
