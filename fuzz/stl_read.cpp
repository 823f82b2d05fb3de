// STL files of arbitrary bytes, binary and ASCII: no crash, no allocation beyond the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

#include "geom/solid_analysis.h"
#include "geom/stl_solid.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  int fd = memfd_create("stl", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != ssize_t(size)) {
    close(fd);
    return 0;
  }
  lseek(fd, 0, SEEK_SET);
  FILE *fp = fdopen(fd, "rb");
  StlSolid s;
  if (s.readFile(fp, 1.0, "fuzz.stl")) {
    s.getStlMassProperties(1.0);
    s.exportWebglMesh(0.001);
    s.removeTinyFaces(0.01);
  }
  fclose(fp);
  return 0;
}
