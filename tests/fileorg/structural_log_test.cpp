// The log of structural changes: a split or merge of a file the log covers hands over its
// warm-start record before it writes, stamps the file after, and does nothing when the log
// refuses the record; a crash point stops it where it is.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "file/groups/block.h"
#include "file/groups/space.h"
#include "file/groups/structural_change.h"
#include "file/header_io.h"
#include "file/item.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/distributed/parts.h"
#include "fileorg/plug/plug.h"
#include "fileorg/resize.h"
#include "fileorg/warm/warm_repair.h"
#include "fileorg/warm/warm_start.h"
#include "platform/session/managed_file.h"
#include "support/file_checker.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FileShape;

class Recorder final : public StructuralLog {
 public:
  bool covers(const FDESC&) override { return true; }
  LogOutcome log(FDESC&, const WarmRecord& record, STR) override {
    records.emplace_back(record.bytes().begin(), record.bytes().end());
    return refuse ? LogOutcome::refused : LogOutcome::written;
  }
  bool stamp(FDESC&) override {
    ++stamps;
    return !stamp_fails;
  }
  std::vector<std::vector<std::byte>> records;
  int stamps = 0;
  bool refuse = false;
  bool stamp_fails = false;
};

std::uint32_t word(const std::vector<std::byte>& r, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, r.data() + at, 4);
  return v;
}

class StructureLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    plug_file_organisations();
    set_structural_log(&recorder_);
  }
  void TearDown() override {
    set_structural_log(nullptr);
    unplug_file_organisations();
  }

  /// Makes the file `path` of `shape` and opens it into `file`.
  static void make_and_open(FDESC& file, const std::string& path, const FileShape& shape = {.type = 30},
                            int flags = 0) {
    ASSERT_TRUE(testing::make_file(path, shape));
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, flags), 1);
  }
  /// Writes the records R0 to R`count` - 1, 60 bytes each.
  static void write_records(FDESC& file, int count) {
    int status = 0;
    for (int k = 0; k < count; ++k)
      ASSERT_EQ(DBwrite(file, "R" + std::to_string(k), std::string(60, 'r'), 0, status),
                WriteResult::written);
  }

  Recorder recorder_;
};

TEST_F(StructureLogs, SplitsAndMergesLogTheirWarmStartRecordsFirst) {
  for (const HeaderLayout layout : {HeaderLayout::long32, HeaderLayout::wide64}) {
    const testing::TempDir dir;
    const std::string path = dir / "F";
    ASSERT_TRUE(testing::make_file(path, FileShape{.type = 30, .layout = layout, .split_load = 200}));
    recorder_.records.clear();
    recorder_.stamps = 0;
    FDESC file;
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    int k = 0;
    while (*get_t30info(file, 4) == 1)
      ASSERT_EQ(DBwrite(file, "R" + std::to_string(k++), std::string(90, 'r'), 0, status),
                WriteResult::written);
    ASSERT_EQ(recorder_.records.size(), 1u);
    EXPECT_EQ(recorder_.stamps, 1);
    const std::vector<std::byte>& split = recorder_.records.front();
    EXPECT_EQ(word(split, 0), 12u);
    EXPECT_EQ(word(split, 96), 512u);
    const std::uint32_t n = word(split, 4), blocks = word(split, 100);
    EXPECT_GT(blocks, 1u);  // the group had grown overflow blocks
    const std::size_t tail = layout == HeaderLayout::wide64 ? 0 : 16;
    EXPECT_EQ(split.size(), 104 + blocks * 512 + (n > 2 ? n * 8 : 0) + tail);
    // The control block as the split found it: modulus 1.
    EXPECT_EQ(word(split, 40 + (layout == HeaderLayout::wide64 ? 0 : 4)), 1u);

    while (*get_t30info(file, 4) > 1)
      ASSERT_EQ(DBdelete(file, "R" + std::to_string(--k), 0), WriteResult::written);
    const std::vector<std::byte>& merge = recorder_.records.back();
    EXPECT_EQ(word(merge, 0), 13u);
    EXPECT_EQ(merge.size(), 112 + word(merge, 104) * 512 + tail);
    EXPECT_EQ(recorder_.stamps, static_cast<int>(recorder_.records.size()));
    DBclose(file);
  }
}

