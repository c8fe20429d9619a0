// Row sorts past the memory a sort may hold: the same rows as in memory, through run files that
// go with the sort, and a failed file call reported, not a short result.

#include "exec/rows/row_sort.h"
#include "base/msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/messages/layer.h"
#include "os/fault.h"
#include "platform/config.h"
#include "platform/segments/process_segment.h"
#include "platform/session/temp_files.h"
#include "sort/sort.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

struct Row {
  std::string amount, name, payload;
};

// Rows with many equal amounts, so that the order of equal keys shows too, and payloads that
// carry every byte, marks included.
std::vector<Row> rows_of(int count) {
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) {
    std::string payload = "row " + std::to_string(i) + std::string(i % 50, 'x');
    payload += static_cast<char>(i % 256);
    payload += "\xFE\xFD\xFF";
    rows.push_back({std::to_string((i * 7919) % 500 - 100), "n" + std::to_string(i % 3), payload});
  }
  return rows;
}

// The payloads in the order of the keys: the amount as a number descending, then the name, and
// the order of arrival for equal keys.
std::vector<std::string> expected_order(std::vector<Row> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    const long x = std::stol(a.amount), y = std::stol(b.amount);
    if (x != y) return x > y;
    return a.name < b.name;
  });
  std::vector<std::string> payloads;
  for (const Row& row : rows) payloads.push_back(row.payload);
  return payloads;
}

class RowSortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_temp_ = temp_directory();
    saved_selbuf_ = SELBUF_MAX;
    saved_sort_name_ = dbsortname;
    dbsortname.clear();  // run files in the temporary directory
    set_temp_directory(dir_.path());
    config_ = default_config();
    set_sort_configuration(&config_);
  }
  void TearDown() override {
    os::disarm_fault();
    while (sort_depth() > 0) sortfin();
    set_sort_configuration(nullptr);
    set_temp_directory(saved_temp_);
    SELBUF_MAX = saved_selbuf_;
    dbsortname = saved_sort_name_;
  }

  // Sorts `rows` to the end, reading the payloads as the statement's rows do.
  std::vector<std::string> sorted(const std::vector<Row>& rows) {
    RowSort sort({true, false}, {true, false});
    for (const Row& row : rows) sort.add({row.amount, row.name}, row.payload);
    SortedRows out = sort.take();
    files_while_reading_ = files_left();
    std::vector<std::string> payloads;
    for (std::string payload; out.next(payload);) payloads.push_back(payload);
    return payloads;
  }

  std::size_t files_left() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_.path()), {}));
  }

  testing::TempDir dir_;
  std::string saved_temp_, saved_sort_name_;
  int saved_selbuf_ = 0;
  ConfigRecord config_{};
  std::size_t files_while_reading_ = 0;
};

// Held in memory, past the memory of the sort's batches, and past that of its sorted rows too:
// the same payloads in the same order, and nothing left in the temporary directory.
TEST_F(RowSortTest, PastTheMemoryBoundGivesTheRowsOfAnInMemorySort) {
  const std::vector<Row> rows = rows_of(6000);
  const std::vector<std::string> expected = expected_order(rows);
  const struct {
    int sort_memory, selbuf, batch;
    bool spills;
  } cases[] = {
      {16 << 20, 16 << 20, 65536, false},  // all in memory
      {4096, 16 << 20, 100, false},        // the batches go to run files, the sorted rows stay
      {1024, 1024, 7, true},               // both go to files
  };
  for (const auto& c : cases) {
    config_.selbuf_max = c.sort_memory;
    config_.sort_batch = c.batch;
    config_.sort_fan_in = 3;
    SELBUF_MAX = c.selbuf;
    EXPECT_EQ(sorted(rows), expected) << c.sort_memory << " " << c.selbuf;
    EXPECT_EQ(files_while_reading_, c.spills ? 1u : 0u) << c.sort_memory << " " << c.selbuf;
    EXPECT_EQ(files_left(), 0u) << c.sort_memory << " " << c.selbuf;
  }
}

// Whichever file call of a spilling sort fails, the sort gives every row in order or reports
// the failure; a failed run file is never read as the end of the rows, and no file stays.
TEST_F(RowSortTest, AFailedSpillIsReportedNotAShortResult) {
  const std::vector<Row> rows = rows_of(120);
  const std::vector<std::string> expected = expected_order(rows);
  config_.selbuf_max = 1024;
  config_.sort_batch = 16;
  config_.sort_fan_in = 4;
  SELBUF_MAX = 1024;
  int failures = 0;
  for (std::int64_t nth = 1; nth < 3000; ++nth) {
    std::vector<std::string> payloads;
    os::reset_file_calls();
    os::arm_fault(nth, os::FaultAction::fail, nth % 2 ? ENOSPC : EIO);
    const std::optional<int> status = run_in_layer(LayerKind::query, [&] { payloads = sorted(rows); });
    const std::int64_t calls = os::file_calls();
    os::disarm_fault();
    while (sort_depth() > 0) sortfin();
    if (status) {
      ++failures;
      EXPECT_TRUE(*status == msg::sort_run_not_created.number ||
                  *status == msg::work_file_write_failed.number ||
                  *status == msg::work_file_read_failed.number)
          << nth << ": " << *status;
    } else {
      EXPECT_EQ(payloads, expected) << nth;
    }
    EXPECT_EQ(files_left(), 0u) << nth;
    if (!status && calls < nth) break;  // the sort made fewer file calls: every one has failed once
  }
  EXPECT_GT(failures, 20);
}

}  // namespace
}  // namespace kestrune
