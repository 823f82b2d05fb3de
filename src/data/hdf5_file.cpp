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

// The library's functions this file calls, found when the first file or memory space is made (a
// sheet without HDF5 files never maps the library, nor the network and TLS libraries behind it). The
// header's macros for flags and types call into the library, so their values are written here.
#define PK_HDF5_FUNCTIONS(X) \
  X(H5check_version) \
  X(H5dont_atexit) \
  X(H5open) \
  X(H5Eset_auto2) \
  X(H5Fopen) \
  X(H5Fclose) \
  X(H5Dopen2) \
  X(H5Dget_space) \
  X(H5Dget_type) \
  X(H5Dread) \
  X(H5Dclose) \
  X(H5Screate_simple) \
  X(H5Sget_simple_extent_ndims) \
  X(H5Sget_simple_extent_dims) \
  X(H5Sselect_hyperslab) \
  X(H5Sclose) \
  X(H5Tfind) \
  X(H5Tget_class) \
  X(H5Tclose) \
  X(H5LTopen_file_image)

struct Hdf5Lib {
#define PK_HDF5_FIELD(f) decltype(&::f) f;
  PK_HDF5_FUNCTIONS(PK_HDF5_FIELD)
#undef PK_HDF5_FIELD
  hid_t *nativeFloat; // H5T_NATIVE_FLOAT_g, set by H5open
};

unsigned const accReadOnly = 0x0000u; // H5F_ACC_RDONLY

Hdf5Lib lib;
bool libReady = false;
std::string libError;

// Opens the library once (the high-level one brings the core one) and starts it without its own
// error printing: failures are reported by our texts. Called holding the mutex; false with the
// one-line reason in libError when the library cannot be had.
bool hdf5Init()
{
  static bool tried = false;
  if (tried) return libReady;
  tried = true;
  static LazyLibrary hl("HDF5", {PK_HDF5_HL_LIBRARY});
  std::string err;
  Hdf5Lib t;
#define PK_HDF5_BIND(f) hl.bind(t.f, #f, err) &&
  bool ok = PK_HDF5_FUNCTIONS(PK_HDF5_BIND) hl.bind(t.nativeFloat, "H5T_NATIVE_FLOAT_g", err);
#undef PK_HDF5_BIND
  if (!ok) {
    libError = "hdf5: " + err;
    return false;
  }
  lib = t;
  // The library would close itself at exit, before the cache's files are closed by their owners.
  lib.H5dont_atexit();
  lib.H5check_version(H5_VERS_MAJOR, H5_VERS_MINOR, H5_VERS_RELEASE);
  lib.H5open();
  lib.H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  libReady = true;
  return true;
}

// What a dataset holds when the library cannot convert its elements to float ("strings",
// "compound records", ...); empty when it can. Called holding the mutex.
std::string floatConversionFault(Hdf5Id dataset)
{
  hid_t type = lib.H5Dget_type(dataset);
  if (type < 0) return "elements of an unknown type";
  H5T_cdata_t *cdata = nullptr;
  bool converts = lib.H5Tfind(type, *lib.nativeFloat, &cdata) != nullptr;
  H5T_class_t cls = lib.H5Tget_class(type);
  lib.H5Tclose(type);
  if (converts) return "";
  switch (cls) {
    case H5T_STRING: return "strings";
    case H5T_COMPOUND: return "compound records";
    case H5T_ENUM: return "enumerated values";
    case H5T_ARRAY: return "arrays";
    case H5T_VLEN: return "variable-length sequences";
    case H5T_REFERENCE: return "references";
    case H5T_OPAQUE: return "opaque bytes";
    case H5T_BITFIELD: return "bit fields";
    default: return "elements of another kind";
  }
}

void closeDataset(Hdf5DatasetInfo &ds)
{
  if (ds.spaceId >= 0) lib.H5Sclose(ds.spaceId);
  if (ds.datasetId >= 0) lib.H5Dclose(ds.datasetId);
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
    fileId = image->size ? lib.H5LTopen_file_image(image->data, size_t(image->size),
                                                   H5LT_FILE_IMAGE_DONT_COPY | H5LT_FILE_IMAGE_DONT_RELEASE)
                         : -1;
  }
  else if (entry.onDisk) {
    fileId = lib.H5Fopen(name.c_str(), accReadOnly, H5P_DEFAULT);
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
    ds.datasetId = fileId >= 0 ? lib.H5Dopen2(fileId, key.c_str(), H5P_DEFAULT) : -1;
    if (ds.datasetId < 0) {
      err = "Can't open dataset " + shellEscape(key) + "\n hint: try `h5dump -n " + shellEscape(name) + "`";
    }
    else if ((ds.spaceId = lib.H5Dget_space(ds.datasetId)) < 0) {
      err = "Can't get dataspace";
    }
    else {
      int nd = lib.H5Sget_simple_extent_ndims(ds.spaceId);
      if (nd < 0) {
        err = "Can't get ndims for dataspace";
      }
      else {
        ds.dims.resize(size_t(nd));
        if (lib.H5Sget_simple_extent_dims(ds.spaceId, reinterpret_cast<hsize_t *>(ds.dims.data()), nullptr) < 0) {
          err = "can't get dims for dataspace";
        }
        else if (std::string what = floatConversionFault(ds.datasetId); !what.empty()) {
          // Every read would fail.
          err = "Dataset " + shellEscape(key) + " of " + shellEscape(name) + " holds " + what +
                ", which do not convert to float";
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
  if (fileId >= 0) lib.H5Fclose(fileId);
  fileId = -1;
}

Hdf5MemSpace::Hdf5MemSpace(std::vector<uint64_t> const &sizes)
{
  std::lock_guard<std::mutex> lock(hdf5Mutex());
  if (hdf5Init()) id = lib.H5Screate_simple(int(sizes.size()), reinterpret_cast<hsize_t const *>(sizes.data()), nullptr);
}

Hdf5MemSpace::~Hdf5MemSpace()
{
  if (id < 0) return;
  std::lock_guard<std::mutex> lock(hdf5Mutex());
  lib.H5Sclose(id);
}

Hdf5BlockReader::Hdf5BlockReader(Hdf5DatasetInfo const &ds) : lock(hdf5Mutex()), ds(ds)
{
  space = ds.datasetId >= 0 ? lib.H5Dget_space(ds.datasetId) : -1;
}

Hdf5BlockReader::~Hdf5BlockReader()
{
  if (space >= 0) lib.H5Sclose(space);
}

bool Hdf5BlockReader::read(uint64_t const *start, uint64_t const *count, Hdf5MemSpace const &mem, float *out)
{
  if (space < 0 || mem.id < 0) return false;
  if (lib.H5Sselect_hyperslab(space, H5S_SELECT_SET, reinterpret_cast<hsize_t const *>(start), nullptr,
                          reinterpret_cast<hsize_t const *>(count), nullptr) < 0) {
    return false;
  }
  return lib.H5Dread(ds.datasetId, *lib.nativeFloat, mem.id, space, H5P_DEFAULT, out) >= 0;
}
