#include "sort/sort.h"
#include "base/msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "base/messages/layer.h"
#include "base/text/collate.h"
#include "nls/session/collate.h"
#include "os/fault.h"
#include "platform/config.h"
#include "platform/session/temp_files.h"
#include "sort/item_order.h"
#include "sort/run_file.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

// An item as the index lookups build it: the keys, each ended by a field mark, then 0xFF,
// a byte, the id and a last byte.
std::string item_of(const std::vector<std::string>& keys, const std::string& id) {
  std::string item;
  for (const std::string& key : keys) item += key + mark::field;
  return item + mark::segment + mark::segment + id + '\n';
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

struct KeySetting {
  std::int32_t just;
  std::int32_t comptype;
  bool ascending;
  CompoundOrder compound{};
};

class SortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_temp_ = temp_directory();
    set_temp_directory(dir_.path());
    config_ = default_config();
    set_sort_configuration(&config_);
  }
  void TearDown() override {
    while (sort_depth() > 0) sortfin();
    Outselptr = nullptr;
    pelopt = 0;
    set_sort_configuration(nullptr);
    set_temp_directory(saved_temp_);
    os::disarm_fault();
  }

  void limits(int batch, int fan_in) {
    config_.sort_batch = batch;
    config_.sort_fan_in = fan_in;
  }

  void start(const std::vector<KeySetting>& keys) {
    sortinit();
    Outselptr = &list_;
    srtkey = static_cast<std::int32_t>(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      Qdir[i] = keys[i].ascending ? 1 : 0;
      Qjust[i] = keys[i].just;
      Qcomptype[i] = keys[i].comptype;
      Qcompound[i] = keys[i].compound;
    }
  }

  std::size_t files_left() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_.path()), {}));
  }

  testing::TempDir dir_;
  std::string saved_temp_;
  ConfigRecord config_{};
  MemoryIdList list_;
};

std::string random_key(std::mt19937& random, int kind) {
  const auto number = [&] {
    std::string text = random() % 4 == 0 ? "-" : "";
    text += std::to_string(random() % 2000);
    if (random() % 3 == 0) text += "." + std::to_string(random() % 100);
    return text;
  };
  const auto word = [&] {
    std::string text;
    for (std::size_t n = random() % 4; n > 0; --n) text += static_cast<char>("AaBz0"[random() % 5]);
    return text;
  };
  switch (kind) {
    case 0: return number();
    case 1: return word();
    case 2:  // compound: parts parted by text marks
      return word() + mark::text + number();
    default: return random() % 2 ? number() : word();
  }
}

// Every comparison rule, on its own and as the first of two keys, sorted in memory and through
// run files, gives the order of a stable sort over the same comparison.
TEST_F(SortTest, AgreesWithStableSortForEveryRule) {
  const struct {
    const char* name;
    KeySetting first;
    int kind;
  } rules[] = {
      {"left", {sort_just::left, sort_compare::justified, true}, 3},
      {"right", {sort_just::right, sort_compare::justified, true}, 3},
      {"right descending", {sort_just::right, sort_compare::justified, false}, 0},
      {"typed numbers", {sort_just::right, sort_compare::typed, true}, 0},
      {"key order left", {sort_just::left, sort_compare::key_order, true}, 3},
      {"key order right", {sort_just::right, sort_compare::key_order, false}, 3},
      {"key order shorter first", {sort_just::shorter_first, sort_compare::key_order, true}, 1},
      {"compound", {sort_just::left, sort_compare::compound, true, {2, 0b0100}}, 2},
  };
  const struct { int batch, fan_in; } shapes[] = {{100000, 16}, {7, 3}, {50, 2}};
  std::mt19937 random(7);
  for (const auto& rule : rules) {
    for (const auto& shape : shapes) {
      limits(shape.batch, shape.fan_in);
      const KeySetting second{sort_just::left, sort_compare::justified, random() % 2 == 0};
      start({rule.first, second});
      std::vector<std::string> items;
      for (int i = 0; i < 700; ++i)
        items.push_back(item_of({random_key(random, rule.kind), random_key(random, 1)}, std::to_string(i)));
      std::vector<std::string> expected = items;
      const ItemOrder order = ItemOrder::current();
      std::stable_sort(expected.begin(), expected.end(),
                       [&](const std::string& a, const std::string& b) { return order.compare(a, b) < 0; });
      for (std::string& item : items) qinsert(std::move(item));
      if (shape.batch < 700) {
        EXPECT_GT(files_left(), 0u) << rule.name;
      }
      qinsert({});
      std::vector<std::string> expected_ids;
      for (const std::string& item : expected) {
        const std::size_t start = item.find(std::string{mark::field, mark::segment}) + 3;
        expected_ids.push_back(item.substr(start, item.size() - start - 1));
      }
      EXPECT_TRUE(list_.active());
      EXPECT_EQ(ids_of(list_), expected_ids) << rule.name << " batch " << shape.batch;
      sortfin();
      EXPECT_EQ(files_left(), 0u) << rule.name;
    }
  }
}

