/*
 * Holds the rules behind sheet edits that need no window: free cell names, the steps of the time
 * scale and the text search. A search runs in two stages: searchMatcher turns the typed text into
 * a predicate, and findSearchMatches applies it to the live cells. A null predicate stands for no
 * search and yields no matches.
 */
#include "ui/edit_rules.h"

#include <regex>

#include "sheet/sheet.h"

namespace {

constexpr unsigned noIndex = 0xFFFFFFFFu;
constexpr int32_t maxMagnify = 1000000;

} // namespace

std::string uniqueCellName(Sheet const &sheet, std::string const &base)
{
  std::string name = base;
  // Tries "a", "a.1", "a.2" and so on, passing over reserved names as well as taken ones.
  for (uint64_t k = 1; sheet.getCell(name) != noIndex || Sheet::isReservedCellName(name); k++) name = base + "." + std::to_string(k);
  return name;
}

std::string pasteCellName(Sheet const &sheet, std::string const &name)
{
  if (sheet.getCell(name) == noIndex) return name;
  for (int k = 1; k <= 1001; k++) {
    std::string n = name + std::to_string(k);
    if (sheet.getCell(n) == noIndex) return n;
  }
  // Empty when the name and its 1001 numbered forms are all taken; callers must check for it.
  return {};
}

// Steps down the series 1, 2, 5, 10: the leading digit 5 goes to 2 (50 to 20), others halve, and 1
// stays 1.
int32_t timeScaleDown(int32_t m)
{
  if (std::to_string(m)[0] == '5') return m / 5 * 2;
  return std::max(m / 2, 1);
}

int32_t timeScaleUp(int32_t m)
{
  int32_t up = std::to_string(m)[0] == '2' ? m / 2 * 5 : 2 * m;
  // A step beyond the limit leaves the scale as it was: 500000 goes to 1000000, which then stays.
  return up > maxMagnify || up < 1 ? m : up;
}

std::function<bool(std::string const &)> searchMatcher(std::string const &text)
{
  if (text.empty()) return nullptr;
  std::string pattern;
  for (char c : text) {
    if (std::string_view("()*+.?[\\]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  try {
    // Shared, so copies of the returned function use one compiled pattern.
    auto re = std::make_shared<std::regex>(pattern, std::regex::ECMAScript | std::regex::icase);
    return [re](std::string const &s) {
      // A text too long for the matcher matches nothing rather than ending the frame.
      try {
        return std::regex_search(s, *re);
      }
      catch (std::regex_error const &) {
        return false;
      }
    };
  }
  catch (std::regex_error const &) {
    return nullptr;
  }
}

std::vector<uint32_t> findSearchMatches(Sheet const &sheet, std::function<bool(std::string const &)> const &matches)
{
  std::vector<uint32_t> out;
  if (!matches) return out;
  // Name matches come first in the result, and a cell listed for its name is not listed again for
  // its formula.
  std::vector<bool> taken(sheet.nCells, false);
  for (unsigned c : sheet.liveCells)
    if (matches(sheet.cellName[c])) {
      out.push_back(c);
      taken[c] = true;
    }
  for (unsigned c : sheet.liveCells)
    if (!taken[c] && matches(sheet.cellFormula[c])) out.push_back(c);
  return out;
}
