#pragma once
// HDF5 files as a loader type of the resource cache, their datasets, and block reads. The library in
// Debian is not thread-safe: every call into it here is made holding one process-wide mutex.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

struct Blob;
struct CachedResource;

// The library's identifier type (hid_t).
using Hdf5Id = int64_t;

// The mutex that every HDF5 call of the process is made under.
std::mutex &hdf5Mutex();

// One opened dataset of a file.
struct Hdf5DatasetInfo {
  Hdf5Id datasetId = -1;
  Hdf5Id spaceId = -1;
  std::string error;          // empty when usable
  std::vector<uint64_t> dims; // sizes from the file

  // Closes the dataspace and the dataset, empties dims and keeps the message. Holds the mutex.
  void setError(std::string const &message);
};

// An open HDF5 file.
struct Hdf5Load {
  Hdf5Id fileId = -1;
  std::string name;
  std::shared_ptr<Blob> image; // the cached bytes when opened from memory, kept alive
  std::map<std::string, Hdf5DatasetInfo> datasets;

  Hdf5Load() = default;
  // Runs close.
  ~Hdf5Load();
  Hdf5Load(Hdf5Load const &) = delete;
  Hdf5Load &operator=(Hdf5Load const &) = delete;

  // The cache's loader: opens the entry's bytes as a read-only file image (neither copied nor
  // released by the library), else the file by name.
  bool load(std::string const &name, CachedResource const &entry, std::ostream &errs);
  // The dataset of that key, opened on first use; a failure stays in its error for good. Never null.
  Hdf5DatasetInfo *getDataset(std::string const &key);
  // Logs "close <name>", closes every dataset and the file.
  void close();
};

// A memory dataspace of the given sizes, closed when the last holder lets it go.
struct Hdf5MemSpace {
  Hdf5Id id = -1;
  explicit Hdf5MemSpace(std::vector<uint64_t> const &sizes);
  ~Hdf5MemSpace();
  Hdf5MemSpace(Hdf5MemSpace const &) = delete;
  Hdf5MemSpace &operator=(Hdf5MemSpace const &) = delete;
};

// One step's reads from a dataset: holds the HDF5 mutex and the file's dataspace while it lives.
struct Hdf5BlockReader {
  explicit Hdf5BlockReader(Hdf5DatasetInfo const &ds);
  // Closes the dataspace, then lets the mutex go.
  ~Hdf5BlockReader();
  Hdf5BlockReader(Hdf5BlockReader const &) = delete;
  Hdf5BlockReader &operator=(Hdf5BlockReader const &) = delete;

  // False when the dataset's dataspace could not be had.
  bool ok() const { return space >= 0; }
  // Selects the block at `start` with counts `count` (rank of the dataset) and reads it as native
  // floats into `out` through the memory dataspace; false when the selection or the read fails.
  bool read(uint64_t const *start, uint64_t const *count, Hdf5MemSpace const &mem, float *out);

private:
  std::unique_lock<std::mutex> lock;
  Hdf5DatasetInfo const &ds;
  Hdf5Id space = -1;
};
