// Transactions over real files: what the files and other processes see before and after a
// commit, nesting and rollback, the disk cache, failed commits, and transfers between
// processes at each isolation level.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/output.h"
#include "base/trace/trace_ring.h"
#include "base/values/at_variables.h"
#include "base/values/var.h"
#include "file/file_latches.h"
#include "file/header.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "file/suspend.h"
#include "fileorg/btree/btree.h"
#include "fileorg/distributed/parts.h"
#include "fileorg/plug/plug.h"
#include "fileorg/resize.h"
#include "fileorg/warm/warm_start.h"
#include "lock/file_lock.h"
#include "lock/lock_fixture.h"
#include "lock/records/release.h"
#include "log/control.h"
#include "os/fault.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"
#include "record/files/clear.h"
#include "record/files/read_lock.h"
#include "record/index/index_build.h"
#include "record/index/index_update.h"
#include "record/scan.h"
#include "record/select/file_select.h"
#include "record/select/select.h"
#include "support/distributed_file.h"
#include "support/file_checker.h"
#include "support/process_state.h"
#include "txn/index_deltas.h"
#include "txn/internal.h"
#include "txn/listing.h"
#include "txn/log.h"
#include "txn/transaction.h"
#include "txn/xa.h"

namespace kestrune::testing {
namespace {

constexpr char FM = '\xFE';
namespace fs = std::filesystem;

class Txn : public LockTest {
 protected:
  ConfigRecord config() const override {
    ConfigRecord c = LockTest::config();
    c.ruchunk = 64;
    c.maxrlock = 40;
    const std::string temp = std::string(dir_ / "tmp");
    std::copy(temp.begin(), temp.end(), c.temp_dir.begin());
    return c;
  }
  void SetUp() override {
    fs::create_directories(dir_ / "tmp");
    LockTest::SetUp();
    start();
    plug_file_organisations();
    register_btree_organisation();
    register_index_maintenance();
    set_pending_locks(&pending_lock_chain());
    plug_transactions();
    tx_options_reset();
  }
  void TearDown() override {
    if (TX_active) TXErrorRecovery(TX_active->top);
    if (file.in_use) DBclose(file);
    unplug_transactions();
    set_pending_locks(nullptr);
    unplug_file_organisations();
    MFulchn.clear();
    LockTest::TearDown();
  }

  void make(int type = 30) {
    path = dir_ / ("F" + std::to_string(type));
    NewFile shape;
    shape.type = type;
    shape.modulus = 3;
    shape.separation = type == 25 ? 16 : 2;
    ASSERT_EQ(do_mkdb(path, shape), 0);
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
  }
  void put(const std::string& id, const std::string& record) {
    int status = 0;
    ASSERT_EQ(DBwrite(file, id, record, 0, status), WriteResult::written) << id;
  }
  void remove(const std::string& id) { ASSERT_EQ(DBdelete(file, id, 0), WriteResult::written) << id; }
  /// The record, or "-" when there is none.
  std::string get(const std::string& id) {
    int status = 0;
    std::string record = DBread(file, id, status);
    return status == read_status::found ? record : "-";
  }
  std::string lock(const std::string& id) {
    int status = 0;
    std::string record = DBReadLock(file, id, status, lock_request::read_update, true);
    EXPECT_TRUE(status == read_lock_status::locked || status == read_lock_status::absent) << status;
    return record;
  }
  /// The records as another process reads them from the file, joined by commas.
  std::string seen_elsewhere(const std::vector<std::string>& ids) {
    const std::string where = path;
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = child([&] {
      TX_active = nullptr;  // the transaction is the parent's, not the copy's
      FDESC other;
      int status = 0;
      if (DBopen(other, where, status, 0) != 1) return 90;
      std::string out;
      for (const std::string& id : ids) {
        std::string r = DBread(other, id, status);
        out += (out.empty() ? "" : ",") + (status == read_status::found ? r : std::string("-"));
      }
      DBclose(other);
      return ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 91;
    });
    ::close(fds[1]);
    EXPECT_EQ(wait_child(pid), 0);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    ::close(fds[0]);
    return out;
  }
  /// Whether another process can take an update lock on each id without waiting.
  bool others_can_lock(const std::vector<std::string>& ids) {
    const std::string where = path;
    const pid_t pid = child([&] {
      TX_active = nullptr;  // the transaction is the parent's, not the copy's
      FDESC other;
      int status = 0;
      if (DBopen(other, where, status, 0) != 1) return 90;
      for (const std::string& id : ids) {
        (void)DBReadLock(other, id, status, lock_request::read_update, false);
        if (status == read_lock_status::not_locked) return 1;
      }
      (void)DBclrlock(std::nullopt, std::nullopt);
      DBclose(other);
      return 0;
    });
    return wait_child(pid) == 0;
  }
  std::vector<std::string> cache_files() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_ / "tmp")) out.push_back(e.path().string());
    return out;
  }

  std::string path;
  FDESC file;
};

TEST_F(Txn, ChangesReachTheFileOnlyAtTheTopLevelCommit) {
  make();
  put("A", "1");
  put("C", "3");
  for (const std::int64_t limit : {-1, 0}) {
    SCOPED_TRACE(limit);
    tx_set_cache_limit(limit);
    TXbegin(1, 1);
    ASSERT_NO_FATAL_FAILURE(put("A", "2"));
    ASSERT_NO_FATAL_FAILURE(put("B", "new"));
    ASSERT_NO_FATAL_FAILURE(remove("C"));
    ASSERT_NO_FATAL_FAILURE(put("A", "22"));  // one entry: the second write only replaces the image
    EXPECT_EQ(get("A"), "22");
    EXPECT_EQ(get("B"), "new");
    EXPECT_EQ(get("C"), "-");
    EXPECT_EQ(seen_elsewhere({"A", "B", "C"}), "1,-,3");
    if (limit == 0) {
      EXPECT_FALSE(cache_files().empty());
    }
    ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
    EXPECT_EQ(TX_active, nullptr);
    EXPECT_EQ(seen_elsewhere({"A", "B", "C"}), "22,new,-");
    EXPECT_TRUE(cache_files().empty());
    ASSERT_NO_FATAL_FAILURE(put("A", "1"));
    ASSERT_NO_FATAL_FAILURE(put("C", "3"));
    ASSERT_NO_FATAL_FAILURE(remove("B"));
  }
}

// A record read again with an update lock inside the transaction that changed it is the
// transaction's version, and the status still says the lock was already held (8 or 9).
TEST_F(Txn, AReadWithLockAgainSeesTheTransactionsOwnChange) {
  make();
  put("OLD", "1");
  put("GONE", "x");
  TXbegin(1, 1);
  const struct {
    const char* id;
    std::optional<std::string> change;  // nothing: deleted
    const char* seen;
    int status;
  } cases[] = {
      {"NEW", "mine", "mine", 8},
      {"OLD", "2", "2", 8},
      {"GONE", std::nullopt, "", 9},
  };
  for (const auto& c : cases) {
    (void)lock(c.id);
    if (c.change)
      ASSERT_NO_FATAL_FAILURE(put(c.id, *c.change));
    else
      ASSERT_NO_FATAL_FAILURE(remove(c.id));
    int status = 0;
    EXPECT_EQ(DBReadLock(file, c.id, status, lock_request::read_update, true), c.seen) << c.id;
    EXPECT_EQ(status, c.status) << c.id;
  }
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
}

TEST_F(Txn, ATransactionLargerThanTheLimitStaysWithinIt) {
  make();
  tx_set_cache_limit(2000);
  TXbegin(1, 1);
  const std::string record(100, 'r');
  for (int i = 0; i < 60; ++i) {
    ASSERT_NO_FATAL_FAILURE(put("k" + std::to_string(i), record + std::to_string(i)));
    EXPECT_LE(TX_active->top->cache_bytes, 2000) << i;
  }
  for (int i = 0; i < 60; ++i) EXPECT_EQ(get("k" + std::to_string(i)), record + std::to_string(i));
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_EQ(seen_elsewhere({"k0", "k59"}), record + "0," + record + "59");
}

TEST_F(Txn, ANodeThatFailsToMoveToDiskKeepsEveryEntry) {
  make();
  TXbegin(1, 1);
  for (const char* id : {"a", "b", "c"}) ASSERT_NO_FATAL_FAILURE(put(id, std::string("v") + id));
  // The next write passes the limit; the second entry's disk write fails.
  TX_active->top->cache_limit = 0;
  tx_set_trap(909008);
  tx_set_trap_count(2);
  const std::optional<int> failed = run_in_layer(LayerKind::verb, [&] { put("d", "vd"); });
  tx_set_trap(0);
  EXPECT_EQ(failed, msg::tx_cache_write.number);
  ASSERT_NE(TX_active, nullptr);
  EXPECT_TRUE(TX_active->files.front()->in_memory);
  for (const char* id : {"a", "b", "c", "d"}) EXPECT_EQ(get(id), std::string("v") + id) << id;
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_EQ(seen_elsewhere({"a", "b", "c", "d"}), "va,vb,vc,vd");
}

TEST_F(Txn, TheChildMergeTrapsFailAtTheirFirstPassWhateverTheCount) {
  make();
  tx_set_cache_limit(0);  // both levels keep their records in disk caches
  for (const int code : {msg::tx_cache_open.number, msg::tx_cache_write.number}) {
    SCOPED_TRACE(code);
    TXbegin(1, 1);
    ASSERT_NO_FATAL_FAILURE(put("A", "1"));
    TXbegin(1, 1);
    ASSERT_NO_FATAL_FAILURE(put("B", "2"));
    tx_set_trap(code);
    tx_set_trap_count(0);
    const std::optional<int> failed = run_in_layer(LayerKind::verb, [&] { (void)TXcommit(TX_active); });
    tx_set_trap(0);
    EXPECT_EQ(failed, code);
    ASSERT_NE(TX_active, nullptr);
    TXErrorRecovery(TX_active->top);
    EXPECT_EQ(TX_active, nullptr);
    EXPECT_EQ(get("A") + get("B"), "--");
  }
}

TEST_F(Txn, ALoggedFileCannotChangeWithoutTheLog) {
  make();
  file.log_id = 7;
  TXbegin(1, 1);
  const std::optional<int> failed = run_in_layer(LayerKind::verb, [&] { put("A", "1"); });
  EXPECT_EQ(failed, msg::logged_file_unchanged.number);
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  file.log_id = 0;
}