// A collation that orders by reversed bytes, so that its use shows.
class ReversedCollation final : public Collation {
 public:
  int compare(STR left, STR right, int) const override { return -left.compare(right); }
  bool active() const override { return true; }
  int collate(STR left, STR right, bool ascending) const override {
    return ascending ? right.compare(left) : left.compare(right);
  }
};

// Left-justified keys follow the collation in force through batches, run files and merges: a
// collation of its own order is never overtaken by the leading bytes of the keys, while the
// locale's, collating nothing here, is byte order.
TEST_F(SortTest, LeftKeysFollowTheCollationInEveryMerge) {
  const ReversedCollation reversed;
  const struct {
    const char* name;
    const Collation* collation;
    bool reversed;
  } collations[] = {{"reversed", &reversed, true}, {"the locale's", &locale_collation(), false}};
  std::mt19937 random(11);
  for (const auto& c : collations) {
    limits(7, 3);
    set_collation(c.collation);
    start({{sort_just::left, sort_compare::justified, true}});
    std::vector<std::pair<std::string, std::string>> keyed;  // key, id
    for (int i = 0; i < 300; ++i) {
      std::string key = "PREFIX" + random_key(random, 1) + random_key(random, 1);
      keyed.emplace_back(key, std::to_string(i));
      qinsert(item_of({key}, std::to_string(i)));
    }
    qinsert({});
    set_collation(nullptr);
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      return c.reversed ? a.first > b.first : a.first < b.first;
    });
    std::vector<std::string> expected;
    for (const auto& [key, id] : keyed) expected.push_back(id);
    EXPECT_EQ(ids_of(list_), expected) << c.name;
    sortfin();
  }
}

TEST_F(SortTest, RightJustifiedKeysCompareAsNumbers) {
  const struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"-10", "-9", -1},   {"-1", "0", -1},    {"+5", "5", 0},        {"007", "7", 0},    {"10", "9", 1},
      {"1.05", "1.5", -1}, {"1.5", "1.50", 0}, {"2", "2.000", 0},     {"2", "2.001", -1}, {"ABC", "1", -1},
      {"", "A", -1},       {"A10", "A9", -1},  {"-1.5", "-1.25", -1},
  };
  for (const auto& c : cases) {
    const int result = compare_right_keys(c.a, c.b, ".");
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " : " << c.b;
    const int reverse = compare_right_keys(c.b, c.a, ".");
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.b << " : " << c.a;
  }
}

TEST_F(SortTest, KeysEqualButForFractionZerosGoOnToTheNextKey) {
  start(
      {{sort_just::right, sort_compare::justified, true}, {sort_just::left, sort_compare::justified, true}});
  EXPECT_GT(qcomp(item_of({"1.5", "B"}, "x"), item_of({"1.50", "A"}, "y"), false, false), 0);
  EXPECT_LT(qcomp(item_of({"1.50", "A"}, "x"), item_of({"1.5", "B"}, "y"), false, false), 0);
  EXPECT_EQ(qcomp(item_of({"1.50", "A"}, "x"), item_of({"1.5", "A"}, "y"), false, false), 0);
}

