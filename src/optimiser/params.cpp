/*
 * Turns the text of a parameter file into a filled OptParams, or throws ParamError naming the file
 * and, where there is one, the line. readParams opens and reads the file; parseParams then builds
 * a Reader, which splits the text into entries by key, and fetches the settings through its typed
 * getters. The order in parseParams matters: the dimension comes first because vectors are checked
 * against it, and the bounds come before the start point and the default mesh, which use them. The
 * first problem found ends the parse.
 */
#include "optimiser/params.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"

namespace {

// One setting as written: its line number, the text after the key and that text's words.
struct Entry {
  // Kept so that a value refused long after the line was split can still be reported at its place.
  int line = 0;
  std::string rest;
  std::vector<std::string> words;
};

// Lets keys and words such as true or obj match in either case. The cast is needed because toupper
// is undefined for negative values, which a plain char above 127 can have.
std::string upper(std::string s)
{
  for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Dropping the carriage return as well lets files with CRLF line ends parse like others. Text made
// only of these blanks gives an empty string.
std::string trim(std::string const &s)
{
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> splitWords(std::string const &s)
{
  std::istringstream in(s);
  std::vector<std::string> ret;
  std::string w;
  while (in >> w) ret.push_back(w);
  return ret;
}

// Every key a file may hold. Lines of other keys are errors.
std::vector<std::string> const knownKeys = {
    "BB_EXE", "DIMENSION", "BB_OUTPUT_TYPE", "X0", "LOWER_BOUND", "UPPER_BOUND", "MAX_BB_EVAL",
    "DISPLAY_DEGREE", "DISPLAY_ALL_EVAL", "DISPLAY_STATS", "EVAL_STATS_FILE", "HISTORY_FILE",
    "STATS_FILE", "SOLUTION_FILE", "BB_MAX_BLOCK_SIZE", "SPECULATIVE_SEARCH", "NM_SEARCH",
    "QUAD_MODEL_SEARCH", "INITIAL_MESH_SIZE", "MIN_MESH_SIZE", "SEED", "MIN_POLL_DIRECTIONS",
};

// Indexes the settings by upper-case key, so lines may come in any order. The entries do not
// change after construction, so a pointer from get stays valid as long as the Reader lives.
class Reader {
 public:
  Reader(std::string const &text, std::string file) : file_(std::move(file))
  {
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
      lineNo++;
      std::string line = trim(raw);
      // A # starts a comment only at the head of a line; further on it belongs to the value.
      if (line.empty() || line[0] == '#') continue;
      size_t sp = line.find_first_of(" \t");
      std::string key = upper(line.substr(0, sp));
      // The line is already trimmed, so the rest is empty only when the key stands alone.
      std::string rest = sp == std::string::npos ? "" : trim(line.substr(sp));
      if (std::find(knownKeys.begin(), knownKeys.end(), key) == knownKeys.end()) {
        fail(lineNo, "unknown key " + line.substr(0, sp));
      }
      // A repeated key is an error instead of an override, and the message points at both lines.
      auto old = entries_.find(key);
      if (old != entries_.end()) {
        fail(lineNo, key + " given twice (first on line " + std::to_string(old->second.line) + ")");
      }
      if (rest.empty()) fail(lineNo, key + " needs a value");
      entries_[key] = Entry{lineNo, rest, splitWords(rest)};
    }
  }

  // Being noreturn lets a getter such as boolean end in this call without returning a value.
  [[noreturn]] void fail(int line, std::string const &msg) const
  {
    throw ParamError(file_ + ":" + std::to_string(line) + ": " + msg);
  }
  [[noreturn]] void failFile(std::string const &msg) const { throw ParamError(file_ + ": " + msg); }

  Entry const *get(std::string const &key) const
  {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }

  // A whole number in [lo, hi], or `dflt` when the key is absent.
  int64_t integer(std::string const &key, int64_t lo, int64_t hi, int64_t dflt) const
  {
    Entry const *e = get(key);
    // The default skips the range check, so a caller can pass a value outside the range to mean
    // "absent", as MAX_BB_EVAL does with -1.
    if (!e) return dflt;
    std::string const &w = e->words[0];
    // Signs, decimal points and a second word are refused here. The limit of 18 digits keeps stoll
    // from overflowing, since 999999999999999999 is still below 2^63.
    bool digits = e->words.size() == 1 && !w.empty() && w.size() <= 18 &&
                  std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
    int64_t v = digits ? std::stoll(w) : -1;
    if (!digits || v < lo || v > hi) {
      fail(e->line, key + " must be a whole number from " + std::to_string(lo) + " to " +
                        std::to_string(hi) + ", not " + e->rest);
    }
    return v;
  }

  bool boolean(std::string const &key, bool dflt) const
  {
    Entry const *e = get(key);
    if (!e) return dflt;
    std::string w = upper(e->rest);
    if (w == "TRUE" || w == "YES" || w == "1") return true;
    if (w == "FALSE" || w == "NO" || w == "0") return false;
    fail(e->line, key + " must be true or false, not " + e->rest);
  }

  // A vector setting: "* v" for every coordinate, or n values, bare or between "(" and ")".
  // `word` reads one value (false when malformed); `n` is the dimension.
  std::vector<double> vec(std::string const &key, int n, char const *what,
                          std::function<bool(std::string const &, double &)> const &word) const
  {
    // The key must be present: the entry is used without a null test, so callers ask get first.
    Entry const *e = get(key);
    std::vector<std::string> w = e->words;
    // The parentheses must be words of their own: "( 1 2 )" leaves 1 and 2, while "(1 2)" keeps
    // "(1" as a word, which then fails as a value.
    if (w.size() >= 2 && w.front() == "(" && w.back() == ")") w = std::vector<std::string>(w.begin() + 1, w.end() - 1);
    std::vector<double> ret;
    // Tested after the parentheses are gone, so "( * 5 )" works too. With n = 3, "* 5" gives 5 5
    // 5.
    if (w.size() == 2 && w[0] == "*") {
      double v;
      if (!word(w[1], v)) fail(e->line, key + ": " + w[1] + " is not " + what);
      return std::vector<double>(size_t(n), v);
    }
    if (int(w.size()) != n) {
      fail(e->line, key + " needs \"* value\" or " + std::to_string(n) + " values, not " +
                        std::to_string(w.size()));
    }
    for (auto const &s : w) {
      double v;
      if (!word(s, v)) fail(e->line, key + ": " + s + " is not " + what);
      ret.push_back(v);
    }
    return ret;
  }

  // A path: the rest of the line; relative paths start at the parameter file's folder.
  std::string path(std::string const &key) const
  {
    Entry const *e = get(key);
    if (!e) return "";
    return fromFileDir(e->rest);
  }

  // For the parameter file runs/a.txt, bb.sh becomes runs/bb.sh. When the file's own path has no
  // slash, the name stays relative to the working directory.
  std::string fromFileDir(std::string const &p) const
  {
    if (p[0] == '/') return p;
    size_t slash = file_.rfind('/');
    return slash == std::string::npos ? p : file_.substr(0, slash + 1) + p;
  }

 private:
  std::string file_;
  std::map<std::string, Entry> entries_;
};

// The whole word must be consumed, so "1.5x" fails, and a value out of range such as 1e999 fails
// through ERANGE. strtod also reads "inf" and "nan", so callers that cannot take those must test
// further.
bool number(std::string const &s, double &v)
{
  char *end = nullptr;
  errno = 0;
  v = std::strtod(s.c_str(), &end);
  return end && *end == 0 && end != s.c_str() && errno != ERANGE;
}

bool finiteNumber(std::string const &s, double &v)
{
  return number(s, v) && std::isfinite(v);
}

bool positiveNumber(std::string const &s, double &v)
{
  return finiteNumber(s, v) && v > 0;
}

} // namespace

// For EB OBJ EB this is 1. Without an OBJ it would be the number of outputs, one past the end;
// parseParams rules that out by requiring exactly one.
int OptParams::objIndex() const
{
  return int(std::find(outputs.begin(), outputs.end(), OutputKind::Obj) - outputs.begin());
}

OptParams parseParams(std::string const &text, std::string const &file)
{
  Reader r(text, file);
  OptParams p;
  p.file = file;

  // Tested up front, so the later uses of these four entries need no null test.
  for (char const *key : {"DIMENSION", "BB_EXE", "BB_OUTPUT_TYPE", "X0"}) {
    if (!r.get(key)) r.failFile(std::string("no ") + key + " given");
  }
  p.dimension = int(r.integer("DIMENSION", 1, MAX_DIMENSION, 0));
  int n = p.dimension;

  Entry const *exe = r.get("BB_EXE");
  // After "$" the program is taken as written, so a relative path is looked up from the working
  // directory and not from the parameter file's folder.
  if (exe->rest[0] == '$') {
    p.bbExe = trim(exe->rest.substr(1));
    if (p.bbExe.empty()) r.fail(exe->line, "BB_EXE needs a program after \"$\"");
  }
  else {
    p.bbExe = r.fromFileDir(exe->rest);
  }
  struct stat st;
  if (stat(p.bbExe.c_str(), &st) != 0) r.fail(exe->line, "BB_EXE " + p.bbExe + ": " + errText(errno));
  if (!S_ISREG(st.st_mode) || access(p.bbExe.c_str(), X_OK) != 0) {
    r.fail(exe->line, "BB_EXE " + p.bbExe + " is not an executable file");
  }

  Entry const *out = r.get("BB_OUTPUT_TYPE");
  for (auto const &w : out->words) {
    std::string u = upper(w);
    if (u == "OBJ") p.outputs.push_back(OutputKind::Obj);
    else if (u == "EB") p.outputs.push_back(OutputKind::Eb);
    else r.fail(out->line, "BB_OUTPUT_TYPE " + w + " is not supported (only OBJ and EB)");
  }
  if (std::count(p.outputs.begin(), p.outputs.end(), OutputKind::Obj) != 1) {
    r.fail(out->line, "BB_OUTPUT_TYPE needs exactly one OBJ");
  }

  // Builds the word reader for one side: "-" becomes minus infinity for lower bounds and plus
  // infinity for upper ones. NaN is refused because comparisons with it are false, which would let
  // it slip through the checks below.
  auto bound = [](double sign) {
    return [sign](std::string const &s, double &v) {
      if (s == "-") {
        v = sign * std::numeric_limits<double>::infinity();
        return true;
      }
      return number(s, v) && !std::isnan(v);
    };
  };
  p.lower.assign(size_t(n), -std::numeric_limits<double>::infinity());
  p.upper.assign(size_t(n), std::numeric_limits<double>::infinity());
  if (r.get("LOWER_BOUND")) p.lower = r.vec("LOWER_BOUND", n, "a number or -", bound(-1));
  if (r.get("UPPER_BOUND")) p.upper = r.vec("UPPER_BOUND", n, "a number or -", bound(1));
  for (int i = 0; i < n; i++) {
    // Equal bounds pass and fix the coordinate. A lower bound of plus infinity or an upper one of
    // minus infinity admits no finite start.
    if (p.lower[size_t(i)] == std::numeric_limits<double>::infinity() ||
        p.upper[size_t(i)] == -std::numeric_limits<double>::infinity() || p.lower[size_t(i)] > p.upper[size_t(i)]) {
      // The default bounds never fail this test, so at least one of the two keys is present here
      // and the lookup is not null.
      r.fail(r.get("UPPER_BOUND") ? r.get("UPPER_BOUND")->line : r.get("LOWER_BOUND")->line,
             "the bounds of coordinate " + std::to_string(i + 1) + " leave no room");
    }
  }

  p.x0 = r.vec("X0", n, "a finite number", finiteNumber);
  for (int i = 0; i < n; i++) {
    double x = p.x0[size_t(i)];
    if (x < p.lower[size_t(i)] || x > p.upper[size_t(i)]) {
      r.fail(r.get("X0")->line, "X0 coordinate " + std::to_string(i + 1) + " lies outside the bounds");
    }
  }

  p.maxBbEval = r.integer("MAX_BB_EVAL", 1, int64_t(1) << 50, -1);
  p.blockSize = int(r.integer("BB_MAX_BLOCK_SIZE", 1, 100000, 1));
  p.displayDegree = int(r.integer("DISPLAY_DEGREE", 0, 3, 1));
  p.displayAllEval = r.boolean("DISPLAY_ALL_EVAL", false);
  p.speculativeSearch = r.boolean("SPECULATIVE_SEARCH", true);
  // These keys are accepted only with a false value. The default is false, so a true result means
  // the entry exists.
  for (char const *key : {"NM_SEARCH", "QUAD_MODEL_SEARCH"}) {
    if (r.boolean(key, false)) r.fail(r.get(key)->line, std::string(key) + " is not supported; write false");
  }
  p.seed = uint64_t(r.integer("SEED", 0, int64_t(1) << 62, 0));
  p.minPollDirections = int(r.integer("MIN_POLL_DIRECTIONS", 1, 100000, 16));

  if (Entry const *e = r.get("DISPLAY_STATS")) p.displayStats = e->words;
  else p.displayStats = {"EVAL", "OBJ"};
  p.evalStatsFile = r.path("EVAL_STATS_FILE");
  p.historyFile = r.path("HISTORY_FILE");
  p.statsFile = r.path("STATS_FILE");
  p.solutionFile = r.path("SOLUTION_FILE");

  if (r.get("INITIAL_MESH_SIZE")) {
    p.initialMesh = r.vec("INITIAL_MESH_SIZE", n, "a positive number", positiveNumber);
  }
  else {
    // A tenth of the range where both bounds are finite, else a tenth of the start's size.
    for (int i = 0; i < n; i++) {
      // Bounds 0 and 20 give a mesh of 2. An open side makes the range infinite and equal bounds
      // make it 0; both fall back to the start, where 50 gives 5 and 0.2 gives 0.1. The floor of 1
      // keeps the mesh positive for a start at 0.
      double range = p.upper[size_t(i)] - p.lower[size_t(i)];
      double m = std::isfinite(range) && range > 0 ? range / 10 : std::max(1.0, std::fabs(p.x0[size_t(i)])) / 10;
      p.initialMesh.push_back(m);
    }
  }
  p.minMesh.assign(size_t(n), 0.0);
  if (r.get("MIN_MESH_SIZE")) p.minMesh = r.vec("MIN_MESH_SIZE", n, "a positive number", positiveNumber);
  return p;
}

OptParams readParams(std::string const &path)
{
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ParamError(path + ": " + errText(errno));
  struct stat st;
  std::string text;
  // Failures are collected here instead of thrown at once, so that the descriptor is closed on
  // each path first.
  std::string err;
  // Checked on the open descriptor, so the file tested is the very one that is read.
  if (fstat(fd, &st) != 0) err = errText(errno);
  else if (!S_ISREG(st.st_mode)) err = "not a regular file";
  else {
    try {
      text = readFile(fd, path);
    }
    catch (std::runtime_error const &e) {
      std::string what = e.what();
      // Keeps the text after the last ": ", as the path is put in front again below.
      err = what.substr(what.rfind(": ") + 2);
    }
  }
  close(fd);
  if (!err.empty()) throw ParamError(path + ": " + err);
  return parseParams(text, path);
}