TEST_F(StructureLogs, ARefusedRecordLeavesTheFileAsItWas) {
  const testing::TempDir dir;
  const std::string path = dir / "F";
  recorder_.refuse = true;
  FDESC file;
  ASSERT_NO_FATAL_FAILURE(make_and_open(file, path));
  ASSERT_NO_FATAL_FAILURE(write_records(file, 40));
  EXPECT_EQ(*get_t30info(file, 4), 1);
  EXPECT_GT(recorder_.records.size(), 1u);  // every write over the split load tried again
  EXPECT_EQ(recorder_.stamps, 0);
  DBclose(file);
  const testing::FileCheck check = testing::check_file(path);
  EXPECT_TRUE(check.ok()) << check.report();
  EXPECT_EQ(check.records.size(), 40u);
}

TEST_F(StructureLogs, ACrashPointStopsTheSplitBeforeItsWrites) {
  set_structural_log(nullptr);
  const testing::TempDir dir;
  const std::string path = dir / "F";
  FDESC file;
  ASSERT_NO_FATAL_FAILURE(make_and_open(file, path));
  int status = 0;
  t25_crash_stop = false;
  DBtest = 81;
  int k = 0;
  ::testing::internal::CaptureStdout();
  while (DBtest != 0 && k < 100)
    ASSERT_EQ(DBwrite(file, "R" + std::to_string(k++), std::string(60, 'r'), 0, status),
              WriteResult::written);
  std::fflush(stdout);
  // The unlogged record goes to the warm start's repair call, which finds no scan of it.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "TXwarm() invoked for DBtest = 81\n");
  EXPECT_TRUE(t25_crash_stop);
  // The stop came before the first block was written: the groups are as they were, under the
  // shape the split had set.
  EXPECT_EQ(*get_t30info(file, 4), 2);
  t25_crash_stop = false;
  DBclose(file);
}

TEST_F(StructureLogs, NoMergeWhileAGroupScanRuns) {
  set_structural_log(nullptr);
  const testing::TempDir dir;
  const std::string path = dir / "F";
  FDESC file;
  ASSERT_NO_FATAL_FAILURE(make_and_open(file, path));
  ASSERT_NO_FATAL_FAILURE(write_records(file, 200));
  const std::int64_t grown = *get_t30info(file, 4);
  ASSERT_GT(grown, 4);
  ASSERT_EQ(set_t30info(file, 8, 1), 1);
  for (int k = 0; k < 150; ++k) ASSERT_EQ(DBdelete(file, "R" + std::to_string(k), 0), WriteResult::written);
  EXPECT_EQ(*get_t30info(file, 4), grown);
  ASSERT_EQ(set_t30info(file, 8, 0), 1);
  ASSERT_EQ(DBdelete(file, "R150", 0), WriteResult::written);
  EXPECT_EQ(*get_t30info(file, 4), grown - 1);
  DBclose(file);
  const testing::FileCheck check = testing::check_file(path);
  EXPECT_TRUE(check.ok()) << check.report();
  EXPECT_EQ(check.records.size(), 49u);
}

std::int64_t word64(const std::vector<std::byte>& r, std::size_t at) {
  std::int64_t v;
  std::memcpy(&v, r.data() + at, 8);
  return v;
}

/// The addresses a code 8 to 11 record lists.
std::vector<std::int64_t> listed(const std::vector<std::byte>& r) {
  std::vector<std::int64_t> out;
  for (std::uint32_t n = 0; n < word(r, 20); ++n) out.push_back(word64(r, 24 + 8 * n));
  return out;
}

TEST_F(StructureLogs, OverflowBuffersOfARecordAreTakenAndGivenBackAsLoggedChanges) {
  const testing::TempDir dir;
  const std::string path = dir / "F";
  FDESC file;
  ASSERT_NO_FATAL_FAILURE(make_and_open(file, path, {.type = 18, .modulus = 3, .separation = 2}));
  int status = 0;
  ASSERT_EQ(DBwrite(file, "big", std::string(5000, 'b'), 0, status), WriteResult::written);
  ASSERT_EQ(recorder_.records.size(), 1u);
  const std::vector<std::byte> taken = recorder_.records.back();
  EXPECT_EQ(word(taken, 0), 9u);
  EXPECT_EQ(word(taken, 16), 0u) << "a hashed file keeps its buffers in itself";
  const std::vector<std::int64_t> chain = listed(taken);
  ASSERT_GE(chain.size(), 4u);
  EXPECT_EQ(taken.size(), 32 + 8 * chain.size()) << "room for every buffer asked for";
  EXPECT_EQ(word64(taken, 8), 0) << "the free chain was empty";
  EXPECT_EQ(recorder_.stamps, 1) << "stamped once the record's blocks were written";

  // Giving them back lists the same chain, and the head they go in front of.
  ASSERT_EQ(DBdelete(file, "big", 0), WriteResult::written);
  ASSERT_EQ(recorder_.records.size(), 2u);
  const std::vector<std::byte> given = recorder_.records.back();
  EXPECT_EQ(word(given, 0), 8u);
  EXPECT_EQ(listed(given), chain);
  EXPECT_EQ(recorder_.stamps, 2);
  EXPECT_EQ(read_free_head(file), chain.front());

  // A chain taken without a record id describes no record.
  const std::vector<std::int64_t> unnamed = take_overflow_buffers(file, 2, {}, 0);
  EXPECT_EQ(unnamed.size(), 2u);
  EXPECT_EQ(Post_DBgetover(file), 0);
  EXPECT_EQ(recorder_.records.size(), 2u);
  DBclose(file);
}

