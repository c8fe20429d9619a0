// Replication of real files: the settings in a file's header, and the changes of a replicated
// file, plain and in transactions, as a reader in another process takes them from a ring small
// enough to fill and wrap many times.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/messages/layer.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "file/open/replication.h"
#include "fileorg/plug/plug.h"
#include "lock/lock_fixture.h"
#include "log/replication.h"
#include "nls/session/session.h"
#include "record/files/read_lock.h"
#include "support/file_maker.h"
#include "txn/transaction.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

class Replication : public LockTest {
 protected:
  ConfigRecord config() const override {
    ConfigRecord c = LockTest::config();
    c.replication = 1;
    c.ring_pages = 2;
    return c;
  }
  void SetUp() override {
    LockTest::SetUp();
    start();
    plug_file_organisations();
    set_pending_locks(&pending_lock_chain());
    plug_transactions();
    tx_options_reset();
    path = dir_ / "F30";
    NewFile shape;
    shape.type = 30;
    ASSERT_EQ(do_mkdb(path, shape), 0);
  }
  void TearDown() override {
    if (TX_active) TXErrorRecovery(TX_active->top);
    if (file.in_use) DBclose(file);
    unplug_transactions();
    set_pending_locks(nullptr);
    unplug_file_organisations();
    LockTest::TearDown();
  }
  void open() {
    int status = 0;
    if (file.in_use) DBclose(file);
    ASSERT_EQ(DBopen(file, path, status, 0), 1);
  }

  std::string path;
  FDESC file;
};

/// One change as the reader rebuilt it from its pieces.
struct Change {
  int operation;
  std::uint32_t file_id, transaction;
  std::string key;  // the record id, or a transaction's file list
  std::size_t length;
  std::uint32_t crc;
  bool operator==(const Change&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Change& c) {
  return out << c.operation << " file " << c.file_id << " tx " << c.transaction << " '" << c.key << "' "
             << c.length << " crc " << c.crc;
}

/// The reader: takes records until the delete of "END", checks that the pieces of each change
/// follow each other with the same header and in order, and writes one line per change.
int drain_ring(const std::string& out_path) {
  ZDRRING* ring = zdr_ring();
  ring->reader_pid.store(::getpid());
  std::ofstream out(out_path);
  std::vector<std::byte> buffer(zdr_record_max);
  std::optional<Change> open;
  std::string data;
  std::int32_t expected_piece = 0;
  for (;;) {
    if (ZDRread_data(buffer) != RingRead::taken) {
      ZDRnapms(1);
      continue;
    }
    ZdrHeader h;
    if (!zdr_decode_header(buffer, h) || h.ready != 1) return 10;
    const auto* bytes = reinterpret_cast<const char*>(buffer.data());
    const std::string first(bytes + 28, static_cast<std::size_t>(h.first_length));
    const int op = static_cast<int>(h.operation);
    if (open) {
      // A continuation of the change being rebuilt.
      if (h.piece != expected_piece && h.piece != -1) return 11;
      if (op != open->operation || h.file_id != open->file_id || h.transaction != open->transaction)
        return 12;
      if (h.total != 28 + h.first_length) return 13;
      data += first;
      ++expected_piece;
    } else {
      if (h.piece != 0 && h.piece != 1) return 14;
      open = Change{op, h.file_id, h.transaction, first, 0, 0};
      data.clear();
      if (h.operation == ZdrOp::write) {
        std::int32_t n = 0;
        std::memcpy(&n, bytes + 28 + h.first_length, 4);
        if (h.total != 32 + h.first_length + n) return 15;
        data.assign(bytes + 32 + h.first_length, static_cast<std::size_t>(n));
      } else if (h.operation != ZdrOp::remove) {
        data = first;
        open->key.clear();
      }
      expected_piece = 2;
    }
    if (h.piece == 0 || h.piece == -1) {
      if (open->operation >= 1 && open->operation <= 3) open->key = data;
      open->length = data.size();
      open->crc = ZDRcrc32(data);
      for (char& c : open->key)
        if (c == '\xFE') c = ',';
      out << open->operation << ' ' << open->file_id << ' ' << open->transaction << ' ' << open->length << ' '
          << open->crc << ' ' << open->key << '\n';
      const bool end = open->operation == 5 && open->key == "END";
      open.reset();
      if (end) return 0;
    }
  }
}

std::vector<Change> read_changes(const std::string& path) {
  std::vector<Change> changes;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Change c{};
    fields >> c.operation >> c.file_id >> c.transaction >> c.length >> c.crc;
    fields.get();
    std::getline(fields, c.key);
    changes.push_back(c);
  }
  return changes;
}

