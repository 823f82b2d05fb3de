#pragma once
// Checks that several of the window tests make: of their log text, of their folders and of the
// colours in their screenshots.
#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <string>
#include <vector>

#include "support/live_window.h"

// How many times what occurs in text, overlaps counted.
inline size_t occurrences(std::string const &text, std::string const &what)
{
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The names in the folder that start with prefix.
inline std::vector<std::string> namesStarting(std::string const &folder, std::string const &prefix)
{
  std::vector<std::string> out;
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// The pixels of img whose colour keep accepts.
inline int64_t pixelsWhere(Image const &img, bool (*keep)(int r, int g, int b))
{
  int64_t n = 0;
  for (uint32_t p : img.px) n += keep(int(p >> 16) & 0xff, int(p >> 8) & 0xff, int(p) & 0xff);
  return n;
}
// The family of the first series colour of the sparklines (241, 88, 84).
inline bool traceRed(int r, int g, int b) { return r > 90 && r > 2 * g && r > 2 * b; }