TEST_F(SortTest, DescendingRightJustifiedNumbers) {
  start({{sort_just::right, sort_compare::justified, false}});
  for (const char* key : {"-10", "2", "0", "10", "-2"}) qinsert(item_of({key}, key));
  qinsert({});
  EXPECT_EQ(ids_of(list_), (std::vector<std::string>{"10", "2", "0", "-2", "-10"}));
}

TEST_F(SortTest, TypedAndLeftKeysOfTheSameValues) {
  start({{sort_just::right, sort_compare::typed, true}});
  EXPECT_GT(qcomp(item_of({"10"}, ""), item_of({"9.5"}, ""), false, false), 0);
  EXPECT_EQ(qcomp(item_of({"1.0"}, ""), item_of({"1"}, ""), false, false), 0);
  Qjust[0] = sort_just::left;
  EXPECT_LT(qcomp(item_of({"10"}, ""), item_of({"9.5"}, ""), false, false), 0);
  EXPECT_GT(qcomp(item_of({"1.0"}, ""), item_of({"1"}, ""), false, false), 0);
}

TEST_F(SortTest, TypedKeysOrderAsTheGeneralComparisonDoes) {
  // Short integers take a quicker way; every pair must still come out as the general rule says.
  start({{sort_just::right, sort_compare::typed, true}});
  const char* keys[] = {"0",          "-0",        "7",          "007", "-7",  "123456789", "1234567890",
                        "-999999999", "999999999", "0000000012", "12",  "1.5", "2",         "-",
                        "",           "A",         " 5",         "5 ",  "+5",  "1e3"};
  for (const char* a : keys)
    for (const char* b : keys) {
      const int general = compare(a, b, 0);
      const int sorted = qcomp(item_of({a}, ""), item_of({b}, ""), false, false);
      EXPECT_EQ((sorted > 0) - (sorted < 0), (general > 0) - (general < 0))
          << "'" << a << "' : '" << b << "'";
    }
}

// A comparison made before any sort leaves key arrays of one entry; a sort opened later still
// gets arrays as long as the key limit.
// Key arrays left short (as a comparison made before any sort leaves them) grow to the key limit
// when a sort opens, keeping what they held.
TEST_F(SortTest, KeyArraysReachTheKeyLimit) {
  Qdir.assign(1, 0);
  Qjust.assign(1, sort_just::left);
  Qcomptype.assign(1, 0);
  Qcompound.assign(1, {});
  config_.sort_key_limit = 40;
  sortinit();
  EXPECT_EQ(Qdir.size(), 40u);
  EXPECT_EQ(Qjust.size(), 40u);
  EXPECT_EQ(Qcomptype.size(), 40u);
  EXPECT_EQ(Qcompound.size(), 40u);
  EXPECT_EQ(Qjust[0], sort_just::left);
}

TEST_F(SortTest, SingleModeComparesPlainTexts) {
  start({{sort_just::left, sort_compare::typed, false}});
  EXPECT_GT(qcomp("10", "9", true, true), 0);
  EXPECT_EQ(Qdir[0], 1);
  EXPECT_EQ(Qjust[0], sort_just::right);
  EXPECT_EQ(Qcomptype[0], sort_compare::justified);
  EXPECT_LT(qcomp("10", "9", true, false), 0);
  EXPECT_EQ(Qjust[0], sort_just::left);
  EXPECT_LT(qcomp("", "A", true, false), 0);
  EXPECT_EQ(qcomp("", "", true, false), 0);
  EXPECT_EQ(qcomp("1.5", "1.50", true, true), 0);
}

// With the unique switch the first of the items with equal keys is kept, however the items
// were spread over batches and runs, and each dropped item lowers the id count.
TEST_F(SortTest, UniqueKeepsTheFirstOfEqualKeys) {
  for (const int batch : {1000, 3}) {
    limits(batch, 2);
    start({{sort_just::left, sort_compare::justified, true}});
    pelopt = 1;
    list_id_count = 100;
    const char* keys[] = {"B", "A", "B", "C", "A", "A", "B", "C", "D"};
    for (std::size_t i = 0; i < std::size(keys); ++i) qinsert(item_of({keys[i]}, std::to_string(i)));
    qinsert({});
    EXPECT_EQ(ids_of(list_), (std::vector<std::string>{"1", "0", "3", "8"})) << batch;
    EXPECT_EQ(list_id_count, 100 - 5) << batch;
    sortfin();
  }
}

