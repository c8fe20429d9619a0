#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/messages/fatal.h"
#include "base/values/at_variables.h"
#include "base/values/var.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/btree/btree.h"
#include "os/fault.h"
#include "os/file.h"
#include "record/scan.h"
#include "record/select/file_select.h"
#include "record/select/select.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> drain(SELLIST& list) {
  std::vector<std::string> ids;
  std::string id;
  while (readnext(list, id) == 0) ids.push_back(id);
  return ids;
}

class FileSelect : public ::testing::Test {
 protected:
  void make(int type) {
    NewFile wanted;
    wanted.type = type;
    wanted.modulus = 7;
    path_ = dir_ / ("F" + std::to_string(type));
    ASSERT_EQ(do_mkdb(path_, wanted), 0);
    int status = 0;
    ASSERT_EQ(DBopen(file_, path_, status, 0), 1);
  }
  void write(const std::string& id) {
    int status = 0;
    ASSERT_EQ(DBwrite(file_, id, "r", 0, status), WriteResult::written) << id;
  }
  void TearDown() override { DBclose(file_); }

  testing::TempDir dir_;
  std::string path_;
  FDESC file_;
};

TEST_F(FileSelect, EveryIdOfEveryOrganisation) {
  const std::vector<std::string> ids{"1", "b", "a/b", "zz", "10", "\xC3\xA9"};
  register_btree_organisation();
  for (const int type : {1, 19, 18, 30, 25}) {
    ASSERT_NO_FATAL_FAILURE(make(type));
    for (const std::string& id : ids) ASSERT_NO_FATAL_FAILURE(write(id));
    SELLIST list;
    ASSERT_EQ(sselect(file_, list, false), 0) << type;
    EXPECT_EQ(list.id_count, 6);
    EXPECT_EQ(str_load(ATvar[at::selected]).take(), "6");
    std::vector<std::string> got = drain(list);
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = ids;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << type;
    DBclose(file_);
  }
}

// A distributed file gives the ids of its parts, part by part in the order of its part table.
TEST_F(FileSelect, ADistributedFileSelectsEachOfItsParts) {
  NewFile wanted;
  wanted.type = 27;
  ASSERT_EQ(do_mkdb(dir_ / "DIST", wanted), 0);
  FDESC dist;
  int status = 0;
  ASSERT_EQ(DBopen(dist, dir_ / "DIST", status, 0), 1);
  const std::vector<std::pair<int, std::vector<std::string>>> parts = {{8, {"x", "y"}}, {3, {"a"}}};
  for (const auto& [number, ids] : parts) {
    const std::string name = "P" + std::to_string(number);
    NewFile shape;
    shape.type = 18;
    ASSERT_EQ(do_mkdb(dir_ / name, shape), 0);
    DistributedPart part{number, name, std::make_unique<FDESC>(), name};
    ASSERT_EQ(DBopen(*part.file, dir_ / name, status, 0), 1);
    for (const std::string& id : ids)
      ASSERT_EQ(DBwrite(*part.file, id, "r", 0, status), WriteResult::written);
    dist.parts.push_back(std::move(part));
  }
  dist.parts_loaded = true;
  SELLIST list;
  DBselgrplim = -1;
  ASSERT_EQ(sselect(dist, list, false), 0);
  EXPECT_EQ(list.id_count, 3);
  std::vector<std::string> got = drain(list);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got.back(), "a");  // the second part's ids follow the first's
  std::sort(got.begin(), got.begin() + 2);
  EXPECT_EQ(got, (std::vector<std::string>{"x", "y", "a"}));
  // A part that is not open fails the select, with no list left behind.
  DBclose(*dist.parts[1].file);
  SELLIST failed;
  EXPECT_EQ(sselect(dist, failed, false), -1);
  std::string none;
  EXPECT_NE(readnext(failed, none), 0);
  DBclose(dist);
}

