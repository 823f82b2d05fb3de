#pragma once
// What a search text finds, without a window.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Sheet;

// A test of texts for a search: case-insensitive, brackets, '*', '+', '.', '?', '{', '}' and '\'
// matching themselves, '^', '$' and '|' keeping their pattern meaning. Null for an empty text or one
// that is not a pattern.
std::function<bool(std::string const &)> searchMatcher(std::string const &text);
// The cells a search finds: first those whose names match, then those whose formulas match, each in
// the sheet's cell order.
std::vector<uint32_t> findSearchMatches(Sheet const &sheet, std::function<bool(std::string const &)> const &matches);
