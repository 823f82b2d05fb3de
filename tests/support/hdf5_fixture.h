#pragma once
// HDF5 test files written by Debian's h5py.
#include <string>

#include "support/python.h"

// Writes `path` with h5py: every dataset value is 1000 * (flat element index) + the dataset's
// number k (so each element tells where it came from), in the dataset's own element type:
//   "rows" (100, 3) float32 k=1, "wide" (100, 4) float32 k=2, "blocks" (7, 2, 3) float32 k=3,
//   "col" (5, 2, 1) float32 k=4, "grid" (4, 3, 2, 2) float32 k=5, "dbl" (6, 3) float64 k=6,
//   "ints" (6, 3) int32 k=7, "group/inner" (3, 3) float32 k=8, "empty" (0, 3) float32.
inline void writeHdf5Fixture(std::string const &path)
{
  runPython("import sys, numpy as np, h5py\n"
            "f = h5py.File(sys.argv[1], 'w')\n"
            "def put(name, shape, k, dt):\n"
            "    a = (np.arange(int(np.prod(shape)), dtype=np.int64) * 1000 + k).reshape(shape)\n"
            "    f.create_dataset(name, data=a.astype(dt))\n"
            "put('rows', (100, 3), 1, np.float32)\n"
            "put('wide', (100, 4), 2, np.float32)\n"
            "put('blocks', (7, 2, 3), 3, np.float32)\n"
            "put('col', (5, 2, 1), 4, np.float32)\n"
            "put('grid', (4, 3, 2, 2), 5, np.float32)\n"
            "put('dbl', (6, 3), 6, np.float64)\n"
            "put('ints', (6, 3), 7, np.int32)\n"
            "put('group/inner', (3, 3), 8, np.float32)\n"
            "f.create_dataset('empty', shape=(0, 3), dtype=np.float32)\n"
            "f.close()\n",
            path);
}

// Writes `path` with datasets no read can use: "strs" (6, 3) of 4-byte strings, and "gz" (100, 3)
// float32 in gzip chunks of 10 rows whose first chunk is damaged (its elements as in
// writeHdf5Fixture with k=9, the other chunks readable).
inline void writeHdf5BadFixture(std::string const &path)
{
  runPython("import sys, numpy as np, h5py\n"
            "f = h5py.File(sys.argv[1], 'w')\n"
            "f.create_dataset('strs', data=np.array([[b'ab', b'cd', b'ef']] * 6, dtype='S4'))\n"
            "a = (np.arange(300, dtype=np.int64) * 1000 + 9).reshape(100, 3).astype(np.float32)\n"
            "d = f.create_dataset('gz', data=a, chunks=(10, 3), compression='gzip')\n"
            "info = d.id.get_chunk_info(0)\n"
            "f.close()\n"
            "raw = bytearray(open(sys.argv[1], 'rb').read())\n"
            "for i in range(info.byte_offset + 2, info.byte_offset + info.size - 4):\n"
            "    raw[i] ^= 0x5a\n"
            "open(sys.argv[1], 'wb').write(raw)\n",
            path);
}