// A select that cannot read the whole file fails with no list: never a list that lacks ids. A
// directory file's listing failing, or a group of another organisation that cannot be followed.
TEST_F(FileSelect, WhatCannotBeReadLeavesNoList) {
  make(1);
  for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(write("id" + std::to_string(i)));
  for (std::int64_t nth = 1; nth <= 2; ++nth) {
    SELLIST list;
    os::reset_file_calls();
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const int result = sselect(file_, list, nth == 2);
    const bool fired = os::file_calls() >= nth;
    os::disarm_fault();
    std::string id;
    if (fired) {
      EXPECT_EQ(result, -1) << nth;
      EXPECT_NE(readnext(list, id), 0) << nth;
    } else {
      EXPECT_EQ(drain(list).size(), 5u) << nth;
    }
  }
  DBclose(file_);
  register_btree_organisation();
  for (const int type : {18, 30, 25}) {
    ASSERT_NO_FATAL_FAILURE(make(type));
    for (int i = 0; i < 40; ++i) ASSERT_NO_FATAL_FAILURE(write("id" + std::to_string(i)));
    const os::Result fd =
        os::open_file(path_ + (type == 30 ? "/DATA.30" : ""), {.access = os::Access::read_write});
    ASSERT_TRUE(fd.ok());
    const std::string junk(static_cast<std::size_t>(file_.group_size), '\x55');
    ASSERT_TRUE(os::write_at(static_cast<int>(fd.value), junk, file_.first_group).ok());
    (void)os::close_file(static_cast<int>(fd.value));
    // The damage is a fatal error, raised to the caller's layer once the list is closed.
    for (const bool sorted : {false, true}) {
      SELLIST list;
      bool raised = false;
      try {
        (void)sselect(file_, list, sorted);
      } catch (const FatalUnwind&) {
        raised = true;
      }
      EXPECT_TRUE(raised) << type;
      std::string id;
      EXPECT_NE(readnext(list, id), 0) << type;
    }
    DBclose(file_);
  }
}

TEST_F(FileSelect, DirectoryWalkSkipsHiddenNamesAndJoinsTypeOneSubdirectories) {
  make(1);
  write("top");
  fs::create_directory(path_ + "/sub");
  std::ofstream(path_ + "/sub/inner") << "x";
  fs::create_directory(path_ + "/nested");
  std::ofstream(path_ + "/nested/.Type1") << "";
  std::ofstream(path_ + "/.hidden") << "x";
  SELLIST list;
  ASSERT_EQ(sselect(file_, list, false), 0);
  std::vector<std::string> got = drain(list);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"nested", "subinner", "top"}));
}

TEST_F(FileSelect, SortedSelectOrdersTheIds) {
  make(18);
  for (const std::string id : {"pear", "apple", "fig", "banana"}) ASSERT_NO_FATAL_FAILURE(write(id));
  SELLIST list;
  ASSERT_EQ(sselect(file_, list, true), 0);
  EXPECT_EQ(drain(list), (std::vector<std::string>{"apple", "banana", "fig", "pear"}));
}

std::vector<std::string> hooked;
void collect(std::string&& item) { hooked.push_back(std::move(item)); }

TEST_F(FileSelect, SortHookTakesTheIdsInsteadOfTheList) {
  make(19);
  write("x");
  hooked.clear();
  DBsrtins = collect;
  EXPECT_EQ(DBselect(file_, nullptr), 0);
  DBsrtins = nullptr;
  EXPECT_EQ(hooked, std::vector<std::string>{"x\xFE\xFF\xFFx\n"});

  hooked.clear();
  DBsrtins = collect;
  DBselect_ids(
      "a\xFE"
      "b\xFE");
  DBsrtins = nullptr;
  EXPECT_EQ(hooked, (std::vector<std::string>{"a\xFE\xFF\xFF"
                                              "a\n",
                                              "b\xFE\xFF\xFF"
                                              "b\n",
                                              "\xFE\xFF\xFF\n"}));
}

TEST_F(FileSelect, ScanOfADirectoryFileGivesKeysAndRecords) {
  make(19);
  ScanState state;
  STR key, record;
  std::int64_t count = 0;
  EXPECT_EQ(DBscan(file_, scan_mode::start, key, record, 0, false, count, &state), scan_result::empty);
  write("b");
  write("a");
  fs::create_directory(path_ + "/dir");  // a record that cannot be read is passed over
  std::vector<std::pair<std::string, std::string>> got;
  for (int rc = DBscan(file_, scan_mode::start, key, record, 0, false, count, &state); rc == scan_result::key;
       rc = DBscan(file_, scan_mode::next, key, record, 0, false, count, &state))
    got.emplace_back(key, record);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"a", "r"}, {"b", "r"}}));
  (void)DBscan(file_, scan_mode::end, key, record, 0, false, count, &state);
}

TEST_F(FileSelect, UnreadableDirectoryGivesNothing) {
  make(19);
  fs::remove_all(path_);
  SELLIST list;
  ASSERT_EQ(SELmake(list, list_kind::memory), 0);
  EXPECT_EQ(DBselect(file_, &list), 1);
  EXPECT_EQ(list.state, ListState::building);
  FDESC closed;
  EXPECT_EQ(DBselect(closed, &list), -1);
}

}  // namespace
}  // namespace kestrune