TEST_F(Txn, TheDiskCacheIsPrivate) {
  make();
  tx_set_cache_limit(0);
  TXbegin(1, 1);
  put("A", "secret");
  const std::vector<std::string> made = cache_files();
  ASSERT_EQ(made.size(), 1u);
  struct stat dir_info {};
  ASSERT_EQ(::stat(made[0].c_str(), &dir_info), 0);
  EXPECT_EQ(dir_info.st_mode & 0777, 0700u);
  for (const auto& e : fs::recursive_directory_iterator(made[0])) {
    if (!e.is_regular_file()) continue;
    struct stat info {};
    ASSERT_EQ(::stat(e.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u) << e.path();
  }
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  EXPECT_TRUE(cache_files().empty());
  EXPECT_EQ(get("A"), "-");
}

TEST_F(Txn, AChildsRollbackKeepsTheParentsWrites) {
  make();
  put("A", "0");
  for (const std::int64_t limit : {-1, 0}) {
    SCOPED_TRACE(limit);
    tx_set_cache_limit(limit);
    TXbegin(1, 1);
    ASSERT_NO_FATAL_FAILURE(put("A", "parent"));
    TXbegin(1, 42);
    EXPECT_EQ(TX_active->level, 2);
    ASSERT_NO_FATAL_FAILURE(put("A", "child"));
    ASSERT_NO_FATAL_FAILURE(put("B", "child"));
    EXPECT_EQ(get("A"), "child");
    ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
    EXPECT_EQ(TX_active->level, 1);
    EXPECT_EQ(get("A"), "parent");
    EXPECT_EQ(get("B"), "-");
    // A committed child's changes become the parent's.
    TXbegin(1, 42);
    ASSERT_NO_FATAL_FAILURE(put("B", "second"));
    ASSERT_NO_FATAL_FAILURE(remove("A"));
    ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
    EXPECT_EQ(get("A"), "-");
    EXPECT_EQ(get("B"), "second");
    EXPECT_EQ(seen_elsewhere({"A", "B"}), "0,-");
    ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
    EXPECT_EQ(seen_elsewhere({"A", "B"}), "-,second");
    ASSERT_NO_FATAL_FAILURE(put("A", "0"));
    ASSERT_NO_FATAL_FAILURE(remove("B"));
  }
}

TEST_F(Txn, ACommittedChildsChangesAreTheParentsToRollBack) {
  make();
  put("A", "0");
  for (const std::int64_t limit : {-1, 0}) {
    SCOPED_TRACE(limit);
    tx_set_cache_limit(limit);
    TXbegin(1, 1);
    ASSERT_NO_FATAL_FAILURE(put("A", "parent"));
    TXbegin(1, 42);
    ASSERT_NO_FATAL_FAILURE(put("A", "child"));
    ASSERT_NO_FATAL_FAILURE(put("N", "new"));
    ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
    ASSERT_EQ(TX_active->level, 1);
    // One entry each at the parent: the child's state and image, the parent's pre-image.
    Found a, n;
    ASSERT_EQ(TXfind(*TX_active, file, "A", a), TxStatus::done);
    EXPECT_EQ(a.node->owner, TX_active);
    EXPECT_EQ(a.entry->after_image.value_or("?"), "child");
    EXPECT_EQ(a.entry->pre_image.value_or("?"), "0");
    EXPECT_TRUE(a.entry->status & entry_status::UP);
    ASSERT_EQ(TXfind(*TX_active, file, "N", n), TxStatus::done);
    EXPECT_EQ(n.entry->after_image.value_or("?"), "new");
    EXPECT_TRUE(n.entry->status & entry_status::IN);
    EXPECT_EQ(n.node->owner, TX_active);
    ASSERT_EQ(TX_active->files.size(), 1u);
    if (limit < 0) {
      EXPECT_EQ(n.entry->node, n.node) << "an entry new to the parent names the parent's node";
      // The bytes the child held are counted once, at the parent's node.
      const TXFILENODE& node = *TX_active->files.front();
      std::int64_t held = 0;
      for (const auto& [id, entry] : node.tree)
        held += static_cast<std::int64_t>(id.size() + entry.image_bytes());
      EXPECT_EQ(node.node_bytes, held);
      EXPECT_EQ(TX_active->cache_bytes, held);
    }
    EXPECT_EQ(TX_active->files.front()->inserts, std::vector<std::string>{"N"});
    EXPECT_EQ(TX_active->files.front()->update_count, 1);
    EXPECT_EQ(get("A") + get("N"), "childnew");
    ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
    EXPECT_EQ(TX_active, nullptr);
    EXPECT_EQ(seen_elsewhere({"A", "N"}), "0,-");
    EXPECT_TRUE(cache_files().empty());
  }
}

TEST_F(Txn, EachChildLevelOfARowStartsWithAnEmptyNode) {
  make();
  put("A", "0");
  put("B", "0");
  TXbegin(1, 1);
  ASSERT_NO_FATAL_FAILURE(put("A", "parent"));
  const TXFILENODE* parent_node = TX_active->files.front().get();
  // One child level a row, each committed into the parent, as a statement's rows are: the node
  // of each begins with nothing of the rows before.
  for (int row = 1; row <= 4; ++row) {
    SCOPED_TRACE(row);
    const std::string id = "R" + std::to_string(row);
    TXbegin(1, 42);
    ASSERT_NO_FATAL_FAILURE(put(id, "row"));
    // An existing record the parent has not written counts as an update of the child's.
    if (row % 2 == 0) {
      ASSERT_NO_FATAL_FAILURE(put(row == 2 ? "B" : "A", id));
    }
    ASSERT_EQ(TX_active->files.size(), 1u);
    const TXFILENODE& node = *TX_active->files.front();
    EXPECT_EQ(node.owner, TX_active);
    EXPECT_EQ(node.ancestor, parent_node);
    EXPECT_EQ(node.tree.size(), row % 2 == 0 ? 2u : 1u);
    EXPECT_TRUE(node.tree.contains(id));
    EXPECT_EQ(node.inserts, std::vector<std::string>{id});
    EXPECT_EQ(node.update_count, row == 2 ? 1 : 0);
    std::int64_t held = 0;
    for (const auto& [key, entry] : node.tree)
      held += static_cast<std::int64_t>(key.size() + entry.image_bytes());
    EXPECT_EQ(node.node_bytes, held);
    EXPECT_TRUE(node.commit_order.empty());
    ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
    EXPECT_EQ(TX_active->files.front().get(), parent_node);
  }
  EXPECT_EQ(parent_node->inserts, (std::vector<std::string>{"R1", "R2", "R3", "R4"}));
  // A last child rolled back takes only its own row with it.
  TXbegin(1, 42);
  ASSERT_NO_FATAL_FAILURE(put("R5", "row"));
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  EXPECT_EQ(get("A") + get("B") + get("R4") + get("R5"), "R4R2row-");
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_EQ(seen_elsewhere({"A", "B", "R1", "R2", "R3", "R4", "R5"}), "R4,R2,row,row,row,row,-");
}

TEST_F(Txn, RollbackLeavesTheFileAndReleasesTheLocks) {
  make();
  put("A", "1");
  for (const std::int64_t limit : {-1, 0}) {
    tx_set_cache_limit(limit);
    TXbegin(1, 2);
    EXPECT_EQ(lock("A"), "1");
    ASSERT_NO_FATAL_FAILURE(put("A", "2"));
    EXPECT_EQ(lock("N"), "");
    ASSERT_NO_FATAL_FAILURE(put("N", "new"));
    // Locks are kept to the end, whatever the writes.
    EXPECT_FALSE(others_can_lock({"A"}));
    EXPECT_FALSE(others_can_lock({"N"}));
    ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
    EXPECT_TRUE(others_can_lock({"A", "N"}));
    EXPECT_EQ(seen_elsewhere({"A", "N"}), "1,-");
  }
}

TEST_F(Txn, TheCommitReleasesALockTakenBeforeTheTransaction) {
  make();
  put("A", "1");
  EXPECT_EQ(lock("A"), "1");
  TXbegin(1, 1);
  put("A", "2");
  EXPECT_FALSE(others_can_lock({"A"}));
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_TRUE(others_can_lock({"A"}));
}

TEST_F(Txn, IsolationLevelsTakeOrDemandTheirLocks) {
  make();
  put("A", "1");
  // Level 1 reads take no lock; level 2 reads take a shared one.
  TXbegin(1, 1);
  EXPECT_EQ(TXCheckIsolation(file, "A", tx_access::read, 1, 1), TxStatus::done);
  EXPECT_TRUE(others_can_lock({"A"}));
  // Checked without taking, an unlocked record may not be written.
  EXPECT_EQ(TXCheckIsolation(file, "A", tx_access::write, 1, 0), tx_refusal(msg::tx_isolation_violated));
  EXPECT_EQ(TXCheckIsolation(file, "A", tx_access::write, 1, 1), TxStatus::done);
  EXPECT_EQ(TXCheckIsolation(file, "A", tx_access::write, 1, 0), TxStatus::done);
  EXPECT_FALSE(others_can_lock({"A"}));
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_TRUE(others_can_lock({"A"}));

  TXbegin(1, 2);
  EXPECT_EQ(TXCheckIsolation(file, "A", tx_access::read, 1, 1), TxStatus::done);
  EXPECT_FALSE(others_can_lock({"A"}));
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);

  // Level 4 without taking: only a file lock of this process lets the access through.
  TXbegin(1, 4);
  EXPECT_EQ(TXCheckIsolation(file, "A", tx_access::read, 1, 0), tx_refusal(msg::tx_isolation_violated));
  EXPECT_EQ(TXCheckIsolation(file, "A", tx_access::write, 1, 1), TxStatus::done);
  EXPECT_EQ(TXCheckIsolation(file, "A", tx_access::write, 1, 0), TxStatus::done);
  EXPECT_EQ(TXCheckIsolation(file, "A", tx_access::read, 1, 0), TxStatus::done);
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);

  // A child takes the greater of its own level and the parent's.
  TXbegin(1, 3);
  TXbegin(1, 1);
  EXPECT_EQ(TX_active->isolation, 3);
  TXErrorRecovery(TX_active->top);
  EXPECT_EQ(TX_active, nullptr);
}

TEST_F(Txn, LevelFourPassesOnlyOnThisProcesssOwnFileLock) {
  make();
  put("A", "1");
  put("B", "2");
  // Another process's X lock is no permission to read or write.
  int go[2], held[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(held), 0);
  const std::string where = path;
  const pid_t holder = child([&] {
    TX_active = nullptr;
    FDESC other;
    int status = 0;
    if (DBopen(other, where, status, 0) != 1) return 90;
    FLOCKMODE found{};
    if (DBfsemp(other.lock, FLOCKMODE::X, found, LockOptions{}) != lock_status::granted) return 91;
    char c = 'h';
    if (::write(held[1], &c, 1) != 1) return 92;
    if (::read(go[0], &c, 1) != 1) return 93;
    DBfsemv(other.lock);
    DBclose(other);
    return 0;
  });
  char c = 0;
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  TXbegin(1, 4);
  EXPECT_EQ(TXCheckIsolation(file, "A", tx_access::read, 1, 0), tx_refusal(msg::tx_isolation_violated));
  EXPECT_EQ(TXCheckIsolation(file, "A", tx_access::write, 1, 0), tx_refusal(msg::tx_isolation_violated));
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  EXPECT_EQ(wait_child(holder), 0);
  for (const int fd : {go[0], go[1], held[0], held[1]}) ::close(fd);

  // This process's own lock, taken before the transaction: S lets reads through, not writes;
  // SIX lets a write through only on a record this process holds with an update lock.
  const struct {
    FLOCKMODE mode;
    int read, write_locked, write_unlocked;
  } cases[] = {{FLOCKMODE::S, 0, 40065, 40065}, {FLOCKMODE::SIX, 0, 0, 40065}, {FLOCKMODE::X, 0, 0, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(k.mode));
    FLOCKMODE found{};
    ASSERT_EQ(DBfsemp(file.lock, k.mode, found, LockOptions{}), lock_status::granted);
    TXbegin(1, 4);
    if (k.mode != FLOCKMODE::S) (void)lock("A");
    EXPECT_EQ(message_number(TXCheckIsolation(file, "A", tx_access::read, 1, 0)), k.read);
    EXPECT_EQ(message_number(TXCheckIsolation(file, "A", tx_access::write, 1, 0)), k.write_locked);
    EXPECT_EQ(message_number(TXCheckIsolation(file, "B", tx_access::remove, 1, 0)), k.write_unlocked);
    ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
    DBfsemv(file.lock);
    (void)DBclrlock(std::nullopt, std::nullopt);
  }
}

