#include "ui/ui_state.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include <yaml-cpp/yaml.h>

char const *const toolWindowTitles[TOOL_COUNT] = {
  "Undo Log", "Pages", "View", "Forks", "Debug", "API", "Help", "Load Sheet", "Tour"};

namespace {

// What a node holds, for a problem text.
std::string describe(YAML::Node const &n)
{
  switch (n.Type()) {
  case YAML::NodeType::Scalar: return "\"" + n.Scalar() + "\"";
  case YAML::NodeType::Sequence: return "a sequence of " + std::to_string(n.size());
  case YAML::NodeType::Map: return "a map";
  case YAML::NodeType::Null: return "nothing";
  default: return "no value";
  }
}

// The finite real number the node holds, else nothing and a problem naming the key.
std::optional<double> readNumber(YAML::Node const &n, std::string const &key, std::vector<std::string> &problems)
{
  double v = 0;
  bool ok = n.IsScalar();
  if (ok) {
    try {
      v = n.as<double>();
    }
    catch (YAML::Exception const &) {
      ok = false;
    }
  }
  if (!ok) {
    problems.push_back(key + ": expected a number, found " + describe(n));
    return std::nullopt;
  }
  if (!std::isfinite(v)) {
    problems.push_back(key + ": expected a finite number, found " + describe(n));
    return std::nullopt;
  }
  return v;
}

// The number truncated toward zero and clamped into [lo, hi].
template <typename T>
std::optional<T> readWhole(YAML::Node const &n, std::string const &key, double lo, double hi, std::vector<std::string> &problems)
{
  auto v = readNumber(n, key, problems);
  if (!v) return std::nullopt;
  return T(std::clamp(std::trunc(*v), lo, hi));
}

std::optional<bool> readFlag(YAML::Node const &n, std::string const &key, std::vector<std::string> &problems)
{
  if (n.IsScalar()) {
    try {
      return n.as<bool>();
    }
    catch (YAML::Exception const &) {
    }
  }
  problems.push_back(key + ": expected true or false, found " + describe(n));
  return std::nullopt;
}

// How far the view keys that divide or size things may go.
constexpr double minZoom = 0.1, maxZoom = 100;
constexpr double maxLimit = 1000;
constexpr double maxMagnify = 1000000;

} // namespace

void readViewKeys(YAML::Node const &ui, UiState &s, std::vector<std::string> &problems)
{
  if (!ui.IsMap()) {
    if (ui.IsDefined() && !ui.IsNull()) problems.push_back("expected a map of view keys, found " + describe(ui));
    return;
  }
  if (auto n = ui["cursorPos"]) {
    if (!n.IsSequence() || n.size() != 3) {
      problems.push_back("cursorPos: expected a sequence of 3 numbers, found " + describe(n));
    }
    else {
      vec3 p;
      bool ok = true;
      for (size_t i = 0; i < 3 && ok; i++) {
        std::string key = "cursorPos[" + std::to_string(i) + "]";
        auto v = readNumber(n[i], key, problems);
        ok = v.has_value();
        if (ok) p[int(i)] = float(*v);
        if (ok && !std::isfinite(p[int(i)])) {
          problems.push_back(key + ": expected a number within float range, found " + describe(n[i]));
          ok = false;
        }
      }
      if (ok) s.cursorPos = p;
    }
  }
  if (auto n = ui["visCursIndex"])
    if (auto v = readWhole<int32_t>(n, "visCursIndex", INT32_MIN, INT32_MAX, problems)) s.visCursIndex = *v;
  if (auto n = ui["visMagnify"]) {
    if (auto v = readNumber(n, "visMagnify", problems)) {
      double m = std::trunc(*v);
      s.visMagnify = m < 2 ? 1 : int32_t(std::min(m, maxMagnify));
    }
  }
  if (auto n = ui["zoomScale"])
    if (auto v = readNumber(n, "zoomScale", problems)) s.zoomScale = float(std::clamp(*v, minZoom, maxZoom));
  if (auto n = ui["showRerunsWindow"])
    if (auto v = readFlag(n, "showRerunsWindow", problems)) s.toolWindows[TOOL_VIEW] = *v;
  struct Limit {
    char const *key;
    int64_t UiState::*field;
  };
  for (Limit l : {Limit{"matRowsDisplayLimit", &UiState::matRowsDisplayLimit}, Limit{"matColsDisplayLimit", &UiState::matColsDisplayLimit},
         Limit{"vecDisplayLimit", &UiState::vecDisplayLimit}, Limit{"matRowsTextLimit", &UiState::matRowsTextLimit},
         Limit{"matColsTextLimit", &UiState::matColsTextLimit}, Limit{"vecTextLimit", &UiState::vecTextLimit}}) {
    if (auto n = ui[l.key])
      if (auto v = readWhole<int64_t>(n, l.key, 0, maxLimit, problems)) s.*l.field = *v;
  }
  if (auto n = ui["enableVisCustomTypes"])
    if (auto v = readFlag(n, "enableVisCustomTypes", problems)) s.enableVisCustomTypes = *v;
  if (auto n = ui["showAllSeeds"])
    if (auto v = readFlag(n, "showAllSeeds", problems)) s.showAllSeeds = *v;
}

void writeViewKeys(UiState const &s, YAML::Node &ui)
{
  if (!ui.IsMap()) ui = YAML::Node(YAML::NodeType::Map);
  YAML::Node pos(YAML::NodeType::Sequence);
  for (int i = 0; i < 3; i++) pos.push_back(s.cursorPos[i]);
  pos.SetStyle(YAML::EmitterStyle::Flow);
  ui["cursorPos"] = pos;
  ui["visCursIndex"] = s.visCursIndex;
  ui["visMagnify"] = s.visMagnify;
  ui["zoomScale"] = s.zoomScale;
  ui["showRerunsWindow"] = bool(s.toolWindows[TOOL_VIEW]);
  ui["matRowsDisplayLimit"] = s.matRowsDisplayLimit;
  ui["matColsDisplayLimit"] = s.matColsDisplayLimit;
  ui["vecDisplayLimit"] = s.vecDisplayLimit;
  ui["matRowsTextLimit"] = s.matRowsTextLimit;
  ui["matColsTextLimit"] = s.matColsTextLimit;
  ui["vecTextLimit"] = s.vecTextLimit;
  ui["enableVisCustomTypes"] = s.enableVisCustomTypes;
  ui["showAllSeeds"] = s.showAllSeeds;
}
