// The external sort program: the pipe's framing, and sorts served by the program.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/process/process.h"
#include "platform/config.h"
#include "platform/session/temp_files.h"
#include "sort/external.h"
#include "sort/item_order.h"
#include "sort/sort.h"
#include "sort/sort_list.h"
#include "sort/sort_pipe.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Items of every length around the block's edges come back whole and in order, and every block
// is 512 bytes that begins and ends with its count.
TEST(SortPipe, ItemsCrossBlocksAndComeBackWhole) {
  std::vector<std::string> items;
  for (std::size_t length : {0u, 1u, 495u, 496u, 500u, 504u, 505u, 508u, 1200u, 3u})
    items.push_back(std::string(length, static_cast<char>('a' + items.size())));
  os::Pipe pipe;
  ASSERT_TRUE(os::make_pipe(pipe).ok());
  SortPipeWriter writer(pipe.write);
  for (const std::string& item : items) ASSERT_TRUE(writer.put(item));
  ASSERT_TRUE(writer.flush());
  ASSERT_TRUE(os::close_file(pipe.write).ok());

  std::string stream;
  char block[1024];
  for (;;) {
    const os::Result got = os::read_some(pipe.read, block);
    ASSERT_TRUE(got.ok());
    if (got.value == 0) break;
    stream.append(block, static_cast<std::size_t>(got.value));
  }
  ASSERT_TRUE(os::close_file(pipe.read).ok());
  ASSERT_EQ(stream.size() % sort_pipe_block, 0u);
  std::string data;
  for (std::size_t at = 0; at < stream.size(); at += sort_pipe_block) {
    std::uint32_t count = 0, again = 0;
    std::memcpy(&count, stream.data() + at, 4);
    ASSERT_GE(count, 4u);
    ASSERT_LE(count, 508u);
    std::memcpy(&again, stream.data() + at + count, 4);
    EXPECT_EQ(again, count);
    data.append(stream, at + 4, count - 4);
  }
  std::size_t at = 0;
  for (const std::string& item : items) {
    std::uint32_t length = 0;
    std::memcpy(&length, data.data() + at, 4);
    at += 4;
    EXPECT_EQ(data.substr(at, length), item);
    at += length;
  }
  EXPECT_EQ(at, data.size());
}

TEST(SortPipe, ReaderRefusesABlockWithWrongCounts) {
  os::Pipe pipe;
  ASSERT_TRUE(os::make_pipe(pipe).ok());
  std::string block(sort_pipe_block, '\0');
  const std::uint32_t count = 12, other = 13;
  std::memcpy(block.data(), &count, 4);
  std::memcpy(block.data() + count, &other, 4);
  ASSERT_TRUE(os::write_all(pipe.write, block).ok());
  ASSERT_TRUE(os::close_file(pipe.write).ok());
  SortPipeReader reader(pipe.read);
  std::string item;
  EXPECT_EQ(reader.next(item), SortPipeReader::Status::damaged);
  ASSERT_TRUE(os::close_file(pipe.read).ok());
}

std::string item_of(const std::string& key, const std::string& second, const std::string& id) {
  return key + mark::field + second + mark::field + mark::segment + mark::segment + id + '\n';
}

std::vector<std::string> ids_of(const MemoryIdList& list) {
  std::vector<std::string> ids;
  std::string_view rest = list.ids();
  while (!rest.empty()) {
    const std::size_t end = rest.find(mark::field);
    ids.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  return ids;
}

// An installation whose bin holds the tsort built beside this test.
class ExternalSortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / "bin");
    const fs::path built = fs::read_symlink("/proc/self/exe").parent_path() / "tsort";
    fs::copy_file(built, home_ / "bin/tsort");
    const char* home = std::getenv("ZEHOME");
    saved_home_ = home ? std::optional<std::string>(home) : std::nullopt;
    ::setenv("ZEHOME", home_.path().c_str(), 1);
    saved_temp_ = temp_directory();
    set_temp_directory(temp_.path());
    config_ = default_config();
    set_sort_configuration(&config_);
  }
  void TearDown() override {
    while (sort_depth() > 0) sortfin();
    Outselptr = nullptr;
    set_sort_configuration(nullptr);
    set_temp_directory(saved_temp_);
    if (saved_home_)
      ::setenv("ZEHOME", saved_home_->c_str(), 1);
    else
      ::unsetenv("ZEHOME");
  }

  // The ids of `items` sorted with a batch of `batch`, fan-in 3, through the program or not.
  std::vector<std::string> sorted(const std::vector<std::string>& items, int batch, bool external) {
    config_.sort_batch = batch;
    config_.sort_fan_in = 3;
    config_.external_sort = external ? 1 : 0;
    MemoryIdList list;
    sortinit();
    Outselptr = &list;
    srtkey = 2;
    Qdir[0] = 1;
    Qjust[0] = sort_just::right;
    Qdir[1] = 0;
    Qjust[1] = sort_just::left;
    for (std::string item : items) qinsert(std::move(item));
    if (external && batch < static_cast<int>(items.size())) {
      EXPECT_TRUE(external_sort_running());
    }
    qinsert({});
    EXPECT_FALSE(external_sort_running());
    std::vector<std::string> ids = ids_of(list);
    sortfin();
    Outselptr = nullptr;
    return ids;
  }

  std::size_t files_left() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(temp_.path()), {}));
  }

  testing::TempDir home_, temp_;
  std::optional<std::string> saved_home_;
  std::string saved_temp_;
  ConfigRecord config_{};
};