TEST_F(Txn, AFileLockAnotherProcessHoldsIsRefusedWithItsHolder) {
  make();
  put("A", "1");
  int go[2], held[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(held), 0);
  const std::string where = path;
  const pid_t holder = child([&] {
    TX_active = nullptr;
    FDESC other;
    int status = 0;
    if (DBopen(other, where, status, 0) != 1) return 90;
    FLOCKMODE found{};
    if (DBfsemp(other.lock, FLOCKMODE::X, found, LockOptions{}) != lock_status::granted) return 91;
    char c = 'h';
    if (::write(held[1], &c, 1) != 1) return 92;
    if (::read(go[0], &c, 1) != 1) return 93;
    DBfsemv(other.lock);
    DBclose(other);
    return 0;
  });
  char c = 0;
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  // The lock manager's answer names the holder, as for every refused lock; the file's own
  // message is for a descriptor that asked not to wait.
  static std::vector<int> heard;
  heard.clear();
  set_message_diversion([](int number, std::string_view) {
    heard.push_back(number);
    return true;
  });
  TXbegin(1, 4);
  EXPECT_EQ(TXCheckIsolation(file, "A", tx_access::write, 0, 1), tx_refusal(msg::tx_refused));
  set_message_diversion(nullptr);
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  EXPECT_EQ(std::count(heard.begin(), heard.end(), msg::record_locked_by.number), 1);
  EXPECT_EQ(std::count(heard.begin(), heard.end(), msg::tx_file_locked_by.number), 0);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  EXPECT_EQ(wait_child(holder), 0);
  for (const int fd : {go[0], go[1], held[0], held[1]}) ::close(fd);
}

TEST_F(Txn, LevelFourLocksEveryPartOfADistributedFile) {
  testing::AfterDash algorithm;
  set_part_algorithm(&algorithm);
  ASSERT_TRUE(testing::make_distributed_file(dir_.path(), 3, {.type = 18, .modulus = 2, .separation = 2}));
  FDESC dist;
  int status = 0;
  ASSERT_EQ(DBopen(dist, dir_ / "DIST", status, 0), 1) << status;
  ASSERT_EQ(dist.parts.size(), 3u);
  auto others_can_lock_part = [&](int n) {
    path = dir_ / ("P" + std::to_string(n));
    return others_can_lock({"Z-" + std::to_string(n)});
  };

  TXbegin(1, 4);
  EXPECT_EQ(TXCheckIsolation(dist, "A-2", tx_access::read, 1, 0), tx_refusal(msg::tx_isolation_violated));
  EXPECT_EQ(TXCheckIsolation(dist, "A-2", tx_access::read, 1, 1), TxStatus::done);
  for (const int n : {1, 2, 3}) EXPECT_FALSE(others_can_lock_part(n)) << n;
  EXPECT_EQ(TXCheckIsolation(dist, "A-2", tx_access::read, 1, 0), TxStatus::done);
  EXPECT_EQ(TXCheckIsolation(dist, "A-9", tx_access::write, 1, 1), tx_refusal(msg::tx_no_part));
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  for (const int n : {1, 2, 3}) EXPECT_TRUE(others_can_lock_part(n)) << n;

  // The third part is another's: the locks this request took on the first two go again.
  int go[2], held[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(held), 0);
  const std::string third = dir_ / "P3";
  const pid_t holder = child([&] {
    TX_active = nullptr;
    FDESC other;
    int got = 0;
    if (DBopen(other, third, got, 0) != 1) return 90;
    FLOCKMODE found{};
    if (DBfsemp(other.lock, FLOCKMODE::X, found, LockOptions{}) != lock_status::granted) return 91;
    char c = 'h';
    if (::write(held[1], &c, 1) != 1) return 92;
    if (::read(go[0], &c, 1) != 1) return 93;
    DBfsemv(other.lock);
    DBclose(other);
    return 0;
  });
  char c = 0;
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  TXbegin(1, 4);
  EXPECT_EQ(TXCheckIsolation(dist, "A-2", tx_access::read, 0, 1), tx_refusal(msg::tx_refused));
  for (const int n : {1, 2}) EXPECT_TRUE(others_can_lock_part(n)) << n;
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  EXPECT_EQ(wait_child(holder), 0);
  for (const int fd : {go[0], go[1], held[0], held[1]}) ::close(fd);
  DBclose(dist);
  set_part_algorithm(nullptr);
}

TEST_F(Txn, AProcedureOrATriggerEndsOnlyTheLevelsItBegan) {
  const struct {
    int procedure_level, trigger_level;
    int commit_refused, rollback_refused;
  } cases[] = {{2, 0, 909023, 909024}, {3, 0, 909023, 909024}, {1, 0, 0, 0}, {0, 2, 909056, 909057},
               {0, 3, 909056, 909057}, {0, 1, 0, 0},           {0, 0, 0, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.procedure_level * 10 + k.trigger_level);
    TXbegin(1, 1);
    TXbegin(1, 42);
    // The procedure runs inside the given level, the trigger at the given level: levels deeper
    // than those are theirs to end.
    int_store(k.procedure_level, ATvar[at::sqlproc_tx_level]);
    if (k.trigger_level) {
      TriggerContext::Frame running;
      running.level = k.trigger_level;
      TX_active->top->trigger_ctx->frames.push_back(running);
    }
    const std::optional<int> commit = run_in_layer(LayerKind::verb, [&] { (void)TXcommit(TX_active); });
    if (k.commit_refused) {
      EXPECT_EQ(commit, k.commit_refused);
      ASSERT_NE(TX_active, nullptr);
      EXPECT_EQ(TX_active->level, 2);
      EXPECT_EQ(run_in_layer(LayerKind::verb, [&] { (void)TXrollback(TX_active); }), k.rollback_refused);
    } else {
      EXPECT_FALSE(commit);
    }
    // Recovery from the error unwinds the chain all the same.
    TXErrorRecovery(TX_active->top);
    EXPECT_EQ(TX_active, nullptr);
    int_store(0, ATvar[at::sqlproc_tx_level]);
  }
  // An explicit level for a referential action is taken only while a trigger runs.
  TXbegin(1 | 0x400, 2);
  EXPECT_EQ(run_in_layer(LayerKind::verb, [&] { TXbegin(18 | 0x400, 3); }), msg::tx_level_not_allowed.number);
  ASSERT_EQ(TX_active->level, 1);
  EXPECT_NE(TX_active->child, nullptr);  // the refused child stays linked for the recovery
  TX_active->top->trigger_ctx->depth = 1;
  TXbegin(18 | 0x400, 3);
  EXPECT_EQ(TX_active->isolation, 3);
  TXErrorRecovery(TX_active->top);
  EXPECT_EQ(TX_active, nullptr);
}

TEST_F(Txn, AFileClosedBeforeTheCommitIsStillCommittedAndUnlocked) {
  make();
  put("A", "1");
  put("C", "3");
  // As a program's file variable ends: its descriptor is closed and freed inside the transaction.
  auto other = std::make_unique<FDESC>();
  int status = 0;
  ASSERT_EQ(DBopen(*other, path, status, 0), 1);
  TXbegin(1, 1);
  (void)DBReadLock(*other, "A", status, lock_request::read_update, true);
  ASSERT_EQ(DBwrite(*other, "A", "new", 0, status), WriteResult::written);
  ASSERT_EQ(DBdelete(*other, "C", 0), WriteResult::written);
  TXbegin(1, 42);
  ASSERT_EQ(DBwrite(*other, "B", "child", 0, status), WriteResult::written);
  DBclose(*other);
  EXPECT_FALSE(other->in_use);
  other.reset();
  EXPECT_EQ(get("B"), "child");  // the transaction still sees its changes through this file
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_EQ(seen_elsewhere({"A", "B", "C"}), "new,child,-");
  EXPECT_TRUE(others_can_lock({"A", "B", "C"}));
}

// A program that opens, writes and gives up one file at every row (a trigger's, in a level of its
// own) is given back the descriptor the transaction kept when it gave it up: the file is not
// opened again. Another set of flags, or another file at the path, is opened afresh.
TEST_F(Txn, AFileOpenedAgainInsideTheTransactionIsTheDescriptorItKept) {
  make();
  TXbegin(1, 1);
  int status = 0, kept_fd = -1;
  const FDESC* kept = nullptr;
  for (int row = 1; row <= 3; ++row) {
    TXbegin(1, 42);
    std::unique_ptr<FDESC> other = DBopen_owned(path, status, 0);
    ASSERT_TRUE(other);
    if (row == 1) {
      kept = other.get();
      kept_fd = other->handle.fd();
    } else {
      EXPECT_EQ(other.get(), kept) << row;
      EXPECT_EQ(other->handle.fd(), kept_fd) << row;
    }
    EXPECT_EQ(DBread(*other, "R" + std::to_string(row - 1), status), row == 1 ? "" : "row") << row;
    ASSERT_EQ(DBwrite(*other, "R" + std::to_string(row), "row", 0, status), WriteResult::written);
    DBclose_owned(std::move(other));
    ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  }
  std::unique_ptr<FDESC> without_indexes = DBopen_owned(path, status, open_flag::no_indexes);
  ASSERT_TRUE(without_indexes);
  EXPECT_NE(without_indexes->handle.fd(), kept_fd);
  DBclose_owned(std::move(without_indexes));

  // The path names another file now: that one is opened, and the kept descriptor stays the
  // transaction's, whose commit writes through it.
  const std::string moved = path + ".moved";
  fs::rename(path, moved);
  NewFile shape;
  shape.type = 30;
  shape.modulus = 3;
  shape.separation = 2;
  ASSERT_EQ(do_mkdb(path, shape), 0);
  std::unique_ptr<FDESC> fresh = DBopen_owned(path, status, 0);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->handle.fd(), kept_fd);
  (void)DBread(*fresh, "R1", status);
  EXPECT_EQ(status, read_status::not_found);
  DBclose_owned(std::move(fresh));
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  DBclose(file);
  fs::remove_all(path);
  fs::rename(moved, path);
  EXPECT_EQ(seen_elsewhere({"R1", "R2", "R3"}), "row,row,row");
  EXPECT_TRUE(others_can_lock({"R1", "R2", "R3"}));
}

TEST_F(Txn, ADemotedLockGoesBackToWhatTheRecordHad) {
  for (const int type : {30, 18}) {
    SCOPED_TRACE(type);
    ASSERT_NO_FATAL_FAILURE(make(type));
    TXbegin(1, 1);
    (void)lock("A");
    (void)lock("B");
    EXPECT_FALSE(others_can_lock({"A"}));
    TXDemoteRecordLock(file, "A", 0);  // it had none: released
    EXPECT_TRUE(others_can_lock({"A"}));
    TXDemoteRecordLock(file, "B", 1);  // kept as a shared lock
    EXPECT_FALSE(others_can_lock({"B"}));
    EXPECT_EQ(DBrecordlocked(file.lock, "B").locks & 0x3001, 0x1001u);
    EXPECT_TRUE(held_latches().empty());
    ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
    EXPECT_TRUE(others_can_lock({"A", "B"}));
    DBclose(file);
  }
}

TEST_F(Txn, ALockGivenBackFollowsItsRecordIntoTheGroupASplitMovedItTo) {
  const std::vector<std::string> ids = {"A", "B", "C", "D", "E", "F"};
  for (const int type : {30, 25}) {
    SCOPED_TRACE(type);
    ASSERT_NO_FATAL_FAILURE(make(type));
    for (const std::string& id : ids) ASSERT_NO_FATAL_FAILURE(put(id, id));
    TXbegin(1, 1);
    for (const std::string& id : ids) (void)lock(id);
    // Another process grows the file: its splits move records, and their locks, elsewhere.
    const std::string where = path;
    const pid_t pid = child([&] {
      TX_active = nullptr;
      FDESC other;
      int status = 0;
      if (DBopen(other, where, status, 0) != 1) return 90;
      for (int i = 0; i < 400; ++i)
        if (DBwrite(other, "n" + std::to_string(i), std::string(40, 'x'), 0, status) != WriteResult::written)
          return 91;
      DBclose(other);
      return 0;
    });
    ASSERT_EQ(wait_child(pid), 0);
    // Each lock kept as a shared one is found where its record now is.
    for (const std::string& id : ids) {
      TXDemoteRecordLock(file, id, 1);
      EXPECT_EQ(DBrecordlocked(file.lock, id).locks & 0x3001, 0x1001u) << id;
    }
    EXPECT_TRUE(held_latches().empty());
    ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
    EXPECT_TRUE(others_can_lock(ids));
    DBclose(file);
  }
}

