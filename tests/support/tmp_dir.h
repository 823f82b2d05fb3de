#pragma once
// A folder of its own under /tmp for one test, removed with its files.
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

struct TmpDir {
  std::string path;
  TmpDir()
  {
    char t[] = "/tmp/pk_test_XXXXXX";
    path = mkdtemp(t);
  }
  ~TmpDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  TmpDir(TmpDir const &) = delete;
  TmpDir &operator=(TmpDir const &) = delete;
  // Writes a file in the folder with that mode; its path.
  std::string write(std::string const &name, std::string const &text, mode_t mode = 0644) const
  {
    std::string p = path + "/" + name;
    std::ofstream(p) << text;
    chmod(p.c_str(), mode);
    return p;
  }
};
