/*
 * Holds the basic operations of the document: making, deleting and finding cells, pages and
 * symbols, and resolving data file names. Cells and pages are positions in parallel vectors, so
 * their counters and all those vectors must grow together. Edits do no parsing themselves; they
 * mark the affected cells and their readers in needsParse for a later pass. The name map holds
 * live cells only, while the vectors keep the rows of deleted ones.
 */
#include "doc/sheet_doc.h"

#include <cmath>
#include <ostream>
#include <stdexcept>

#include "base/files.h"

namespace {

constexpr unsigned noIndex = 0xFFFFFFFFu;

} // namespace

SheetDoc::SheetDoc()
{
  // Being the first symbol made, it gets index 0.
  mkSymbol("nil");
}

SheetDoc::~SheetDoc() = default;

unsigned SheetDoc::mkCell(std::string const &name)
{
  auto it = cellByName.find(name);
  if (it != cellByName.end()) return it->second;
  if (isReservedCellName(name)) return noIndex;
  if (!isStorableCellName(name)) return noIndex;
  unsigned c = nCells++;
  liveCells.set(c, true);
  // Has to follow the raised count and come before the first write to row c, which does not exist
  // until then.
  resizeCellArrays();
  cellName[c] = name;
  cellByName[name] = c;
  needsEmit = true;
  return c;
}

void SheetDoc::killCell(unsigned cell)
{
  if (cell == noIndex || !liveCells.has(cell)) return;
  // Frees the name for another cell. The row keeps its copy, so a deleted cell can still be named.
  cellByName.erase(cellName[cell]);
  liveCells.set(cell, false);
  cellFormula[cell].clear();
  // Readers have formulas that refer to a cell now gone, so they must be parsed again.
  for (unsigned r : cellRefs[cell]) needsParse.set(r, true);
  // Comes after the loop, so that a cell reading itself does not stay marked.
  needsParse.set(cell, false);
}

bool SheetDoc::reviveCell(unsigned cell, std::string const &name)
{
  // The name must be free because a new cell may have taken it since the deletion; overwriting the
  // map entry would leave two live cells with one name.
  if (cell >= nCells || liveCells.has(cell) || cellByName.count(name)) return false;
  if (isReservedCellName(name) || !isStorableCellName(name)) return false;
  liveCells.set(cell, true);
  cellName[cell] = name;
  cellByName[name] = cell;
  needsParse.set(cell, true);
  needsEmit = true;
  return true;
}

unsigned SheetDoc::getCell(std::string const &name) const
{
  auto it = cellByName.find(name);
  return it == cellByName.end() ? noIndex : it->second;
}

std::string SheetDoc::getCellName(unsigned cell) const
{
  if (cell == noIndex) return "null";
  return cellName.at(cell);
}

bool SheetDoc::isReservedCellName(std::string const &name)
{
  static char const *const reserved[] = {
    "e", "pi", "im", "inf", "time", "initial", "nan", "fn", "if", "else", "seed", "fail.cellCount", "fail.time",
  };
  for (char const *r : reserved) {
    if (name == r) return true;
  }
  return false;
}

bool SheetDoc::isStorableCellName(std::string const &name)
{
  // A page file line is the name, "=" and the formula; a leading "#" makes a directive.
  if (name.empty() || name[0] == '#') return false;
  for (char c : name) {
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
      case '=':
        return false;
      default:
        break;
    }
  }
  return true;
}

void SheetDoc::resizeCellArrays()
{
// Resizing fills new rows only, so `initial` never overwrites what existing cells hold.
#define PK_RESIZE_CELL_FIELD(type, field, initial) field.resize(nCells, initial);
#define PK_RESIZE_KEPT_CELL_FIELD(type, field, initial, setter, saved) field.resize(nCells, initial);
  PK_DOC_CELL_FIELDS(PK_RESIZE_CELL_FIELD, PK_RESIZE_KEPT_CELL_FIELD)
#undef PK_RESIZE_CELL_FIELD
#undef PK_RESIZE_KEPT_CELL_FIELD
}

void SheetDoc::setFormula(unsigned cell, std::string const &text)
{
  // Setting the same text again marks nothing and so costs no parse.
  if (cellFormula[cell] == text) return;
  for (unsigned r : cellRefs[cell]) needsParse.set(r, true);
  cellFormula[cell] = text;
  needsParse.set(cell, true);
}

void SheetDoc::setCellPos(unsigned cell, Eigen::Vector2f pos)
{
  cellPos[cell] = pos;
}

void SheetDoc::setCellSize(unsigned cell, Eigen::Vector2f size)
{
  cellSize[cell] = size;
}

void SheetDoc::setCellPage(unsigned cell, unsigned page)
{
  // Keep every per-page vector at nPages entries, even for a page nobody made.
  while (page != noIndex && nPages <= page) mkPage("", Eigen::Vector2f(0.0f, 0.0f), noIndex);
  cellPage[cell] = page;
}

