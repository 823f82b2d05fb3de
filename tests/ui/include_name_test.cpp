// The name plate of an include page names the include as its page wrote it.
#include <gtest/gtest.h>

#include "sheet/sheet.h"
#include "support/tmp_dir.h"
#include "ui/view_links.h"

TEST(IncludePageName, IsTheIncludeAsWrittenNotTheResolvedPath)
{
  TmpDir dir;
  mkdir((dir.path + "/sub").c_str(), 0755);
  dir.write("sub/leaf.pk", "# Plenvik2\n\n#pos 0 0\nc = 3\n");
  dir.write("part.pk", "# Plenvik2\n\n#pos 0 0\nb = 2\n\n#pos 0 -4\n#include sub/leaf.pk\n");
  std::string main = dir.write("main.pk", "# Plenvik2\n\n#pos 0 0\na = 1\n\n#pos 8 0\n#include part.pk\n");
  Sheet sheet;
  ASSERT_TRUE(sheet.load({main}));
  ASSERT_EQ(sheet.nPages, 3u);
  EXPECT_EQ(includePageName(sheet, 1), "part.pk");
  EXPECT_EQ(includePageName(sheet, 2), "sub/leaf.pk");
  // The main page has no including page: its file's own name.
  EXPECT_EQ(includePageName(sheet, 0), "main.pk");
}
