#pragma once
// Process-wide install and home directories, and the drawing layer's verbosity flag.
#include <string>

// The installation directory (the executable's folder plus "/..", resolved); "." before setupPaths.
extern std::string installDir;
// The user's home directory; "/tmp" before setupPaths.
extern std::string homeDir;

// Sets installDir and homeDir; run once at start-up. `argv0` is not used.
void setupPaths(char const *argv0);

// Extra GPU log lines while non-zero (set by "--wgpu-verbose", read by the drawing layer); kept
// here so that setting it does not bring the drawing layer into programs without a window.
extern int wgpu_verbose;
