/*
 * Works out the install and home directories at start-up and keeps them in globals. A lookup that
 * fails leaves the default in place, so both strings hold something usable as a path afterwards.
 */
#include "base/config.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <libgen.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

std::string installDir = ".";
std::string homeDir = "/tmp";
int wgpu_verbose = 0;

// The running executable's path, or "" when the system does not tell.
static std::string executablePath()
{
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink cuts a long path without an error, so a result that fills the buffer counts as
  // unknown.
  if (n <= 0 || size_t(n) >= buf.size()) return std::string();
  return std::string(buf.data(), size_t(n));
}

// The current user's home directory from the password database, or "".
static std::string passwordHome()
{
  long bufsize = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(bufsize > 0 ? size_t(bufsize) : 16384);
  struct passwd pw;
  struct passwd *found = nullptr;
  while (true) {
    int err = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
    // ERANGE means the entry did not fit; the buffer doubles until it has reached 1 MiB, then the
    // lookup gives up.
    if (err == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (err != 0 || !found || !found->pw_dir) return std::string();
    return std::string(found->pw_dir);
  }
}

void setupPaths(char const *)
{
  std::string exe = executablePath();
  if (!exe.empty()) {
    // dirname may write into its argument, so it gets a copy. "/opt/app/bin/prog" leads to
    // "/opt/app".
    std::vector<char> tmp(exe.begin(), exe.end());
    tmp.push_back(0);
    std::string up = std::string(dirname(tmp.data())) + "/..";
    if (char *resolved = realpath(up.c_str(), nullptr)) {
      installDir = resolved;
      free(resolved);
    }
  }

  char const *home = getenv("HOME");
  if (home && *home) {
    homeDir = home;
  }
  else {
    std::string pwHome = passwordHome();
    if (!pwHome.empty()) homeDir = pwHome;
  }
}
