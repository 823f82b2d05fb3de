#pragma once
// Process-wide install and home directories.
#include <string>

// The installation directory (the executable's folder plus "/..", resolved); "." before setupPaths.
extern std::string installDir;
// The user's home directory; "/tmp" before setupPaths.
extern std::string homeDir;

// Sets installDir and homeDir; run once at start-up. `argv0` is not used.
void setupPaths(char const *argv0);
