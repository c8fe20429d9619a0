#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/directory.h"
#include "os/file.h"
#include "platform/process_segment.h"
#include "platform/temp_files.h"
#include "record/select.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

/// Each test sets its own memory limit and temporary directory.
class SelectList : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_limit_ = SELBUF_MAX;
    saved_temp_ = temp_directory();
    set_temp_directory(temp_.path());
  }
  void TearDown() override {
    SELBUF_MAX = saved_limit_;
    set_temp_directory(saved_temp_);
  }

  static std::vector<std::string> drain(SELLIST& list) {
    std::vector<std::string> ids;
    std::string id;
    while (readnext(list, id) == 0) ids.push_back(id);
    return ids;
  }

  std::vector<std::string> temp_files() const {
    std::vector<std::string> names;
    EXPECT_TRUE(os::list_directory(temp_.path(), names).ok());
    return names;
  }

  testing::TempDir temp_;
  int saved_limit_ = 0;
  std::string saved_temp_;
};

TEST_F(SelectList, HandsOutIdsInOrderInMemoryAndSpilled) {
  for (const int limit : {1 << 20, 1024}) {
    SELBUF_MAX = limit;
    SELLIST list;
    ASSERT_EQ(SELmake(list, list_kind::memory), 0);
    std::vector<std::string> ids;
    for (int i = 0; i < 500; ++i) ids.push_back("id" + std::to_string(i * 7919 % 1000));
    ids.push_back("");
    ids.push_back(std::string(3000, 'L'));  // longer than the limit: straight to the spill file
    ids.push_back("last");
    for (const std::string& id : ids) SELappend(list, id);
    EXPECT_EQ(list.has_spill_file(), limit == 1024) << limit;
    EXPECT_EQ(drain(list), ids) << limit;
    EXPECT_EQ(list.state, ListState::idle);
    EXPECT_TRUE(temp_files().empty()) << "the spill file is removed at the end";
  }
}

TEST_F(SelectList, ReadsTheNumbersAfterAnId) {
  for (const int limit : {1 << 20, 1024}) {
    SELBUF_MAX = limit;
    SELLIST list;
    ASSERT_EQ(SELmake(list, limit == 1024 ? list_kind::spilled : list_kind::memory), 0);
    const std::string marked = std::string("id\xFD") + "3\xFC-1\xFD" + "7";
    SELappend(list, marked);
    SELappend(list, "plain");
    std::string id;
    IdNumbers numbers;
    if (list.has_spill_file()) {
      ASSERT_EQ(SELactivate(list), 0);
    }
    ASSERT_EQ(readnext(list, id, numbers), 0);
    EXPECT_EQ(id, "id");
    EXPECT_EQ(numbers.first, 3);
    EXPECT_EQ(numbers.second, -1);
    EXPECT_EQ(numbers.third, 7);
    EXPECT_EQ(readnext_position, -1);
    ASSERT_EQ(readnext(list, id, numbers), 0);
    EXPECT_EQ(id, "plain");
    EXPECT_EQ(numbers.first, 0);
    EXPECT_EQ(readnext_position, 0);
    EXPECT_EQ(readnext(list, id, numbers), 1);
  }
}

TEST_F(SelectList, IdleListAnswersEndAndKeepOpenStaysAtTheEnd) {
  SELLIST list;
  std::string id;
  EXPECT_EQ(readnext(list, id), 1);
  EXPECT_EQ(list.state, ListState::idle);
  ASSERT_EQ(SELmake(list, list_kind::memory), 0);
  SELappend(list, "a");
  list.keep_open = true;
  EXPECT_EQ(readnext(list, id), 0);
  EXPECT_EQ(readnext(list, id), 1);
  EXPECT_EQ(list.state, ListState::reading);
  SELclose(list);
  EXPECT_TRUE(sel_open_lists().empty());
}

}  // namespace
}  // namespace kestrune
