/*
 * Tries the candidate files in order under call_once and keeps either the handle or the failure
 * text for later callers. A symbol lookup goes through the same step, so the first lookup can be
 * what opens the library. The program folder is worked out separately and shares no state with
 * this.
 */
#include "base/lazy_library.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>

LazyLibrary::LazyLibrary(std::string what, std::vector<std::string> files)
  : what(std::move(what)), files(std::move(files))
{
}

void *LazyLibrary::handle(std::string &err)
{
  std::call_once(once, [this] {
    std::string tried, last;
    for (auto const &f : files) {
      // Global, so that libraries it opens in turn (and modules of ours) resolve against it.
      h = dlopen(f.c_str(), RTLD_NOW | RTLD_GLOBAL);
      if (h) return;
      char const *e = dlerror();
      last = e ? e : f + ": cannot open";
      tried += (tried.empty() ? "" : ", ") + f;
    }
    openError = "cannot load the " + what + " library (tried " + tried + "; " + last + ")";
  });
  if (!h) err = openError;
  return h;
}

void *LazyLibrary::symbol(char const *name, std::string &err)
{
  void *lib = handle(err);
  if (!lib) return nullptr;
  dlerror();
  void *p = dlsym(lib, name);
  if (!p) err = "the " + what + " library has no " + name;
  return p;
}

std::string programDir()
{
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, size_t(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
