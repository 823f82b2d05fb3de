/*
 * Moves the sheet view's saved settings between a YAML map and the fields of UiState. The table
 * viewKeys pairs a key name with a kind and a function that returns a pointer to the field;
 * reading walks the table and picks the conversion by kind, while writing walks the same table and
 * picks it by pointer type, so one table row serves both directions. A value that cannot be read
 * adds a problem text and leaves its field as it was, and the keys after it are still read.
 */
#include "ui/ui_state.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

#include <yaml-cpp/yaml.h>

// The order must follow the ToolWindow values, since the enum is the index; a title left out would
// shift the later ones and leave a null pointer at the end.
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
      // The conversion throws on text that is not a number; the exception ends here as a problem
      // text, so callers see only an empty result.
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
  // YAML can spell infinity and not-a-number (.inf, .nan), and these convert without an exception,
  // so they need their own test before callers clamp or cast.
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
  // Clamping comes before the cast because converting a double outside T's range is undefined, so
  // lo and hi must themselves fit T. With the limits 0 and 1000, 12.9 gives 12, -3 gives 0 and
  // 5000 gives 1000.
  return T(std::clamp(std::trunc(*v), lo, hi));
}

std::optional<bool> readFlag(YAML::Node const &n, std::string const &key, std::vector<std::string> &problems)
{
  if (n.IsScalar()) {
    try {
      // The conversion also takes words such as yes, no, on and off; a number such as 1 throws and
      // ends in the problem below.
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

namespace {

// A view key's kind: how its value is read, checked and clamped.
enum class KeyKind { Point, Step, Magnify, Zoom, Flag, Limit };

using KeyField = std::variant<vec3 *, int32_t *, int64_t *, float *, bool *>;

// One view key of the "#ui" map: its name, its kind and the field it sets.
struct ViewKey {
  char const *key;
  KeyKind kind;
  // The pointer type must match the kind, since readKey unpacks it with std::get, which throws on
  // another type: Step and Magnify need int32_t, Limit needs int64_t.
  KeyField (*field)(UiState &s);
};

// Every view key, in the order they are read and written.
ViewKey const viewKeys[] = {
  {"cursorPos", KeyKind::Point, [](UiState &s) -> KeyField { return &s.cursorPos; }},
  {"visCursIndex", KeyKind::Step, [](UiState &s) -> KeyField { return &s.visCursIndex; }},
  {"visMagnify", KeyKind::Magnify, [](UiState &s) -> KeyField { return &s.visMagnify; }},
  {"zoomScale", KeyKind::Zoom, [](UiState &s) -> KeyField { return &s.zoomScale; }},
  {"showRerunsWindow", KeyKind::Flag, [](UiState &s) -> KeyField { return &s.toolWindows[TOOL_VIEW]; }},
  {"matRowsDisplayLimit", KeyKind::Limit, [](UiState &s) -> KeyField { return &s.matRowsDisplayLimit; }},
  {"matColsDisplayLimit", KeyKind::Limit, [](UiState &s) -> KeyField { return &s.matColsDisplayLimit; }},
  {"vecDisplayLimit", KeyKind::Limit, [](UiState &s) -> KeyField { return &s.vecDisplayLimit; }},
  {"matRowsTextLimit", KeyKind::Limit, [](UiState &s) -> KeyField { return &s.matRowsTextLimit; }},
  {"matColsTextLimit", KeyKind::Limit, [](UiState &s) -> KeyField { return &s.matColsTextLimit; }},
  {"vecTextLimit", KeyKind::Limit, [](UiState &s) -> KeyField { return &s.vecTextLimit; }},
  {"enableVisCustomTypes", KeyKind::Flag, [](UiState &s) -> KeyField { return &s.enableVisCustomTypes; }},
  {"showAllSeeds", KeyKind::Flag, [](UiState &s) -> KeyField { return &s.showAllSeeds; }},
};

// The point of a "cursorPos" node: three numbers within float range.
std::optional<vec3> readPoint(YAML::Node const &n, std::vector<std::string> &problems)
{
  if (!n.IsSequence() || n.size() != 3) {
    problems.push_back("cursorPos: expected a sequence of 3 numbers, found " + describe(n));
    return std::nullopt;
  }
  // Filled locally, so a bad third coordinate cannot leave the view with two new ones and an old
  // one.
  vec3 p;
  for (size_t i = 0; i < 3; i++) {
    std::string key = "cursorPos[" + std::to_string(i) + "]";
    auto v = readNumber(n[i], key, problems);
    if (!v) return std::nullopt;
    p[int(i)] = float(*v);
    // A finite double can still overflow a float: 1e39 passes readNumber and is caught here.
    if (!std::isfinite(p[int(i)])) {
      problems.push_back(key + ": expected a number within float range, found " + describe(n[i]));
      return std::nullopt;
    }
  }
  return p;
}

// Reads one key's node into its field, or names the problem.
void readKey(ViewKey const &k, YAML::Node const &n, UiState &s, std::vector<std::string> &problems)
{
  KeyField f = k.field(s);
  switch (k.kind) {
    case KeyKind::Point:
      if (auto p = readPoint(n, problems)) *std::get<vec3 *>(f) = *p;
      break;
    case KeyKind::Step:
      if (auto v = readWhole<int32_t>(n, k.key, INT32_MIN, INT32_MAX, problems)) *std::get<int32_t *>(f) = *v;
      break;
    case KeyKind::Magnify:
      if (auto v = readNumber(n, k.key, problems)) {
        // Values below 2, negative ones included, become 1, so the magnification is never zero:
        // 1.9 gives 1, 2.7 gives 2, 3000000 gives 1000000.
        double m = std::trunc(*v);
        *std::get<int32_t *>(f) = m < 2 ? 1 : int32_t(std::min(m, maxMagnify));
      }
      break;
    case KeyKind::Zoom:
      if (auto v = readNumber(n, k.key, problems)) *std::get<float *>(f) = float(std::clamp(*v, minZoom, maxZoom));
      break;
    case KeyKind::Flag:
      if (auto v = readFlag(n, k.key, problems)) *std::get<bool *>(f) = *v;
      break;
    case KeyKind::Limit:
      if (auto v = readWhole<int64_t>(n, k.key, 0, maxLimit, problems)) *std::get<int64_t *>(f) = *v;
      break;
  }
}

} // namespace

void readViewKeys(YAML::Node const &ui, UiState &s, std::vector<std::string> &problems)
{
  if (!ui.IsMap()) {
    // A missing or empty map is no problem: the fields keep their values.
    if (ui.IsDefined() && !ui.IsNull()) problems.push_back("expected a map of view keys, found " + describe(ui));
    return;
  }
  // Looking up a missing key in a const node adds nothing and gives a node that tests false, so
  // its field stays; a key present without a value does reach readKey and is reported.
  for (ViewKey const &k : viewKeys)
    if (auto n = ui[k.key]) readKey(k, n, s, problems);
}

void writeViewKeys(UiState const &s, YAML::Node &ui)
{
  // A map already there is kept, so its entries under other keys survive the writing.
  if (!ui.IsMap()) ui = YAML::Node(YAML::NodeType::Map);
  // The fields are only read here.
  UiState &fields = const_cast<UiState &>(s);
  for (ViewKey const &k : viewKeys) {
    std::visit(
      [&](auto *v) {
        // The branch is chosen at compile time because indexing with [i] would not compile for the
        // scalar fields.
        if constexpr (std::is_same_v<decltype(v), vec3 *>) {
          YAML::Node pos(YAML::NodeType::Sequence);
          for (int i = 0; i < 3; i++) pos.push_back((*v)[i]);
          pos.SetStyle(YAML::EmitterStyle::Flow);
          ui[k.key] = pos;
        }
        else ui[k.key] = *v;
      },
      k.field(fields));
  }
}
