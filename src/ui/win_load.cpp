// The Load Sheet window's contents and the folder it lists.
#include "ui/win_load.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <imgui.h>
#include <rapidjson/document.h>

#include "base/config.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/ui_log.h"
#include "sheet/sheet.h"
#include "ui/ui_state.h"

// Finds the sheets that can be loaded and lets the user pick one. pickerDirname settles the
// folder, filesInDirMatching lists it, and installedExamples reads the example names through
// parseExamplesManifest. drawLoadWindowContents calls these anew while it draws its lists, so
// changes on disk show up without a refresh. It loads nothing itself: the chosen path goes back to
// the caller.
std::vector<std::pair<std::string, std::string>> filesInDirMatching(std::string dir, std::string const &suffix)
{
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  std::vector<std::pair<std::string, std::string>> ret;
  // Removing the slashes turns "/" into an empty string, so that stands for the root here, and the
  // paths below still come out as "/name".
  DIR *d = opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return ret;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    if (name.size() < suffix.size() || !endsWith(name, suffix)) continue;
    ret.emplace_back(name, dir + "/" + name);
  }
  closedir(d);
  return ret;
}

std::vector<std::string> parseExamplesManifest(std::string const &json, std::string &err)
{
  std::vector<std::string> ret;
  rapidjson::Document doc;
  doc.Parse(json.c_str(), json.size());
  if (doc.HasParseError()) {
    err = "not valid JSON at offset " + std::to_string(doc.GetErrorOffset());
    return ret;
  }
  // The order matters: HasMember needs an object, and operator[] needs a member that exists.
  if (!doc.IsObject() || !doc.HasMember("files") || !doc["files"].IsArray()) {
    err = "no \"files\" array";
    return ret;
  }
  for (auto const &f : doc["files"].GetArray()) {
    if (!f.IsObject() || !f.HasMember("fn") || !f["fn"].IsString()) continue;
    // A "featured" of -1 hides the example; 0, a missing value or one that is not an integer keeps
    // it.
    if (f.HasMember("featured") && f["featured"].IsInt64() && f["featured"].GetInt64() < 0) continue;
    ret.emplace_back(f["fn"].GetString(), f["fn"].GetStringLength());
  }
  return ret;
}

std::vector<std::string> installedExamples()
{
  std::string path = installDir + "/examples/manifest.json";
  std::string text = file_string(path);
  // file_string's failure is recognised by text that begins with "error ".
  if (startsWith(text, "error ")) return {};
  std::string err;
  return parseExamplesManifest(text, err);
}

std::string pickerDirname(Sheet const *sheet)
{
  if (sheet && sheet->nPages > 0) return myDirname(sheet->pageFile[0]);
  std::string dir = homeDir + "/Documents/plenvik";
  if (access(dir.c_str(), R_OK) == 0) return dir;
  // Each level, so that a fresh HOME gets the folder too.
  std::string sofar;
  for (auto const &part : {homeDir + "/Documents", dir}) {
    sofar = part;
    // A folder that already exists is fine. After any other failure the loop stops, since the
    // inner folder cannot be made without the outer one; the path is returned all the same, and
    // listing it then yields nothing.
    if (mkdir(sofar.c_str(), 0777) != 0 && errno != EEXIST) {
      Wred() << sofar << ": " << errText(errno);
      break;
    }
  }
  return dir;
}

std::optional<std::string> drawLoadWindowContents(Sheet const *sheet, UiState &view)
{
  std::optional<std::string> chosen;
  std::string dir = pickerDirname(sheet);
  ImVec2 avail = ImGui::GetContentRegionAvail();
  if (ImGui::BeginChild("ChildL", ImVec2(avail.x * 0.5f, avail.y), false)) {
    ImGui::TextUnformatted("Files");
    // Only names the path; no file is created here.
    if (ImGui::Button("New file")) chosen = dir + "/newfile.pk";
    if (ImGui::BeginListBox("##Files", ImVec2(-FLT_MIN, -FLT_MIN))) {
      for (auto const &[name, path] : filesInDirMatching(dir, ".pk")) {
        if (ImGui::Selectable(name.c_str())) {
          SyncLogger() << "Load " << path;
          chosen = path;
        }
      }
      ImGui::EndListBox();
    }
  }
  // EndChild is due whatever BeginChild returned, whereas EndListBox belongs only to a
  // BeginListBox that returned true.
  ImGui::EndChild();
  ImGui::SameLine();
  if (ImGui::BeginChild("ChildR", ImVec2(0, avail.y), false)) {
    ImGui::TextUnformatted("Examples");
    // Leaves one row below the list for the Cancel button.
    float h = ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing();
    if (ImGui::BeginListBox("##Examples", ImVec2(-FLT_MIN, h))) {
      for (auto const &fn : installedExamples()) {
        if (ImGui::Selectable(fn.c_str())) {
          std::string path = installDir + "/examples" + "/" + fn;
          SyncLogger() << "Load " << path;
          chosen = path;
        }
      }
      ImGui::EndListBox();
    }
    if (ImGui::Button("Cancel")) view.toolWindows[TOOL_LOAD_SHEET] = false;
  }
  ImGui::EndChild();
  return chosen;
}
