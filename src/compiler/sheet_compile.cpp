/*
 * Orders the recorded debug values by formula span, drops repeats of a span and prints single
 * points.
 */
#include "compiler/sheet_compile.h"

#include <algorithm>
#include <ostream>

void sortDebugs(std::vector<DebugTestPoint> &list)
{
  // Stable, so of several points with one span the one recorded first leads and survives the
  // erase.
  std::stable_sort(list.begin(), list.end(), [](DebugTestPoint const &a, DebugTestPoint const &b) {
    if (a.substr.begin != b.substr.begin) return a.substr.begin < b.substr.begin;
    return a.substr.end > b.substr.end;
  });
  list.erase(std::unique(list.begin(), list.end(),
                         [](DebugTestPoint const &a, DebugTestPoint const &b) { return a.substr == b.substr; }),
             list.end());
}

std::ostream &operator<<(std::ostream &os, DebugTestPoint const &p)
{
  return os << p.t << "@" << p.substr << "=" << p.val;
}