Change written(std::uint32_t tx, const std::string& key, const std::string& data) {
  return {4, 42, tx, key, data.size(), ZDRcrc32(data)};
}
Change deleted(std::uint32_t tx, const std::string& key) { return {5, 42, tx, key, 0, 0}; }
Change bracket(int op, std::uint32_t tx, const std::string& files) {
  return {op, 0, tx, files, files.size(), ZDRcrc32(files)};
}

TEST_F(Replication, TheHeaderKeepsTheFlagsAndIdAndTheDescriptorLoadsThem) {
  std::int32_t flags = -1, id = -1;
  EXPECT_EQ(ZDRget_header_info(path.c_str(), &flags, &id), 0);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(id, 0);
  ASSERT_EQ(ZDRset_header_info(path.c_str(), 1 | 4, 42), 0);
  EXPECT_EQ(ZDRget_header_info(path.c_str(), &flags, &id), 0);
  EXPECT_EQ(flags, 5);
  EXPECT_EQ(id, 42);
  open();
  EXPECT_EQ(file.flags & 0x70000000u, replication_flag::replicated | replication_flag::flag4);
  EXPECT_EQ(file.hdr93, 42);
  DBclose(file);

  // Flag 2 makes the file read-only here; clearing it makes it writable again.
  ASSERT_EQ(ZDRset_header_info(path.c_str(), 2, 42), 0);
  open();
  EXPECT_FALSE(file.writable());
  DBclose(file);
  ASSERT_EQ(ZDRset_header_info(path.c_str(), 1, 42), 0);
  open();
  EXPECT_TRUE(file.writable());

  const std::string missing = dir_ / "NONE";
  EXPECT_EQ(ZDRget_header_info(missing.c_str(), &flags, &id), 254);
  EXPECT_EQ(ZDRset_header_info(missing.c_str(), 1, 1), -2);
  fs::create_directory(dir_ / "DIR");
  const std::string directory = dir_ / "DIR";
  EXPECT_EQ(ZDRget_header_info(directory.c_str(), &flags, &id), 253);
  EXPECT_EQ(ZDRset_header_info(directory.c_str(), 1, 1), -3);
  // A header older than revision 267 has no room for the settings.
  const std::string old = dir_ / "OLD";
  ASSERT_TRUE(make_file(
      old, FileShape{.type = 18, .layout = HeaderLayout::short32, .word0 = (header_magic << 16) | 266}));
  EXPECT_EQ(ZDRget_header_info(old.c_str(), &flags, &id), 251);
  EXPECT_EQ(ZDRset_header_info(old.c_str(), 1, 1), -5);
  EXPECT_EQ(ZDRget_header_info(nullptr, &flags, &id), -1);
  EXPECT_EQ(ZDRget_header_info(path.c_str(), nullptr, &id), -1);
  EXPECT_EQ(ZDRset_header_info(nullptr, 1, 1), -1);
}

TEST_F(Replication, TheConfigurationLookUpTakesTheFirstLineThatBeginsWithTheKey) {
  std::ofstream(home_ + "/zedr.config") << "# settings\n  LOGDIR = /var/a b\nLOG=/x\n\tPEER=host:7\nEMPTY=\n";
  const struct {
    const char* key;
    int rc;
    const char* value;
  } cases[] = {{"LOG", 0, "/var/a"}, {"LOGDIR", 0, "/var/a"}, {"PEER", 0, "host:7"},
               {"EMPTY", -1, ""},    {"NONE", -1, ""},        {"#", -1, ""}};
  for (const auto& c : cases) {
    std::string value = "before";
    EXPECT_EQ(ZDRread_config(c.key, value), c.rc) << c.key;
    EXPECT_EQ(value, c.value) << c.key;
  }
}