TEST_F(StructureLogs, AStampThatCannotBeMadeEndsTheCommand) {
  const testing::TempDir dir;
  const std::string path = dir / "F";
  FDESC file;
  ASSERT_NO_FATAL_FAILURE(make_and_open(file, path, {.type = 18, .modulus = 3, .separation = 2}));
  int status = 0;
  recorder_.stamp_fails = true;
  const std::optional<int> unwound =
      run_in_layer(LayerKind::verb, [&] { (void)DBwrite(file, "big", std::string(5000, 'b'), 0, status); });
  recorder_.stamp_fails = false;
  EXPECT_EQ(unwound, msg::stamp_not_committed.number) << "the change is not known to be on disk";
  EXPECT_EQ(recorder_.stamps, 1);
  DBclose(file);
}

TEST_F(StructureLogs, TheRepairOfBuffersTakenAfterABlockCutsTheLinkToTheFirst) {
  const testing::TempDir dir;
  const std::string path = dir / "F";
  FDESC file;
  ASSERT_NO_FATAL_FAILURE(make_and_open(file, path, {.type = 18, .modulus = 3, .separation = 2}));
  int status = 0;
  ASSERT_EQ(DBwrite(file, "big", std::string(5000, 'b'), 0, status), WriteResult::written);
  const std::vector<std::int64_t> chain = listed(recorder_.records.back());
  ASSERT_GE(chain.size(), 3u);
  // As if the chain from its second buffer on had been added after the first.
  WarmRecord record(40, 10);
  record.set64(8, *read_free_head(file));
  record.set32(16, 0);
  record.set32(20, 2);
  record.set64(24, chain[0]);
  record.set64(32, chain[1]);
  ASSERT_EQ(warm_repair(file, {}, record.bytes()), 0);
  std::vector<std::byte> block(static_cast<std::size_t>(file.group_size));
  ASSERT_EQ(DBrblok(file, chain[0], false, block), 0);
  EXPECT_EQ(ItemLayout(file.layout).read(block, 0).forward, 0);
  EXPECT_EQ(read_free_head(file), chain[1]);
  ASSERT_EQ(DBrblok(file, chain[1], false, block), 0);
  EXPECT_TRUE(ItemLayout(file.layout).read(block, 0).flag(item_flag::free));

  WarmRecord short_list(40, 11);
  short_list.set32(20, 1);
  EXPECT_EQ(warm_repair(file, {}, short_list.bytes()), -1) << "a record that names no second block";
  DBclose(file);
}

