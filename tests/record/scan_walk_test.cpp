// The group scan's maintenance walk (item stamps, damage reported as bits), its latches (one group
// at a time, none left after an end or a fatal stop, a group latched elsewhere without waiting) and
// its failures on damaged or unreadable groups.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "base/messages/fatal.h"
#include "file/file_latches.h"
#include "file/groups/block.h"
#include "file/item.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "os/file.h"
#include "record/scan.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FileShape;

/// Latches that grant every request, count what is held, and refuse one group to a request that
/// may not wait.
class CountingLatches : public FileLatches {
 public:
  LOCKSTATUS rsemp(FDESC&, std::int64_t group, STR, int, bool wait) override {
    if (group == refused && !wait) return holder_status(77);
    if (group == failing) return lock_status::refused;
    ++held[group];
    ++requests;
    return lock_status::granted;
  }
  LOCKSTATUS rsemv(FDESC&, std::int64_t group, STR, int) override {
    if (--held[group] == 0) held.erase(group);
    return lock_status::granted;
  }
  LOCKSTATUS wsemp(FDESC&, std::int64_t group, STR, bool, std::int32_t& watch) override {
    watch = 0;
    ++held[group];
    return lock_status::granted;
  }
  void wsemv(FDESC&, std::int64_t group) override {
    if (--held[group] == 0) held.erase(group);
  }
  LOCKSTATUS wsemu(FDESC& file, std::int64_t group, STR) override {
    wsemv(file, group);
    return lock_status::granted;
  }

  std::map<std::int64_t, int> held;
  std::int64_t refused = -1, failing = -1;
  int requests = 0;
};

class Walk : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "F";
    ASSERT_TRUE(testing::make_file(path_, FileShape{.type = 18, .modulus = 5, .separation = 1}));
    int status = 0;
    ASSERT_EQ(DBopen(file_, path_, status, 0), 1) << status;
    set_file_latches(&latches_);
  }
  void TearDown() override {
    set_file_latches(nullptr);
    DBclose(file_);
    DBBFLG = saved_stamp_;
  }

  void put(const std::string& key, const std::string& record) {
    int status = 0;
    ASSERT_EQ(DBwrite(file_, key, record, 0, status), WriteResult::written) << key;
  }

  /// The keys of one whole scan with `flags`, and the results other than a plain key.
  std::multiset<std::string> walk(int flags, std::int64_t& count, std::vector<int>* results = nullptr) {
    std::multiset<std::string> keys;
    ScanState state;
    STR key, record;
    int mode = scan_mode::start;
    for (;;) {
      const int result = DBscan(file_, mode, key, record, flags, false, count, &state);
      mode = scan_mode::next;
      if (result == scan_result::end || result == scan_result::empty) break;
      if (result != scan_result::key && results) results->push_back(result);
      if (result == scan_result::key || (result > 0 && !key.empty())) keys.insert(std::string(key));
      if (result < 0 && result != scan_result::key) break;
    }
    return keys;
  }

  /// The address of the group that holds `key`.
  std::int64_t group_with(const std::string& key) { return group_of(file_, key); }

  testing::TempDir dir_;
  std::string path_;
  FDESC file_;
  CountingLatches latches_;
  int saved_stamp_ = DBBFLG;
};

// Writers stamp items 3; a walk that takes stamp 3 restamps 2, one that takes 2 or 3 restamps 1,
// one with neither restamps 0; the stamps are written back to the file, and with keep_stamps
// nothing changes. Every item in use is counted, taken or not.
TEST_F(Walk, MaintenanceWalksSelectAndRestampItems) {
  DBBFLG = 3;
  std::set<std::string> all;
  for (int i = 0; i < 40; ++i) {
    ASSERT_NO_FATAL_FAILURE(put("k" + std::to_string(i), std::string(i % 7 == 0 ? 1500 : 20, 'r')));
    all.insert("k" + std::to_string(i));
  }
  const int m = scan_flag::maintenance;
  struct Step {
    int flags;
    std::size_t taken;
  };
  const Step steps[] = {
      {m | scan_flag::stamped_3 | scan_flag::keep_stamps, 40},  // stamps stay 3
      {m | scan_flag::stamped_3, 40},                           // 3 -> 2
      {m | scan_flag::stamped_3, 0},
      {m | scan_flag::stamped_2_or_3, 40},  // 2 -> 1
      {m | scan_flag::stamped_2_or_3, 0},
      {m, 40},  // 1 -> 0
      {m | scan_flag::stamped_2_or_3, 0},
  };
  for (const Step& step : steps) {
    std::int64_t count = 0;
    std::vector<int> damage;
    const std::multiset<std::string> keys = walk(step.flags, count, &damage);
    EXPECT_EQ(keys.size(), step.taken) << step.flags;
    EXPECT_EQ(count, 40) << step.flags;
    EXPECT_TRUE(damage.empty()) << step.flags;
    EXPECT_TRUE(latches_.held.empty()) << step.flags;
  }
  // The restamped file reads as before.
  for (const std::string& key : all) {
    int status = -1;
    (void)DBread(file_, key, status);
    EXPECT_EQ(status, read_status::found) << key;
  }
}