// The records a transaction writes under no lock of its own are looked at for other locks of
// this process only while it holds any: one taken before the transaction on one of them, or on a
// record the transaction never wrote, is still given back (or kept) as before.
TEST_F(Txn, TheCommitOfRecordsWrittenWithoutLocksStillReleasesALockTakenBefore) {
  make();
  put("A", "1");
  EXPECT_EQ(lock("A"), "1");
  EXPECT_EQ(lock("K"), "");
  TXbegin(1, 1);
  for (const char* id : {"B", "C", "A", "D"}) ASSERT_NO_FATAL_FAILURE(put(id, "2"));
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_TRUE(others_can_lock({"A", "B", "C", "D"}));
  EXPECT_FALSE(others_can_lock({"K"})) << "a lock of a record the transaction did not write stays";
  EXPECT_EQ(seen_elsewhere({"A", "B", "D"}), "2,2,2");
}

TEST_F(Txn, ManyRecordLocksBecomeOneFileLock) {
  make();
  tx_set_lock_limit(3);
  TXbegin(1, 2);
  for (const char* id : {"a", "b", "c"})
    EXPECT_EQ(TXCheckIsolation(file, id, tx_access::write, 1, 1), TxStatus::done) << id;
  EXPECT_TRUE(others_can_lock({"z"}));
  // The fourth takes the file instead: nobody else can lock any record of it.
  EXPECT_EQ(TXCheckIsolation(file, "d", tx_access::write, 1, 1), TxStatus::done);
  EXPECT_FALSE(others_can_lock({"z"}));
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_TRUE(others_can_lock({"a", "d", "z"}));
}

TEST_F(Txn, ABucketFullOfItsOwnRecordLocksBecomesAFileLock) {
  make(18);
  tx_set_lock_limit(100000);  // only the table's room makes it escalate
  TXbegin(1, 2);
  // Three groups share at most three buckets of 64 entries: one of them fills.
  for (int i = 0; i < 250; ++i)
    ASSERT_EQ(TXCheckIsolation(file, "r" + std::to_string(i), tx_access::write, 1, 1), TxStatus::done) << i;
  EXPECT_FALSE(others_can_lock({"z"}));
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_TRUE(others_can_lock({"r0", "r249", "z"}));
}

TEST_F(Txn, TheEndOfTheProcessRollsBackItsTransaction) {
  make();
  put("A", "1");
  TXbegin(1, 1);
  (void)lock("A");
  put("A", "2");
  TXbegin(1, 1);
  put("B", "2");
  transactions_fin();
  EXPECT_EQ(TX_active, nullptr);
  EXPECT_TRUE(others_can_lock({"A"}));
  EXPECT_EQ(seen_elsewhere({"A", "B"}), "1,-");
}

TEST_F(Txn, ASelectSeesTheRecordsTheChainInserted) {
  make();
  put("A", "1");
  for (const std::int64_t limit : {-1, 0}) {
    tx_set_cache_limit(limit);
    TXbegin(1, 1);
    ASSERT_NO_FATAL_FAILURE(put("N1", "one"));
    EXPECT_FALSE(tx_has_updates(file));
    TXbegin(1, 42);
    ASSERT_NO_FATAL_FAILURE(put("N2", "two"));
    ASSERT_NO_FATAL_FAILURE(put("N3", "three"));
    ASSERT_NO_FATAL_FAILURE(remove("N3"));
    ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
    ASSERT_NO_FATAL_FAILURE(put("A", "2"));
    EXPECT_TRUE(tx_has_updates(file));
    std::string id, record, seen;
    for (TxSelectReader* r = tx_select_files(file, id, record, tx_select::start, nullptr); r;
         r = tx_select_files(file, id, record, tx_select::next, r))
      seen += id + "=" + record + " ";
    EXPECT_EQ(seen, "N1=one N2=two ");
    ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  }
}

/// Every record a scan and a select of `file` hand out, sorted: "key=record ..." and the ids.
std::string scanned(FDESC& file) {
  std::vector<std::string> seen;
  ScanState state;
  STR key, record;
  std::int64_t count = 0;
  for (int r = DBscan(file, scan_mode::start, key, record, 0, false, count, &state); r == scan_result::key;
       r = DBscan(file, scan_mode::next, key, record, 0, false, count, &state))
    seen.push_back(std::string(key) + "=" + std::string(record));
  std::sort(seen.begin(), seen.end());
  std::string out;
  for (const std::string& s : seen) out += s + " ";
  SELLIST list;
  EXPECT_EQ(SELmake(list, list_kind::memory), 0);
  EXPECT_EQ(DBselect(file, &list), 0);
  std::vector<std::string> ids;
  for (std::string id; readnext(list, id) == 0;) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  out += "|";
  for (const std::string& id : ids) out += " " + id;
  return out;
}

/// The ids among A, B, C, D, M and N that `DBprobe` finds.
std::string probed(FDESC& file) {
  std::string found;
  for (const char* id : {"A", "B", "C", "D", "M", "N"}) {
    int status = -1;
    DBprobe(file, id, status);
    if (status == read_status::found) found += found.empty() ? id : std::string(" ") + id;
  }
  return found;
}

TEST_F(Txn, ScansSelectsAndProbesSeeTheTransactionsOwnChanges) {
  const std::string before = "A=1 B=1 C=1 | A B C";
  for (const int type : {30, 18, 25}) {
    SCOPED_TRACE(type);
    ASSERT_NO_FATAL_FAILURE(make(type));
    ASSERT_NO_FATAL_FAILURE(put("A", "1"));
    ASSERT_NO_FATAL_FAILURE(put("B", "1"));
    ASSERT_NO_FATAL_FAILURE(put("C", "1"));
    for (const std::int64_t limit : {-1, 0}) {
      SCOPED_TRACE(limit);
      tx_set_cache_limit(limit);
      TXbegin(1, 1);
      ASSERT_NO_FATAL_FAILURE(put("A", "2"));
      ASSERT_NO_FATAL_FAILURE(remove("B"));
      ASSERT_NO_FATAL_FAILURE(put("N", "new"));
      ASSERT_NO_FATAL_FAILURE(put("D", "gone"));
      ASSERT_NO_FATAL_FAILURE(remove("D"));
      TXbegin(1, 42);
      ASSERT_NO_FATAL_FAILURE(put("M", "m"));
      ASSERT_NO_FATAL_FAILURE(remove("C"));
      EXPECT_EQ(scanned(file), "A=2 M=m N=new | A M N");
      EXPECT_EQ(probed(file), "A M N");
      ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
      EXPECT_EQ(scanned(file), "A=2 C=1 N=new | A C N");
      EXPECT_EQ(probed(file), "A C N");
      ASSERT_NO_FATAL_FAILURE(remove("A"));
      ASSERT_NO_FATAL_FAILURE(remove("N"));
      EXPECT_EQ(scanned(file), "C=1 | C");
      EXPECT_EQ(probed(file), "C");
      ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
      EXPECT_EQ(scanned(file), before);
      EXPECT_EQ(probed(file), "A B C");
    }
    // A file that the transaction changed wholly still scans as it sees it, and as stored without.
    TXbegin(1, 1);
    ASSERT_NO_FATAL_FAILURE(remove("A"));
    ASSERT_NO_FATAL_FAILURE(remove("B"));
    ASSERT_NO_FATAL_FAILURE(remove("C"));
    EXPECT_EQ(scanned(file), "|");
    ScanState state;
    STR key, record;
    std::int64_t count = 0;
    EXPECT_EQ(DBscan(file, scan_mode::start, key, record, 0, true, count, &state), scan_result::empty);
    EXPECT_EQ(DBscan(file, scan_mode::start, key, record, scan_flag::as_stored, true, count, &state),
              scan_result::key);
    state.end();
    ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
    EXPECT_EQ(scanned(file), "|");
    DBclose(file);
  }
}

TEST_F(Txn, ARecordLockCountsAsHeldUntilTheLevelThatTookItEnds) {
  make();
  put("A", "1");
  put("B", "1");
  int status = 0;
  TXbegin(1, 1);
  (void)DBReadLock(file, "A", status, lock_request::read_shared, true);
  EXPECT_TRUE(tx_holds_record_lock(file, "A"));
  EXPECT_FALSE(tx_holds_record_lock(file, "B"));
  TXbegin(1, 42);
  (void)DBReadLock(file, "B", status, lock_request::read_update, true);
  EXPECT_TRUE(tx_holds_record_lock(file, "B"));
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  EXPECT_FALSE(tx_holds_record_lock(file, "B")) << "the child's rollback gave its lock back";
  EXPECT_TRUE(tx_holds_record_lock(file, "A"));
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_FALSE(tx_holds_record_lock(file, "A")) << "no transaction holds anything";
}

TEST_F(Txn, AScanThatCannotReadTheTransactionsOwnChangesStops) {
  make();
  put("A", "1");
  tx_set_cache_limit(0);  // every node goes to the disk cache
  TXbegin(1, 1);
  put("N", "new");
  tx_set_trap(msg::tx_entry_unreadable.number);
  tx_set_trap_count(1);
  const std::optional<int> failed = run_in_layer(LayerKind::verb, [&] { (void)scanned(file); });
  tx_set_trap(0);
  EXPECT_EQ(failed, msg::lock_failed.number);
  // The same for the walk over the records the transaction inserted, as the SQL checks make it.
  tx_set_trap(msg::tx_entry_unreadable.number);
  tx_set_trap_count(1);
  std::string id, record;
  const std::optional<int> walked = run_in_layer(
      LayerKind::verb, [&] { (void)tx_select_files(file, id, record, tx_select::start, nullptr); });
  tx_set_trap(0);
  EXPECT_EQ(walked, msg::lock_failed.number);
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  EXPECT_EQ(scanned(file), "A=1 | A");
}

/// Keeps what is printed.
struct Captured : Output {
  std::string text;
  void print(int, STR t) override { text.append(t); }
  void end_line(int) override { text += '\n'; }
  void flush(int) override {}
  void flush_partial_line(int) override {}
};

TEST_F(Txn, AFailureThroughTheCacheNamesEveryFunctionOnItsWay) {
  make();
  tx_set_cache_limit(0);
  TXbegin(1, 1);
  tx_set_trap(msg::tx_cache_name.number);
  tx_set_trap_count(1);
  Captured captured;
  set_output(&captured);
  const std::optional<int> failed = run_in_layer(LayerKind::verb, [&] { put("A", "1"); });
  set_output(nullptr);
  tx_set_trap(0);
  EXPECT_EQ(failed, msg::tx_cache_name.number);
  std::string functions;
  for (std::size_t at = 0; (at = captured.text.find("Function : ", at)) != std::string::npos;) {
    at += 11;
    functions += captured.text.substr(at, captured.text.find('\n', at) - at) + " ";
  }
  EXPECT_EQ(functions, "mktnam TXmakefile TXMemToDisk TXput TXencache TXwrite ");
  TXErrorRecovery(TX_active->top);
  EXPECT_EQ(get("A"), "-");
}

