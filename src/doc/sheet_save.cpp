// Saving a sheet's pages, their autosave copies and their crash-recovery copies.
#include <algorithm>
#include <ctime>
#include <exception>
#include <sys/stat.h>
#include <vector>

#include "base/files.h"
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

// ".recovery-" and a time token of now.
std::string recoverySuffix()
{
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  return ".recovery-" + getTimeTok(&local);
}

int64_t mtimeNs(struct stat const &st)
{
  return int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + int64_t(st.st_mtim.tv_nsec);
}

} // namespace

void SheetDoc::stampPageFile(std::string const &fileName, std::string const &text)
{
  if (isUrl(fileName)) return;
  struct stat st;
  if (stat(fileName.c_str(), &st) != 0) return;
  pageStamps[myRealpath(fileName)] = {int64_t(st.st_size), mtimeNs(st), hashcodeU64(text)};
}

bool SheetDoc::pageFileChanged(std::string const &fileName)
{
  if (isUrl(fileName)) return false;
  auto at = pageStamps.find(myRealpath(fileName));
  if (at == pageStamps.end()) return false;
  struct stat st;
  // Gone or no longer a regular file: the write itself says what is wrong.
  if (stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  PageFileStamp &was = at->second;
  if (int64_t(st.st_size) == was.size && mtimeNs(st) == was.mtimeNs) return false;
  // Touched: the bytes decide.
  auto now = readFileOrUrl(fileName);
  if (!now) return true;
  if (hashcodeU64(*now) != was.hash) return true;
  was.size = int64_t(st.st_size);
  was.mtimeNs = mtimeNs(st);
  return false;
}

bool SheetDoc::canSave() const
{
  for (unsigned p = 0; p < nPages; p++) {
    if (!isAppBundlePath(pageFile[p])) return true;
  }
  return false;
}

bool SheetDoc::saveSheet(SaveSheetMode mode)
{
  bool const over = mode == SaveSheetMode::overwrite || mode == SaveSheetMode::overwriteChanged;
  std::string suffix;
  if (mode == SaveSheetMode::recovery) suffix = recoverySuffix();
  if (over) changedOnDisk.clear();
  // The file a page is written to; "" for a page the mode skips.
  auto target = [&](unsigned page) -> std::string {
    std::string const &file = pageFile[page];
    if (over) return file;
    if (mode == SaveSheetMode::recovery) return file + suffix;
    size_t slash = file.rfind('/');
    if (isAppBundlePath(file) || slash == std::string::npos) return "";
    return file.substr(0, slash) + "/#" + file.substr(slash + 1) + "#";
  };

  // Pages may name archived values by hash, so the archives go first. When a page's archive cannot
  // be written the page texts are still written; a copy then keeps the values in an archive of its
  // own (its name and ".params"), so that it holds all that was typed.
  bool ok = true;
  std::vector<std::string> ownArchives;
  try {
    dumpBigParams(*this);
  }
  catch (std::exception const &e) {
    if (over) {
      Wred() << "saveSheet: " << e.what() << "; the pages are saved without their new parameter values";
      ok = false;
    }
    else {
      try {
        dumpBigParams(*this, [&](unsigned page) {
          std::string name = target(page);
          if (name.empty()) return name;
          name += ".params";
          if (std::find(ownArchives.begin(), ownArchives.end(), name) == ownArchives.end()) ownArchives.push_back(name);
          return name;
        });
        Wred() << "saveSheet: " << e.what() << "; the copies keep their parameter values beside them";
      }
      catch (std::exception const &own) {
        Wred() << "saveSheet: " << e.what() << "; and beside the copies: " << own.what()
               << "; the copies are written without their new parameter values";
        ownArchives.clear();
        ok = false;
      }
    }
  }

  for (unsigned page = 0; page < nPages; page++) {
    std::string text;
    dumpPage(*this, text, page);
    std::string name = target(page);
    if (name.empty()) continue;
    if (mode == SaveSheetMode::overwrite && pageFileChanged(name)) {
      // Another program wrote the file: its text stays, ours goes beside it.
      changedOnDisk.push_back(name);
      ok = false;
      std::string copy = name + recoverySuffix();
      if (writeCopyFile(copy, text))
        Wred() << name << " was changed by another program since it was read or saved here; it is left as it is, and the "
               << "edits are saved beside it in " << copy << " (save again to write over it)";
      else
        Wred() << name << " was changed by another program since it was read or saved here; it is left as it is, and no "
               << "copy of the edits could be written beside it (see the line above)";
      continue;
    }
    if (over) {
      if (writeFileOrUrl(name, text)) {
        W(0xffffffff) << "Saved " << name;
        stampPageFile(name, text);
      }
      else ok = false;
      continue;
    }
    // A copy is written under its own name only, never through a link planted there.
    if (!writeCopyFile(name, text)) {
      ok = false;
      continue;
    }
    if (mode != SaveSheetMode::recovery) continue;
    bool withArchive = std::find(ownArchives.begin(), ownArchives.end(), name + ".params") != ownArchives.end();
    W(0xffffffff) << "Saved " << name << " for crash recovery"
                  << (withArchive ? ", its parameter values in " + name + ".params" : std::string());
  }
  return ok;
}
