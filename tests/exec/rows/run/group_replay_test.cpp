// The group replay of a statement whose scan meets a row that another process has locked: the
// group is rolled back, the lock waited for, and the group gathered again, so that every row is
// changed once. Also the refusals of the replay's own steps.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/msg.h"
#include "base/trace/trace_ring.h"
#include "device/print_channel.h"
#include "exec/change/row_change.h"
#include "exec/plan/plan_step.h"
#include "exec/rows/run/engine.h"
#include "exec/rows/run/group_replay.h"
#include "exec/rows/run/join.h"
#include "exec/rows/run/run_state.h"
#include "platform/fixture.h"
#include "query/model/sql_settings.h"
#include "record/scan.h"
#include "txn/transaction.h"
#include "views/view_fixture.h"

namespace kestrune {
namespace {

using testing::TestColumn;
using testing::voc;

const std::vector<TestColumn> counter_columns = {{"ID", 0}, {"N", 1, 0, "6R"}};

class GroupReplay : public testing::ViewTest {
 protected:
  static constexpr int rows = 12;

  void SetUp() override {
    ViewTest::SetUp();
    testing::VocRecords records;
    // Records long enough for the file to spread over several groups.
    for (int i = 1; i <= rows; ++i)
      records.emplace_back("K" + std::to_string(i), voc({"0", std::string(400, 'x')}));
    make_table("T", area_of("T", me(), counter_columns), counter_columns, records);
  }
  void TearDown() override {
    TRACEoptimscan = 0;
    sql_settings().optimscan = true;
    ViewTest::TearDown();
  }

  // The output of `sentence` run with the row engine's tracing on, and then the lines it left
  // in the trace ring.
  std::string traced(const std::string& sentence) {
    TRACEfree();
    TRACEoptimscan = 1;
    std::string out = output_of(sentence);
    TRACEoptimscan = 0;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    TRACEdump();
    flush_all_output();
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    out += ::testing::internal::GetCapturedStdout() + err;
    TRACEfree();
    return out;
  }

  // The keys of T in the order its scan meets them, group by group.
  std::vector<std::vector<std::string>> scan_groups() {
    FDESC file;
    int status = 0;
    EXPECT_EQ(DBopen(file, account_ + "/T", status, open_flag::sql_optional), 1);
    file.flags |= scan_file_flag::one_group;
    std::vector<std::vector<std::string>> groups(1);
    ScanState scan;
    STR key, record;
    std::int64_t count = 0;
    for (int r = DBscan(file, scan_mode::start, key, record, 0, true, count, &scan);
         r == scan_result::key || r == scan_result::group_end;
         r = DBscan(file, scan_mode::next, key, record, 0, true, count, &scan)) {
      if (r == scan_result::group_end)
        groups.emplace_back();
      else
        groups.back().emplace_back(key);
    }
    scan.end();
    DBclose(file);
    std::erase_if(groups, [](const std::vector<std::string>& g) { return g.empty(); });
    return groups;
  }
  std::vector<std::string> scan_order() {
    std::vector<std::string> keys;
    for (const std::vector<std::string>& group : scan_groups())
      keys.insert(keys.end(), group.begin(), group.end());
    return keys;
  }
  // A key with another key of its group before it.
  std::string key_inside_a_group() {
    for (const std::vector<std::string>& group : scan_groups())
      if (group.size() >= 2) return group[1];
    ADD_FAILURE() << "no group holds two rows";
    return {};
  }