// An item marked with flag 9: a walk clears the mark in the file, reports 0x8000 once (not with
// clear_mark9) and takes every item of the rest of that group whatever its stamp.
TEST_F(Walk, AMarkedItemIsReportedClearedAndOpensItsGroup) {
  DBBFLG = 1;
  for (int i = 0; i < 40; ++i) ASSERT_NO_FATAL_FAILURE(put("k" + std::to_string(i), "r"));
  const std::int64_t group = group_with("k1");
  std::vector<std::byte> block(static_cast<std::size_t>(file_.group_size));
  ASSERT_EQ(DBrblok(file_, group, false, block), 0);
  const ItemLayout items(file_.layout);
  ItemHeader first = items.read(block, 0);
  first.flags = *with_flag(first.flags, 9, 1);
  items.write(block, 0, first);
  ASSERT_EQ(DBwblok(file_, group, false, block), BlockWrite::written);

  // Stamps are 1: a walk taking 2 or 3 takes only the marked item's group.
  std::int64_t count = 0;
  std::vector<int> damage;
  const std::multiset<std::string> taken =
      walk(scan_flag::maintenance | scan_flag::stamped_2_or_3 | scan_flag::keep_stamps, count, &damage);
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0], scan_damage::marked);
  EXPECT_EQ(count, 40);
  std::size_t in_group = 0;
  for (int i = 0; i < 40; ++i) in_group += group_with("k" + std::to_string(i)) == group ? 1 : 0;
  EXPECT_EQ(taken.size(), in_group);
  EXPECT_EQ(file_.flags & scan_file_flag::take_all, 0u);

  // The mark is gone from the file.
  damage.clear();
  count = 0;
  EXPECT_TRUE(
      walk(scan_flag::maintenance | scan_flag::stamped_2_or_3 | scan_flag::keep_stamps, count, &damage)
          .empty());
  EXPECT_TRUE(damage.empty());

  // With clear_mark9 a mark is cleared without a word.
  ASSERT_EQ(DBrblok(file_, group, false, block), 0);
  first = items.read(block, 0);
  first.flags = *with_flag(first.flags, 9, 1);
  items.write(block, 0, first);
  ASSERT_EQ(DBwblok(file_, group, false, block), BlockWrite::written);
  count = 0;
  EXPECT_TRUE(
      walk(scan_flag::maintenance | scan_flag::stamped_2_or_3 | scan_flag::clear_mark9, count, &damage)
          .empty());
  EXPECT_TRUE(damage.empty());
  ASSERT_EQ(DBrblok(file_, group, false, block), 0);
  EXPECT_FALSE(items.read(block, 0).flag(9));
  EXPECT_TRUE(latches_.held.empty());
}

// A group latched by another process, with the descriptor's no-wait flag: the scan answers busy
// and the next call tries the same group again; every key comes out once and no latch is left.
TEST_F(Walk, AGroupLatchedElsewhereAnswersBusyAndIsTriedAgain) {
  std::set<std::string> all;
  for (int i = 0; i < 60; ++i) {
    ASSERT_NO_FATAL_FAILURE(put("k" + std::to_string(i), "r"));
    all.insert("k" + std::to_string(i));
  }
  file_.flags |= scan_file_flag::no_wait | scan_file_flag::quiet_busy;
  latches_.refused = file_.first_group + 2 * file_.group_size;
  ScanState state;
  STR key, record;
  std::int64_t count = 0;
  std::multiset<std::string> seen;
  int busy = 0;
  int mode = scan_mode::start;
  for (;;) {
    const int result = DBscan(file_, mode, key, record, 0, true, count, &state);
    mode = scan_mode::next;
    if (result == scan_result::busy) {
      ++busy;
      EXPECT_TRUE(latches_.held.empty());  // nothing held while it waits
      latches_.refused = -1;
      continue;
    }
    if (result != scan_result::key) {
      EXPECT_EQ(result, scan_result::end);
      break;
    }
    EXPECT_LE(latches_.held.size(), 1u);
    seen.insert(std::string(key));
  }
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(seen.size(), all.size());
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), all);
  EXPECT_TRUE(latches_.held.empty());
}