TEST_F(Replication, AReaderInAnotherProcessGetsEveryChangeInOrder) {
  ASSERT_EQ(ZDRset_header_info(path.c_str(), 1, 42), 0);
  open();
  const std::string out = dir_ / "changes";
  const pid_t reader = run_child([&] {
    leave_installation();
    if (!start_process()) return 90;
    return drain_ring(out);
  });
  std::vector<Change> expected;
  auto put = [&](const std::string& key, const std::string& data) {
    int status = 0;
    ASSERT_EQ(DBwrite(file, key, data, 0, status), WriteResult::written) << key;
  };
  // Records of every size, from none to several pieces, many times round the ring of 8 KiB.
  for (int round = 0; round < 3; ++round) {
    for (const std::size_t size : {0, 1, 100, 4054, 4055, 4063, 8000, 10000, 20000}) {
      std::string data(size, '\0');
      for (std::size_t n = 0; n < size; ++n) data[n] = static_cast<char>('A' + (n * 7 + size + round) % 50);
      const std::string key = "k" + std::to_string(round) + "." + std::to_string(size);
      ASSERT_NO_FATAL_FAILURE(put(key, data));
      expected.push_back(written(0, key, data));
    }
  }
  ASSERT_EQ(DBdelete(file, "k0.1", 0), WriteResult::written);
  expected.push_back(deleted(0, "k0.1"));

  // A committed transaction: begin with the file's id, its changes under the transaction's id,
  // then the commit.
  // A commit writes a file's changes in the order of their groups, and a group's by their ids.
  const auto commit_order = [&](std::vector<std::pair<std::string, Change>> changes) {
    std::stable_sort(changes.begin(), changes.end(), [&](const auto& a, const auto& b) {
      const std::uint64_t ga = group_order(file, a.first), gb = group_order(file, b.first);
      return ga != gb ? ga < gb : a.first < b.first;
    });
    for (auto& [key, change] : changes) expected.push_back(std::move(change));
  };
  TXbegin(1, 1);
  const auto tx = static_cast<std::uint32_t>(TX_active->id);
  put("t1", std::string(5000, 't'));
  put("t2", "two");
  ASSERT_EQ(DBdelete(file, "k1.1", 0), WriteResult::written);
  expected.push_back(bracket(1, tx, "42"));
  commit_order({{"k1.1", deleted(tx, "k1.1")},
                {"t1", written(tx, "t1", std::string(5000, 't'))},
                {"t2", written(tx, "t2", "two")}});
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  expected.push_back(bracket(2, tx, "42"));

  // A commit that fails at its second change: the first change went out, then the abort; the
  // undo of the first change is not replicated.
  TXbegin(1, 1);
  const auto failed_tx = static_cast<std::uint32_t>(TX_active->id);
  put("u1", "one");
  put("u2", "two");
  const bool u1_first = std::pair(group_order(file, "u1"), std::string("u1")) <
                        std::pair(group_order(file, "u2"), std::string("u2"));
  tx_set_trap(909028);
  tx_set_trap_count(2);
  EXPECT_TRUE(run_in_layer(LayerKind::verb, [&] { (void)TXcommit(TX_active); }).has_value());
  tx_set_trap(0);
  if (TX_active) TXErrorRecovery(TX_active->top);
  expected.push_back(bracket(1, failed_tx, "42"));
  expected.push_back(u1_first ? written(failed_tx, "u1", "one") : written(failed_tx, "u2", "two"));
  expected.push_back(bracket(3, failed_tx, "42"));

  ASSERT_EQ(DBdelete(file, "END", 0), WriteResult::written);
  expected.push_back(deleted(0, "END"));
  ASSERT_EQ(wait_child(reader), 0);
  EXPECT_EQ(read_changes(out), expected);
  int status = 0;
  (void)DBread(file, "u1", status);
  EXPECT_EQ(status, read_status::not_found) << "the failed commit was undone in the file";
  (void)DBread(file, "u2", status);
  EXPECT_EQ(status, read_status::not_found) << "the failed commit was undone in the file";
}