/// The bytes of a dynamic file's two parts.
std::string parts_of(const std::string& path) {
  std::string all;
  for (const char* part : {"/DATA.30", "/OVER.30"}) {
    std::ifstream in(path + part, std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

TEST_F(StructureLogs, ADamagedSplitOrMergeRecordIsRefusedBeforeAnythingIsWritten) {
  const testing::TempDir dir;
  const std::string path = dir / "F";
  FDESC file;
  ASSERT_NO_FATAL_FAILURE(make_and_open(file, path, {.type = 30, .split_load = 200}));
  int status = 0;
  int k = 0;
  while (*get_t30info(file, 4) < 3)
    ASSERT_EQ(DBwrite(file, "R" + std::to_string(k++), std::string(90, 'r'), 0, status),
              WriteResult::written);
  const std::vector<std::byte> split = recorder_.records.back();
  ASSERT_EQ(word(split, 0), 12u);
  ASSERT_GT(word(split, 100), 1u);
  ASSERT_EQ(DBdelete(file, "R" + std::to_string(--k), 0), WriteResult::written);
  while (word(recorder_.records.back(), 0) != 13)
    ASSERT_EQ(DBdelete(file, "R" + std::to_string(--k), 0), WriteResult::written);
  const std::vector<std::byte> merge = recorder_.records.back();
  ASSERT_GT(word(merge, 104), 1u);

  const auto cut = [](std::vector<std::byte> r, std::size_t by) {
    r.resize(r.size() - by);
    return r;
  };
  const auto with = [](std::vector<std::byte> r, std::size_t at, std::uint32_t v) {
    std::memcpy(r.data() + at, &v, 4);
    return r;
  };
  const struct {
    const char* what;
    std::vector<std::byte> record;
  } damaged[] = {
      {"a split whose last image is cut short", cut(split, 16 + 100)},
      {"a split with more taken blocks than it holds", with(split, 4, 0x7fffffff)},
      {"a split of another group size", with(split, 96, 1024)},
      {"a merge whose last image is cut short", cut(merge, 16 + 100)},
      {"a merge with more images than it holds", with(merge, 104, 0x7fffffff)},
      {"a merge of another group size", with(merge, 96, 1024)},
  };
  const auto control_size = static_cast<std::size_t>(control_block_size(file.layout));
  const std::vector<std::byte> control(file.t30, file.t30 + control_size);
  const std::string before = parts_of(path);
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(warm_repair(file, {}, c.record), -1);
    EXPECT_TRUE(parts_of(path) == before) << "the file was written";
    EXPECT_TRUE(std::equal(control.begin(), control.end(), file.t30)) << "the control values were changed";
  }
  DBclose(file);
}

TEST_F(StructureLogs, APartThatCannotBeOpenedAgainIsReportedWithTheSystemError) {
  set_structural_log(nullptr);
  const testing::TempDir dir;
  const std::string path = dir / "F";
  FDESC file;
  ASSERT_NO_FATAL_FAILURE(make_and_open(file, path, {.type = 30}, open_flag::closable));
  int status = 0;
  ASSERT_EQ(DBwrite(file, "K", "record", 0, status), WriteResult::written);
  for (int i = 0; i < 8 && (file.handle.is_open() || file.over_handle->is_open()); ++i) MFsweep();
  ASSERT_FALSE(file.handle.is_open() || file.over_handle->is_open());
  ASSERT_EQ(::rename(path.c_str(), (path + ".old").c_str()), 0);
  for (const auto& [what, call, fails] : std::vector<std::tuple<const char*, std::function<int()>, int>>{
           {"a split", [&] { return DBsplit30(file); }, 1},
           {"a warm-start scan",
            [&] {
              return TXwarm(file, {}, {}, {1, 1});
            },
            warm_result::reopen_failed},
           {"a part check", [&] { return DBpart_check_key(file, "K"); }, -1},
       }) {
    SCOPED_TRACE(what);
    last_message = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call(), fails);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(last_message, msg::file_reopen_failed.number);
    EXPECT_NE(said.find(std::strerror(ENOENT)), std::string::npos) << said;
  }
  ASSERT_EQ(::rename((path + ".old").c_str(), path.c_str()), 0);
  DBclose(file);
}

TEST_F(StructureLogs, AnOverflowPartOfAnOddLengthRefusesASplitThatNeedsItsEnd) {
  set_structural_log(nullptr);
  const testing::TempDir dir;
  const std::string path = dir / "F";
  FDESC file;
  ASSERT_NO_FATAL_FAILURE(make_and_open(file, path));
  ASSERT_EQ(set_t30info(file, 2, 100000), 1);  // one group with a long chain
  ASSERT_NO_FATAL_FAILURE(write_records(file, 60));
  ASSERT_EQ(*get_t30info(file, 4), 1);
  ASSERT_EQ(read_free_head(file), 0);
  {
    std::ofstream over(path + "/OVER.30", std::ios::binary | std::ios::app);
    over << std::string(100, 'x');
  }
  const std::string before = parts_of(path);
  EXPECT_EQ(DBsplit30(file), 1);
  EXPECT_EQ(*get_t30info(file, 4), 1);
  EXPECT_TRUE(parts_of(path) == before) << "the file was written";
  for (int k = 0; k < 60; ++k) {
    int found = 0;
    EXPECT_EQ(DBread(file, "R" + std::to_string(k), found), std::string(60, 'r')) << k;
  }
  // With its end whole again the same split is made.
  std::filesystem::resize_file(path + "/OVER.30", std::filesystem::file_size(path + "/OVER.30") - 100);
  EXPECT_EQ(DBsplit30(file), 0);
  EXPECT_EQ(*get_t30info(file, 4), 2);
  DBclose(file);
}

}  // namespace
}  // namespace kestrune
