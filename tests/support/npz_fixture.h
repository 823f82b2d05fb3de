#pragma once
// Zips of .npy members written by numpy (np.save into zipfile members).
#include <string>

#include "support/python.h"

// Writes `path` as a zip whose members are given as Python expressions over numpy (np), for
// example {{"W.npy", "np.arange(12, dtype=np.float32).reshape(3, 4)"}}; a member whose expression
// starts with "raw:" is written as that Python bytes literal.
inline void writeNpzFixture(std::string const &path, std::vector<std::pair<std::string, std::string>> const &members)
{
  std::string prog = "import sys, io, zipfile, numpy as np\n"
                     "def npy(a):\n"
                     "    b = io.BytesIO(); np.save(b, a); return b.getvalue()\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n";
  for (auto const &[name, expr] : members) {
    if (expr.rfind("raw:", 0) == 0) prog += "    z.writestr('" + name + "', " + expr.substr(4) + ")\n";
    else prog += "    z.writestr('" + name + "', npy(" + expr + "))\n";
  }
  runPython(prog, path);
}
