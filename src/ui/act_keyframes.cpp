// Recording, reading and touring keyframes.
#include "ui/act_keyframes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <imgui.h>
#include <yaml-cpp/yaml.h>

#include "base/clock.h"
#include "base/files.h"
#include "base/ui_log.h"
#include "base/window_fn.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/model_data.h"
#include "ui/ui_state.h"

namespace {

// Gives def when the key is missing or its value doesn't convert to T, so one bad field costs only
// itself and the rest of the keyframe still loads.
template <typename T> T field(YAML::Node const &n, char const *key, T def)
{
  try {
    if (auto v = n[key]) return v.as<T>();
  }
  catch (YAML::Exception const &) {
  }
  return def;
}

// All or nothing: if one of the three components can't be read the result is the origin, never a
// half-read position. The lookup stands outside the try, so n has to be a map; decodeKeyframe
// checks that first.
Eigen::Vector3f vec3Field(YAML::Node const &n)
{
  Eigen::Vector3f r(0, 0, 0);
  auto v = n["cursorPos"];
  if (!v || !v.IsSequence() || v.size() != 3) return r;
  try {
    for (int i = 0; i < 3; i++) r[i] = v[size_t(i)].as<float>();
  }
  catch (YAML::Exception const &) {
    return Eigen::Vector3f(0, 0, 0);
  }
  return r;
}

Keyframe decodeKeyframe(YAML::Node const &n)
{
  Keyframe k;
  // An element that is not a map reads as a keyframe of defaults.
  if (!n.IsMap()) return k;
  k.label = field<std::string>(n, "label", "");
  k.interval = field<double>(n, "interval", 0);
  k.cursorPos = vec3Field(n);
  k.visCursIndex = field<int32_t>(n, "visCursIndex", 0);
  k.visMagnify = field<float>(n, "visMagnify", 1.0f);
  k.zoomScale = field<float>(n, "zoomScale", 1.0f);
  k.renderYaw = field<float>(n, "renderYaw", 0.0f);
  k.renderElevation = field<float>(n, "renderElevation", 1.5625f);
  k.newFile = field<std::string>(n, "newFile", "");
  return k;
}

vec3 toVec3(Eigen::Vector3f const &v) { return vec3(v.x(), v.y(), v.z()); }

// Copies only the view fields; label, interval and newFile have no effect on the view.
void applyKeyframe(UiState &v, Keyframe const &k)
{
  v.cursorPos = toVec3(k.cursorPos);
  v.visCursIndex = k.visCursIndex;
  // The fraction is cut off and the result is at least 1: 2.7 gives 2, and 0.4 gives 1.
  v.visMagnify = std::max(1, int32_t(k.visMagnify));
  v.zoomScale = k.zoomScale;
  v.renderYaw = k.renderYaw;
  v.renderElevation = k.renderElevation;
}

} // namespace

std::string pickName(PickItem item, Sheet const *sheet)
{
  if (!sheet) return "";
  switch (item.kind) {
    case PICK_CELL: return item.index < sheet->cellName.size() ? sheet->cellName[item.index] : "";
    case PICK_PAGE: return item.index < sheet->pageFile.size() ? sheet->pageFile[item.index] : "";
    case PICK_DIAL:
    case PICK_TERRAIN: return sheet->getParamDesc(item.index);
    default: return "";
  }
}

// interval and newFile keep their defaults, so a recorded view is never a switch to another file.
// The label is whatever the pointer is over at that moment.
Keyframe keyframeOfView(UiState const &view, Sheet const *sheet)
{
  Keyframe k;
  k.label = pickName(view.pickItem, sheet);
  k.cursorPos = Eigen::Vector3f(view.cursorPos.x(), view.cursorPos.y(), view.cursorPos.z());
  k.visCursIndex = view.visCursIndex;
  k.visMagnify = float(view.visMagnify);
  k.zoomScale = view.zoomScale;
  k.renderYaw = view.renderYaw;
  k.renderElevation = view.renderElevation;
  return k;
}

double fastEaseIn(double t)
{
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  // The linear part keeps the speed above zero at both ends. At t = 0.25 the sum is about 0.132 +
  // 0.025 = 0.157; at 0.5 it is exactly half.
  return 0.9 * (1 - std::cos(M_PI * t)) / 2 + 0.1 * t;
}

