// HDF5 files of arbitrary bytes opened as the hdf5 formula opens a data file sent to it (a file image
// in memory), one dataset opened by a key from the input, and a block of its first and last rows
// read when its rows are small: no crash, no read past the image.
// Input: a byte giving the key's length, the key, then the file's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sanitizer/lsan_interface.h>
#include <sstream>
#include <string>
#include <vector>

#include "data/blob.h"
#include "data/cached_resources.h"
#include "data/hdf5_file.h"
#include "support.h"

// The library asks for what a file's headers claim (hundreds of gigabytes for some): such a request
// fails in the product and the open with it, so here it fails too instead of ending the run.
extern "C" char const *__asan_default_options() { return "allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 1) return 0;
  size_t keyLen = std::min<size_t>(data[0], size - 1);
  std::string key(reinterpret_cast<char const *>(data + 1), keyLen);
  if (key.empty()) key = "data";
  CachedResource entry;
  entry.inMemory = entry.haveBytes = true;
  entry.bytes = std::make_shared<Blob>(data + 1 + keyLen, size - 1 - keyLen);
  {
    // The library loses small records of its own on malformed files: not this code's leaks (the
    // tests, which open good files, still catch ours).
    __lsan::ScopedDisabler libraryAllocations;
    Hdf5Load file;
    std::ostringstream errs;
    if (file.load("fuzz.h5", entry, errs)) {
      Hdf5DatasetInfo *ds = file.getDataset(key);
      std::vector<uint64_t> const &d = ds->dims;
      uint64_t row = 1;
      for (size_t k = 1; k < d.size(); k++) row = d[k] > 0 && row <= (1u << 16) / d[k] ? row * d[k] : 1u << 20;
      if (ds->error.empty() && !d.empty() && d.size() <= 4 && d[0] > 0 && row <= (1u << 16)) {
        std::vector<uint64_t> sizes = d;
        sizes[0] = 1;
        Hdf5MemSpace mem(sizes);
        std::vector<float> out(static_cast<size_t>(row));
        for (uint64_t first : {uint64_t(0), d[0] - 1}) {
          std::vector<uint64_t> start(d.size(), 0);
          start[0] = first;
          Hdf5BlockReader r(*ds);
          if (r.ok()) r.read(start.data(), sizes.data(), mem, out.data());
        }
      }
    }
  }
  dropWindowLines();
  return 0;
}
