#pragma once
// The process-wide cache of external files loaded by name: each file's bytes, the objects that
// loader types built from them, and the text of a failed load. Changed files are read again.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

#include "data/blob.h"

// One name's entry. A new one has every flag false, st zeroed and nothing else.
struct CachedResource {
  bool inMemory = false;  // bytes were put in by stuffInCache; the file system is never asked again
  bool onDisk = false;    // the file was opened and statted by a load from disk
  bool haveBytes = false; // bytes hold the file's current contents
  struct stat st {};      // the file's status when its bytes were last read
  std::optional<std::string> error; // the last failure; never cleared once set
  std::shared_ptr<Blob> bytes;      // the contents, shared with loaders that keep them
  // The objects built from the bytes, one per loader type (a name loaded by two loader types, as
  // two formulas may do, gets one object of each rather than one read as the other).
  std::vector<std::pair<std::type_info const *, std::shared_ptr<void>>> objects;

  // The object built by the loader type `t`, or null.
  std::shared_ptr<void> objectOf(std::type_info const &t) const;
};

// Builds an object of one loader type from an entry; null (the reason in errs) when it cannot.
using CachedResourceBuild = std::shared_ptr<void> (*)(std::string const &name, CachedResource const &entry,
                                                      std::ostream &errs);

// Loader types are default-constructible with `bool load(name, CachedResource const &, std::ostream &errs)`,
// true when ready; on failure they write a message starting with the name and ": ".
struct CachedResources {
  std::map<std::string, CachedResource> entries; // one per name ever loaded or put in
  std::mutex mutex;                              // guards entries; held for a whole load

  // The object for `name` built by T (built or rebuilt as needed) and the entry's error text;
  // either, both, or only the error may be present.
  template <class T>
  std::tuple<std::shared_ptr<T>, std::optional<std::string>> load(std::string const &name)
  {
    auto [obj, err] = loadAs(name, typeid(T), &buildAs<T>);
    return {std::static_pointer_cast<T>(std::move(obj)), std::move(err)};
  }

  // Makes `bytes` the contents of `name` from now on; objects already built stay.
  void stuffInCache(std::string const &name, std::shared_ptr<Blob> bytes);

  // load without the type: `build` makes the object of loader type `t`.
  std::tuple<std::shared_ptr<void>, std::optional<std::string>> loadAs(std::string const &name,
                                                                       std::type_info const &t,
                                                                       CachedResourceBuild build);

private:
  template <class T>
  static std::shared_ptr<void> buildAs(std::string const &name, CachedResource const &entry, std::ostream &errs)
  {
    auto obj = std::make_shared<T>();
    if (!obj->load(name, entry, errs)) return nullptr;
    return obj;
  }
};

// The one cache of the process.
extern CachedResources cachedResources;