double calcDuration(Keyframe const &from, Keyframe const &to, double dt)
{
  double d = double((to.cursorPos - from.cursorPos).norm());
  // Widened before subtracting, as the difference of two int32_t values can overflow.
  double k = double(to.visCursIndex) - double(from.visCursIndex);
  double base = std::min(std::max(0.1 * d, 0.25), 1.0);
  // A step that is not finite gives the steps no time: the glide would never end.
  if (!std::isfinite(dt)) return base;
  // Going forward takes at least dt per step, going back at least half that. With dt = 0.01 and a
  // distance of 4, base is 0.4 s: 200 steps forward take 2 s, 200 back take 1 s, and 30 forward
  // stay at 0.4 s.
  return std::max({base, 0.5 * dt * -k, dt * k});
}

std::string keyframeItemText(Keyframe const &k)
{
  YAML::Emitter out;
  // The keyframe in memory keeps its full precision, so a view read back from the file can differ
  // slightly: 123.456 is written as 123.46.
  out.SetFloatPrecision(5);
  out.SetDoublePrecision(5);
  // Each item is a sequence of one, so texts put one after another read back as a single longer
  // sequence; record relies on this to append.
  out << YAML::BeginSeq << YAML::BeginMap;
  out << YAML::Key << "label" << YAML::Value << k.label;
  out << YAML::Key << "interval" << YAML::Value << k.interval;
  out << YAML::Key << "cursorPos" << YAML::Value << YAML::Flow << YAML::BeginSeq << k.cursorPos.x() << k.cursorPos.y()
      << k.cursorPos.z() << YAML::EndSeq;
  out << YAML::Key << "visCursIndex" << YAML::Value << k.visCursIndex;
  out << YAML::Key << "visMagnify" << YAML::Value << k.visMagnify;
  out << YAML::Key << "zoomScale" << YAML::Value << k.zoomScale;
  out << YAML::Key << "renderYaw" << YAML::Value << k.renderYaw;
  out << YAML::Key << "renderElevation" << YAML::Value << k.renderElevation;
  out << YAML::Key << "newFile" << YAML::Value << k.newFile;
  out << YAML::EndMap << YAML::EndSeq;
  return std::string(out.c_str()) + "\n";
}

bool parseKeyframes(std::string const &text, std::vector<Keyframe> &out, std::string &err)
{
  out.clear();
  YAML::Node root;
  try {
    root = YAML::Load(text);
  }
  catch (YAML::Exception const &e) {
    err = e.what();
    return false;
  }
  // Empty text loads as a null node and so fails here too.
  if (!root.IsSequence()) {
    err = "not a sequence";
    return false;
  }
  for (auto const &n : root) out.push_back(decodeKeyframe(n));
  return true;
}

void SheetUiKeyframes::loadFromFile(std::string const &path_)
{
  // Set before reading, so that record can still create the file when it is missing now.
  path = path_;
  list.clear();
  SmallFile f = readSmallFile(path, keyframesFileMax);
  if (f.err == ENOENT) return;
  if (!f.why.empty()) {
    Wred() << "Bad keyframe file " << path << ": " << f.why;
    return;
  }
  std::string err;
  if (!parseKeyframes(f.text, list, err)) {
    list.clear();
    Wred() << "Bad keyframe file " << path;
  }
}

// The list takes the keyframe before the file is touched, so after a failed write it can still be
// toured until the list is next loaded. The file is read again each time, which keeps changes made
// to it since loading.
bool SheetUiKeyframes::record(UiState const &view, Sheet const *sheet)
{
  Keyframe k = keyframeOfView(view, sheet);
  lastRecordTime = realtime();
  list.push_back(k);
  // The whole file is rewritten through a temporary file and a rename: a failed write never
  // truncates what was recorded before. Only a regular file within the limit is taken over.
  SmallFile f = readSmallFile(path, keyframesFileMax);
  if (!f.why.empty() && f.err != ENOENT) {
    Wred() << "Can't record keyframe in " << path << ": " << f.why;
    return false;
  }
  std::string old = std::move(f.text);
  // Without this the new item would run on from an unfinished last line and spoil the YAML.
  if (!old.empty() && old.back() != '\n') old += "\n";
  try {
    writeFileIfChanged(path, old + keyframeItemText(k));
  }
  catch (std::exception const &e) {
    Wred() << "Can't record keyframe in " << path << ": " << e.what();
    return false;
  }
  return true;
}

