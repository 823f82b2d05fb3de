#pragma once
// One requested cell of the trace export.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A cell to export by name, at one step or (step absent) at every step.
struct WriteCellCmd {
  // Name of the cell to export.
  std::string cellName;
  // A single step to export; absent: every computed step.
  std::optional<int32_t> step;

  // Equal name and step choice.
  bool operator==(WriteCellCmd const &o) const = default;
};
