/*
 * Drops repeated log lines: a text goes into a set held by the frame cache and is written just
 * when the insertion is new.
 */
#include "ui/frame_cache.h"

#include "base/log.h"
#include "base/ui_log.h"
#include "runtime/arena.h"
#include "sheet/sheet.h"

// Defined where Arena is a complete type, which the unique_ptr member needs to delete it.
FrameCache::FrameCache() = default;
FrameCache::~FrameCache() = default;

void logDrawFailure(FrameCache &cache, Sheet const *sheet, uint32_t cell, std::string const &what)
{
  // The cell number is part of the key: "3:x" and "4:x" are both logged.
  std::string key = std::to_string(cell) + ":" + what;
  if (!cache.drawFailuresLogged.insert(key).second) return;
  std::string name = cell == 0xFFFFFFFFu ? std::string("the sheet") : sheet && cell < sheet->cellName.size() ? sheet->cellName[cell] : std::to_string(cell);
  Wred() << "Drawing " << name << ": " << what;
}

void logLineOnce(FrameCache *cache, std::string const &text)
{
  if (cache && !cache->linesLogged.insert(text).second) return;
  SyncLogger() << text;
}
