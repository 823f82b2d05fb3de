#include "doc/sheet_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>

#include <sstream>
#include <stdexcept>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "base/files.h"
#include "base/repr.h"
#include "base/text.h"
#include "base/ui_log.h"
#include "doc/sheet_doc.h"

namespace {

// Counts parser events and throws past a bound: on some malformed texts the YAML parser emits
// events without end, so a text is parsed once with this before nodes are built from it.
struct YamlEventBound : YAML::EventHandler {
  size_t events = 0;
  size_t limit;
  explicit YamlEventBound(size_t limit_) : limit(limit_) {}
  void bump()
  {
    if (++events > limit) throw std::length_error("YAML parser does not terminate on this text");
  }
  void OnDocumentStart(YAML::Mark const &) override { bump(); }
  void OnDocumentEnd() override { bump(); }
  void OnNull(YAML::Mark const &, YAML::anchor_t) override { bump(); }
  void OnAlias(YAML::Mark const &, YAML::anchor_t) override { bump(); }
  void OnScalar(YAML::Mark const &, std::string const &, YAML::anchor_t, std::string const &) override { bump(); }
  void OnSequenceStart(YAML::Mark const &, std::string const &, YAML::anchor_t, YAML::EmitterStyle::value) override
  {
    bump();
  }
  void OnSequenceEnd() override { bump(); }
  void OnMapStart(YAML::Mark const &, std::string const &, YAML::anchor_t, YAML::EmitterStyle::value) override
  {
    bump();
  }
  void OnMapEnd() override { bump(); }
};

// All documents of a YAML text; throws YAML::Exception or std::length_error instead of looping.
std::vector<YAML::Node> loadAllBounded(std::string const &text)
{
  {
    std::istringstream in(text);
    YAML::Parser parser(in);
    // Every event consumes at least one byte, but for the few implicit ones per document.
    YamlEventBound bound(8 * text.size() + 64);
    while (parser.HandleNextDocument(bound)) bound.bump();
  }
  return YAML::LoadAll(text);
}

constexpr unsigned noIndex = 0xFFFFFFFFu;

// The lines of a text in order, as splitting it at "\n" gives them (a final "\n" ends in an empty
// line), one at a time.
struct PageLines {
  std::string_view text;
  size_t at = 0; // where the next line starts; npos once every line was taken

