#pragma once
// Printing of lists of cell indexes in check lines and diagnostics.
#include <iosfwd>
#include <vector>

// Writes "[", the numbers separated by one blank, and "]".
std::ostream &operator<<(std::ostream &os, std::vector<unsigned> const &v);
