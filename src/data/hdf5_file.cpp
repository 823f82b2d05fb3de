#include "data/hdf5_file.h"

#include <hdf5.h>
#include <hdf5_hl.h>
#include <type_traits>

#include "base/lazy_library.h"
#include "base/log.h"
#include "base/text.h"
#include "data/blob.h"
#include "data/cached_resources.h"

static_assert(std::is_same_v<Hdf5Id, hid_t>);
static_assert(sizeof(uint64_t) == sizeof(hsize_t));

std::mutex &hdf5Mutex()
{
  static std::mutex *m = new std::mutex; // never destroyed: objects may close files at exit
  return *m;
}

namespace {

// The library's functions this file calls, found when the first file or memory space is made. The
// header's macros for flags and types call into the library, so their values are written here.
struct Hdf5Lib {
  decltype(&H5check_version) checkVersion;
  decltype(&H5open) open;
  decltype(&H5Eset_auto2) setAuto;
  decltype(&H5Fopen) fopen;
  decltype(&H5Fclose) fclose;
  decltype(&H5Dopen2) dopen;
  decltype(&H5Dget_space) dgetSpace;
  decltype(&H5Dread) dread;
  decltype(&H5Dclose) dclose;
  decltype(&H5Screate_simple) screate;
  decltype(&H5Sget_simple_extent_ndims) ndims;
  decltype(&H5Sget_simple_extent_dims) dims;
  decltype(&H5Sselect_hyperslab) selectHyperslab;
  decltype(&H5Sclose) sclose;
  decltype(&H5LTopen_file_image) openImage;
  hid_t *nativeFloat; // H5T_NATIVE_FLOAT_g, set by H5open
};

unsigned const accReadOnly = 0x0000u; // H5F_ACC_RDONLY

Hdf5Lib lib;
bool libReady = false;
std::string libError;

// Opens the library once (the high-level one brings the core one) and starts it without its own
// error printing: failures are reported by our texts. Under the mutex; false with libError set.
bool hdf5Init()
{
  static bool tried = false;
  if (tried) return libReady;
  tried = true;
  static LazyLibrary hl("HDF5", {PK_HDF5_HL_LIBRARY});
  std::string err;
  bool ok = hl.bind(lib.checkVersion, "H5check_version", err) && hl.bind(lib.open, "H5open", err) &&
            hl.bind(lib.setAuto, "H5Eset_auto2", err) && hl.bind(lib.fopen, "H5Fopen", err) &&
            hl.bind(lib.fclose, "H5Fclose", err) && hl.bind(lib.dopen, "H5Dopen2", err) &&
            hl.bind(lib.dgetSpace, "H5Dget_space", err) && hl.bind(lib.dread, "H5Dread", err) &&
            hl.bind(lib.dclose, "H5Dclose", err) && hl.bind(lib.screate, "H5Screate_simple", err) &&
            hl.bind(lib.ndims, "H5Sget_simple_extent_ndims", err) &&
            hl.bind(lib.dims, "H5Sget_simple_extent_dims", err) &&
            hl.bind(lib.selectHyperslab, "H5Sselect_hyperslab", err) && hl.bind(lib.sclose, "H5Sclose", err) &&
            hl.bind(lib.openImage, "H5LTopen_file_image", err) &&
            hl.bind(lib.nativeFloat, "H5T_NATIVE_FLOAT_g", err);
  if (!ok) {
    libError = "hdf5: " + err;
    return false;
  }
  lib.checkVersion(H5_VERS_MAJOR, H5_VERS_MINOR, H5_VERS_RELEASE);
  lib.open();
  lib.setAuto(H5E_DEFAULT, nullptr, nullptr);
  libReady = true;
  return true;
}

void closeDataset(Hdf5DatasetInfo &ds)
{
  if (ds.spaceId >= 0) lib.sclose(ds.spaceId);
  if (ds.datasetId >= 0) lib.dclose(ds.datasetId);
  ds.spaceId = -1;
  ds.datasetId = -1;
}

} // namespace

void Hdf5DatasetInfo::setError(std::string const &message)
{
  std::lock_guard<std::mutex> lock(hdf5Mutex());
  closeDataset(*this);
  dims.clear();
  error = message;
}