TEST_F(Replication, EveryCommitThatFailsAfterItsBeginEndsWithAnAbort) {
  ASSERT_EQ(ZDRset_header_info(path.c_str(), 1, 42), 0);
  open();
  std::vector<std::byte> buffer(zdr_record_max);
  // The disk cache's entries fail to unpack at the k-th try: before the begin, between it and
  // the first change, or among the changes.
  int failed_after_begin = 0;
  for (int k = 1; k <= 8; ++k) {
    SCOPED_TRACE(k);
    TXbegin(1, 1);
    TX_active->top->cache_limit = 0;
    int status = 0;
    for (const char* id : {"a", "b", "c"}) ASSERT_EQ(DBwrite(file, id, "v", 0, status), WriteResult::written);
    tx_set_trap(909031);
    tx_set_trap_count(k);
    const bool failed = run_in_layer(LayerKind::verb, [&] { (void)TXcommit(TX_active); }).has_value();
    tx_set_trap(0);
    if (TX_active) TXErrorRecovery(TX_active->top);
    std::vector<ZdrOp> ops;
    while (ZDRread_data(buffer) == RingRead::taken) {
      ZdrHeader h;
      ASSERT_TRUE(zdr_decode_header(buffer, h));
      ops.push_back(h.operation);
    }
    if (ops.empty()) continue;
    EXPECT_EQ(ops.front(), ZdrOp::begin);
    EXPECT_EQ(ops.back(), failed ? ZdrOp::abort : ZdrOp::commit);
    if (failed) ++failed_after_begin;
  }
  EXPECT_GT(failed_after_begin, 0) << "some try failed after the begin";
}

TEST_F(Replication, UnmarkedFilesAndStateTwoQueueNothing) {
  open();
  int status = 0;
  ASSERT_EQ(DBwrite(file, "a", "x", 0, status), WriteResult::written);
  ASSERT_EQ(ZDRset_header_info(path.c_str(), 1, 42), 0);
  open();
  zdr_ring()->state.store(2);
  ASSERT_EQ(DBwrite(file, "b", "x", 0, status), WriteResult::written);
  TXbegin(1, 1);
  ASSERT_EQ(DBwrite(file, "c", "x", 0, status), WriteResult::written);
  ASSERT_EQ(TXcommit(TX_active), TxEnd::ended);
  std::vector<std::byte> buffer(zdr_record_max);
  EXPECT_EQ(ZDRread_data(buffer), RingRead::empty);
  zdr_ring()->state.store(0);
  ASSERT_EQ(DBwrite(file, "d", "x", 0, status), WriteResult::written);
  EXPECT_EQ(ZDRread_data(buffer), RingRead::taken);
}

// The replicas take a change as this installation's programs gave it: the id and record in the
// internal character set, not as the file's map stores them.
TEST_F(Replication, ChangesGoToTheRingInTheInternalCharacterSet) {
  std::fstream(path + "/DATA.30", std::ios::in | std::ios::out | std::ios::binary)
      .seekp(304)
      .write("UNICODE", 8);
  ASSERT_EQ(ZDRset_header_info(path.c_str(), 1, 42), 0);
  const int nls_was = NLSon;
  NLSon = 1;
  open();
  ASSERT_NE(file.key_map, nullptr);
  const std::string id = "K\xC3\xA9", record = "caf\xC3\xA9";
  int status = 0;
  ASSERT_EQ(DBwrite(file, id, record, 0, status), WriteResult::written);
  ASSERT_EQ(DBdelete(file, id, 0), WriteResult::written);
  DBclose(file);
  NLSon = nls_was;
  std::vector<std::byte> buffer(zdr_record_max);
  for (const ZdrOp operation : {ZdrOp::write, ZdrOp::remove}) {
    SCOPED_TRACE(static_cast<int>(operation));
    ASSERT_EQ(ZDRread_data(buffer), RingRead::taken);
    ZdrHeader h;
    ASSERT_TRUE(zdr_decode_header(buffer, h));
    EXPECT_EQ(h.operation, operation);
    const auto* bytes = reinterpret_cast<const char*>(buffer.data());
    EXPECT_EQ(std::string(bytes + 28, static_cast<std::size_t>(h.first_length)), id);
    if (operation == ZdrOp::write) {
      std::int32_t n = 0;
      std::memcpy(&n, bytes + 28 + h.first_length, 4);
      EXPECT_EQ(std::string(bytes + 32 + h.first_length, static_cast<std::size_t>(n)), record);
    }
  }
}

}  // namespace
}  // namespace kestrune::testing
