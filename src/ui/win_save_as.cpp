// The Save As window: every page renamed, its include list edited, then saved under the new names
// and read back from them.
#include "ui/win_save_as.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <imgui.h>

#include "base/color_pair.h"
#include "base/ui_log.h"
#include "sheet/sheet.h"
#include "ui/model_data.h"
#include "ui/util_view.h"

namespace {

// An input text bound to a std::string (the UI library's own helper is not in this version).
bool inputString(char const *label, std::string &s)
{
  // The library calls this when the edited text outgrows its buffer. Resizing can move the
  // string's storage, so d->Buf is pointed at the new data before returning; otherwise the widget
  // would go on writing into freed memory.
  auto cb = [](ImGuiInputTextCallbackData *d) {
    if (d->EventFlag == ImGuiInputTextFlags_CallbackResize) {
      auto *str = static_cast<std::string *>(d->UserData);
      str->resize(size_t(d->BufTextLen));
      d->Buf = str->data();
    }
    return 0;
  };
  // The size passed includes the terminating null, hence capacity() + 1.
  return ImGui::InputText(label, s.data(), s.capacity() + 1, ImGuiInputTextFlags_CallbackResize, cb, &s);
}

} // namespace

std::string saveAsPagePath(std::string const &fn)
{
  // An empty name stays empty rather than turning into the folder itself. With the working folder
  // /w, "a/b" becomes "/w/a/b", while "/a/b" is returned unchanged.
  if (fn.empty() || fn[0] == '/') return fn;
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return "./" + fn;
  return std::string(buf) + "/" + fn;
}

std::vector<std::string> createIncludeFiles(std::vector<SheetUiSaveAsPath> const &pages)
{
  std::vector<std::string> failed;
  for (auto const &page : pages) {
    for (auto const &inc : page.includes) {
      // The window's labels resolve includes with the same expression, so the path created here is
      // the path that was shown.
      std::string path = Sheet::resolveInclude(saveAsPagePath(page.fn), inc);
      // 0666 is narrowed by the umask. A file that exists (through a link too) keeps its bytes, and
      // nothing is created through a link that leads nowhere.
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      struct stat st;
      // errno is tested before stat() can overwrite it. An include listed twice is created the
      // first time and lands here the second time; a folder of that name, or a dangling link,
      // falls through to the failure below.
      if (fd < 0 && errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) continue;
      if (fd < 0) {
        Wred() << "Can't create " << path;
        failed.push_back(path);
        continue;
      }
      close(fd);
    }
  }
  return failed;
}

void openSaveAsWindow(SheetModel const &m, SheetData &d)
{
  if (!m.sheet || !m.sheet->loadOk || !m.saveRefusal.empty()) {
    Wred() << "Can't save invalid sheet";
    return;
  }
  // The entries are copies, so typing in the window leaves the sheet itself unchanged.
  auto paths = std::make_shared<std::vector<SheetUiSaveAsPath>>();
  for (unsigned p = 0; p < m.sheet->nPages; p++)
    paths->push_back({m.sheet->pageFile[p], m.sheet->pageIncludes[p], m.sheet->pageIncludePos[p]});
  d.saveAsPath = paths;
}

bool drawSaveAsWindowContents(SheetModel const &m, SheetData &d)
{
  if (!d.saveAsPath || !m.sheet) return false;
  auto &pages = *d.saveAsPath;
  // Button presses are collected here and applied after the loops, because adding or erasing at
  // once would change the lists while they are being drawn by index. The captured page references
  // stay valid because `pages` itself is not resized.
  std::vector<std::function<void()>> edits;
  // Bounded by both counts, since the entries were copied when the window opened and the sheet's
  // page count may differ by now.
  for (size_t p = 0; p < m.sheet->nPages && p < pages.size(); p++) {
    auto &page = pages[p];
    // The page index, and below it the include index, keeps repeated labels such as "##fn" and "+"
    // distinct as widget IDs.
    ImGui::PushID(int(p));
    ImGui::TextUnformatted("File:");
    ImGui::SameLine();
    inputString("##fn", page.fn);
    ImGui::SameLine();
    if (ImGui::Button("+"))
      edits.push_back([&page] {
        page.includes.emplace_back();
        // Each new include gets a position too, so that both lists keep matching indexes.
        page.includePositions.emplace_back(0, 0);
      });
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Add another include file");
    for (size_t i = 0; i < page.includes.size(); i++) {
      ImGui::PushID(int(i));
      ImGui::TextUnformatted("Include:");
      ImGui::SameLine();
      inputString("##inc", page.includes[i]);
      ImGui::SameLine();
      if (ImGui::Button("-"))
        edits.push_back([&page, i] {
          page.includes.erase(page.includes.begin() + long(i));
          // The position list may be shorter than the include list, so the index is checked before
          // erasing.
          if (i < page.includePositions.size()) page.includePositions.erase(page.includePositions.begin() + long(i));
        });
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove this include file");
      ImGui::SameLine();
      std::string resolved = Sheet::resolveInclude(saveAsPagePath(page.fn), page.includes[i]);
      if (access(resolved.c_str(), R_OK) != 0) {
        Rgba c = ColorPair::uiLight ? Rgba{1, 0, 0, 1} : Rgba{1, 0.4f, 0.4f, 1};
        ImGui::TextColored(imcol(c), "Will create: %s", resolved.c_str());
      }
      else ImGui::Text("Resolves to: %s", resolved.c_str());
      ImGui::PopID();
    }
    ImGui::PopID();
  }
  // This must come before Cancel: the edits hold references into the vector that resetting
  // d.saveAsPath may free.
  for (auto &e : edits) e();
  bool const save = ImGui::Button("Save");
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) d.saveAsPath = nullptr;
  // Save leaves the window's state in place, so the caller can still read the edited entries.
  return save;
}
