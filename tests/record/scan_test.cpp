// Scans and probes of hashed and dynamic files against a model of their keys.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "base/messages/fatal.h"
#include "file/header.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "os/file.h"
#include "record/scan.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FileShape;

struct Case {
  const char* name;
  FileShape shape;
};

const Case cases[] = {
    {"type 18, short", {.type = 18, .modulus = 7, .separation = 1, .layout = HeaderLayout::short32}},
    {"type 2, long", {.type = 2, .modulus = 3, .separation = 2, .layout = HeaderLayout::long32}},
    {"type 30, long", {.type = 30, .modulus = 5, .separation = 2, .layout = HeaderLayout::long32}},
    {"type 30, wide", {.type = 30, .modulus = 1, .separation = 4, .layout = HeaderLayout::wide64}},
};

class ScanFile {
 public:
  explicit ScanFile(const FileShape& shape) {
    path_ = dir_ / "F";
    EXPECT_TRUE(testing::make_file(path_, shape));
    int status = 0;
    EXPECT_EQ(DBopen(file, path_, status, 0), 1) << status;
  }
  ~ScanFile() { DBclose(file); }

  void put(const std::string& key, const std::string& record) {
    int status = 0;
    ASSERT_EQ(DBwrite(file, key, record, 0, status), WriteResult::written) << key;
  }

  /// Every key and record of a scan; `between` runs after each key.
  std::multimap<std::string, std::string> scan(bool keys_only, const std::function<void(int)>& between = {}) {
    std::multimap<std::string, std::string> seen;
    ScanState state;
    STR key, record;
    std::int64_t count = 0;
    int mode = scan_mode::start;
    for (int n = 0;; ++n) {
      const int result = DBscan(file, mode, key, record, 0, keys_only, count, &state);
      mode = scan_mode::next;
      if (result != scan_result::key) {
        EXPECT_TRUE(result == scan_result::end || result == scan_result::empty) << result;
        break;
      }
      seen.emplace(std::string(key), std::string(record));
      if (between) between(n);
    }
    return seen;
  }

  FDESC file;

 private:
  testing::TempDir dir_;
  std::string path_;
};

/// A record with marks and 0xFF in it, long enough at times to need overflow buffers.
std::string record_of(std::mt19937& random, const std::string& key) {
  std::string r = key + "\xFE";
  const std::size_t n = random() % 10 == 0 ? 3000 + random() % 5000 : random() % 120;
  while (r.size() < n) r += static_cast<char>(random() % 9 == 0 ? '\xFF' : 'a' + random() % 26);
  return r;
}

TEST(Scan, EmptyFileEndsAtOnce) {
  for (const Case& c : cases) {
    ScanFile f(c.shape);
    ScanState state;
    STR key, record;
    std::int64_t count = 0;
    EXPECT_EQ(DBscan(f.file, scan_mode::start, key, record, 0, false, count, &state), scan_result::empty)
        << c.name;
    // The state lives until the scan is ended: a dynamic file counts it as a scanner till then.
    EXPECT_TRUE(state.running()) << c.name;
    EXPECT_EQ(DBscan(f.file, scan_mode::end, key, record, 0, false, count, &state), scan_result::ended);
    EXPECT_FALSE(state.running()) << c.name;
  }
}

TEST(Scan, HandsOutEveryRecordOnceAsTheModelHasIt) {
  for (const Case& c : cases) {
    ScanFile f(c.shape);
    std::mt19937 random(7);
    std::map<std::string, std::string> model;
    for (int i = 0; i < 400; ++i) {
      const std::string key = std::to_string(random() % 300);
      if (random() % 5 == 0) {
        ASSERT_EQ(DBdelete(f.file, key, 0), WriteResult::written);
        model.erase(key);
      } else {
        model[key] = record_of(random, key);
        f.put(key, model[key]);
      }
    }
    const auto seen = f.scan(false);
    EXPECT_EQ(seen.size(), model.size()) << c.name;
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), model.begin(), model.end())) << c.name;
    std::set<std::string> keys;
    for (const auto& [key, record] : f.scan(true)) {
      EXPECT_TRUE(record.empty()) << c.name;
      keys.insert(key);
    }
    EXPECT_EQ(keys.size(), model.size()) << c.name;
  }
}

TEST(Scan, RecordsWrittenDuringTheScanNeitherRepeatNorHideOthers) {
  for (const Case& c : cases) {
    ScanFile f(c.shape);
    std::mt19937 random(11);
    std::set<std::string> before;
    for (int i = 0; i < 200; ++i) {
      const std::string key = "old" + std::to_string(i);
      f.put(key, record_of(random, key));
      before.insert(key);
    }
    std::set<std::string> written;
    const auto seen = f.scan(true, [&](int n) {
      // Rewrite old records (some grow into overflow) and add new ones while the scan runs.
      const std::string old = "old" + std::to_string(random() % 200);
      f.put(old, record_of(random, old));
      const std::string fresh = "new" + std::to_string(n);
      f.put(fresh, record_of(random, fresh));
      written.insert(fresh);
    });
    std::set<std::string> keys;
    for (const auto& entry : seen)
      EXPECT_TRUE(keys.insert(entry.first).second) << c.name << " twice: " << entry.first;
    for (const std::string& key : before) EXPECT_TRUE(keys.contains(key)) << c.name << " lost " << key;
    for (const std::string& key : keys) EXPECT_TRUE(before.contains(key) || written.contains(key)) << key;
  }
}

