#pragma once
// Shared libraries a command may never need, opened with dlopen at their first use and their
// functions found by name, so that start-up maps none of them.
#include <mutex>
#include <string>
#include <vector>

// A library opened on first use. `what` names it in messages ("HDF5"); `files` are tried in order.
class LazyLibrary {
public:
  LazyLibrary(std::string what, std::vector<std::string> files);
  LazyLibrary(LazyLibrary const &) = delete;
  LazyLibrary &operator=(LazyLibrary const &) = delete;

  // The handle, opened on the first call; null with the one-line reason in err (kept: a later call
  // gives the same answer without trying again).
  void *handle(std::string &err);
  // The address of `name` in the opened library; null with the reason in err.
  void *symbol(char const *name, std::string &err);
  // The same, typed as the pointer type of `fn`; false with the reason in err.
  template <class F> bool bind(F &fn, char const *name, std::string &err)
  {
    fn = reinterpret_cast<F>(symbol(name, err));
    return fn != nullptr;
  }

private:
  std::string what;
  std::vector<std::string> files;
  std::once_flag once;
  void *h = nullptr;
  std::string openError;
};

// The folder holding the running program (from /proc/self/exe), with a trailing slash; empty when
// it cannot be read. Modules of our own are looked for there first.
std::string programDir();