TEST_F(Txn, TheLockTableListingShowsThisProcesssLocks) {
  make();
  put("A", "1");
  TXbegin(1, 1);
  (void)lock("A");
  FLOCKMODE found{};
  ASSERT_EQ(DBfsemp(file.lock, FLOCKMODE::SIX, found, LockOptions{}), lock_status::granted);
  Captured captured;
  set_output(&captured);
  list_file_locks(NET_signature);
  set_output(nullptr);
  const std::string& t = captured.text;
  EXPECT_EQ(t.find("\nLOCK TABLE\nFILENAME.. LOCK USERNAME\nF30        IX   "), 0u) << t;
  EXPECT_NE(t.find("LOCK TABLE\nFILENAME.. LOCK USERNAME RECORD.............\nF30        RU   "),
            std::string::npos)
      << t;
  EXPECT_NE(t.find(" A               \n"), std::string::npos) << t;
  // Another holder's signature lists nothing.
  captured.text.clear();
  set_output(&captured);
  list_file_locks(NET_signature + 1);
  set_output(nullptr);
  EXPECT_EQ(captured.text, "");
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  DBfsemv(file.lock);
}

TEST_F(Txn, TheLockHistoryMarksTheCallsOfACommit) {
  make();
  LockTables::get().header().history_on = 1;
  TRACElock = 1;
  TXbegin(1, 1);
  put("A", "new");
  const std::size_t before = lock_history().size();
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_EQ(file_step_code, 0);
  bool marked = false;
  for (std::size_t i = before; i < lock_history().size(); ++i)
    marked = marked || lock_history()[i].step == 20;
  EXPECT_TRUE(marked);
  TXbegin(1, 1);
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  EXPECT_EQ(file_step_code, 0);
  TRACElock = 0;
  LockTables::get().header().history_on = 0;
}

TEST_F(Txn, TheCacheListingShowsLocksImagesAndState) {
  make();
  put("1", "old");
  // Set through the ASSIGN codes, as a program sets them.
  ASSERT_TRUE(tx_assign_option(2109, 0));
  EXPECT_FALSE(tx_assign_option(2999, 0));
  TXbegin(1, 1);
  (void)lock("1");
  put("1", "new");
  put("2", "ins");
  EXPECT_FALSE(cache_files().empty());  // a cache limit of 0 put the node on disk
  Captured captured;
  set_output(&captured);
  list_tx_locks(0, 0, 0, 0, 7);
  set_output(nullptr);
  const std::string& t = captured.text;
  EXPECT_NE(
      t.find("LEVEL FILENAME.. COUNT BEFORE WITHIN MEM KEY BEFORE WITHIN BEFORE WITHIN TRUE IMAGE PERFORMED"),
      std::string::npos)
      << t;
  EXPECT_NE(t.find("\n1     F30"), std::string::npos) << t;
  for (const char* part : {"RU", "old", "new", "ins", "UP", "IN", "NP", "WR"})
    EXPECT_NE(t.find(part), std::string::npos) << part << "\n" << t;
  EXPECT_NE(t.find("TOTAL"), std::string::npos) << t;
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  captured.text.clear();
  set_output(&captured);
  list_tx_locks(0, 0, 0, 0, 7);
  set_output(nullptr);
  EXPECT_EQ(captured.text, "");
}

/// A table whose key column COLOUR is field 1, and an evaluator that is never needed.
struct ColourTable : SqlTableKeys, IndexEvaluator {
  std::optional<std::vector<SqlKeyColumn>> key_columns(const FDESC&) override {
    return std::vector<SqlKeyColumn>{{"", 1, 2}};
  }
  std::string column_name(const FDESC&, int) override { return "COLOUR"; }
  std::optional<std::string> itype(const AKDESC&, STR, STR) override { return std::nullopt; }
  std::optional<std::string> correlatives(STR, STR, STR, STR) override { return std::nullopt; }
};

TEST_F(Txn, TheChecksOfATableSeeTheKeysItsTransactionTookAndFreed) {
  make();
  IndexDefinition d;
  d.name = "COLOUR";
  d.definition = "1";
  ASSERT_EQ(create_index(file, d), index_result::done);
  put("r0", "red");
  ColourTable table;
  set_sql_table_keys(&table);
  set_index_evaluator(&table);
  const FDESC& index = *file.indexes.front()->file;
  TXbegin(1, 1);
  put("r1", std::string("blue") + '\xFD' + "green");
  EXPECT_EQ(tx_cache_lookup(index, "r2", "blue"), CachedValue::taken);
  EXPECT_EQ(tx_cache_lookup(index, "r2", "green"), CachedValue::taken);
  EXPECT_EQ(tx_cache_lookup(index, "r1", "blue"), CachedValue::free);
  EXPECT_EQ(tx_cache_lookup(index, "r2", "red"), CachedValue::unknown);
  // The record that held red takes another value: red is free.
  put("r0", "white");
  EXPECT_EQ(tx_cache_lookup(index, "r2", "red"), CachedValue::free);
  TXbegin(1, 42);
  remove("r1");
  EXPECT_EQ(tx_cache_lookup(index, "r2", "blue"), CachedValue::free);
  put("r3", "black");
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  EXPECT_EQ(tx_cache_lookup(index, "r2", "blue"), CachedValue::taken);
  EXPECT_EQ(tx_cache_lookup(index, "r2", "black"), CachedValue::unknown);
  TXbegin(1, 42);
  put("r3", "black");
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_EQ(tx_cache_lookup(index, "r2", "black"), CachedValue::taken);
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  EXPECT_EQ(tx_cache_lookup(index, "r2", "black"), CachedValue::unknown);
  set_sql_table_keys(nullptr);
  set_index_evaluator(nullptr);
}

TEST_F(Txn, BeginChoosesTheLevelByKind) {
  const struct {
    int flags, level, process_default, isolation;  // -1: refused with that message
    int refused;
  } cases[] = {
      {1, 42, 3, 3, 0},           {1026, 42, 0, -1, 950603},
      {1026, 3, 0, 3, 0},         {258 | 0x400, 42, 1, -1, 950603},
      {258 | 0x400, 42, 3, 3, 0}, {18 | 0x400, 0, 0, 2, 0},
      {1, 7, 0, -1, 950603},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(tx_set_process_isolation(c.process_default), TxStatus::done);
    const std::optional<int> failed = run_in_layer(LayerKind::verb, [&] { TXbegin(c.flags, c.level); });
    if (c.isolation < 0) {
      EXPECT_EQ(failed, c.refused) << c.flags << " " << c.level;
      EXPECT_EQ(TX_active, nullptr);
    } else {
      ASSERT_FALSE(failed) << c.flags;
      EXPECT_EQ(TX_active->isolation, c.isolation) << c.flags << " " << c.level;
      EXPECT_EQ(tx_set_process_isolation(1), tx_refusal(msg::tx_isolation_in_transaction));
      ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
    }
  }
  EXPECT_EQ(TXcommit(nullptr), TxEnd::none);
  EXPECT_EQ(TXrollback(nullptr), TxEnd::none);
}

/// A data file with an index on field 1, as each failed commit must leave it.
class FailedCommit : public Txn {
 protected:
  void SetUp() override {
    Txn::SetUp();
    make(30);
    for (int i = 0; i < 6; ++i)
      ASSERT_NO_FATAL_FAILURE(put("k" + std::to_string(i), "c" + std::to_string(i % 3) + FM + "x"));
    IndexDefinition d;
    d.name = "COLOUR";
    d.definition = "1";
    ASSERT_EQ(create_index(file, d), index_result::done);
  }
  std::map<std::string, std::string> contents() {
    std::map<std::string, std::string> out;
    for (int i = 0; i < 8; ++i) out["k" + std::to_string(i)] = get("k" + std::to_string(i));
    return out;
  }
  void check() {
    DBclose(file);
    const FileCheck c = check_file(path);
    EXPECT_TRUE(c.ok()) << c.report();
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
  }
  void fail_at_every_call(bool lock_then_read = false);
  /// One transaction of updates, an insert and a delete; true when its commit went through.
  bool run_once(const std::function<void()>& arm, bool lock_then_read = false) {
    TXbegin(1, 1);
    for (const char* id : {"k0", "k4", "k6"}) {
      if (!lock_then_read) {
        (void)lock(id);
        continue;
      }
      // Locked first and read after: the read takes the record as the transaction's pre-image.
      EXPECT_EQ(TXCheckIsolation(file, id, tx_access::write, 1, 1), TxStatus::done);
      EXPECT_TRUE(tx_holds_record_lock(file, id)) << id;
      EXPECT_EQ(get(id), std::string(id) == "k6" ? "-" : "c" + std::to_string((id[1] - '0') % 3) + FM + "x");
    }
    put("k0", std::string("c9") + FM + "y");
    put("k4", std::string("c0") + FM + "y");
    put("k6", std::string("c1") + FM + "new");
    remove("k2");
    arm();
    const std::optional<int> failed = run_in_layer(LayerKind::verb, [&] { (void)TXcommit(TX_active); });
    os::disarm_fault();
    tx_set_trap(0);
    if (failed) TXErrorRecovery(TX_active);
    EXPECT_EQ(TX_active, nullptr);
    return !failed;
  }
};

/// Makes the commit's Nth file call fail, for every N until the commit goes through.
void FailedCommit::fail_at_every_call(bool lock_then_read) {
  const std::map<std::string, std::string> before = contents();
  const int update_depth = AK_update;
  int failures = 0;
  for (std::int64_t nth = 1; nth < 400; ++nth) {
    SCOPED_TRACE(nth);
    if (run_once([&] { os::arm_fault(nth, os::FaultAction::fail, EIO); }, lock_then_read)) break;
    ++failures;
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(AK_update, update_depth);
    EXPECT_TRUE(others_can_lock({"k0", "k4", "k6"}));
    ASSERT_NO_FATAL_FAILURE(check());
    if (HasFailure()) return;
  }
  EXPECT_GT(failures, 3);
  // The commit that finally went through wrote everything.
  EXPECT_EQ(get("k0"), std::string("c9") + FM + "y");
  EXPECT_EQ(get("k2"), "-");
  check();
}

TEST_F(FailedCommit, LeavesRecordsAndIndexesAsBeforeAndNoLock) { fail_at_every_call(); }

TEST_F(FailedCommit, UndoesFromPreImagesReadUnderTheTransactionsOwnLocks) { fail_at_every_call(true); }

TEST_F(FailedCommit, LeavesThemAsBeforeWithTheCacheOnDisk) {
  tx_set_cache_limit(0);
  fail_at_every_call();
}

TEST_F(FailedCommit, AFailedWriteIsUndoneAsAreThoseBeforeIt) {
  const std::map<std::string, std::string> before = contents();
  for (const int count : {1, 2, 3, 4}) {
    EXPECT_FALSE(run_once([&] {
      tx_set_trap(909028);
      tx_set_trap_count(count);
    }));
    EXPECT_EQ(contents(), before) << count;
    ASSERT_NO_FATAL_FAILURE(check());
  }
}

TEST_F(FailedCommit, ADamagedDiskRecordIsLeftOutOfTheUndoAndTheRestIsUndone) {
  const std::map<std::string, std::string> before = contents();
  tx_set_cache_limit(0);
  // The fourth write fails; the commit's pre-image walk and its writes have unpacked four disk
  // records each, so the ninth unpack is the undo's first.
  Captured captured;
  set_output(&captured);
  EXPECT_FALSE(run_once([&] {
    tx_set_trap(909028);
    tx_set_trap_count(4);
    tx_set_warn_trap(909030);
    tx_set_warn_trap_count(9);
  }));
  set_output(nullptr);
  tx_set_warn_trap(0);
  EXPECT_NE(captured.text.find(msg::tx_entry_damaged.text), std::string::npos) << captured.text;
  int changed = 0;
  const std::map<std::string, std::string> after = contents();
  for (const auto& [id, record] : before) changed += after.at(id) != record;
  // Only the damaged record's change can stay (none, when it was the failed delete).
  EXPECT_LE(changed, 1);
  EXPECT_TRUE(others_can_lock({"k0", "k4", "k6"}));
}

