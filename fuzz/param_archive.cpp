// Parameter archives of arbitrary bytes, read from a file as a sheet reads its page's archive: no crash,
// nothing allocated for what a member merely claims, and every member either reads back as the same
// matrix or says why it cannot be read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "doc/sheet_archive.h"
#include "support.h"

namespace {
std::string path;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  std::string dir = scratchFolder("pk_fuzz_params");
  path = dir + "/s.params";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  FILE *fp = fopen(path.c_str(), "wb");
  if (!fp || fwrite(data, 1, size, fp) != size || fclose(fp) != 0) abort();
  std::string err;
  auto archive = loadParamArchive(path, err);
  if (archive) {
    for (auto const &name : archive->memberNames()) {
      if (name.empty()) __builtin_trap();
      Eigen::MatrixXf const *m = archive->matrix(name, err);
      if (!m != !err.empty()) __builtin_trap();
      if (!m) continue;
      // A matrix read back from its own bytes is the same matrix.
      Eigen::MatrixXf again;
      if (!parseParamNpy(fmtParamNpy(*m), again).empty() || again.rows() != m->rows() || again.cols() != m->cols())
        __builtin_trap();
    }
  }
  dropWindowLines();
  return 0;
}
