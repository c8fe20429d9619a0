#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "os/fault.h"
#include "os/file.h"
#include "os/files/directory.h"
#include "platform/segments/process_segment.h"
#include "platform/session/temp_files.h"
#include "record/select/select.h"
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

namespace kestrune {
namespace {

TEST_F(SelectList, SavesAndLoadsIdsAcrossChunksAndLineEnds) {
  for (const int limit : {1 << 20, 1024}) {
    SELBUF_MAX = limit;
    // Lines of varied length, so that some CR LF pairs straddle the 8192-byte chunks.
    std::string text;
    std::vector<std::string> ids;
    // The first id is padded until a carriage return ends the first chunk.
    for (std::size_t pad = 0; text.size() < 8192 || text[8191] != '\r'; ++pad) {
      text.clear();
      ids.clear();
      for (int i = 0; text.size() < 40000; ++i) {
        ids.push_back("id" + std::to_string(i) +
                      std::string(i == 0 ? pad : static_cast<std::size_t>(i % 13), 'z'));
        text += ids.back() + (i % 2 ? "\r\n" : "\n");
      }
    }
    const std::string path = temp_ / "ids.txt";
    {
      const os::Result fd = os::open_file(path, {.access = os::Access::write, .create = true, .mode = 0600});
      ASSERT_TRUE(fd.ok());
      ASSERT_TRUE(os::write_all(static_cast<int>(fd.value), text).ok());
      (void)os::close_file(static_cast<int>(fd.value));
    }
    SELLIST list;
    ASSERT_EQ(SELmake(list, limit == 1024 ? list_kind::spilled : list_kind::memory), 0);
    const os::Result in = os::open_file(path, {});
    ASSERT_TRUE(in.ok());
    std::int64_t count = 0;
    sel_write_ids(list, static_cast<int>(in.value), count);
    (void)os::close_file(static_cast<int>(in.value));
    EXPECT_EQ(count, static_cast<std::int64_t>(ids.size()));
    ASSERT_EQ(SELactivate(list), 0);

    // Save what remains after the first id, then read the saved file back through a list.
    std::string first;
    ASSERT_EQ(readnext(list, first), 0);
    EXPECT_EQ(first, ids.front());
    const std::string saved = temp_ / "saved.txt";
    const os::Result out = os::open_file(saved, {.access = os::Access::write, .create = true, .mode = 0600});
    ASSERT_TRUE(out.ok());
    std::int64_t written = 0;
    ASSERT_EQ(sel_save(list, static_cast<int>(out.value), written), 0);
    (void)os::close_file(static_cast<int>(out.value));
    EXPECT_EQ(written, static_cast<std::int64_t>(ids.size()) - 1);
    SELclose(list);

    SELLIST reloaded;
    ASSERT_EQ(SELactivate(reloaded, saved), 0);
    std::vector<std::string> want(ids.begin() + 1, ids.end());
    EXPECT_EQ(drain(reloaded), want) << limit;
  }
}

TEST_F(SelectList, JoinsListsAndMovesThem) {
  const struct {
    int limit;
    std::size_t first, second;
  } cases[] = {{1 << 20, 10, 10}, {1024, 10, 200}, {1024, 200, 10}, {1024, 200, 200}};
  for (const auto& c : cases) {
    SELBUF_MAX = c.limit;
    SELLIST a, b;
    ASSERT_EQ(SELmake(a, list_kind::memory), 0);
    ASSERT_EQ(SELmake(b, list_kind::memory), 0);
    std::vector<std::string> want;
    for (std::size_t i = 0; i < c.first; ++i) SELappend(a, want.emplace_back("a" + std::to_string(i)));
    for (std::size_t i = 0; i < c.second; ++i) SELappend(b, want.emplace_back("b" + std::to_string(i)));
    a.id_count = static_cast<int>(c.first);
    b.id_count = static_cast<int>(c.second);
    SELconcat(a, b);
    EXPECT_EQ(a.id_count, static_cast<int>(c.first + c.second));
    SELLIST moved;
    SELcpy(moved, a);
    EXPECT_EQ(a.state, ListState::idle);
    SELclose(a);  // closing the source does nothing to the moved list
    EXPECT_EQ(std::count(sel_open_lists().begin(), sel_open_lists().end(), &moved), 1);
    EXPECT_EQ(drain(moved), want) << c.first << " " << c.second;
    SELclose(b);
  }
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(SelectList, ConcatenationAtExactlyTheLimitSpillsAndTheTransactionFormDoesNot) {
  SELBUF_MAX = 1024;
  for (const bool transaction : {false, true}) {
    SELLIST a, b;
    ASSERT_EQ(SELmake(a, list_kind::memory), 0);
    ASSERT_EQ(SELmake(b, list_kind::memory), 0);
    SELappend(a, std::string(511, 'a'));  // 512 bytes with the mark
    SELappend(b, std::string(511, 'b'));
    if (transaction)
      SELconcat_alloc(a, b);
    else
      SELconcat(a, b);
    EXPECT_EQ(a.has_spill_file(), !transaction);
    EXPECT_EQ(drain(a), (std::vector<std::string>{std::string(511, 'a'), std::string(511, 'b')}));
    std::string id;
    EXPECT_EQ(readnext(b, id), 0) << "the source is read, not closed";
  }
}

TEST_F(SelectList, KeptSpillFileSurvivesCloseAndAMemoryListMovesToOne) {
  SELLIST list;
  ASSERT_EQ(SELmake(list, list_kind::memory), 0);
  SELappend(list, "x");
  SELappend(list, "y");
  ASSERT_EQ(sel_from_buffer(list), 0);
  const std::string path = list.spill_path;
  // The file is whole at once: its path goes to other programs while the list stays open.
  os::FileInfo info;
  ASSERT_TRUE(os::path_info(path, info).ok());
  EXPECT_EQ(info.size, 4);
  list.keep_spill_file = true;
  SELclose(list);
  ASSERT_TRUE(os::path_info(path, info).ok());
  EXPECT_EQ(info.size, 4);
  SELLIST again;
  ASSERT_EQ(SELactivate(again, path), 0);
  EXPECT_EQ(drain(again), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(SELactivate(again, temp_ / "missing"), -1);
  EXPECT_EQ(again.state, ListState::idle);
}

TEST_F(SelectList, SpillFileThatCannotBeMadeIsAWarningOrAFatalError) {
  set_temp_directory(temp_ / "absent");
  SELBUF_MAX = 1024;
  SELLIST list;
  EXPECT_EQ(SELmake(list, list_kind::spilled), -1);
  EXPECT_EQ(list.state, ListState::idle);
  ASSERT_EQ(SELmake(list, list_kind::memory), 0);
  // Appends are gathered; the write fails when the list is read, or once enough is gathered.
  EXPECT_THROW(
      {
        for (int i = 0; i < 100; ++i) SELappend(list, std::string(40, 'q'));
        (void)SELactivate(list);
      },
      FatalUnwind);
  EXPECT_EQ(list.state, ListState::idle);
}

// A list made to read a file that cannot be opened says which file, and what went wrong with it,
// not with a sort.
TEST_F(SelectList, AFileThatCannotBeReadIsNamed) {
  SELLIST list;
  const std::string path = temp_ / "NO.SUCH.LIST";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SELactivate(list, path), -1);
  const std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(last_message, msg::sort_run_not_created.number);
  EXPECT_NE(shown.find(path), std::string::npos) << shown;
  EXPECT_EQ(shown.find("sort"), std::string::npos) << shown;
  EXPECT_EQ(list.state, ListState::idle);
}

// A spill file that a full disk refuses ends the command; the list never goes on short.
TEST_F(SelectList, ALargeSpilledListReadsBackWhole) {
  SELBUF_MAX = 1024;
  SELLIST list;
  ASSERT_EQ(SELmake(list, list_kind::spilled), 0);
  os::reset_file_calls();
  for (int i = 0; i < 20000; ++i) SELappend(list, "id" + std::to_string(i));
  EXPECT_LT(os::file_calls(), 20);  // written in large pieces, not an id at a time
  ASSERT_EQ(SELactivate(list), 0);
  int n = 0;
  for (std::string id; readnext(list, id) == 0; ++n) ASSERT_EQ(id, "id" + std::to_string(n));
  EXPECT_EQ(n, 20000);
  SELclose(list);
}

TEST_F(SelectList, AFailedSpillWriteIsFatal) {
  SELBUF_MAX = 1024;
  SELLIST list;
  ASSERT_EQ(SELmake(list, list_kind::spilled), 0);
  os::arm_fault(1, os::FaultAction::fail, ENOSPC);
  last_message = 0;
  // Appends are gathered; the write fails when the list is read, or once enough is gathered.
  EXPECT_THROW(
      {
        for (int i = 0; i < 100; ++i) SELappend(list, std::string(40, 'q'));
        (void)SELactivate(list);
      },
      FatalUnwind);
  os::disarm_fault();
  EXPECT_EQ(last_message, msg::work_file_write_failed.number);
  SELclose(list);
}

}  // namespace
}  // namespace kestrune