std::string SheetUiKeyframes::advance(UiState const &view, Sheet const *sheet, Trace const *trace, int delta)
{
  uint64_t n = list.size();
  // A step that would leave the list is dropped whole, not shortened: from index 2, a delta of -3
  // stays at 2. The glide to the current keyframe then starts again. Widening to int64_t first
  // keeps the negation from overflowing.
  if (delta < 0 && index >= uint64_t(-int64_t(delta))) index -= uint64_t(-int64_t(delta));
  else if (delta > 0 && index + uint64_t(delta) < n) index += uint64_t(delta);
  if (index >= n) return "";
  Keyframe const tgt = list[index];
  // index already rests on the switching entry here, while a glide in progress is left as it was.
  if (!tgt.newFile.empty()) return tgt.newFile;
  // Starts from the live view, so a step taken during a glide carries on from where the view is,
  // without a jump.
  from = keyframeOfView(view, sheet);
  to = tgt;
  double dt = trace ? double(trace->dt) : 0.01;
  duration = calcDuration(*from, *to, dt);
  startTime = realtime();
  scrollToCurrent = true;
  uiPollLive = true;
  return "";
}

void SheetUiKeyframes::animate(UiState &v)
{
  // Both ends being set is what marks a glide as running.
  if (!from || !to) return;
  double t = duration > 0 ? (realtime() - startTime) / duration : 1.0;
  t = std::clamp(t, 0.0, 1.0);
  if (t <= 0) applyKeyframe(v, *from);
  else if (t >= 1) {
    // Lands on the exact target, then clears both ends so that later frames leave the view to the
    // user.
    applyKeyframe(v, *to);
    from.reset();
    to.reset();
  }
  else {
    Keyframe const &a = *from, &b = *to;
    float e = float(fastEaseIn(t));
    float w = float(welchWindow(t));
    float d = (b.cursorPos - a.cursorPos).norm();
    Eigen::Vector3f p = a.cursorPos + e * (b.cursorPos - a.cursorPos);
    v.cursorPos = toVec3(p);
    // Uses t and not the eased e, so the steps pass at an even rate. From 10 to 20 at t = 0.55 the
    // value 15.5 is cut to 15.
    v.visCursIndex = int32_t(double(a.visCursIndex) + t * (double(b.visCursIndex) - double(a.visCursIndex)));
    v.visMagnify = std::max(1, int32_t(a.visMagnify + e * (b.visMagnify - a.visMagnify)));
    // The last term adds a zoom change on the way that grows with the distance: for d = 10 and w =
    // 1 it is 0.1.
    v.zoomScale = a.zoomScale + e * (b.zoomScale - a.zoomScale) + w * 0.01f * d;
    v.renderYaw = a.renderYaw + e * (b.renderYaw - a.renderYaw);
    v.renderElevation = a.renderElevation + e * (b.renderElevation - a.renderElevation);
  }
  uiPollLive = true;
}

void setupKeyframes(SheetModel const &m, SheetData &d)
{
  // Without a sheet the pointer stays null, which the functions below test for.
  if (d.keyframes || !m.sheet) return;
  d.keyframes = std::make_shared<SheetUiKeyframes>();
  d.keyframes->loadFromFile(m.sheet->keyframesFile);
  d.keyframes->index = 0;
  // A leading file switch is passed over as the starting place: with a switch, A and B, a first
  // delta of 1 goes to B and a delta of 0 to A.
  if (d.keyframes->list.size() >= 2 && !d.keyframes->list[0].newFile.empty()) d.keyframes->index = 1;
}

void recordKeyframe(SheetModel const &m, SheetData &d)
{
  if (!d.keyframes) {
    Wred() << "No keyframe file";
    return;
  }
  if (d.keyframes->record(d.view, m.sheet.get())) W() << "Keyframe " << d.keyframes->list.size() << " recorded in " << d.keyframes->path;
  // Shown even when the write failed, since the list holds the keyframe all the same.
  d.view.toolWindows[TOOL_TOUR] = true;
}

bool hasKeyframes(SheetData const &d) { return d.keyframes && !d.keyframes->list.empty(); }

std::string advanceKeyframe(SheetModel const &m, SheetData &d, int delta)
{
  if (!d.keyframes) {
    Wred() << "No keyframe file";
    return "";
  }
  // With no active trace, advance counts 0.01 s per step.
  std::string file = d.keyframes->advance(d.view, m.sheet.get(), m.activeTrace.get(), delta);
  d.view.toolWindows[TOOL_TOUR] = true;
  return file;
}

void animateKeyframes(SheetData &d)
{
  if (d.keyframes) d.keyframes->animate(d.view);
}
