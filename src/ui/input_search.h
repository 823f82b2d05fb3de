#pragma once
// The search: what a search text finds, and the typed text with its matches.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Sheet;
struct SheetData;
struct SheetModel;

// A test of texts for a search: case-insensitive, brackets, '*', '+', '.', '?', '{', '}' and '\'
// matching themselves, '^', '$' and '|' keeping their pattern meaning. Null for an empty text or one
// that is not a pattern.
std::function<bool(std::string const &)> searchMatcher(std::string const &text);
// The cells a search finds: first those whose names match, then those whose formulas match, each in
// the sheet's cell order.
std::vector<uint32_t> findSearchMatches(Sheet const &sheet, std::function<bool(std::string const &)> const &matches);
// The search text typed this frame (characters, backspace, the ending keys); the matches follow
// while it searches.
void ctlSearch(SheetModel const &m, SheetData &d);
// Recomputes the search's matches; with a current match, selects it and glides the view to it.
void updateSearch(SheetModel const &m, SheetData &d);