  // In a child: leaves the installation it inherited and joins it again as a job of its own. The
  // inherited VOC is let go while the tables it shares with the parent are still mapped, without
  // taking the parent's reference to its dynamic-file entry, and the child opens its own.
  bool join_as_own_job() {
    VOC.t30 = nullptr;
    if (VOC.in_use) DBclose(VOC);
    testing::leave_installation();
    if (!testing::start_process()) return false;
    int status = 0;
    return DBopen(VOC, account_ + "/VOC", status, 0) == 1;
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
      TXbegin(2, 2);
      if (TXCheckIsolation(file, key, tx_access::write, 1, 1) != TxStatus::done) return failed(93);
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
    for (int i = 1; i <= rows; ++i) {
      const std::string r = record("T", "K" + std::to_string(i));
      out += r.substr(0, r.find('^')) + " ";
    }
    return out;
  }
};

TEST_F(GroupReplay, ALockedRowInTheMiddleOfAGroupIsWaitedForAndItsGroupChangedOnce) {
  ASSERT_GE(scan_groups().size(), 2u);
  ASSERT_EQ(scan_order().size(), static_cast<std::size_t>(rows));
  // Rows of the group come before the locked one, and their changes are rolled back with it.
  const std::string locked = key_inside_a_group();
  testing::Signal held;
  const pid_t other = hold_lock(locked, 1.0, held);
  held.wait();
  const std::string out = traced("UPDATE T SET N = N + 1;");
  EXPECT_EQ(testing::wait_child(other), 0);
  EXPECT_NE(out.find("onegroup reset srverrflg.lockabort inside subtransaction"), std::string::npos) << out;
  EXPECT_NE(last_message, msg::exec_lock_abort.number);
  std::string once;
  for (int i = 1; i <= rows; ++i) once += "1 ";
  EXPECT_EQ(counters(), once) << out;
  // A second statement with no lock in the way changes every row once more.
  EXPECT_EQ(run("UPDATE T SET N = N + 1 WHERE N = 1;"), rows);
  EXPECT_EQ(record("T", locked).substr(0, 2), "2^");
}

TEST_F(GroupReplay, AQueryAtIsolationLevelTwoListsEachRowOnceAfterTheLockIsGone) {
  ASSERT_EQ(tx_set_process_isolation(2), TxStatus::done);
  for (const std::string query : {"SELECT ID, N FROM T;", "SELECT ID, N FOR UPDATE FROM T;"}) {
    testing::Signal held;
    const pid_t other = hold_lock(key_inside_a_group(), 1.0, held);
    held.wait();
    const std::string out = traced(query);
    EXPECT_EQ(testing::wait_child(other), 0);
    EXPECT_NE(out.find("onegroup reset srverrflg.lockabort inside subtransaction"), std::string::npos) << out;
    EXPECT_EQ(at_text(at::selected), std::to_string(rows)) << query << out;
    EXPECT_EQ(TX_active, nullptr);
  }
  (void)tx_set_process_isolation(0);
}

// What an isolation check says of a lock in its way is not taken for the report's first line:
// the check holds back the top of the page of the statement's channel while it runs.
TEST_F(GroupReplay, AnIsolationCheckHoldsBackTheTopOfTheReportsPage) {
  testing::Signal held;
  const pid_t other = hold_lock("K3", 1.0, held);
  held.wait();
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, account_ + "/T", status, open_flag::sql_optional), 1);
  query_block block;
  block.stmt = std::make_unique<stmt_block>();
  Phfset(0, true, "HEAD", 0, 0);
  ASSERT_TRUE(Pctrl[0].unit && (Pctrl[0].unit->flags & pu::top_pending));
  TXbegin(1, 2);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DMLCheckIsolation(nullptr, file, "K3", 2, false, &block), -1);
  flush_all_output();
  const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("locked by user"), std::string::npos) << out;
  EXPECT_EQ(out.find("HEAD"), std::string::npos) << out;
  EXPECT_TRUE(Pctrl[0].unit->flags & pu::top_pending);
  // A bare check, outside any statement: nothing else answers the lock abort it raised.
  srverrflg.lockabort = false;
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  Phfset(0, true, "", 0, 0);
  DBclose(file);
  EXPECT_EQ(testing::wait_child(other), 0);
}

