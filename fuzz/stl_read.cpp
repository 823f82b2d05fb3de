// STL files of arbitrary bytes, binary and ASCII, as the drawing layer loads a named solid: read,
// moved by a transform, its box taken and its faces walked as the vertex writer walks them. No
// crash, no allocation beyond the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

#include <Eigen/Geometry>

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
    Eigen::Affine3d m = Eigen::Translation3d(1, 2, 3) * Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()) *
                        Eigen::Scaling(2.0);
    s.transform(m.matrix());
    (void)s.getMaxScale();
    volatile float sink = 0;
    for (auto const &f : s.faces) {
      sink = sink + float(f.normal.x()) + float(f.p0.y()) + float(f.p1.z()) + float(f.p2.x()) + f.color[0];
    }
  }
  fclose(fp);
  return 0;
}
