#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file/open.h"
#include "file/records.h"
#include "host/select_sort.h"
#include "record/file_select.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

TEST(SelectSort, SortedSelectGivesTheIdsInOrder) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::make_file(dir / "F", testing::FileShape{.type = 18, .modulus = 7}));
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, dir / "F", status, 0), 1);
  std::vector<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    keys.push_back("k" + std::to_string(i * 7 % 50));
    ASSERT_EQ(DBwrite(file, keys.back(), "r", 0, status), 0);
  }
  std::sort(keys.begin(), keys.end());
  plug_select_sort();
  SELLIST list;
  ASSERT_EQ(sselect(file, list, true), 0);
  std::vector<std::string> got;
  std::string id;
  while (readnext(list, id) == 0) got.push_back(id);
  EXPECT_EQ(got, keys);
  unplug_select_sort();
  DBclose(file);
}

}  // namespace
}  // namespace kestrune