/// A commit whose groups each take several records: new ones, updates and deletes, on a
/// dynamic file that splits as they go in.
class GatheredCommit : public FailedCommit {
 protected:
  std::map<std::string, std::string> all() {
    std::map<std::string, std::string> out;
    for (int i = 0; i < 40; ++i) out["k" + std::to_string(i)] = get("k" + std::to_string(i));
    return out;
  }
  /// True when the commit went through.
  bool commit_many(const std::function<void()>& arm) {
    TXbegin(1, 1);
    for (int i = 0; i < 40; ++i) {
      const std::string id = "k" + std::to_string(i);
      (void)lock(id);
      if (i == 3)
        remove(id);
      else
        put(id, "c" + std::to_string(i % 4) + FM + std::string(static_cast<std::size_t>(10 + i * 3), 'z'));
    }
    arm();
    const std::optional<int> failed = run_in_layer(LayerKind::verb, [&] { (void)TXcommit(TX_active); });
    os::disarm_fault();
    tx_set_trap(0);
    if (failed) TXErrorRecovery(TX_active);
    EXPECT_EQ(TX_active, nullptr);
    return !failed;
  }
};

TEST_F(Txn, ACommitThatSplitsTheFileStillWritesAGroupsRecordsTogether) {
  make(30);
  TXbegin(1, 1);
  FLOCKMODE found{};
  ASSERT_EQ(DBfsemp(file.lock, FLOCKMODE::X, found, LockOptions{}), lock_status::granted);
  constexpr int rows = 400;
  for (int i = 0; i < rows; ++i) put("row" + std::to_string(i), "value " + std::to_string(i));
  const std::int64_t modulus_before = check_file(path).modulus;
  os::reset_file_calls();
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  const std::int64_t calls = os::file_calls();
  DBclose(file);
  const FileCheck c = check_file(path);
  EXPECT_TRUE(c.ok()) << c.report();
  EXPECT_EQ(c.records.size(), static_cast<std::size_t>(rows));
  // The file splits many times on the way, and each group's records still go out together.
  EXPECT_GT(c.modulus, modulus_before * 4);
  EXPECT_LT(calls, rows / 2) << calls;
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
}

TEST_F(Txn, ACommitThatSplitsTheFileAndFailsOnTheWayLeavesNoneOfItsRecords) {
  // New records under the file's exclusive lock, so that a group's records after the first are
  // placed from the group's map; the file splits as they go in, and the Nth file call fails.
  make(30);
  constexpr int rows = 300;
  int failures = 0;
  bool through = false;
  for (std::int64_t nth = 1; nth < 2000 && !through; ++nth) {
    SCOPED_TRACE(nth);
    TXbegin(1, 1);
    FLOCKMODE found{};
    ASSERT_EQ(DBfsemp(file.lock, FLOCKMODE::X, found, LockOptions{}), lock_status::granted);
    for (int i = 0; i < rows; ++i) put("row" + std::to_string(i), "value " + std::to_string(i));
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const std::optional<int> failed = run_in_layer(LayerKind::verb, [&] { (void)TXcommit(TX_active); });
    os::disarm_fault();
    if (failed) TXErrorRecovery(TX_active);
    ASSERT_EQ(TX_active, nullptr);
    through = !failed;
    DBclose(file);
    const FileCheck c = check_file(path);
    EXPECT_TRUE(c.ok()) << c.report();
    EXPECT_EQ(c.records.size(), through ? static_cast<std::size_t>(rows) : 0u);
    int status = 0;
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
    if (HasFailure()) return;
    failures += failed ? 1 : 0;
  }
  EXPECT_TRUE(through);
  // Each call of the commit that reaches the system failed once before the one that went through.
  EXPECT_GE(failures, 3);
  DBclose(file);
  EXPECT_GT(check_file(path).modulus, 12);
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1);
  EXPECT_EQ(get("row0"), "value 0");
  EXPECT_EQ(get("row299"), "value 299");
}

TEST_F(GatheredCommit, EveryFailedCallLeavesRecordsAndIndexesAsBefore) {
  const std::map<std::string, std::string> before = all();
  int failures = 0;
  for (std::int64_t nth = 1; nth < 3000; ++nth) {
    SCOPED_TRACE(nth);
    if (commit_many([&] { os::arm_fault(nth, os::FaultAction::fail, EIO); })) break;
    ++failures;
    EXPECT_EQ(all(), before);
    EXPECT_TRUE(others_can_lock({"k0", "k7", "k39"}));
    check();
    if (HasFailure()) return;
  }
  EXPECT_GT(failures, 10);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(get("k" + std::to_string(i)),
              i == 3
                  ? "-"
                  : "c" + std::to_string(i % 4) + FM + std::string(static_cast<std::size_t>(10 + i * 3), 'z'))
        << i;
  check();
}

TEST_F(GatheredCommit, AFailedWriteInsideAGroupIsUndoneWithTheWholeGroup) {
  const std::map<std::string, std::string> before = all();
  for (const int count : {1, 2, 5, 17, 39}) {
    EXPECT_FALSE(commit_many([&] {
      tx_set_trap(909028);
      tx_set_trap_count(count);
    }));
    EXPECT_EQ(all(), before) << count;
    check();
  }
}

TEST_F(Txn, AWorkFileKeepsItsLocksOutOfTheTransaction) {
  // A work file's locks are not the transaction's: no node of the cache is made for them, so
  // nothing in the cache points at the descriptor once its owner closes it.
  make(25);
  file.work_file = true;
  TXbegin(1, 2);
  put("A", "1");
  (void)lock("B");
  FLOCKMODE found{};
  ASSERT_EQ(DBfsemp(file.lock, FLOCKMODE::SIX, found, LockOptions{}), lock_status::granted);
  EXPECT_TRUE(TX_active->files.empty());
  EXPECT_FALSE(tx_holds_record_lock(file, "B"));
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  DBfsemv(file.lock);
}

TEST_F(Txn, TheLoggedFilesOfAChainAreListedOnceEach) {
  make(30);
  const fs::path other_path = dir_ / "G";
  NewFile shape;
  shape.type = 18;
  shape.modulus = 3;
  ASSERT_EQ(do_mkdb(other_path, shape), 0);
  FDESC other;
  int status = 0;
  ASSERT_EQ(DBopen(other, other_path, status, 0), 1);
  file.log_id = 7;
  other.log_id = 9;
  FLOCKMODE found{};
  TXbegin(1, 1);
  EXPECT_EQ(TX_get_tlfils(*TX_active), "");
  ASSERT_EQ(DBfsemp(file.lock, FLOCKMODE::S, found, LockOptions{}), lock_status::granted);
  TXbegin(1, 1);
  // The child meets the first file again and the second for the first time.
  ASSERT_EQ(DBfsemp(file.lock, FLOCKMODE::SIX, found, LockOptions{}), lock_status::granted);
  ASSERT_EQ(DBfsemp(other.lock, FLOCKMODE::S, found, LockOptions{}), lock_status::granted);
  EXPECT_EQ(TX_get_tlfils(*TX_active), std::string("7") + FM + "9");
  EXPECT_EQ(TX_get_tlfils(*TX_active->top), std::string("7") + FM + "9");
  TXErrorRecovery(TX_active->top);
  file.log_id = 0;
  other.log_id = 0;
  DBclose(other);
}

TEST_F(Txn, ARollbackGivesBackEveryLockADamagedDiskRecordDoesNotHold) {
  make();
  for (const char* id : {"A", "B", "C", "D"}) ASSERT_NO_FATAL_FAILURE(put(id, id));
  tx_set_cache_limit(0);
  TXbegin(1, 1);
  for (const char* id : {"A", "B", "C", "D"}) (void)lock(id);
  FLOCKMODE found{};
  ASSERT_EQ(DBfsemp(file.lock, FLOCKMODE::SIX, found, LockOptions{}), lock_status::granted);
  // The clean-up's first disk record does not unpack: its lock stays, the others go.
  tx_set_trap(msg::tx_entry_unreadable.number);
  tx_set_trap_count(1);
  const std::optional<int> failed = run_in_layer(LayerKind::verb, [&] { (void)TXrollback(TX_active); });
  tx_set_trap(0);
  EXPECT_EQ(failed, msg::tx_entry_unreadable.number);
  if (TX_active) TXErrorRecovery(TX_active);
  EXPECT_EQ(TX_active, nullptr);
  int free = 0;
  for (const char* id : {"A", "B", "C", "D"}) free += others_can_lock({id});
  EXPECT_EQ(free, 3);
  EXPECT_TRUE(cache_files().empty());
}

/// A transaction log that keeps what it is sent, one line a record: kind, key, data, logging number,
/// and whether the id is the top level's.
class RecordingLog final : public TransactionLog {
 public:
  bool daemon_ok() override { return true; }
  int send(STR key, STR data, int log_number, int kind, std::int32_t tx_id, std::int32_t top_id) override {
    lines.push_back(std::to_string(kind) + " " + std::string(key) + " " + std::string(data) + " " +
                    std::to_string(log_number) + (tx_id == top_id ? " top" : " child"));
    return answer;
  }
  bool before_daemon(std::int32_t) override { return false; }
  std::vector<std::string> lines;
  int answer = 0;
};

class LoggedTxn : public Txn {
 protected:
  ConfigRecord config() const override {
    ConfigRecord c = Txn::config();
    c.logging = 1;
    return c;
  }
  void SetUp() override {
    Txn::SetUp();
    // The file layer's own log of the changes steps aside: the transaction's records go to `log`.
    LG_rollf_process = 1;
    set_transaction_log(&log);
    make();
    put("B", "b");
    file.log_id = 3;
  }
  void TearDown() override {
    file.log_id = 0;
    Txn::TearDown();
    set_transaction_log(nullptr);
    LG_rollf_process = 0;
  }
  RecordingLog log;
};

TEST_F(LoggedTxn, EachStepOfAChainGoesToTheLog) {
  TXbegin(1, 1);
  const std::string top = std::to_string(TX_active->id);
  put("A", "a");
  remove("B");
  TXbegin(1, 1);
  put("C", "c");
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  const std::vector<std::string> committed = {
      "5   0 top",     "8 A a 3 top", "9 B  3 top", "5  " + top + " 0 child",
      "8 C c 3 child", "6   0 child", "12   0 top", "6   0 top"};
  EXPECT_EQ(log.lines, committed);

  // A rollback, and the rollback of a commit that failed half-way, log the end as a rollback.
  for (const bool fail_commit : {false, true}) {
    log.lines.clear();
    TXbegin(1, 1);
    ASSERT_NO_FATAL_FAILURE(put("D", "d"));
    if (fail_commit) {
      tx_set_trap(msg::tx_apply_failed.number);
      tx_set_trap_count(1);
      EXPECT_TRUE(run_in_layer(LayerKind::verb, [&] { (void)TXcommit(TX_active); }));
      tx_set_trap(0);
      TXErrorRecovery(TX_active);
    } else {
      ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
    }
    EXPECT_EQ(log.lines.back(), "7   0 top") << fail_commit;
    EXPECT_EQ(get("D"), "-");
  }

  // A file with no logging number is warned of once, and its changes are not logged.
  log.lines.clear();
  file.log_id = 0;
  Captured captured;
  set_output(&captured);
  TXbegin(1, 1);
  put("E", "e");
  put("F", "f");
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  set_output(nullptr);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"5   0 top", "12   0 top", "6   0 top"}));
  const std::string warned(msg::tx_file_not_logged.text.substr(0, 30));
  const std::size_t first = captured.text.find(warned);
  EXPECT_NE(first, std::string::npos) << captured.text;
  EXPECT_EQ(captured.text.find(warned, first + 1), std::string::npos) << captured.text;
}