// The same items give the same ids in memory, through run files and through the program, with
// batches that fill exactly and batches that end short; no file is left.
TEST_F(ExternalSortTest, GivesTheOrderOfTheEngineAndLeavesNoFile) {
  std::mt19937 random(11);
  for (const int count : {40, 42, 700}) {
    std::vector<std::string> items;
    for (int i = 0; i < count; ++i) {
      std::string number = std::to_string(static_cast<int>(random() % 50) - 10);
      if (random() % 3 == 0) number += ".5";
      items.push_back(
          item_of(number, std::string(1, static_cast<char>('a' + random() % 5)), std::to_string(i)));
    }
    const std::vector<std::string> in_memory = sorted(items, 100000, false);
    EXPECT_EQ(sorted(items, 7, false), in_memory) << count;
    EXPECT_EQ(sorted(items, 7, true), in_memory) << count;
    EXPECT_EQ(sorted(items, 2, true), in_memory) << count;
    EXPECT_EQ(files_left(), 0u) << count;
  }
}

// While the program serves a sort, a sort nested in it runs inside the engine.
TEST_F(ExternalSortTest, NestedSortRunsInside) {
  config_.sort_batch = 2;
  config_.sort_fan_in = 3;
  config_.external_sort = 1;
  MemoryIdList outer;
  sortinit();
  Outselptr = &outer;
  srtkey = 1;
  Qdir[0] = 1;
  Qjust[0] = sort_just::left;
  for (const char* key : {"d", "b", "a", "c", "e"}) qinsert(item_of(key, "", key));
  ASSERT_TRUE(external_sort_running());
  sortinit();
  srtkey = 1;
  Qdir[0] = 0;
  Qjust[0] = sort_just::left;
  SortList* inner = Outselptr;
  for (const char* key : {"x", "z", "y", "w", "v"}) qinsert(item_of(key, "", key));
  qinsert({});
  EXPECT_EQ(ids_of(*static_cast<MemoryIdList*>(inner)), (std::vector<std::string>{"z", "y", "x", "w", "v"}));
  EXPECT_TRUE(external_sort_running());
  sortfin();
  qinsert({});
  EXPECT_EQ(ids_of(outer), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  sortfin();
  EXPECT_FALSE(external_sort_running());
  EXPECT_EQ(files_left(), 0u);
}

// A sort given up part way stops the program and removes its files.
TEST_F(ExternalSortTest, GivingUpStopsTheProgram) {
  config_.sort_batch = 2;
  config_.sort_fan_in = 2;
  config_.external_sort = 1;
  MemoryIdList list;
  sortinit();
  Outselptr = &list;
  srtkey = 1;
  Qdir[0] = 1;
  for (int i = 0; i < 9; ++i) qinsert(item_of(std::to_string(i), "", std::to_string(i)));
  EXPECT_TRUE(external_sort_running());
  sortfin();
  EXPECT_FALSE(external_sort_running());
  EXPECT_EQ(files_left(), 0u);
}

TEST_F(ExternalSortTest, AMissingProgramIsReported) {
  fs::remove(home_ / "bin/tsort");
  config_.sort_batch = 1;
  config_.external_sort = 1;
  MemoryIdList list;
  sortinit();
  Outselptr = &list;
  srtkey = 1;
  Qdir[0] = 1;
  qinsert(item_of("1", "", "1"));
  EXPECT_ANY_THROW(qinsert(item_of("2", "", "2")));
  sortfin();
  EXPECT_EQ(files_left(), 0u);
}

}  // namespace
}  // namespace kestrune