TEST_F(SortTest, NoItemsGiveAnEmptyActiveListAndNoFile) {
  start({{sort_just::left, sort_compare::justified, true}});
  qinsert({});
  EXPECT_TRUE(list_.active());
  EXPECT_EQ(list_.count(), 0u);
  EXPECT_EQ(files_left(), 0u);
}

TEST_F(SortTest, FewerItemsThanABatchWriteNoFile) {
  limits(10, 2);
  start({{sort_just::left, sort_compare::justified, true}});
  for (int i = 0; i < 10; ++i) qinsert(item_of({std::to_string(9 - i)}, std::to_string(i)));
  EXPECT_EQ(files_left(), 0u);
  qinsert(item_of({"X"}, "10"));  // the eleventh hands the first batch off
  qinsert(item_of({"Y"}, "11"));
  EXPECT_EQ(files_left(), 0u);  // one kept batch stays in memory
  qinsert({});
  EXPECT_EQ(list_.count(), 12u);
  EXPECT_EQ(files_left(), 0u);
}

TEST_F(SortTest, IdsComeFromTheKeyLayoutWhenTheListHasOne) {
  MemoryIdList keyed(true);
  start({{sort_just::left, sort_compare::justified, true}});
  Outselptr = &keyed;
  const auto keyed_item = [](const std::string& key, const std::string& id) {
    std::string part = id + '\x01';
    const auto length = static_cast<std::uint32_t>(part.size());
    std::string item = key + mark::field + mark::segment + "row" + part;
    item.append(reinterpret_cast<const char*>(&length), sizeof length);
    return item;
  };
  qinsert(keyed_item("B", "id-b"));
  qinsert(keyed_item("A", "id-a"));
  qinsert({});
  EXPECT_EQ(ids_of(keyed), (std::vector<std::string>{"id-a", "id-b"}));
}

TEST_F(SortTest, DataBytesFFBecomeNewLinesInTheId) {
  start({{sort_just::left, sort_compare::justified, true}});
  std::string item = std::string("K") + mark::field + mark::segment + "?" + "a" + mark::segment + "b" + "!";
  qinsert(std::move(item));
  qinsert({});
  EXPECT_EQ(ids_of(list_), (std::vector<std::string>{"a\nb"}));
}

// An inner sort runs to its end inside an outer one, which then goes on with its own
// settings, list and items.
TEST_F(SortTest, NestedSortLeavesTheOuterSortAsItWas) {
  limits(3, 2);
  start({{sort_just::right, sort_compare::justified, false}});
  pelopt = 1;
  for (const char* key : {"5", "1", "9", "7", "5"}) qinsert(item_of({key}, key));

  sortinit();
  EXPECT_EQ(sort_depth(), 2);
  EXPECT_EQ(srtkey, 0);
  EXPECT_EQ(pelopt, 0);
  ASSERT_NE(Outselptr, &list_);
  SortList* inner = Outselptr;
  srtkey = 1;
  Qjust[0] = sort_just::left;
  Qdir[0] = 1;
  for (const char* key : {"b", "a", "d", "c", "a"}) qinsert(item_of({key}, key));
  qinsert({});
  EXPECT_EQ(ids_of(*static_cast<MemoryIdList*>(inner)), (std::vector<std::string>{"a", "a", "b", "c", "d"}));
  sortfin();

  EXPECT_EQ(sort_depth(), 1);
  EXPECT_EQ(Outselptr, &list_);
  EXPECT_EQ(srtkey, 1);
  EXPECT_EQ(pelopt, 1);
  EXPECT_EQ(Qdir[0], 0);
  EXPECT_EQ(Qjust[0], sort_just::right);
  qinsert(item_of({"3"}, "3"));
  qinsert({});
  EXPECT_EQ(ids_of(list_), (std::vector<std::string>{"9", "7", "5", "3", "1"}));
  sortfin();
  EXPECT_EQ(sort_depth(), 0);
  EXPECT_EQ(srtkey, 0);
  EXPECT_EQ(files_left(), 0u);
}