  explicit PageLines(std::string_view t) : text(t) {}
  bool done() const { return at == std::string_view::npos; }
  // The next line, not taken; only while not done.
  std::string_view peek() const
  {
    size_t end = text.find('\n', at);
    return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  }
  // Takes the next line; only while not done.
  std::string take()
  {
    size_t end = text.find('\n', at);
    std::string line(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? std::string_view::npos : end + 1;
    return line;
  }
};

bool isWhiteChar(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The whole field as a decimal number, independent of the locale; leading white space is skipped.
bool parseNumber(std::string const &field, double &out)
{
  char const *b = field.data();
  char const *e = b + field.size();
  while (b != e && isWhiteChar(*b)) b++;
  if (b != e && *b == '+' && e - b > 1 && b[1] != '-' && b[1] != '+') b++;
  if (b == e) return false;
  auto [p, ec] = std::from_chars(b, e, out, std::chars_format::general);
  return ec == std::errc() && p == e;
}

// Nodes from const lookups can be invalid; these never throw.
bool isMap(YAML::Node const &n) { return n.IsDefined() && n.IsMap(); }
bool isScalar(YAML::Node const &n) { return n.IsDefined() && n.IsScalar(); }

// The zero-based line of a node, for messages.
int nodeLine(YAML::Node const &n)
{
  if (!n.IsDefined()) return -1;
  return n.Mark().line;
}

// Grows the per-page vectors so that `page` exists.
bool ensurePage(SheetDoc &sheet, unsigned page, std::string const &fileName)
{
  if (page == noIndex) {
    Wred() << fileName << ": no page to read into";
    return false;
  }
  while (sheet.nPages <= page) sheet.mkPage("", Eigen::Vector2f(0.0f, 0.0f), noIndex);
  return true;
}

// Records an include on the page and queues its path unless that path is already waiting or
// already a page: a file reached twice loads once, and a page that includes itself ends.
void addInclude(SheetDoc &sheet, unsigned page, std::deque<IncludeRec> &queue, std::string const &fileName,
  std::string const &name, Eigen::Vector2f const &pos)
{
  std::string path = resolveInclude(fileName, name);
  sheet.pageIncludes[page].push_back(name);
  sheet.pageIncludePos[page].push_back(pos);
  for (auto const &r : queue) {
    if (r.fileName == path) return;
  }
  for (auto const &f : sheet.pageFile) {
    if (f == path) return;
  }
  queue.push_back(IncludeRec{path, pos, page});
}

// Orders floats with NaN after every number, so that sorting stays well defined.
int cmpFloat(float a, float b)
{
  bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return int(na) - int(nb);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The positions and sizes of both readers, converted as the standard string-to-double does.
Eigen::Vector2f undumpPair(YAML::Node const &node, Eigen::Vector2f const &dflt, char const *who)
{
  if (!isScalar(node)) return dflt;
  auto fields = splitChar(node.Scalar(), ' ');
  if (fields.size() < 2) return dflt;
  try {
    return Eigen::Vector2f(float(std::stod(fields[0])), float(std::stod(fields[1])));
  }
  catch (std::exception const &e) {
    Wred() << who << e.what();
    return dflt;
  }
}

} // namespace

bool isUrl(std::string const &name)
{
  return startsWith(name, "http://") || startsWith(name, "https://");
}

std::string resolveInclude(std::string const &includingFile, std::string const &name)
{
  std::string path = startsWith(name, "/") ? name : myDirname(includingFile) + "/" + name;
  return myRealpath(path);
}

void freshLine(std::string &text)
{
  if (!text.empty() && text.back() != '\n') text += '\n';
}

bool undumpPage(SheetDoc &sheet, std::string const &text, unsigned page, std::deque<IncludeRec> &queue,
  std::string const &fileName)
{
  // Pages written on systems that end lines with CR LF (seen on the first line) read as if they ended
  // in LF. Pages of our own end lines in LF; a CR there belongs to a formula and stays.
  size_t firstEnd = text.find('\n');
  if (firstEnd != std::string::npos && firstEnd > 0 && text[firstEnd - 1] == '\r') {
    std::string lf;
    lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
      if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') lf += text[i];
    }
    return undumpPage(sheet, lf, page, queue, fileName);
  }
  // Page texts never hold NUL bytes, and the YAML reader can loop for ever on one.
  if (size_t nul = text.find('\0'); nul != std::string::npos) {
    Wred() << fileName << ": " << std::count(text.begin(), text.begin() + long(nul), '\n') << ": NUL byte in page";
    return false;
  }
  try {
    if (startsWith(text, "# Plenvik ")) return undumpPagev1(sheet, text, page, queue, fileName);
    if (startsWith(text, "# Plenvik2\n")) return undumpPagev2(sheet, text, page, queue, fileName);
  }
  catch (std::exception const &e) {
    // The readers check every shape they know of; this keeps anything missed from ending the program.
    Wred() << fileName << ": " << e.what();
    return false;
  }
  Wred() << fileName << ": unknown sheet format. Should start with # Plenvik or # Plenvik2";
  return false;
}

bool undumpPage(SheetDoc &sheet, std::string const &text, unsigned page)
{
  std::deque<IncludeRec> queue;
  return undumpPage(sheet, text, page, queue, "?");
}

bool undumpPagev2(SheetDoc &sheet, std::string const &text, unsigned page, std::deque<IncludeRec> &queue,
  std::string const &fileName)
{
  if (text.empty()) return true;
  if (!ensurePage(sheet, page, fileName)) return false;
  // The lines are taken one at a time, as splitting at "\n" would give them: a page of many short
  // lines costs no memory per line.
  PageLines lines(text);
  Eigen::Vector2f pos(0.0f, 0.0f);
  Eigen::Vector2f size(5.0f, 1.0f);

  for (size_t k = 0; !lines.done(); k++) {
    std::string const line = lines.take();
    if (line.empty()) {
      pos.y() -= 1.0f;
      continue;
    }
    if (line[0] == '#') {
      if (startsWith(line, "#pos")) {
        auto fields = splitChar(stripWhite(line.substr(4)), ' ');
        double v[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < fields.size() && i < 4; i++) {
          if (!parseNumber(fields[i], v[i])) {
            Wred() << fileName << ": " << k << ": invalid number " << shellEscape(fields[i]) << " in #pos line";
            return false;
          }
        }
        if (fields.size() >= 2) pos = Eigen::Vector2f(float(v[0]), float(v[1]));
        if (fields.size() >= 4) size = Eigen::Vector2f(float(v[2]), float(v[3]));
      }
      else if (startsWith(line, "#ui") && stripWhite(line.substr(3)).empty()) {
        std::string yaml;
        size_t j = k + 1;
        while (!lines.done() && startsWith(lines.peek(), "  ")) {
          yaml += lines.take().substr(2);
          yaml += '\n';
          j++;
          // The YAML reader takes a hundred times the text's size and more.
          if (yaml.size() > pageUiSectionMax) {
            Wred() << fileName << ": " << k << ": #ui section over the limit of " << pageUiSectionMax << " bytes";
            return false;
          }
        }
        try {
          sheet.pageUi[page].reset(YAML::Load(yaml));
        }
        catch (YAML::Exception const &e) {
          size_t at = e.mark.is_null() ? k : k + 1 + size_t(e.mark.line);
          Wred() << fileName << ": " << at << ": invalid #ui section: " << e.msg;
          return false;
        }
        k = j - 1;
      }
      else if (startsWith(line, "#include")) {
        std::string name = stripWhite(line.substr(8));
        if (name == "?") continue;
        if (name.empty()) {
          Wred() << fileName << ": " << k << ": #include without a file name";
          return false;
        }
        if (isUrl(name)) {
          Wred() << fileName << ": " << k << ": " << name << ": failed: no http";
          return false;
        }
        addInclude(sheet, page, queue, fileName, name, pos);
      }
      else if (startsWith(line, "# Plenvik2")) {
        if (k > 0) {
          Wred() << fileName << ": " << k << ": # Plenvik2 should be the first line of the file";
          return false;
        }
      }
      else {
        Wred() << fileName << ": " << k << ": unknown directive " << line;
        return false;
      }
      continue;
    }

    // A cell line and its continuation lines.
    std::string cellText = line;
    while (!lines.done() && startsWith(lines.peek(), "  ")) {
      cellText += '\n';
      cellText.append(lines.take(), 2, std::string::npos);
      k++;
    }
    size_t i = 0;
    while (i < cellText.size() && !isWhiteChar(cellText[i]) && cellText[i] != '=') i++;
    std::string name = cellText.substr(0, i);
    while (i < cellText.size() && isWhiteChar(cellText[i])) i++;
    if (i >= cellText.size() || cellText[i] != '=') {
      Wred() << fileName << ": " << k << ": invalid formula " << shellEscape(cellText);
      return false;
    }
    i++;
    if (i < cellText.size() && isWhiteChar(cellText[i])) i++;
    unsigned cell = sheet.mkCell(name);
    if (cell == noIndex) {
      Wred() << fileName << ": Invalid cell name " << shellEscape(name);
      return false;
    }
    sheet.setCellPage(cell, page);
    sheet.setFormula(cell, cellText.substr(i));
    sheet.setCellPos(cell, pos + sheet.pageOrigin[page]);
    sheet.setCellSize(cell, size);
    pos.y() -= size.y();
  }
  return true;
}

bool undumpPagev1(SheetDoc &sheet, std::string const &text, unsigned page, std::deque<IncludeRec> &queue,
  std::string const &fileName)
{
  // The YAML reader takes a hundred times the text's size and more (a flow sequence of small items
  // over two hundred times).
  if (text.size() > pageV1TextMax) {
    Wred() << fileName << ": version 1 sheet over the limit of " << pageV1TextMax << " bytes";
    return false;
  }
  std::vector<YAML::Node> docs;
  try {
    docs = loadAllBounded(text);
  }
  catch (std::length_error const &e) {
    Wred() << fileName << ": " << e.what();
    return false;
  }
  catch (YAML::Exception const &e) {
    Wred() << fileName << ": " << e.what();
    return false;
  }
  if (!ensurePage(sheet, page, fileName)) return false;

  YAML::Node const layout = docs.empty() ? YAML::Node() : docs[0];
  if (!layout.IsNull() && !layout.IsMap()) {
    Wred() << fileName << ": " << nodeLine(layout) << ": layout should be a map";
    return false;
  }
  YAML::Node const positions = layout["positions"];
  YAML::Node const sizes = layout["sizes"];

  if (docs.size() >= 2) {
    YAML::Node const formulas = docs[1];
    if (!formulas.IsMap()) {
      Wred() << fileName << ": formulas should be a map of cell name => formulas";
      return false;
    }
    Eigen::Vector2f run(0.0f, 0.0f);
    for (auto const &kv : formulas) {
      if (!isScalar(kv.first)) {
        Wred() << fileName << ": " << nodeLine(kv.first) << ": cell name should be a string";
        return false;
      }
      std::string name = kv.first.Scalar();
      if (isMap(positions)) {
        YAML::Node const p = positions[name];
        if (p.IsDefined()) {
          if (!p.IsScalar()) {
            Wred() << fileName << ": " << name << ": pos should be a string";
            return false;
          }
          run = undumpPos(p);
        }
      }
      Eigen::Vector2f size(5.0f, 1.0f);
      if (isMap(sizes)) {
        YAML::Node const s = sizes[name];
        if (s.IsDefined()) {
          if (!s.IsScalar()) {
            Wred() << fileName << ": " << name << ": size should be a string";
            return false;
          }
          size = undumpSize(s);
        }
      }
      if (!isScalar(kv.second)) {
        Wred() << fileName << ": " << name << ": formula should be a string";
        return false;
      }
      std::string formula = kv.second.Scalar();
      while (!formula.empty() && formula.back() == '\n') formula.pop_back();
      unsigned cell = sheet.mkCell(name);
      if (cell == noIndex) {
        Wred() << fileName << ": Invalid cell name " << shellEscape(name);
        return false;
      }
      sheet.setCellPage(cell, page);
      sheet.setFormula(cell, formula);
      sheet.setCellPos(cell, run + sheet.pageOrigin[page]);
      sheet.setCellSize(cell, size);
      run.y() -= 1.0f;
    }
  }

  YAML::Node const include = layout["include"];
  if (fileName != "?" && include.IsDefined() && !include.IsNull()) {
    if (!include.IsSequence()) {
      Wred() << fileName << ": " << nodeLine(include) << ": include should be a list";
      return false;
    }
    for (auto const &item : include) {
      std::string name;
      Eigen::Vector2f pos(0.0f, 0.0f);
      if (item.IsMap()) {
        YAML::Node const fn = item["fn"];
        if (!isScalar(fn)) {
          Wred() << fileName << ": " << nodeLine(item) << ": include needs fn, a file name";
          return false;
        }
        name = fn.Scalar();
        pos = undumpPos(item["pos"]);
      }
      else if (item.IsScalar()) {
        name = item.Scalar();
      }
      else {
        Wred() << fileName << ": " << nodeLine(item) << ": include should be a file name or a map with fn";
        return false;
      }
      if (name.empty()) {
        Wred() << fileName << ": " << nodeLine(item) << ": include without a file name";
        return false;
      }
      if (isUrl(name)) {
        Wred() << fileName << ": " << nodeLine(item) << ": " << name << ": failed: no http";
        return false;
      }
      addInclude(sheet, page, queue, fileName, name, pos);
    }
  }

  YAML::Node const ui = layout["ui"];
  if (isMap(ui)) sheet.pageUi[page].reset(ui);
  return true;
}

std::vector<std::pair<unsigned, Eigen::Vector2f>> getSortedCells(SheetDoc const &sheet, unsigned page)
{
  std::vector<std::pair<unsigned, Eigen::Vector2f>> ret;
  Eigen::Vector2f origin = page < sheet.nPages ? sheet.pageOrigin[page] : Eigen::Vector2f(0.0f, 0.0f);
  for (unsigned c : sheet.liveCells.members) {
    if (sheet.cellPage[c] == page) ret.emplace_back(c, sheet.cellPos[c] - origin);
  }
  std::sort(ret.begin(), ret.end(), [](auto const &a, auto const &b) {
    if (int d = cmpFloat(a.second.x(), b.second.x())) return d < 0;
    // Top of the column first; NaN still last.
    bool na = std::isnan(a.second.y()), nb = std::isnan(b.second.y());
    if (na != nb) return nb;
    if (!na && a.second.y() != b.second.y()) return a.second.y() > b.second.y();
    return a.first < b.first;
  });
  return ret;
}

void dumpPage(SheetDoc const &sheet, std::string &out, unsigned page)
{
  out += "# Plenvik2\n";
  if (page >= sheet.nPages) return;
  Eigen::Vector2f prev(999999.0f, 9999.0f);
  Eigen::Vector2f prevSize(5.0f, 1.0f);
  for (auto const &[cell, rel] : getSortedCells(sheet, page)) {
    float x = rel.x(), y = rel.y();
    Eigen::Vector2f size = sheet.cellSize[cell];
    if (x == prev.x()) {
      // At most four steps: near 2^24 a step of 1 can round back to where it was.
      for (int n = 0; n < 4 && prev.y() - 4 < y && y < prev.y(); n++) {
        out += '\n';
        prev.y() -= 1.0f;
      }
    }
    if (x != prev.x() || y != prev.y() || size != prevSize) {
      freshLine(out);
      out += "\n#pos ";
      out += repr_g(x);
      out += ' ';
      out += repr_g(y);
      if (size != prevSize) {
        out += ' ';
        out += repr_g(size.x());
        out += ' ';
        out += repr_g(size.y());
      }
      out += '\n';
      prevSize = size;
    }
    out += sheet.cellName[cell];
    out += " = ";
    for (char ch : sheet.cellFormula[cell]) {
      out += ch;
      if (ch == '\n') out += "  ";
    }
    out += '\n';
    prev = Eigen::Vector2f(x, y - prevSize.y());
  }

  YAML::Node const &ui = sheet.pageUi[page];
  if (isMap(ui)) {
    YAML::Emitter em;
    em << ui;
    freshLine(out);
    out += "\n#ui\n";
    out += indentString(em.c_str(), "  ");
    freshLine(out);
  }

  auto const &names = sheet.pageIncludes[page];
  auto const &where = sheet.pageIncludePos[page];
  for (size_t i = 0; i < names.size(); i++) {
    Eigen::Vector2f pos = i < where.size() ? where[i] : Eigen::Vector2f(0.0f, 0.0f);
    std::string path = resolveInclude(sheet.pageFile[page], names[i]);
    for (unsigned p = 0; p < sheet.nPages; p++) {
      if (sheet.pageFile[p] == path) pos = sheet.pageOrigin[p];
    }
    freshLine(out);
    out += "\n#pos ";
    out += repr_g(pos.x());
    out += ' ';
    out += repr_g(pos.y());
    out += "\n#include ";
    out += names[i];
    out += '\n';
  }
}

Eigen::Vector2f undumpPos(YAML::Node const &node)
{
  return undumpPair(node, Eigen::Vector2f(0.0f, 0.0f), "undumpPos: ");
}

Eigen::Vector2f undumpSize(YAML::Node const &node)
{
  return undumpPair(node, Eigen::Vector2f(5.0f, 1.0f), "undumpSize: ");
}

YAML::Node dumpPos(Eigen::Vector2f const &pos)
{
  return YAML::Node(repr<float>(pos.x()) + " " + repr<float>(pos.y()));
}

YAML::Node dumpSize(Eigen::Vector2f const &size)
{
  return dumpPos(size);
}
