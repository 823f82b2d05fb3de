#include <algorithm>
#include <string>

#include "sheet/sheet.h"

namespace {

constexpr unsigned noIndex = 0xFFFFFFFFu;

} // namespace

void Sheet::setParamValue(unsigned p, Eigen::MatrixXf const &value)
{
  params.mutValueByParam(p) = value;
  propagateParamUpdate(p);
}

void Sheet::propagateParamUpdate(unsigned p)
{
  unsigned cell = paramCell.at(p);
  if (cell == noIndex) return;
  // The parse tree still fits the formula: parameters are read by index when the sheet runs.
  needsParse.set(cell, false);
}

std::string Sheet::getParamDesc(unsigned p) const
{
  if (p == noIndex) return "null";
  unsigned c = paramCell.at(p);
  if (c != noIndex && c < cellParams.size()) {
    auto const &list = cellParams[c];
    auto it = std::find(list.begin(), list.end(), p);
    if (it != list.end()) return cellName.at(c) + "@" + std::to_string(it - list.begin());
  }
  return "param" + std::to_string(p);
}
