/*
 * Reduces annotations to one per start offset: begins 5, 2, 5 become 2, 5, keeping whichever 5 was
 * listed first.
 */
#include "formula/annotation.h"

#include <algorithm>

void sortAnnotations(std::vector<Annotation> &list)
{
  std::stable_sort(list.begin(), list.end(),
                   [](Annotation const &a, Annotation const &b) { return a.substr.begin < b.substr.begin; });
  list.erase(std::unique(list.begin(), list.end(),
                         [](Annotation const &a, Annotation const &b) { return a.substr.begin == b.substr.begin; }),
             list.end());
}
