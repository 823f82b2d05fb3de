#pragma once
// Printed trees compared without their parameter numbers.
#include <string>

// The text with every "param.i=" and digits written as "param".
inline std::string maskParams(std::string s)
{
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 8, "param.i=") == 0) {
      out += "param";
      i += 8;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
    }
    else {
      out += s[i++];
    }
  }
  return out;
}
