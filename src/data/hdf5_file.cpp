#include "data/hdf5_file.h"

#include <hdf5.h>
#include <hdf5_hl.h>
#include <functional>
#include <type_traits>
#include <vector>

#include "base/child_run.h"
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

// The library (1.10) dereferences null or reads out of bounds on some malformed files, whose bytes
// may come from a peer. Each first contact with a file, opening it and opening a dataset with reads
// of its rows, is made once in a child process; the program makes it only when the child ended well.
std::chrono::milliseconds const probeLimit(5000);

std::string probeFault(ChildOutcome const &r, std::string const &what)
{
  if (r.ok()) return "";
  if (r.kind == ChildOutcome::NotStarted) return "can't check " + what + ": " + r.describe();
  return "the HDF5 library failed on " + what + ": " + r.describe() + "; the file is malformed";
}

// Opens the dataset into ds (ids and dims); the error text, empty when it can be read. Called holding
// the mutex.
std::string openDataset(Hdf5Id fileId, std::string const &key, std::string const &name, Hdf5DatasetInfo &ds)
{
  ds.datasetId = fileId >= 0 ? lib.H5Dopen2(fileId, key.c_str(), H5P_DEFAULT) : -1;
  if (ds.datasetId < 0) {
    return "Can't open dataset " + shellEscape(key) + "\n hint: try `h5dump -n " + shellEscape(name) + "`";
  }
  if ((ds.spaceId = lib.H5Dget_space(ds.datasetId)) < 0) return "Can't get dataspace";
  int nd = lib.H5Sget_simple_extent_ndims(ds.spaceId);
  if (nd < 0) return "Can't get ndims for dataspace";
  ds.dims.resize(size_t(nd));
  if (lib.H5Sget_simple_extent_dims(ds.spaceId, reinterpret_cast<hsize_t *>(ds.dims.data()), nullptr) < 0) {
    return "can't get dims for dataspace";
  }
  if (std::string what = floatConversionFault(ds.datasetId); !what.empty()) {
    // Every read would fail.
    return "Dataset " + shellEscape(key) + " of " + shellEscape(name) + " holds " + what + ", which do not convert to float";
  }
  return "";
}

// Reads the dataset's rows as floats in blocks of about 64K elements: every row of a dataset of up to
// 1M elements, else the first and last blocks and 14 between. Called holding the mutex.
void readRows(Hdf5DatasetInfo const &ds)
{
  std::vector<uint64_t> const &d = ds.dims;
  if (d.empty() || d[0] == 0) return;
  uint64_t const blockElems = uint64_t(1) << 16;
  uint64_t rowElems = 1;
  for (size_t k = 1; k < d.size(); k++) {
    if (d[k] == 0) return;
    if (d[k] > blockElems / rowElems) return; // rows too large to be read as one value
    rowElems *= d[k];
  }
  uint64_t rowsPerBlock = std::max<uint64_t>(1, blockElems / rowElems);
  uint64_t blocks = (d[0] + rowsPerBlock - 1) / rowsPerBlock;
  bool all = blocks <= 16;
  uint64_t visits = std::min<uint64_t>(blocks, 16);
  std::vector<float> buf(size_t(rowsPerBlock * rowElems));
  for (uint64_t v = 0; v < visits; v++) {
    uint64_t b = all || visits < 2 ? v : v * (blocks - 1) / (visits - 1);
    std::vector<uint64_t> start(d.size(), 0), count = d;
    start[0] = b * rowsPerBlock;
    count[0] = std::min(rowsPerBlock, d[0] - start[0]);
    hid_t mem = lib.H5Screate_simple(int(count.size()), reinterpret_cast<hsize_t const *>(count.data()), nullptr);
    if (mem < 0) return;
    if (lib.H5Sselect_hyperslab(ds.spaceId, H5S_SELECT_SET, reinterpret_cast<hsize_t const *>(start.data()), nullptr,
                                reinterpret_cast<hsize_t const *>(count.data()), nullptr) >= 0) {
      lib.H5Dread(ds.datasetId, *lib.nativeFloat, mem, ds.spaceId, H5P_DEFAULT, buf.data());
    }
    lib.H5Sclose(mem);
  }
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
  std::function<Hdf5Id()> open;
  if (entry.haveBytes && entry.bytes) {
    image = entry.bytes;
    open = [this] {
      return image->size ? lib.H5LTopen_file_image(image->data, size_t(image->size),
                                                   H5LT_FILE_IMAGE_DONT_COPY | H5LT_FILE_IMAGE_DONT_RELEASE)
                         : -1;
    };
  }
  else if (entry.onDisk) {
    open = [this] { return lib.H5Fopen(name.c_str(), accReadOnly, H5P_DEFAULT); };
  }
  else {
    errs << name << ": not in memory or on disk";
    return false;
  }
  std::string fault = probeFault(runInChild([&] { return open(), 0; }, probeLimit), "the file");
  if (!fault.empty()) {
    errs << name << ": " << fault;
    return false;
  }
  fileId = open();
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
    ChildOutcome probe = runInChild(
        [&] {
          if (!openDataset(fileId, key, name, ds).empty()) return 0; // the program reports it
          readRows(ds);
          return 0;
        },
        probeLimit);
    err = probeFault(probe, "dataset " + shellEscape(key) + " of " + shellEscape(name));
    if (err.empty()) err = openDataset(fileId, key, name, ds);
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