TEST(Scan, ScansNestAndEndReleasesTheState) {
  ScanFile f(cases[0].shape);
  for (int i = 0; i < 20; ++i) f.put("k" + std::to_string(i), "r");
  ScanState outer, inner;
  STR key, record;
  std::int64_t count = 0;
  int pairs = 0;
  for (int a = DBscan(f.file, scan_mode::start, key, record, 0, true, count, &outer); a == 0;
       a = DBscan(f.file, scan_mode::next, key, record, 0, true, count, &outer)) {
    for (int b = DBscan(f.file, scan_mode::start, key, record, 0, true, count, &inner); b == 0;
         b = DBscan(f.file, scan_mode::next, key, record, 0, true, count, &inner))
      ++pairs;
  }
  EXPECT_EQ(pairs, 400);
  EXPECT_EQ(DBscan(f.file, scan_mode::start, key, record, 0, true, count, &outer), 0);
  EXPECT_EQ(DBscan(f.file, scan_mode::end, key, record, 0, true, count, &outer), scan_result::ended);
  EXPECT_FALSE(outer.running());
}

TEST(Probe, AnswersWithoutTheRecordAndReportsADamagedGroup) {
  for (const Case& c : cases) {
    ScanFile f(c.shape);
    f.put("here", std::string(9000, 'x'));
    int status = -1;
    DBprobe(f.file, "here", status);
    EXPECT_EQ(status, read_status::found) << c.name;
    DBprobe(f.file, "absent", status);
    EXPECT_EQ(status, read_status::not_found) << c.name;
    DBprobe(f.file,
            "a\xFF"
            "b",
            status);
    EXPECT_EQ(status, read_status::not_found) << c.name;

    // Every group's first block overwritten: its chain cannot be followed.
    const os::Result fd = os::open_file(f.file.path(), {.access = os::Access::read_write});
    ASSERT_TRUE(fd.ok());
    const std::string junk(static_cast<std::size_t>(f.file.group_size), '\x55');
    for (std::int64_t g = 0; g < std::max<std::int64_t>(f.file.modulus, 1); ++g)
      ASSERT_TRUE(
          os::write_at(static_cast<int>(fd.value), junk, f.file.first_group + g * f.file.group_size).ok());
    (void)os::close_file(static_cast<int>(fd.value));
    DBprobe(f.file, "here", status);
    EXPECT_EQ(status, read_status::unreadable) << c.name;
    ScanState state;
    STR key, record;
    std::int64_t count = 0;
    EXPECT_THROW((void)DBscan(f.file, scan_mode::start, key, record, 0, false, count, &state), FatalUnwind)
        << c.name;
    EXPECT_FALSE(state.running()) << c.name;
  }
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

void set_geometry(FDESC& file, std::int64_t modulus, std::int64_t base, std::int64_t next_split) {
  const std::span<std::byte> block(file.t30, static_cast<std::size_t>(control_block_size(file.layout)));
  set_control_value(block, file.layout, ControlValue::current_modulus, modulus);
  set_control_value(block, file.layout, ControlValue::base_modulus, base);
  set_control_value(block, file.layout, ControlValue::next_split, next_split);
}

// A file of one group at the start of the scan grows to four while the scan is in group 0: the
// scan visits every group that group 0 can have sent records to, 1, 2 and 3, not only 1 and 3.
TEST(Scan, VisitsEverySplitImageOfAGroupThatWasNotSplitAtTheStart) {
  ScanFile f(FileShape{.type = 30, .modulus = 4, .separation = 2});
  set_geometry(f.file, 1, 1, 0);
  for (int i = 0; i < 5; ++i) f.put("old" + std::to_string(i), "r");
  std::set<std::string> images;  // the keys written into groups 1 to 3
  const auto seen = f.scan(true, [&](int n) {
    if (n != 0) return;
    set_geometry(f.file, 4, 4, 0);
    for (int i = 0; i < 200; ++i) {
      const std::string key = "new" + std::to_string(i);
      f.put(key, "r");
      if (group_of(f.file, key) != f.file.first_group) images.insert(key);
    }
  });
  ASSERT_FALSE(images.empty());
  std::set<std::int64_t> groups;
  for (const std::string& key : images)
    groups.insert((group_of(f.file, key) - f.file.first_group) / f.file.group_size);
  EXPECT_EQ(groups, (std::set<std::int64_t>{1, 2, 3}));
  for (const std::string& key : images) EXPECT_EQ(seen.count(key), 1u) << key;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(seen.count("old" + std::to_string(i)), 1u);
}

}  // namespace
}  // namespace kestrune
