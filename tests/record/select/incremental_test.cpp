// Incremental select lists: refilled from their file round by round as they are read.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "file/header.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "platform/segments/process_segment.h"
#include "record/scan.h"
#include "record/select/file_select.h"
#include "record/select/incremental.h"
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
    EXPECT_EQ(DBwrite(*file, key, "record of " + key, 0, status), WriteResult::written);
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

// Activating a list in the middle of an incremental select closes its file: the scan the list
// keeps between rounds ends first, while the file is still open, giving back its registration
// with the dynamic file; none is left pointing at the closed descriptor.
TEST(IncrementalSelect, ActivatingMidwayEndsTheScanBeforeClosingTheFile) {
  testing::TempDir dir;
  std::set<std::string> keys;
  std::shared_ptr<FDESC> file = make_filled(dir, shapes[1], 300, keys);
  SELLIST list;
  ASSERT_EQ(select_incremental(file, list), 0);
  ASSERT_TRUE(list.scan_state && list.scan_state->running());
  const std::span<std::byte> control(file->t30, static_cast<std::size_t>(control_block_size(file->layout)));
  EXPECT_EQ(get_control_value(control, file->layout, ControlValue::scan_count), 1);
  ASSERT_EQ(SELactivate(list), 0);
  EXPECT_FALSE(list.incremental);
  EXPECT_FALSE(list.scan_state && list.scan_state->running());
  EXPECT_EQ(file->open_count, 1);
  EXPECT_EQ(get_control_value(control, file->layout, ControlValue::scan_count), 0);
  SELclose(list);
  DBclose(*file);
}

}  // namespace
}  // namespace kestrune
