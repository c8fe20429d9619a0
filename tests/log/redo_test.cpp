// Which transactions recovery redoes, from the records of the log.

#include <gtest/gtest.h>

#include "log/put.h"
#include "log/roll_forward.h"

namespace kestrune::testing {
namespace {

/// A scan of records given as {kind, tag, data1, data2}.
struct Step {
  int kind;
  std::int32_t tag;
  std::string data1, data2;
};
LogScan scan_of(const std::vector<Step>& steps) {
  LogScan scan;
  std::uint32_t at = 512;
  for (const Step& s : steps) {
    LogRecord r;
    r.kind = s.kind;
    r.tag = s.tag;
    r.log_number = 3;
    r.data1 = s.data1;
    r.data2 = s.data2;
    scan.records.push_back({1, at, r});
    at += 40;
  }
  return scan;
}

/// The ids written or deleted by each redone transaction.
std::vector<std::vector<std::string>> redone(const RedoPlan& plan) {
  std::vector<std::vector<std::string>> out;
  for (const auto& changes : plan.transactions) {
    out.emplace_back();
    for (const ScannedRecord* change : changes) out.back().push_back(change->record.data1);
  }
  return out;
}

using log_kind::commit_start, log_kind::tx_begin, log_kind::tx_commit, log_kind::tx_rollback;
using log_kind::tx_write, log_kind::tx_delete, log_kind::structural;

TEST(Redo, OnlyChainsWhoseCommitStartedAndDidNotFail) {
  const LogScan scan = scan_of({
      {tx_begin, 1, "", ""},
      {tx_write, 1, "a1", "x"},  // 1: committed
      {tx_begin, 2, "", ""},
      {tx_write, 2, "b1", "x"},  // 2: never reached its commit
      {tx_begin, 3, "", ""},
      {tx_delete, 3, "c1", ""},  // 3: commit started, then failed
      {commit_start, 3, "", ""},
      {commit_start, 1, "", ""},  // 3 starts before 1
      {tx_rollback, 3, "", ""},
      {tx_commit, 1, "", ""},
      {tx_begin, 4, "", ""},
      {tx_write, 4, "d1", "x"},  // 4: killed in its commit
      {commit_start, 4, "", ""},
      {tx_write, 2, "b2", "x"},
  });
  EXPECT_EQ(redone(plan_redo(scan)), (std::vector<std::vector<std::string>>{{"a1"}, {"d1"}}));
}

TEST(Redo, RolledBackSubLevelsAreLeftOutWithTheirChildren) {
  const LogScan scan = scan_of({
      {tx_begin, 10, "", ""},
      {tx_write, 10, "top", "x"},
      {tx_begin, 11, "", "10"},
      {tx_write, 11, "kept", "x"},
      {tx_commit, 11, "", ""},
      {tx_begin, 12, "", "10"},
      {tx_write, 12, "undone", "x"},
      {tx_begin, 13, "", "12"},
      {tx_write, 13, "undone too", "x"},
      {tx_commit, 13, "", ""},
      {tx_rollback, 12, "", ""},
      {tx_delete, 10, "last", ""},
      {commit_start, 10, "", ""},
      {tx_commit, 10, "", ""},
      // The same id again, as after a new segment: a chain of its own that never committed.
      {tx_begin, 10, "", ""},
      {tx_write, 10, "later", "x"},
  });
  EXPECT_EQ(redone(plan_redo(scan)), (std::vector<std::vector<std::string>>{{"top", "kept", "last"}}));
}

TEST(Redo, StructuralChangesAreKeptInLogOrder) {
  const LogScan scan = scan_of({
      {structural, 0, "k1", "w1"},
      {tx_begin, 5, "", ""},
      {structural, 5, "k2", "w2"},
      {structural, 0, "k3", "w3"},
  });
  const RedoPlan plan = plan_redo(scan);
  ASSERT_EQ(plan.structural.size(), 3u);
  EXPECT_EQ(plan.structural[0]->record.data1, "k1");
  EXPECT_EQ(plan.structural[2]->record.data1, "k3");
  EXPECT_TRUE(plan.transactions.empty());
}

}  // namespace
}  // namespace kestrune::testing