TEST_F(GroupReplay, AJoinGathersTheOuterGroupAgainWithEveryInnerRow) {
  const std::vector<TestColumn> colours = {{"C", 0}, {"COLOUR", 1}};
  make_table("U", area_of("U", me(), colours), colours,
             {{"r", voc({"red"})}, {"g", voc({"green"})}, {"b", voc({"blue"})}});
  ASSERT_EQ(tx_set_process_isolation(2), TxStatus::done);
  testing::Signal held;
  const pid_t other = hold_lock(key_inside_a_group(), 1.0, held);
  held.wait();
  const std::string out = traced("SELECT ID, C FROM T, U;");
  EXPECT_EQ(testing::wait_child(other), 0);
  (void)tx_set_process_isolation(0);
  EXPECT_NE(out.find("onegroup reset srverrflg.lockabort inside subtransaction"), std::string::npos) << out;
  EXPECT_EQ(at_text(at::selected), std::to_string(rows * 3)) << out;
}

TEST_F(GroupReplay, UsersIncrementingTheSameRowsLoseNoUpdate) {
  // One row read by its key, and every row read by the scan, group by group.
  const struct {
    std::string sentence;
    int changed, increments;
  } cases[] = {{"UPDATE T SET N = N + 1 WHERE ID = 'K3';", 1, 10}, {"UPDATE T SET N = N + 1;", rows, 3}};
  constexpr int users = 4;
  int expected = 0;
  for (const auto& c : cases) {
    std::vector<pid_t> children;
    for (int u = 0; u < users; ++u) {
      children.push_back(testing::run_child([this, &c] {
        if (!join_as_own_job()) return 90;
        for (int i = 0; i < c.increments; ++i)
          if (run(c.sentence) != c.changed) return 91;
        testing::leave_installation();
        return 0;
      }));
    }
    for (const pid_t child : children) EXPECT_EQ(testing::wait_child(child), 0) << c.sentence;
    expected += users * c.increments;
    EXPECT_EQ(record("T", "K3").substr(0, 3), std::to_string(expected) + "^") << c.sentence;
  }
  EXPECT_EQ(record("T", "K7").substr(0, 3), std::to_string(users * 3) + "^");
}

TEST_F(GroupReplay, WithOptimscanOffTheStatementWaitsForTheLockInPlace) {
  sql_settings().optimscan = false;
  testing::Signal held;
  const pid_t other = hold_lock(key_inside_a_group(), 0.5, held);
  held.wait();
  const std::string out = traced("UPDATE T SET N = N + 1;");
  EXPECT_EQ(testing::wait_child(other), 0);
  EXPECT_EQ(out.find("onegroup"), std::string::npos) << out;
  std::string once;
  for (int i = 1; i <= rows; ++i) once += "1 ";
  EXPECT_EQ(counters(), once) << out;
}

// NOWAIT typed on a statement at the shell is that statement's: a locked row ends it at once,
// with nothing changed, whether the rows are replayed group by group or not, and the statements
// after it wait again.
TEST_F(GroupReplay, NowaitAtTheShellStopsAtALockedRowWithoutWaiting) {
  for (const bool optimscan : {true, false}) {
    SCOPED_TRACE(optimscan);
    sql_settings().optimscan = optimscan;
    testing::Signal held;
    const pid_t other = hold_lock(key_inside_a_group(), 3.0, held);
    held.wait();
    const auto start = std::chrono::steady_clock::now();
    const std::string out = output_of("UPDATE T SET N = N + 1 NOWAIT;");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 2.0) << out;
    EXPECT_EQ(last_message, msg::exec_lock_abort.number) << out;
    EXPECT_FALSE(srverrflg.no_wait);
    EXPECT_EQ(TX_active, nullptr);
    std::string none;
    for (int i = 1; i <= rows; ++i) none += "0 ";
    EXPECT_EQ(counters(), none) << out;
    // The next statement waits for the lock and changes every row.
    EXPECT_EQ(run("UPDATE T SET N = N + 1;"), rows);
    EXPECT_EQ(testing::wait_child(other), 0);
    EXPECT_EQ(run("UPDATE T SET N = 0;"), rows);
  }
}