Hdf5Load::~Hdf5Load() { close(); }

bool Hdf5Load::load(std::string const &fileName, CachedResource const &entry, std::ostream &errs)
{
  name = fileName;
  std::lock_guard<std::mutex> lock(hdf5Mutex());
  if (!hdf5Init()) {
    errs << libError;
    return false;
  }
  if (entry.haveBytes && entry.bytes) {
    image = entry.bytes;
    fileId = image->size ? lib.openImage(image->data, size_t(image->size),
                                               H5LT_FILE_IMAGE_DONT_COPY | H5LT_FILE_IMAGE_DONT_RELEASE)
                         : -1;
  }
  else if (entry.onDisk) {
    fileId = lib.fopen(name.c_str(), accReadOnly, H5P_DEFAULT);
  }
  else {
    errs << name << ": not in memory or on disk";
    return false;
  }
  if (fileId < 0) {
    fileId = -1;
    errs << name << ": failed to open";
    return false;
  }
  return true;
}

Hdf5DatasetInfo *Hdf5Load::getDataset(std::string const &key)
{
  Hdf5DatasetInfo &ds = datasets[key];
  if (!ds.error.empty() || ds.datasetId >= 0) return &ds;
  std::string err;
  {
    std::lock_guard<std::mutex> lock(hdf5Mutex());
    ds.datasetId = fileId >= 0 ? lib.dopen(fileId, key.c_str(), H5P_DEFAULT) : -1;
    if (ds.datasetId < 0) {
      err = "Can't open dataset " + shellEscape(key) + "\n hint: try `h5dump -n " + shellEscape(name) + "`";
    }
    else if ((ds.spaceId = lib.dgetSpace(ds.datasetId)) < 0) {
      err = "Can't get dataspace";
    }
    else {
      int nd = lib.ndims(ds.spaceId);
      if (nd < 0) {
        err = "Can't get ndims for dataspace";
      }
      else {
        ds.dims.resize(size_t(nd));
        if (lib.dims(ds.spaceId, reinterpret_cast<hsize_t *>(ds.dims.data()), nullptr) < 0) {
          err = "can't get dims for dataspace";
        }
      }
    }
  }
  if (!err.empty()) ds.setError(err);
  return &ds;
}

void Hdf5Load::close()
{
  if (fileId < 0 && datasets.empty()) return;
  SyncLogger() << "close " << name;
  std::lock_guard<std::mutex> lock(hdf5Mutex());
  for (auto &[key, ds] : datasets) {
    closeDataset(ds);
    ds.error.clear();
    ds.dims.clear();
  }
  datasets.clear();
  if (fileId >= 0) lib.fclose(fileId);
  fileId = -1;
}

Hdf5MemSpace::Hdf5MemSpace(std::vector<uint64_t> const &sizes)
{
  std::lock_guard<std::mutex> lock(hdf5Mutex());
  if (hdf5Init()) id = lib.screate(int(sizes.size()), reinterpret_cast<hsize_t const *>(sizes.data()), nullptr);
}

Hdf5MemSpace::~Hdf5MemSpace()
{
  if (id < 0) return;
  std::lock_guard<std::mutex> lock(hdf5Mutex());
  lib.sclose(id);
}

Hdf5BlockReader::Hdf5BlockReader(Hdf5DatasetInfo const &ds) : lock(hdf5Mutex()), ds(ds)
{
  space = ds.datasetId >= 0 ? lib.dgetSpace(ds.datasetId) : -1;
}

Hdf5BlockReader::~Hdf5BlockReader()
{
  if (space >= 0) lib.sclose(space);
}

bool Hdf5BlockReader::read(uint64_t const *start, uint64_t const *count, Hdf5MemSpace const &mem, float *out)
{
  if (space < 0 || mem.id < 0) return false;
  if (lib.selectHyperslab(space, H5S_SELECT_SET, reinterpret_cast<hsize_t const *>(start), nullptr,
                          reinterpret_cast<hsize_t const *>(count), nullptr) < 0) {
    return false;
  }
  return lib.dread(ds.datasetId, *lib.nativeFloat, mem.id, space, H5P_DEFAULT, out) >= 0;
}
