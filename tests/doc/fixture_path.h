#pragma once
// The path of a sheet file of tests/doc/fixtures.
#include <string>

inline std::string fixture(std::string const &name)
{
  return std::string(PK_SOURCE_DIR) + "/tests/doc/fixtures/" + name;
}