// The replay's own steps on a plan of T read by a file scan, inside the statement's transaction.
class GroupReplaySteps : public GroupReplay {
 protected:
  void SetUp() override {
    GroupReplay::SetUp();
    int status = 0;
    ASSERT_EQ(DBopen(*file, account_ + "/T", status, open_flag::sql_optional), 1);
    top = query_block_new(statement, nullptr);
    top->stmt->kind = query_stmt_kind::list;
    top->stmt->sql_operation = query_token::op_update;
    statement.building = top;
    entry.name = "T";
    table = table_ref_new(statement, {.file = &entry});
    table->open_file = file;
    plan_in_written_order(*top);
    TXbegin(2, 2);
    isolation_of(*top, *table).isolation_locks = true;
  }
  void TearDown() override {
    group_replay_abandon(*top);
    scan_locks_unmark(*top);
    table_scans_end(*top);
    if (TX_active) TXErrorRecovery(TX_active->top);
    query_block_free(statement);
    if (file->in_use) DBclose(*file);
    GroupReplay::TearDown();
  }
  plan_step& step() { return *top->join_plan; }

  std::shared_ptr<FDESC> file = std::make_shared<FDESC>();
  QueryStatement statement;
  file_entry entry;
  query_block* top = nullptr;
  table_ref* table = nullptr;
};

TEST_F(GroupReplaySteps, TheGroupModeNeedsATransactionIsolationAndOptimscan) {
  EXPECT_EQ(scan_group_mode(*top), 16);
  top->grouping = 1;
  EXPECT_EQ(scan_group_mode(*top), 8);
  top->grouping = 0;
  sql_settings().optimscan = false;
  EXPECT_EQ(scan_group_mode(*top), 0);
  sql_settings().optimscan = true;
  isolation_of(*top, *table).isolation_locks = false;
  EXPECT_EQ(scan_group_mode(*top), 0);
  EXPECT_EQ(scan_locks_mark(*top, false), 0);
  EXPECT_FALSE(file->flags & scan_file_flag::no_wait);
  isolation_of(*top, *table).isolation_locks = true;
  EXPECT_EQ(scan_locks_mark(*top, false), 16);
  EXPECT_TRUE(file->flags & scan_file_flag::no_wait);
  EXPECT_TRUE(file->flags & scan_file_flag::quiet_busy);
  scan_locks_unmark(*top);
  EXPECT_FALSE(file->flags & (scan_file_flag::no_wait | scan_file_flag::quiet_busy));
}

TEST_F(GroupReplaySteps, EachGroupIsGatheredWholeAndReplayedOnce) {
  ASSERT_EQ(scan_locks_mark(*top, false), 16);
  plan_step* anchor = nullptr;
  ASSERT_EQ(scan_restart_mark(*top, anchor, 1), 0);
  EXPECT_EQ(anchor, &step());
  EXPECT_TRUE(file->flags & scan_file_flag::one_group);
  // Every row arrives, and the group ends are reported between them.
  int keys = 0, ends = 0;
  for (int r = join_next_row(*top, step()); r != fetch_result::end; r = join_next_row(*top, step())) {
    if (r == fetch_result::group_end) {
      ++ends;
      EXPECT_EQ(join_lock_flags(*top, 2, 0), 0);  // the anchor finished its group
      ASSERT_EQ(scan_restart_mark(*top, anchor, 0), 0);
    } else {
      ++keys;
    }
  }
  EXPECT_EQ(keys, rows);
  EXPECT_GE(ends, 2);
  // With no stopped scan a group end matches nothing.
  EXPECT_EQ(join_lock_flags(*top, 2, 0), 2);
}

TEST_F(GroupReplaySteps, RefusalsOfTheRestartAndOfASecondWorkList) {
  // A scan inside its group still holds the group's latch: it cannot be started there again.
  ASSERT_EQ(scan_locks_mark(*top, false), 16);
  ASSERT_EQ(join_next_row(*top, step()), fetch_result::row);
  ASSERT_TRUE(step().scan && step().scan->holds_latch());
  step().status = StepStatus::stopped;
  plan_step* anchor = nullptr;
  last_message = 0;
  EXPECT_EQ(scan_restart_mark(*top, anchor, 0), msg::exec_group_latch_held.number);
  EXPECT_EQ(last_message, msg::exec_group_latch_held.number);
  EXPECT_FALSE(step().scan->running());
  // No scan stopped: nothing to restart.
  step().status = StepStatus::unpositioned;
  EXPECT_EQ(scan_restart_mark(*top, anchor, 0), msg::exec_lock_abort.number);

  std::int64_t start = 0;
  subtx_begin(*top, 16, start);
  TXREC* group = TX_active;
  EXPECT_NE(group, nullptr);
  const std::optional<int> refused =
      run_in_layer(LayerKind::command_language, [&] { subtx_begin(*top, 16, start); });
  EXPECT_TRUE(refused.has_value());
  EXPECT_EQ(last_message, msg::exec_group_list_open.number);
  EXPECT_EQ(TX_active, group);  // nothing more was begun
  EXPECT_EQ(subtx_end(*top, 16, false), 0);
  EXPECT_NE(TX_active, group);
}

