// Every example sheet the manifest lists loads and exports its traces without a window, with no
// error on the way; the Load window offers exactly these.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/files.h"
#include "support/python.h"
#include "support/tmp_dir.h"
#include "ui/win_load.h"

namespace {

std::string const examplesFolder = std::string(PK_SOURCE_DIR) + "/examples";

std::vector<std::string> manifest()
{
  std::string err;
  auto names = parseExamplesManifest(readFile(examplesFolder + "/manifest.json"), err);
  EXPECT_TRUE(err.empty()) << err;
  return names;
}

TEST(ExamplesManifest, EveryExampleLoadsAndExportsHeadlessly)
{
  auto names = manifest();
  // Also stops an empty list, with which the loop below would pass without testing anything.
  ASSERT_GE(names.size(), 4u);
  TmpDir dir;
  // Works on a copy, so the dumps land in the temporary folder and not in the source tree.
  ASSERT_EQ(system(("cp -r '" + examplesFolder + "/.' '" + dir.path + "'").c_str()), 0);
  for (auto const &name : names) {
    SCOPED_TRACE(name);
    std::string out;
    std::string cmd = "cd '" + dir.path + "' && '" + PK_BINARY + "' -P '' '" + name + "' 2>&1";
    // Stays -1 if popen fails, so the status check below fails too.
    int status = -1;
    if (FILE *p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      status = pclose(p);
    }
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Loaded " + dir.path + "/" + name), std::string::npos) << out;
    // "rror" matches both "Error" and "error".
    for (char const *bad : {"rror", "No such", "failed", "Undefined"}) EXPECT_EQ(out.find(bad), std::string::npos) << bad << " in\n" << out;
    // Drops the three characters of ".pk": "filter.pk" gives "filter.dump".
    std::string dump = dir.path + "/" + name.substr(0, name.size() - 3) + ".dump";
    std::string said = runPython(R"(
import sys, numpy
z = numpy.load(sys.argv[1])
keys = list(z.keys())
assert len(keys) >= 3, keys
for k in keys:
    a = z[k]
    assert a.size > 0 and numpy.all(numpy.isfinite(a)), (k, a.shape)
print('ok', len(keys))
)",
      dump);
    // A prefix test: rfind from position 0 can match only at the start. The script prints "ok"
    // only after its assertions hold: at least three arrays, none empty, with finite values
    // throughout.
    EXPECT_EQ(said.rfind("ok ", 0), 0u) << said;
  }
}

} // namespace