TEST_F(LoggedTxn, TheLogTrapsFailAtOnceWhateverTheCount) {
  for (const int code : {msg::tx_log_down.number, msg::tx_log_refused.number}) {
    SCOPED_TRACE(code);
    TXbegin(1, 1);
    tx_set_trap(code);
    tx_set_trap_count(0);
    Captured captured;
    set_output(&captured);
    const std::optional<int> failed =
        run_in_layer(LayerKind::verb, [&] { ASSERT_NO_FATAL_FAILURE(put("A", "a")); });
    set_output(nullptr);
    tx_set_trap(0);
    EXPECT_EQ(failed, code);
    EXPECT_NE(captured.text.find("Function : TXlogdata\n"), std::string::npos) << captured.text;
    TXErrorRecovery(TX_active->top);
    EXPECT_EQ(get("A"), "-");
  }
}

TEST_F(LoggedTxn, ALogThatRefusesARecordEndsTheLoggingOfTheChain) {
  TXbegin(1, 1);
  // -4, -5 and -7 leave the chain logged; any other refusal ends its logging.
  for (const int answer : {-4, -9}) {
    log.answer = answer;
    const std::optional<int> failed =
        run_in_layer(LayerKind::verb, [&] { ASSERT_NO_FATAL_FAILURE(put("A", "a")); });
    EXPECT_EQ(failed, msg::tx_log_refused.number) << answer;
    EXPECT_EQ((TX_active->top->state & tx_state::logged) != 0, answer == -4) << answer;
  }
  log.answer = 0;
  log.lines.clear();
  put("A", "a");
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(get("A"), "a");
}

TEST_F(Txn, TheAtVariablesShowTheInnermostLevel) {
  const auto shown = [] {
    return std::string(str_load(ATvar[at::transaction_id]).view()) + "/" +
           std::to_string(static_cast<int>(num_load(ATvar[at::transaction]))) + "/" +
           std::to_string(static_cast<int>(num_load(ATvar[at::transaction_level]))) + "/" +
           std::to_string(static_cast<int>(num_load(ATvar[at::isolation])));
  };
  ASSERT_EQ(tx_set_process_isolation(1), TxStatus::done);
  EXPECT_EQ(shown(), "/0/0/1");
  TXbegin(1, 2);
  const std::string top = std::to_string(TX_active->id);
  EXPECT_EQ(shown(), top + "/" + top + "/1/2");
  TXbegin(1, 3);
  const std::string child = std::to_string(TX_active->id);
  EXPECT_EQ(std::stoi(child), std::stoi(top) + 1);
  EXPECT_EQ(shown(), child + "/" + child + "/2/3");
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_EQ(shown(), top + "/" + top + "/1/2");
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_EQ(shown(), "/0/0/1");
  ASSERT_EQ(tx_set_process_isolation(0), TxStatus::done);
}

TEST_F(Txn, ADirectoryFilesChangesCommitAndRollBack) {
  // A directory file has no file handle of its own for the transaction to check.
  for (const int type : {1, 19}) {
    SCOPED_TRACE(type);
    ASSERT_NO_FATAL_FAILURE(make(type));
    ASSERT_NO_FATAL_FAILURE(put("Z", "0"));
    ASSERT_NO_FATAL_FAILURE(put("W", "0"));
    ASSERT_NO_FATAL_FAILURE(put("U", "0"));
    for (const bool commit : {false, true}) {
      TXbegin(1, 1);
      (void)lock("Z");
      (void)lock("U");
      ASSERT_NO_FATAL_FAILURE(put("Y", "1"));
      ASSERT_NO_FATAL_FAILURE(put("Z", "2"));
      ASSERT_NO_FATAL_FAILURE(remove("W"));
      ASSERT_EQ(commit ? TXcommit(TX_active) : TXrollback(TX_active), TxEnd::ended);
      EXPECT_EQ(seen_elsewhere({"Y", "Z", "W"}), commit ? "1,2,-" : "-,0,0");
      // The end of the transaction releases the locks read with, on records changed or not.
      EXPECT_TRUE(others_can_lock({"U", "Y", "Z", "W"}));
    }
    // Locks alone, on a record there and on one not there, go with the transaction too.
    for (const bool commit : {false, true}) {
      TXbegin(1, 1);
      (void)lock("U");
      (void)lock("T");
      ASSERT_EQ(commit ? TXcommit(TX_active) : TXrollback(TX_active), TxEnd::ended);
      EXPECT_TRUE(others_can_lock({"U", "T"})) << commit;
    }
    // A failed commit is undone there too.
    TXbegin(1, 1);
    ASSERT_NO_FATAL_FAILURE(put("Y", "3"));
    ASSERT_NO_FATAL_FAILURE(put("V", "4"));
    tx_set_trap(msg::tx_apply_failed.number);
    tx_set_trap_count(2);
    EXPECT_TRUE(run_in_layer(LayerKind::verb, [&] { (void)TXcommit(TX_active); }));
    tx_set_trap(0);
    TXErrorRecovery(TX_active);
    EXPECT_EQ(seen_elsewhere({"Y", "V"}), "1,-");
    DBclose(file);
  }
}

TEST_F(Txn, AnIdThatAGroupCannotHoldKeepsItsChangeInTheDiskCache) {
  // A directory file's ids may hold the byte that ends an id in a group of the disk cache.
  make(19);
  tx_set_cache_limit(0);
  const std::string odd = std::string("a") + '\xFF' + "b", escape = std::string("c") + '\xFD' + "d";
  TXbegin(1, 1);
  put(odd, "1");
  put(escape, "2");
  EXPECT_EQ(get(odd), "1");
  EXPECT_EQ(get(escape), "2");
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_EQ(seen_elsewhere({odd, escape, "a", "c"}), "1,2,-,-");
}

TEST_F(Txn, ADiskRecordWhoseEntryNamesNoNodeOfItsLevelDoesNotUnpack) {
  make();
  put("A", "a");
  put("B", "b");
  tx_set_cache_limit(0);
  TXbegin(1, 1);
  put("A", "x");
  put("B", "y");
  ASSERT_TRUE(TX_active->disk_cache);
  // The entry's first word, the address of its node, is damaged in the disk cache.
  const std::string key = TX_active->files.front()->disk_prefix + "B";
  int status = 0;
  std::string record = DBread_key(*TX_active->disk_cache, key, status);
  ASSERT_EQ(status, read_status::found);
  std::fill_n(record.begin(), 8, '\x41');
  ASSERT_EQ(DBwrite_by_type(*TX_active->disk_cache, key, record, 0, status), WriteResult::written);
  EXPECT_EQ(get("A"), "x");
  EXPECT_EQ(run_in_layer(LayerKind::verb, [&] { (void)get("B"); }), msg::tx_entry_unreadable.number);
  Captured captured;
  set_output(&captured);
  const std::optional<int> failed = run_in_layer(LayerKind::verb, [&] { (void)TXcommit(TX_active); });
  set_output(nullptr);
  EXPECT_EQ(failed, msg::tx_entry_unreadable.number);
  while (TX_active) (void)run_in_layer(LayerKind::verb, [&] { TXErrorRecovery(TX_active->top); });
  EXPECT_EQ(seen_elsewhere({"A", "B"}), "a,b");
  EXPECT_TRUE(others_can_lock({"A", "B"}));
  EXPECT_TRUE(cache_files().empty());
}

TEST_F(Txn, TransfersBetweenProcessesKeepTheSum) {
  make(18);
  constexpr int accounts = 6, processes = 4, transfers = 40;
  for (int a = 0; a < accounts; ++a) ASSERT_NO_FATAL_FAILURE(put("acct" + std::to_string(a), "100"));
  for (const int level : {1, 2, 3, 4}) {
    SCOPED_TRACE(level);
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
      const std::string where = path;
      children.push_back(child([=] {
        plug_transactions();
        FDESC f;
        int status = 0;
        if (DBopen(f, where, status, 0) != 1) return 90;
        std::mt19937 random(level * 100 + p);
        for (int t = 0; t < transfers; ++t) {
          int from = static_cast<int>(random() % accounts), to = static_cast<int>(random() % accounts);
          if (from == to) to = (to + 1) % accounts;
          const std::string first = "acct" + std::to_string(std::min(from, to));
          const std::string second = "acct" + std::to_string(std::max(from, to));
          TXbegin(1, level);
          // Level 4 locks the file before reading; below it the update locks of the reads
          // satisfy the read check.
          if (level == 4 && TXCheckIsolation(f, first, tx_access::read, 1, 1) != TxStatus::done) return 92;
          std::map<std::string, long> balance;
          for (const std::string& id : {first, second}) {
            // At level 4 the file lock alone keeps others out: the reads take no lock.
            const std::string r = level == 4 ? DBread(f, id, status)
                                             : DBReadLock(f, id, status, lock_request::read_update, true);
            if (status != 0) return 93;
            if (TXCheckIsolation(f, id, tx_access::read, 1, 1) != TxStatus::done) return 92;
            balance[id] = std::stol(r);
          }
          const long amount = static_cast<long>(random() % 30);
          const std::string from_id = "acct" + std::to_string(from), to_id = "acct" + std::to_string(to);
          balance[from_id] -= amount;
          balance[to_id] += amount;
          for (const auto& [id, value] : balance) {
            if (TXCheckIsolation(f, id, tx_access::write, 1, 1) != TxStatus::done) return 94;
            if (DBwrite(f, id, std::to_string(value), 0, status) != WriteResult::written) return 95;
          }
          if (TXcommit(TX_active) != TxEnd::ended) return 96;
        }
        DBclose(f);
        return 0;
      }));
    }
    for (const pid_t pid : children) EXPECT_EQ(wait_child(pid), 0);
    long sum = 0;
    for (int a = 0; a < accounts; ++a) sum += std::stol(get("acct" + std::to_string(a)));
    EXPECT_EQ(sum, 100 * accounts);
  }
}

int xa_calls = 0;
int xa_ok(XID*, int, long) {
  ++xa_calls;
  return 0;
}
int xa_gone(XID*, int, long) { return xa_code::not_a_branch; }

TEST_F(Txn, ResourceManagersFollowTheLevels) {
  tx_xa_reset();
  xa_switch_t manager;
  std::copy_n("ODBC_server", 11, manager.name.begin());
  manager.xa_start = manager.xa_end = manager.xa_commit = manager.xa_rollback = xa_ok;
  EXPECT_EQ(tx_xa_register(manager), 1);
  EXPECT_EQ(tx_xa_register(manager), 1);
  xa_switch_t registering = manager;
  registering.flags = TMREGISTER;
  registering.name[0] = 'X';
  EXPECT_EQ(tx_xa_register(registering), 0);
  xa_switch_t other = manager;
  other.name[0] = 'Y';
  other.xa_end = xa_gone;
  EXPECT_EQ(tx_xa_register(other), 2);
  xa_calls = 0;
  TXbegin(1, 1);
  EXPECT_EQ(TX_active->xa_mask, 3u);
  EXPECT_EQ(std::string(TX_active->xid.data.data(), TX_active->xid.bqual_length),
            std::to_string(TX_active->id));
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_EQ(xa_calls, 4);  // the first: start, end, commit; the second: start (its end left it out)
  xa_calls = 0;
  TXbegin(1 | 0x400, 1);
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_EQ(xa_calls, 0);
  tx_xa_reset();
}

}  // namespace
}  // namespace kestrune::testing

