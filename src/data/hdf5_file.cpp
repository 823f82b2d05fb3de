#include "data/hdf5_file.h"

#include <hdf5.h>
#include <hdf5_hl.h>
#include <type_traits>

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

// Starts the library once, without its own error printing: failures are reported by our texts.
void hdf5Init()
{
  static bool done = false;
  if (done) return;
  // The library would close itself at exit, before the cache's files are closed by their owners.
  H5dont_atexit();
  H5check();
  H5open();
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  done = true;
}

// What a dataset holds when the library cannot convert its elements to float ("strings",
// "compound records", ...); empty when it can. Called holding the mutex.
std::string floatConversionFault(Hdf5Id dataset)
{
  hid_t type = H5Dget_type(dataset);
  if (type < 0) return "elements of an unknown type";
  H5T_cdata_t *cdata = nullptr;
  bool converts = H5Tfind(type, H5T_NATIVE_FLOAT, &cdata) != nullptr;
  H5T_class_t cls = H5Tget_class(type);
  H5Tclose(type);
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
  if (ds.spaceId >= 0) H5Sclose(ds.spaceId);
  if (ds.datasetId >= 0) H5Dclose(ds.datasetId);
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
  hdf5Init();
  if (entry.haveBytes && entry.bytes) {
    image = entry.bytes;
    fileId = image->size ? H5LTopen_file_image(image->data, size_t(image->size),
                                               H5LT_FILE_IMAGE_DONT_COPY | H5LT_FILE_IMAGE_DONT_RELEASE)
                         : -1;
  }
  else if (entry.onDisk) {
    fileId = H5Fopen(name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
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
    ds.datasetId = fileId >= 0 ? H5Dopen2(fileId, key.c_str(), H5P_DEFAULT) : -1;
    if (ds.datasetId < 0) {
      err = "Can't open dataset " + shellEscape(key) + "\n hint: try `h5dump -n " + shellEscape(name) + "`";
    }
    else if ((ds.spaceId = H5Dget_space(ds.datasetId)) < 0) {
      err = "Can't get dataspace";
    }
    else {
      int nd = H5Sget_simple_extent_ndims(ds.spaceId);
      if (nd < 0) {
        err = "Can't get ndims for dataspace";
      }
      else {
        ds.dims.resize(size_t(nd));
        if (H5Sget_simple_extent_dims(ds.spaceId, reinterpret_cast<hsize_t *>(ds.dims.data()), nullptr) < 0) {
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
  if (fileId >= 0) H5Fclose(fileId);
  fileId = -1;
}

Hdf5MemSpace::Hdf5MemSpace(std::vector<uint64_t> const &sizes)
{
  std::lock_guard<std::mutex> lock(hdf5Mutex());
  hdf5Init();
  id = H5Screate_simple(int(sizes.size()), reinterpret_cast<hsize_t const *>(sizes.data()), nullptr);
}

Hdf5MemSpace::~Hdf5MemSpace()
{
  if (id < 0) return;
  std::lock_guard<std::mutex> lock(hdf5Mutex());
  H5Sclose(id);
}

Hdf5BlockReader::Hdf5BlockReader(Hdf5DatasetInfo const &ds) : lock(hdf5Mutex()), ds(ds)
{
  space = ds.datasetId >= 0 ? H5Dget_space(ds.datasetId) : -1;
}

Hdf5BlockReader::~Hdf5BlockReader()
{
  if (space >= 0) H5Sclose(space);
}

bool Hdf5BlockReader::read(uint64_t const *start, uint64_t const *count, Hdf5MemSpace const &mem, float *out)
{
  if (space < 0 || mem.id < 0) return false;
  if (H5Sselect_hyperslab(space, H5S_SELECT_SET, reinterpret_cast<hsize_t const *>(start), nullptr,
                          reinterpret_cast<hsize_t const *>(count), nullptr) < 0) {
    return false;
  }
  return H5Dread(ds.datasetId, H5T_NATIVE_FLOAT, mem.id, space, H5P_DEFAULT, out) >= 0;
}
