// The group replay of a statement whose scan meets a row that another process has locked: the
// group is rolled back, the lock waited for, and the group gathered again, so that every row is
// changed once. Also the refusals of the replay's own steps.

#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/trace_ring.h"
#include "exec/change/row_change.h"
#include "exec/plan/plan_step.h"
#include "exec/rows/group_replay.h"
#include "exec/rows/join.h"
#include "exec/rows/run_state.h"
#include "platform/fixture.h"
#include "query/model/sql_settings.h"
#include "record/scan.h"
#include "txn/transaction.h"
#include "views/view_fixture.h"

namespace kestrune {
namespace {

using testing::test_column;
using testing::voc;

const std::vector<test_column> counter_columns = {{"ID", 0}, {"N", 1, 0, "6R"}};

class GroupReplay : public testing::ViewTest {
 protected:
  static constexpr int rows = 12;

  void SetUp() override {
    ViewTest::SetUp();
    testing::VocRecords records;
    for (int i = 1; i <= rows; ++i) records.emplace_back("K" + std::to_string(i), voc({"0"}));
    make_table("T", area_of("T", me(), counter_columns), counter_columns, records);
  }
  void TearDown() override {
    TRACEoptimscan = 0;
    sql_settings().optimscan = true;
    ViewTest::TearDown();
  }

  // The keys of T in the order its scan meets them.
  std::vector<std::string> scan_order() {
    FDESC file;
    int status = 0;
    EXPECT_EQ(DBopen(file, account_ + "/T", status, open_flag::sql_optional), 1);
    std::vector<std::string> keys;
    ScanState scan;
    STR key, record;
    std::int64_t count = 0;
    for (int r = DBscan(file, scan_mode::start, key, record, 0, true, count, &scan); r == scan_result::key;
         r = DBscan(file, scan_mode::next, key, record, 0, true, count, &scan))
      keys.emplace_back(key);
    scan.end();
    DBclose(file);
    return keys;
  }

  // A second user who holds the update lock of `key` in a transaction of its own until
  // `seconds` after it has told the test that it holds it.
  pid_t hold_lock(const std::string& key, double seconds, testing::Signal& held) {
    const std::string path = account_ + "/T";
    return testing::run_child([=, &held] {
      // The test waits for the signal, which a failure gives too: the exit code tells.
      const auto failed = [&](int code) {
        held.notify();
        return code;
      };
      testing::leave_installation();
      if (!testing::start_process()) return failed(90);
      FDESC file;
      int status = 0;
      if (DBopen(file, path, status, open_flag::sql_optional) != 1) return failed(91);
      if (TXbegin(2, 2) != 0) return failed(92);
      if (TXCheckIsolation(file, key, tx_access::write, 1, 1) != 0) return failed(93);
      held.notify();
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      (void)TXrollback(TX_active);
      DBclose(file);
      testing::leave_installation();
      return 0;
    });
  }

  std::string counters() {
    std::string out;
    for (int i = 1; i <= rows; ++i) out += record("T", "K" + std::to_string(i)) + " ";
    return out;
  }
};

TEST_F(GroupReplay, ALockedRowInTheMiddleOfAGroupIsWaitedForAndItsGroupChangedOnce) {
  const std::vector<std::string> order = scan_order();
  ASSERT_EQ(order.size(), static_cast<std::size_t>(rows));
  // Rows of the group come before the locked one, and their changes are rolled back with it.
  const std::string locked = order[order.size() / 2];
  testing::Signal held;
  const pid_t other = hold_lock(locked, 1.0, held);
  held.wait();
  TRACEoptimscan = 1;
  const std::string out = output_of("UPDATE T SET N = N + 1;");
  TRACEoptimscan = 0;
  EXPECT_EQ(testing::wait_child(other), 0);
  EXPECT_NE(out.find("onegroup reset srverrflg.lockabort inside subtransaction"), std::string::npos) << out;
  EXPECT_EQ(out.find("950251"), std::string::npos) << out;
  std::string once;
  for (int i = 1; i <= rows; ++i) once += "1 ";
  EXPECT_EQ(counters(), once) << out;
  // A second statement with no lock in the way changes every row once more.
  EXPECT_EQ(run("UPDATE T SET N = N + 1 WHERE N = 1;"), rows);
  EXPECT_EQ(record("T", locked), "2");
}

TEST_F(GroupReplay, WithOptimscanOffTheStatementWaitsForTheLockInPlace) {
  sql_settings().optimscan = false;
  const std::vector<std::string> order = scan_order();
  testing::Signal held;
  const pid_t other = hold_lock(order[order.size() / 2], 0.5, held);
  held.wait();
  TRACEoptimscan = 1;
  const std::string out = output_of("UPDATE T SET N = N + 1;");
  TRACEoptimscan = 0;
  EXPECT_EQ(testing::wait_child(other), 0);
  EXPECT_EQ(out.find("onegroup"), std::string::npos) << out;
  std::string once;
  for (int i = 1; i <= rows; ++i) once += "1 ";
  EXPECT_EQ(counters(), once) << out;
}

}  // namespace
}  // namespace kestrune