TEST_F(SortTest, RunFilesHoldLengthPrefixedRecords) {
  std::string path;
  {
    RunWriter writer;
    path = writer.path();
    EXPECT_EQ(path.rfind(dir_.path() + "/sort", 0), 0u) << path;
    EXPECT_EQ(path.size(), dir_.path().size() + 1 + 11);
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    writer.write("ab");
    writer.write("");
    writer.write(std::string(70000, 'x'));
    writer.finish();
  }
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(bytes.size(), 3 * 4 + 2 + 70000u);
  std::uint32_t length = 0;
  std::memcpy(&length, bytes.data(), 4);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(bytes.substr(4, 2), "ab");
  std::memcpy(&length, bytes.data() + 10, 4);
  EXPECT_EQ(length, 70000u);

  RunReader reader(path);
  std::string item;
  ASSERT_TRUE(reader.next(item));
  EXPECT_EQ(item, "ab");
  ASSERT_TRUE(reader.next(item));
  EXPECT_EQ(item, "");
  ASSERT_TRUE(reader.next(item));
  EXPECT_EQ(item, std::string(70000, 'x'));
  EXPECT_FALSE(reader.next(item));
  reader.close_and_remove();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Opening a run to merge it is tried again only after an interruption or a lack of handles, and
// a few times at most; otherwise the failure is reported at once.
TEST_F(SortTest, OpeningARunIsRetriedOnlyForPassingFailures) {
  std::string path;
  {
    RunWriter writer;
    path = writer.path();
    writer.write("x");
    writer.finish();
  }
  const struct {
    int error;
    std::int64_t nth;
    std::optional<int> status;
  } cases[] = {{EINTR, 1, std::nullopt}, {EMFILE, 1, std::nullopt}, {EACCES, 1, 10008}};
  for (const auto& c : cases) {
    os::arm_fault(c.nth, os::FaultAction::fail, c.error);
    EXPECT_EQ(run_in_layer(LayerKind::query, [&] { RunReader reader(path); }), c.status) << c.error;
    os::disarm_fault();
  }
  remove_run_file(path);
}

TEST_F(SortTest, ACutRunFileIsReported) {
  const std::string path = dir_ / "sortcut";
  {
    std::ofstream out(path, std::ios::binary);
    const std::uint32_t length = 10;
    out.write(reinterpret_cast<const char*>(&length), 4);
    out.write("abc", 3);
  }
  RunReader reader(path);
  std::string item;
  EXPECT_EQ(run_in_layer(LayerKind::query, [&] { static_cast<void>(reader.next(item)); }),
            msg::work_file_read_failed.number);
}

// Whichever file call of a spilling sort fails, the sort either completes with the right order or
// reports the failure, and in both cases leaves no file behind.
TEST_F(SortTest, AFailedFileCallIsReportedAndLeavesNoFile) {
  limits(4, 2);
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) expected.push_back(std::to_string(1000 + (i * 37) % 40));
  std::sort(expected.begin(), expected.end());
  int failures = 0;
  for (std::int64_t nth = 1;; ++nth) {
    start({{sort_just::left, sort_compare::justified, true}});
    os::arm_fault(nth, os::FaultAction::fail, nth % 2 ? ENOSPC : EIO);
    const std::optional<int> status = run_in_layer(LayerKind::query, [&] {
      for (int i = 0; i < 40; ++i) {
        const std::string key = std::to_string(1000 + (i * 37) % 40);
        qinsert(item_of({key}, key));
      }
      qinsert({});
    });
    if (status) {
      ++failures;
      EXPECT_TRUE(*status == msg::sort_run_not_created.number ||
                  *status == msg::work_file_write_failed.number ||
                  *status == msg::work_file_read_failed.number)
          << nth << ": " << *status;
      EXPECT_EQ(files_left(), 0u) << nth;
    } else {
      EXPECT_EQ(ids_of(list_), expected) << nth;
    }
    sortfin();
    EXPECT_EQ(files_left(), 0u) << nth;
    os::disarm_fault();
    if (!status && nth > 200) break;
    if (nth > 2000) break;
  }
  EXPECT_GT(failures, 10);
}

}  // namespace
}  // namespace kestrune