// The keys of the rows a cursor takes, and the transaction level each came at.
class KeySink : public QueryRowSink {
 public:
  int output_record(query_block& block, const std::string* row) override { return put_row(block, row); }
  int put_row(query_block& block, const std::string*) override {
    keys.push_back(block.first_table()->key);
    levels.push_back(TX_active);
    return 0;
  }
  std::vector<std::string> keys;
  std::vector<TXREC*> levels;
};

TEST_F(GroupReplaySteps, ACursorTakesEachGroupsRowsOnePerFetchAndCommitsTheGroupAfterItsLast) {
  statement.sql = true;
  KeySink sink;
  StatementRun& run = statement_of(*top);
  run.statement = &statement;
  run.sink = &sink;
  SQCURSOR* cursor = reinterpret_cast<SQCURSOR*>(&sink);  // only its presence is read here
  top->sql_statement = cursor;
  TXREC* statement_level = TX_active;
  int fetched = 0;
  for (int r = cursor_qengine(*top, 0); r != fetch_result::end; r = cursor_qengine(*top, 0)) {
    ASSERT_EQ(r, 0);
    ASSERT_LT(++fetched, 2 * rows) << "the cursor never ends";
  }
  EXPECT_EQ(sink.keys.size(), static_cast<std::size_t>(rows));
  std::vector<std::string> sorted = sink.keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "a row came twice";
  // Each row came inside its group's sub-transaction, which is gone once the rows are out.
  for (TXREC* level : sink.levels) EXPECT_NE(level, statement_level);
  EXPECT_EQ(TX_active, statement_level);
  EXPECT_FALSE(file->flags & scan_file_flag::no_wait);
  // Closed after its first row, the cursor leaves no group open.
  ASSERT_EQ(cursor_qengine(*top, cursor_rewind), 0);
  statement_of(*top).cursor_done = false;
  top->rows_taken = 0;
  ASSERT_EQ(cursor_qengine(*top, 0), 0);
  EXPECT_NE(TX_active, statement_level);
  group_replay_close(*top);
  table_scans_end(*top);
  EXPECT_EQ(TX_active, statement_level);
  EXPECT_FALSE(file->flags & scan_file_flag::no_wait);
  top->sql_statement = nullptr;
}

TEST_F(GroupReplaySteps, FirstAndSampledCountAcrossGroups) {
  statement.sql = true;
  const std::vector<std::string> order = scan_order();
  const struct {
    std::int32_t first, interval;
    std::vector<std::string> keys;
  } cases[] = {
      {5, 1, {order.begin(), order.begin() + 5}},
      {0, 3, {order[2], order[5], order[8], order[11]}},
      {2, 3, {order[2], order[5]}},
  };
  for (const auto& c : cases) {
    KeySink sink;
    StatementRun& run = statement_of(*top);
    run.statement = &statement;
    run.sink = &sink;
    top->first_limit = c.first;
    top->sample_interval = c.interval;
    top->sample_counter = 0;
    top->rows_taken = 0;
    plan_rewind(*top);
    EXPECT_EQ(qengine(*top), 0);
    EXPECT_EQ(sink.keys, c.keys) << "FIRST " << c.first << " SAMPLED " << c.interval;
    EXPECT_FALSE(file->flags & scan_file_flag::no_wait);
  }
}

}  // namespace
}  // namespace kestrune
