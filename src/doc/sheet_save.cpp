// Saving a sheet's pages, their autosave copies and their crash-recovery copies.
#include <ctime>
#include <exception>

#include "base/hash.h"
#include "base/text.h"
#include "base/ui_log.h"
#include "doc/page_io.h"
#include "doc/sheet_archive.h"
#include "doc/sheet_doc.h"
#include "doc/sheet_file.h"

namespace {

bool isAppBundlePath(std::string const &file)
{
  return startsWith(file, "/Applications/");
}

} // namespace

bool SheetDoc::canSave() const
{
  for (unsigned p = 0; p < nPages; p++) {
    if (!isAppBundlePath(pageFile[p])) return true;
  }
  return false;
}

bool SheetDoc::saveSheet(SaveSheetMode mode)
{
  // Pages may name archived values by hash; without the archive written they would name nothing.
  try {
    dumpBigParams(*this);
  }
  catch (std::exception const &e) {
    Wred() << "saveSheet: " << e.what() << "; no page saved";
    return false;
  }

  std::string suffix;
  if (mode == SaveSheetMode::recovery) {
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    suffix = ".recovery-" + getTimeTok(&local);
  }

  bool ok = true;
  for (unsigned page = 0; page < nPages; page++) {
    std::string text;
    dumpPage(*this, text, page);
    std::string const &file = pageFile[page];
    switch (mode) {
      case SaveSheetMode::overwrite:
        if (writeFileOrUrl(file, text)) W(0xffffffff) << "Saved " << file;
        else ok = false;
        break;
      case SaveSheetMode::recovery:
        if (writeFileOrUrl(file + suffix, text)) W(0xffffffff) << "Saved " << file + suffix << " for crash recovery";
        else ok = false;
        break;
      case SaveSheetMode::autosave: {
        size_t slash = file.rfind('/');
        if (isAppBundlePath(file) || slash == std::string::npos) break;
        if (!writeFileOrUrl(file.substr(0, slash) + "/#" + file.substr(slash + 1) + "#", text)) ok = false;
        break;
      }
    }
  }
  return ok;
}