// Mode release lets go of the group mid-group; the next call latches and reads it again and
// hands out none of the keys already given.
TEST_F(Walk, ReleaseAndRepositionNeitherRepeatNorLoseKeys) {
  std::set<std::string> all;
  for (int i = 0; i < 60; ++i) {
    ASSERT_NO_FATAL_FAILURE(put("k" + std::to_string(i), "r"));
    all.insert("k" + std::to_string(i));
  }
  ScanState state;
  STR key, record;
  std::int64_t count = 0;
  std::multiset<std::string> seen;
  for (int result = DBscan(file_, scan_mode::start, key, record, 0, true, count, &state); result == 0;) {
    seen.insert(std::string(key));
    EXPECT_EQ(DBscan(file_, scan_mode::release, key, record, 0, true, count, &state), 0);
    // Mid-group the latch goes; a group whose last key is out keeps it until the scan moves on.
    EXPECT_LE(latches_.held.size(), 1u);
    if (seen.size() % 2 == 0) {
      EXPECT_EQ(DBscan(file_, scan_mode::reposition, key, record, 0, true, count, &state),
                scan_result::positioned);
    }
    result = DBscan(file_, scan_mode::next, key, record, 0, true, count, &state);
  }
  EXPECT_EQ(seen.size(), all.size());
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), all);
  EXPECT_EQ(DBscan(file_, scan_mode::end, key, record, 0, true, count, &state), scan_result::ended);
  EXPECT_TRUE(latches_.held.empty());
}

// A broken back link: an ordinary scan stops (fatal) leaving no latch and no running state; a
// maintenance walk reports 0x800 and goes on to the other groups.
TEST_F(Walk, ABrokenBackLinkStopsAScanAndIsReportedByAWalk) {
  for (int i = 0; i < 30; ++i) ASSERT_NO_FATAL_FAILURE(put("k" + std::to_string(i), "r"));
  const std::int64_t group = group_with("k1");
  std::vector<std::byte> block(static_cast<std::size_t>(file_.group_size));
  ASSERT_EQ(DBrblok(file_, group, false, block), 0);
  // The second item's back link (its size word) is spoiled.
  const ItemLayout items(file_.layout);
  const ItemHeader first = items.read(block, 0);
  ASSERT_GT(first.forward, group);
  const auto second = static_cast<std::size_t>(first.forward - group);
  ItemHeader spoiled = items.read(block, second);
  spoiled.size_xor_back ^= 0x40;
  items.write(block, second, spoiled);
  ASSERT_EQ(DBwblok(file_, group, false, block), BlockWrite::written);

  ScanState state;
  STR key, record;
  std::int64_t count = 0;
  EXPECT_THROW(
      {
        for (int r = DBscan(file_, scan_mode::start, key, record, 0, false, count, &state); r == 0;)
          r = DBscan(file_, scan_mode::next, key, record, 0, false, count, &state);
      },
      FatalUnwind);
  EXPECT_FALSE(state.running());
  EXPECT_TRUE(latches_.held.empty());
  EXPECT_EQ(file_.flags & scan_file_flag::held, 0u);

  std::vector<int> damage;
  count = 0;
  const std::multiset<std::string> keys =
      walk(scan_flag::maintenance | scan_flag::keep_stamps, count, &damage);
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0] & scan_damage::back_link, scan_damage::back_link);
  EXPECT_GT(keys.size(), 20u);  // the other groups' keys
  EXPECT_TRUE(latches_.held.empty());
}

// A group the file ends before (cut short): fatal for a scan, 0x4200 for a walk, which goes on
// with the other groups; neither leaves a latch or a running state.
TEST_F(Walk, AnUnreadableGroupStopsAScanAndIsReportedByAWalk) {
  std::set<std::string> all;
  for (int i = 0; i < 30; ++i) {
    ASSERT_NO_FATAL_FAILURE(put("k" + std::to_string(i), "r"));
    all.insert("k" + std::to_string(i));
  }
  const std::int64_t last = file_.first_group + (file_.modulus - 1) * file_.group_size;
  std::size_t in_last = 0;
  for (const std::string& key : all) in_last += group_with(key) == last ? 1 : 0;
  DBclose(file_);
  {
    const os::Result fd = os::open_file(path_, {.access = os::Access::read_write});
    ASSERT_TRUE(fd.ok());
    ASSERT_TRUE(os::truncate_file(static_cast<int>(fd.value), last).ok());
    (void)os::close_file(static_cast<int>(fd.value));
  }
  int status = 0;
  ASSERT_EQ(DBopen(file_, path_, status, 0), 1) << status;

  ScanState state;
  STR key, record;
  std::int64_t count = 0;
  EXPECT_THROW(
      {
        for (int r = DBscan(file_, scan_mode::start, key, record, 0, false, count, &state); r == 0;)
          r = DBscan(file_, scan_mode::next, key, record, 0, false, count, &state);
      },
      FatalUnwind);
  EXPECT_FALSE(state.running());
  EXPECT_TRUE(latches_.held.empty());

  std::vector<int> damage;
  count = 0;
  const std::multiset<std::string> keys =
      walk(scan_flag::maintenance | scan_flag::keep_stamps, count, &damage);
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0] & scan_damage::group_unreadable, scan_damage::group_unreadable);
  EXPECT_EQ(keys.size(), all.size() - in_last);
  EXPECT_TRUE(latches_.held.empty());
}

}  // namespace
}  // namespace kestrune