namespace kestrune::testing {
namespace {

/// Suspends updates, runs `update`, and resumes them once the process is seen waiting, or
/// after a while when it is not: whether it waited.
bool waited_while_suspended(const std::function<void()>& update) {
  DBshmseg->updates_suspended.store(1);
  std::atomic<bool> seen{false};
  std::thread resumer([&] {
    seen = await([] { return Pshmseg->update_suspend.load() == 1; }, std::chrono::milliseconds(1500));
    DBshmseg->updates_suspended.store(0);
  });
  update();
  resumer.join();
  EXPECT_EQ(DBshmseg->updates_suspended.load(), 0);  // it did not go on before the resume
  EXPECT_EQ(Pshmseg->update_suspend.load(), 0);
  return seen;
}

/// Managers that answer as a test scripts them, by operation and manager id, and note each
/// call with the branch it names.
struct ScriptedManagers {
  static inline std::map<std::string, int> answers;  // "start2" -> code
  static inline std::string calls;
  template <char const* Name>
  static int call(XID* xid, int rmid, long) {
    const std::string key = Name + std::to_string(rmid);
    calls += (calls.empty() ? "" : " ") + key + ":" + std::string(xid->data.data(), xid->bqual_length);
    const auto found = answers.find(key);
    return found == answers.end() ? 0 : found->second;
  }
};
constexpr char xa_start_name[] = "start", xa_end_name[] = "end", xa_commit_name[] = "commit",
               xa_rollback_name[] = "rollback";

TEST_F(Txn, ResourceManagersFailAndRollBackByTheirAnswers) {
  tx_xa_reset();
  xa_switch_t manager;
  manager.xa_start = ScriptedManagers::call<xa_start_name>;
  manager.xa_end = ScriptedManagers::call<xa_end_name>;
  manager.xa_commit = ScriptedManagers::call<xa_commit_name>;
  manager.xa_rollback = ScriptedManagers::call<xa_rollback_name>;
  for (const char* name : {"A", "B", "C"}) {
    manager.name = {};
    manager.name[0] = name[0];
    ASSERT_NE(tx_xa_register(manager), 0) << name;
  }
  manager.name[0] = 'D';
  EXPECT_EQ(tx_xa_register(manager), 0) << "three managers at most";
  tx_xa_reset();
  for (const char* name : {"A", "B"}) {
    manager.name = {};
    manager.name[0] = name[0];
    ASSERT_NE(tx_xa_register(manager), 0) << name;
  }
  // Each case: the scripted answers, whether the commit fails, and the calls with their branch
  // ("#" stands for the level's id).
  const struct {
    std::map<std::string, int> answers;
    bool begin_fails, commit_fails;
    std::string calls;
  } cases[] = {
      {{}, false, false, "start1:# start2:# end1:# end2:# commit1:# commit2:#"},
      {{{"start2", -7}}, false, false, "start1:# start2:# end1:# commit1:#"},
      {{{"end1", -4}}, false, false, "start1:# start2:# end1:# end2:# commit2:#"},
      {{{"start2", -3}}, true, false, "start1:# start2:# end1:# rollback1:#"},
      {{{"commit2", -3}},
       false,
       true,
       "start1:# start2:# end1:# end2:# commit1:# commit2:# rollback1:# rollback2:#"},
      {{{"end1", 100}}, false, true, "start1:# start2:# end1:# end2:# rollback1:# rollback2:#"},
      {{{"end2", -3}, {"rollback1", 105}},
       false,
       true,
       "start1:# start2:# end1:# end2:# rollback1:# rollback2:#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calls);
    ScriptedManagers::answers = c.answers;
    ScriptedManagers::calls.clear();
    const std::optional<int> began = run_in_layer(LayerKind::verb, [&] { TXbegin(1, 1); });
    ASSERT_NE(TX_active, nullptr);
    const std::string id = std::to_string(TX_active->id);
    EXPECT_EQ(began, c.begin_fails ? std::optional<int>(msg::tx_manager_refused.number) : std::nullopt);
    if (!c.begin_fails) {
      const std::optional<int> committed = run_in_layer(LayerKind::verb, [&] { (void)TXcommit(TX_active); });
      EXPECT_EQ(committed,
                c.commit_fails ? std::optional<int>(msg::tx_manager_refused.number) : std::nullopt);
    }
    if (TX_active) TXErrorRecovery(TX_active->top);
    EXPECT_EQ(TX_active, nullptr);
    std::string expected = c.calls;
    for (std::size_t at; (at = expected.find('#')) != std::string::npos;) expected.replace(at, 1, id);
    EXPECT_EQ(ScriptedManagers::calls, expected);
  }
  // A nested level is a branch of its own, named by its own id.
  ScriptedManagers::answers.clear();
  ScriptedManagers::calls.clear();
  TXbegin(1, 1);
  const std::string top = std::to_string(TX_active->id);
  TXbegin(1, 1);
  const std::string child = std::to_string(TX_active->id);
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_EQ(ScriptedManagers::calls, "start1:" + top + " start2:" + top + " start1:" + child +
                                         " start2:" + child + " end1:" + child + " end2:" + child +
                                         " rollback1:" + child + " rollback2:" + child + " end1:" + top +
                                         " end2:" + top + " commit1:" + top + " commit2:" + top);
  tx_xa_reset();
}

TEST_F(Txn, TheCommitAndTheStampWaitWhileUpdatesAreSuspendedUnlessIndexing) {
  make();
  const auto commit = [&] {
    TXbegin(1, 1);
    put("A", "1");
    ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  };
  const auto stamp = [&] { ASSERT_TRUE(filehdr_write_stamp(file)); };
  for (const bool indexing : {false, true}) {
    SCOPED_TRACE(indexing);
    AK_update = indexing ? 1 : 0;
    EXPECT_EQ(waited_while_suspended(commit), !indexing);
    EXPECT_EQ(waited_while_suspended(stamp), !indexing);
    AK_update = 0;
  }
  EXPECT_EQ(get("A"), "1");
}

TEST_F(Txn, AFileThatCannotBeCommittedAfterAStructuralChangeIsFatal) {
  make();
  // Each file call of the stamp fails in turn: a sync (before the stamp or after it) is fatal,
  // the stamp's own write is a failure the caller sees.
  int fatal_syncs = 0, failed_writes = 0;
  for (std::int64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    ASSERT_LT(nth, 20);
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const std::int64_t before = os::file_calls();
    bool stamped = false;
    try {
      stamped = filehdr_write_stamp(file);
      if (!stamped) ++failed_writes;
    } catch (const FatalUnwind& unwound) {
      EXPECT_EQ(unwound.status, msg::stamp_not_committed.number);
      ++fatal_syncs;
    }
    const bool reached = os::file_calls() - before >= nth;
    os::disarm_fault();
    if (!reached) {
      EXPECT_TRUE(stamped);
      break;
    }
  }
  EXPECT_GE(fatal_syncs, 2);
  EXPECT_GE(failed_writes, 1);
}

// A file's change count moves with every way the file is changed, by this process or another,
// and stands while it is only read: what a process keeps of the file's records is good while
// the count it read them under stands. Changes a transaction holds move this process's count
// at once and everyone's at the commit; a rollback moves this process's count again.
TEST_F(Txn, AFileChangeCountMovesWithEveryChangeAndOnlyThen) {
  make(30);
  put("A", "1");
  const auto count = [&] {
    const std::optional<std::uint64_t> c = file_change_count(file);
    EXPECT_TRUE(c);
    return c.value_or(0);
  };
  // What every other process reads.
  const auto shared = [&] { return LockTables::get().file_changes(file.device, file.inode)->load(); };
  const std::string where = path;
  const auto elsewhere = [&](const std::function<int(FDESC&)>& work) {
    const pid_t pid = child([&] {
      TX_active = nullptr;
      FDESC other;
      int status = 0;
      if (DBopen(other, where, status, 0) != 1) return 90;
      const int rc = work(other);
      DBclose(other);
      return rc;
    });
    return wait_child(pid);
  };
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"a write", [&] { put("B", "2"); }},
      {"a delete", [&] { remove("B"); }},
      {"a write of another process",
       [&] {
         EXPECT_EQ(elsewhere([](FDESC& other) {
                     int status = 0;
                     return write_result_number(DBwrite(other, "C", "3", 0, status));
                   }),
                   0);
       }},
      {"a delete of another process",
       [&] {
         EXPECT_EQ(elsewhere([](FDESC& other) { return write_result_number(DBdelete(other, "C", 0)); }), 0);
       }},
      {"a split", [&] { ASSERT_EQ(DBsplit30(file), 0); }},
      {"a merge", [&] { ASSERT_EQ(DBmerget30(file), 0); }},
      {"a clearing", [&] { ASSERT_EQ(DBclrfl(file, true), clear_result::cleared); }},
  };
  for (const auto& [what, change] : changes) {
    const std::uint64_t before = count(), others_before = shared();
    change();
    EXPECT_NE(count(), before) << what;
    EXPECT_NE(shared(), others_before) << what << ", as other processes read it";
  }
  // Reads, by this process or another, change nothing. (The first close after the split and
  // the merge saves the file's new shape in its header, which is a change.)
  put("A", "1");
  EXPECT_EQ(seen_elsewhere({"A"}), "1");
  const std::uint64_t read_under = count();
  EXPECT_EQ(get("A"), "1");
  EXPECT_EQ(count(), read_under);
  EXPECT_EQ(seen_elsewhere({"A", "Z"}), "1,-");
  EXPECT_EQ(count(), read_under);

  // The transaction's writes are this process's own until the commit writes their groups.
  const std::uint64_t others_before = shared();
  TXbegin(1, 1);
  std::uint64_t before = count();
  put("T1", "x");
  put("T2", "y");
  remove("A");
  EXPECT_NE(count(), before) << "this process's own count moves with the writes it holds";
  EXPECT_EQ(shared(), others_before) << "nothing is written before the commit";
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  EXPECT_NE(shared(), others_before) << "the commit's writes move everyone's count";
  EXPECT_EQ(seen_elsewhere({"T1", "T2", "A"}), "x,y,-");

  // A rollback gives up what the transaction held: the count moves again.
  TXbegin(1, 1);
  put("T1", "z");
  before = count();
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  EXPECT_NE(count(), before);
  EXPECT_EQ(get("T1"), "x");
}

// A file made where a removed one was may get its device and inode: what was kept of the
// removed file's records by its count must not be taken for the new file's.
TEST_F(Txn, AFileMadeWithTheIdentityOfARemovedOneMovesItsCount) {
  for (const int type : {18, 30}) {
    make(type);
    const std::uint64_t device = file.device, inode = file.inode;
    const std::uint64_t before = LockTables::get().file_changes(device, inode)->load();
    DBclose(file);
    bool reused = false;
    for (int attempt = 0; attempt < 50 && !reused; ++attempt) {
      std::filesystem::remove_all(path);
      NewFile shape;
      shape.type = type;
      shape.modulus = 3;
      shape.separation = 2;
      ASSERT_EQ(do_mkdb(path, shape), 0);
      struct stat info {};
      ASSERT_EQ(::stat(path.c_str(), &info), 0);
      reused = info.st_dev == device && info.st_ino == inode;
    }
    if (!reused) GTEST_SKIP() << "the file system gave no new file the removed one's inode";
    EXPECT_NE(LockTables::get().file_changes(device, inode)->load(), before) << type;
  }
}

// Only a file whose every change is counted has a count.
TEST_F(Txn, AFileOfAnotherKindHasNoChangeCount) {
  for (const int type : {18, 25}) {
    make(type);
    EXPECT_TRUE(file_change_count(file)) << type;
    DBclose(file);
  }
  make(30);
  EXPECT_TRUE(file_change_count(file));
  file.remote = true;
  EXPECT_FALSE(file_change_count(file)) << "a file of another host";
  file.remote = false;
  file.type = DBTYPE::DIR;
  EXPECT_FALSE(file_change_count(file)) << "a directory file";
  file.type = DBTYPE::DYNAMIC;
}

}  // namespace
}  // namespace kestrune::testing
