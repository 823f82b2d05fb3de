// Reading a 10^6-row float32 member (10^6 x 3) the way npyfile does at compile time (the resource
// cache reads the zip, the loader decodes the member into a column-major matrix) against a plain
// loop over the same .npy bytes memory-mapped from a file of their own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Eigen/Core>
#include <zlib.h>

#include "base/npy.h"
#include "data/cached_resources.h"

namespace {

constexpr int64_t kRows = 1000000;

struct Files {
  std::string zip, npy;
};

Files const &files()
{
  static Files f = [] {
    char tmpl[] = "/tmp/pk_npyfile_bench.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    Files r{std::string(tmpl) + "/m.zip", std::string(tmpl) + "/m.npy"};
    std::string cmd = "/usr/bin/python3 -c \"import sys, zipfile, numpy as np\n"
                      "a = (np.arange(" + std::to_string(kRows * 3) + ", dtype=np.float32) * 0.5).reshape(-1, 3)\n"
                      "np.save(sys.argv[2], a)\n"
                      "zipfile.ZipFile(sys.argv[1], 'w').write(sys.argv[2], 'm.npy')\n\" " + r.zip + " " + r.npy;
    if (system(cmd.c_str()) != 0) abort();
    return r;
  }();
  return f;
}

void BM_NpyFileLoad(benchmark::State &state)
{
  std::string const &path = files().zip;
  for (auto _ : state) {
    CachedResources cache; // a fresh cache: every iteration reads and decodes the file
    auto [z, err] = cache.load<MatZipLoad>(path);
    std::string merr;
    Eigen::MatrixXf const *m = z ? z->matrix("m.npy", merr) : nullptr;
    if (!m || m->rows() != kRows) abort();
    benchmark::DoNotOptimize(m->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kRows * 12);
}

// The reference: map the .npy file, skip its header, transpose the rows into a column-major matrix.
void BM_MmapLoop(benchmark::State &state)
{
  std::string const &path = files().npy;
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) < 0) abort();
    auto *p = static_cast<uint8_t const *>(mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0));
    if (p == MAP_FAILED) abort();
    size_t header = 10 + (size_t(p[8]) | size_t(p[9]) << 8);
    float const *src = reinterpret_cast<float const *>(p + header);
    Eigen::MatrixXf m(kRows, 3);
    for (int64_t r = 0; r < kRows; r++) {
      for (int c = 0; c < 3; c++) m(r, c) = src[r * 3 + c];
    }
    munmap(const_cast<uint8_t *>(p), size_t(st.st_size));
    close(fd);
    benchmark::DoNotOptimize(m.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kRows * 12);
}

// What every load from disk costs before any decoding: the file's bytes read into a fresh Blob, as
// the cache keeps them.
void BM_ReadIntoBlob(benchmark::State &state)
{
  std::string const &path = files().zip;
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) < 0) abort();
    Blob b;
    if (readFileStatted(fd, b, st)) abort();
    close(fd);
    benchmark::DoNotOptimize(b.data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kRows * 12);
}

// The zip member's CRC-32 (zlib), which the archive reader checks over every byte it hands out.
void BM_Crc32OfMember(benchmark::State &state)
{
  std::vector<uint8_t> bytes(size_t(kRows) * 12, 0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0, bytes.data(), bytes.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * kRows * 12);
}

} // namespace

BENCHMARK(BM_Crc32OfMember)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadIntoBlob)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NpyFileLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MmapLoop)->Unit(benchmark::kMillisecond);
