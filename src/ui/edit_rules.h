#pragma once
// Rules of the editing commands that need no window: the names renamed and pasted cells get, the
// steps of the time scale, and which cells a search text finds.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Sheet;

// The name a renamed cell gets: `base` when no cell has it and it is not reserved, else the first
// free one of base.1, base.2, ...
std::string uniqueCellName(Sheet const &sheet, std::string const &base);
// The name a pasted cell gets: `name` when no cell has it, else the first free one of name1,
// name2, ... name1001; empty when all are taken.
std::string pasteCellName(Sheet const &sheet, std::string const &name);

// The next time scale down and up: 1, 2, 5, 10, 20, 50, ...; down stops at 1, up at 1000000.
int32_t timeScaleDown(int32_t magnify);
int32_t timeScaleUp(int32_t magnify);

// A test of texts for a search: case-insensitive, brackets, '*', '+', '.', '?', '{', '}' and '\'
// matching themselves, '^', '$' and '|' keeping their pattern meaning. Null for an empty text or one
// that is not a pattern.
std::function<bool(std::string const &)> searchMatcher(std::string const &text);
// The cells a search finds: first those whose names match, then those whose formulas match, each in
// the sheet's cell order.
std::vector<uint32_t> findSearchMatches(Sheet const &sheet, std::function<bool(std::string const &)> const &matches);