void SheetDoc::setCellVisual(unsigned cell, std::string visual)
{
  cellVisual[cell] = std::move(visual);
}

unsigned SheetDoc::findClosest(float x, float y) const
{
  // Compared with squared distances, which works without a root because the limit is 1. A cell 1.8
  // away in x alone scores 0.81 and is found; one exactly 1 away in y is not. On a tie the earlier
  // live cell wins.
  float best = 1.0f;
  unsigned ret = noIndex;
  for (unsigned c : liveCells.members) {
    float dx = (cellPos[c].x() - x) * 0.5f;
    float dy = cellPos[c].y() - y;
    float d = dx * dx + dy * dy;
    if (d < best) {
      best = d;
      ret = c;
    }
  }
  return ret;
}

void SheetDoc::snapToGrid()
{
  for (unsigned c : liveCells.members) {
    cellPos[c] = Eigen::Vector2f(std::round(cellPos[c].x()), std::round(cellPos[c].y()));
  }
  for (unsigned p = 0; p < nPages; p++) {
    pageOrigin[p] = Eigen::Vector2f(std::round(pageOrigin[p].x()), std::round(pageOrigin[p].y()));
  }
}

unsigned SheetDoc::mkPage(std::string const &fileName, Eigen::Vector2f const &origin, unsigned parentPage)
{
  unsigned p = nPages;
  pageFile.push_back(fileName);
  pageIncludes.emplace_back();
  pageIncludePos.emplace_back();
  pageOrigin.push_back(origin);
  pageParent.push_back(parentPage);
  pageUi.emplace_back();
  nPages++;
  return p;
}

void SheetDoc::setIncludePagePos(unsigned page, Eigen::Vector2f pos, bool originOnly)
{
  if (originOnly) {
    pageOrigin[page] = pos;
    return;
  }
  IndexSet<unsigned int> const under = pageAndIncluded(page);
  // Cell positions are absolute, so each cell must be shifted by the same step. It is taken before
  // the origin is overwritten, or it would be zero.
  Eigen::Vector2f delta = pos - pageOrigin[page];
  for (unsigned c : liveCells.members) {
    if (under.has(cellPage[c])) cellPos[c] += delta;
  }
  pageOrigin[page] = pos;
}

IndexSet<unsigned int> SheetDoc::pageAndIncluded(unsigned page) const
{
  IndexSet<unsigned int> under;
  under.set(page, true);
  // Passes repeat until one adds nothing, since a page may have a lower index than its parent. If
  // page 2 lies under 0 and page 1 under 2, the first pass adds 2 and the second adds 1. A page is
  // added at most once, so the loop ends even if parents form a ring.
  for (bool added = true; added;) {
    added = false;
    for (unsigned p = 0; p < nPages; p++) {
      if (pageParent[p] != noIndex && under.has(pageParent[p]) && !under.has(p)) {
        under.set(p, true);
        added = true;
      }
    }
  }
  return under;
}

unsigned SheetDoc::mkSymbol(std::string const &name)
{
  auto it = symbolByName.find(name);
  if (it != symbolByName.end()) return it->second;
  unsigned s = nSymbols++;
  symbolName.resize(nSymbols);
  symbolName[s] = name;
  symbolByName[name] = s;
  return s;
}

std::string SheetDoc::resolveFilename(unsigned cell, std::string const &name)
{
  // Absolute names, and names without a cell to be relative to, are used as they stand.
  if (name.empty() || name[0] == '/' || cell == noIndex) return name;
  unsigned page = cellPage.at(cell);
  if (page == noIndex) return name;
  std::string const &f = pageFile.at(page);
  // For the page file "a/b.pk", "$dir/x.csv" becomes "a/b.dir/x.csv". The size test on f keeps the
  // subtraction from wrapping. With another file ending the name is treated like any relative one.
  if (name.size() > 4 && name.compare(0, 5, "$dir/") == 0 && f.size() > 2 &&
      f.compare(f.size() - 3, 3, ".pk") == 0) {
    return f.substr(0, f.size() - 3) + ".dir/" + name.substr(5);
  }
  // A page file without a directory lies in the working directory, as does the data file.
  if (f.find('/') == std::string::npos) return name;
  // For the page file "a/b.pk", "x.csv" becomes "a/x.csv".
  return myDirname(f) + "/" + name;
}

std::ostream &operator<<(std::ostream &os, SheetDoc &sheet)
{
  return os << "Sheet(" << sheet.pageFile << ")";
}

std::ostream &operator<<(std::ostream &os, std::vector<std::string> const &v)
{
  os << "[";
  for (size_t i = 0; i < v.size(); i++) {
    if (i) os << " ";
    os << v[i];
  }
  return os << "]";
}
