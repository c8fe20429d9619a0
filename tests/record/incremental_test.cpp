// Incremental select lists: refilled from their file round by round as they are read.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "file/open.h"
#include "file/records.h"
#include "platform/process_segment.h"
#include "record/file_select.h"
#include "record/incremental.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FileShape;

std::shared_ptr<FDESC> make_filled(const testing::TempDir& dir, const FileShape& shape, int records,
                                   std::set<std::string>& keys) {
  EXPECT_TRUE(testing::make_file(dir / "F", shape));
  auto file = std::make_shared<FDESC>();
  int status = 0;
  EXPECT_EQ(DBopen(*file, dir / "F", status, 0), 1);
  for (int i = 0; i < records; ++i) {
    const std::string key = "K" + std::to_string(i * 37 % 1000);
    EXPECT_EQ(DBwrite(*file, key, "record of " + key, 0, status), 0);
    keys.insert(key);
  }
  return file;
}

std::multiset<std::string> drain(SELLIST& list) {
  std::multiset<std::string> ids;
  std::string id;
  while (readnext(list, id) == 0) ids.insert(id);
  return ids;
}

const FileShape shapes[] = {{.type = 18, .modulus = 13, .separation = 1},
                            {.type = 30, .modulus = 9, .separation = 2, .layout = HeaderLayout::wide64}};

TEST(IncrementalSelect, RefillsGroupByGroupUntilTheFileEnds) {
  for (const FileShape& shape : shapes) {
    testing::TempDir dir;
    std::set<std::string> keys;
    std::shared_ptr<FDESC> file = make_filled(dir, shape, 300, keys);
    SELLIST list;
    ASSERT_EQ(select_incremental(file, list), 0);
    EXPECT_LT(list.count(), static_cast<int>(keys.size()) * 3) << "the first round holds one group";
    const std::multiset<std::string> ids = drain(list);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), keys);
    EXPECT_EQ(ids.size(), keys.size());
    EXPECT_EQ(list.state, ListState::idle);
    EXPECT_FALSE(list.incremental);
    EXPECT_EQ(file->open_count, 1) << "the list gave back its open of the file";
    DBclose(*file);
  }
}

}  // namespace
}  // namespace kestrune
