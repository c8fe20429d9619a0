// The client against the real server program: zenetd over TLS on loopback in a private
// installation, a throwaway system user logged in through PAM with the remote id that
// SET.REMOTE.ID sets. Logging in needs root; without it these tests are skipped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/paths/paths.h"
#include "file/groups/block.h"
#include "file/header_io.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "file/remote/hosts.h"
#include "file/remote/layer_files.h"
#include "file/remote/net_file.h"
#include "file/remote/net_hosts.h"
#include "file/remote/os_files.h"
#include "fileorg/btree/btree.h"
#include "fileorg/btree/scan.h"
#include "fileorg/directory/scan.h"
#include "interp/machine/program.h"
#include "lock/file_lock.h"
#include "lock/records/release.h"
#include "os/process/process.h"
#include "platform/segments/process_segment.h"
#include "record/files/read_lock.h"
#include "record/files/sequential.h"
#include "record/index/index_build.h"
#include "record/index/index_info.h"
#include "record/scan.h"
#include "record/select/file_select.h"
#include "record/select/incremental.h"
#include "record/select/select.h"
#include "statements/outcome.h"
#include "support/account_fixture.h"
#include "support/assembler.h"
#include "support/file_checker.h"
#include "support/file_maker.h"
#include "support/process_state.h"
#include "support/throwaway_user.h"
#include "support/tls_identity.h"
#include "zenetd_server.h"

namespace kestrune {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class RemoteEndToEnd : public testing::AccountTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "logging in through PAM needs root";
    AccountTest::SetUp();
    ASSERT_TRUE(user_.made()) << "useradd or chpasswd failed";
    ASSERT_TRUE(testing::prepare_zenetd(home_, account_, directory_));
    shared_ = account_ + "/shared";
    std::filesystem::create_directories(shared_);
    ::chmod(shared_.c_str(), 0777);
    net_hosts_clear();
    _NETflag = 1;
    set_net_connector(nullptr);
    ASSERT_EQ(testing::start_zenetd(account_, directory_, {"--listen", "127.0.0.1:0"}, server_, port_),
              std::nullopt);
  }
  void TearDown() override {
    net_close_all();
    net_hosts_clear();
    testing::stop_zenetd(server_);
    if (::geteuid() == 0) AccountTest::TearDown();
  }

  // The server's connection children, ended with `signal`.
  void kill_children(int signal = SIGKILL) const {
    for (const pid_t child : children()) ::kill(child, signal);
    if (signal == SIGKILL) {
      EXPECT_TRUE(testing::await([this] { return children().empty(); }));
    }
  }

  std::vector<pid_t> children() const { return testing::children_of(server_); }

  std::string remote(const std::string& path) const { return "127.0.0.1!" + path; }

  // Runs `code` with `vars` as its arguments: false when it ended with a fatal error.
  static bool run_program(const test::Assembler& code, std::deque<VAR>& vars) {
    std::vector<VAR*> arguments;
    for (VAR& v : vars) arguments.push_back(&v);
    try {
      Layer layer(LayerKind::verb);
      const ProgramRef program = code.load("REMOTE.RECORDS");
      if (!program) return false;
      (void)execute(program, 0, nullptr, arguments, true);
    } catch (const FatalUnwind&) {
      return false;
    }
    return true;
  }

  // Makes a file of B's account that the logged-in user may read and write.
  void make_shared_file(const std::string& name, const NewFile& wanted) {
    const std::string path = account_ + "/" + name;
    ASSERT_EQ(do_mkdb(path, wanted), 0);
    std::filesystem::permissions(path, std::filesystem::perms::all, std::filesystem::perm_options::add);
    if (std::filesystem::is_directory(path))
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::all,
                                     std::filesystem::perm_options::add);
  }

  testing::ThrowawayUser user_;
  std::string directory_, shared_;
  pid_t server_ = -1;
  int port_ = 0;
};

TEST_F(RemoteEndToEnd, WithoutARemoteIdOrWithAWrongPasswordNothingOpens) {
  FDESC file;
  int status = 0;
  last_message = 0;
  EXPECT_EQ(DBopen(file, remote(account_ + "/CUST"), status, 0), 0);
  EXPECT_EQ(last_message, msg::net_login_refused.number)
      << "no remote id: refused whatever user name is sent";
  ASSERT_EQ(net_set_remote_id("127.0.0.1", user_.name(), "not " + user_.password(), false, ""), 0);
  last_message = 0;
  EXPECT_EQ(DBopen(file, remote(account_ + "/CUST"), status, 0), 0);
  EXPECT_EQ(last_message, msg::net_login_refused.number);
  EXPECT_FALSE(file.in_use);
}

TEST_F(RemoteEndToEnd, RecordsLocksAndSelectsOfAFileOfTheOtherHost) {
  ASSERT_EQ(net_set_remote_id("127.0.0.1", user_.name(), user_.password(), false, ""), 0);
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, remote(account_ + "/CUST"), status, 0), 1);
  EXPECT_TRUE(file.remote);
  EXPECT_EQ(file.modulus, 3);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(DBwrite(file, "K" + std::to_string(i), "rec" + std::to_string(i), 0, status),
              WriteResult::written);
  EXPECT_EQ(DBread(file, "K7", status), "rec7");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(DBdelete(file, "K7", 0), WriteResult::written);
  (void)DBread(file, "K7", status);
  EXPECT_NE(status, 0);
  SELLIST list;
  ASSERT_EQ(sselect(file, list, true), 0);
  std::vector<std::string> ids;
  for (std::string id; readnext(list, id) == 0;) ids.push_back(id);
  EXPECT_EQ(ids.size(), 49U);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // A scan of the file runs on the server, step by step under its token.
  std::set<std::string> scanned;
  STR key, record;
  std::int64_t count = 0;
  for (int mode = scan_mode::start; DBscan(file, mode, key, record, 0, false, count) == scan_result::key;
       mode = scan_mode::next) {
    scanned.insert(std::string(key));
    EXPECT_EQ("rec" + std::string(key).substr(1), std::string(record));
  }
  EXPECT_EQ(scanned.size(), 49U);
  EXPECT_EQ(count, 1) << "a step made on the other host counts one";
  // A record read with an update lock; the child that held it is killed: the write fails.
  EXPECT_EQ(DBReadLock(file, "K1", status, 0x12000, false), "rec1");
  EXPECT_EQ(status, 0);
  int state1 = 0, state2 = 0;
  const std::uint32_t answer = netDBrecordlocked(file, "K1", 1, state1, state2);
  EXPECT_NE(answer & lock_state::update_lock, 0U) << "asked at an execution level too";
  EXPECT_NE(answer & lock_state::record_mine, 0U);
  kill_children();
  last_message = 0;
  EXPECT_NE(DBwrite(file, "K1", "changed", 0, status), WriteResult::written);
  EXPECT_EQ(last_message, msg::rpc_connection_lost.number);
  net_table_clear();
  EXPECT_EQ(DBread(file, "K1", status), "rec1") << "the write did not reach the file";
  DBclose(file);
  // A file the user may not read does not open.
  FDESC secret;
  EXPECT_EQ(DBopen(secret, remote(account_ + "/SECRET"), status, 0), 0);
  EXPECT_FALSE(secret.in_use);
  // One the user may only read opens for reading, and says so.
  ::chmod((account_ + "/SECRET").c_str(), 0644);
  ASSERT_EQ(DBopen(secret, remote(account_ + "/SECRET"), status, 0), 1);
  EXPECT_FALSE(secret.writable());
  ASSERT_EQ(DBopen(file, remote(account_ + "/CUST"), status, 0), 1);
  EXPECT_TRUE(file.writable());
  DBclose(file);
  DBclose(secret);
}

TEST_F(RemoteEndToEnd, AnIncrementalSelectOfAFileThereGivesEachIdOnce) {
  ASSERT_EQ(net_set_remote_id("127.0.0.1", user_.name(), user_.password(), false, ""), 0);
  auto file = std::make_shared<FDESC>();
  int status = 0;
  ASSERT_EQ(DBopen(*file, remote(account_ + "/CUST"), status, 0), 1);
  for (int i = 0; i < 30; ++i)
    ASSERT_EQ(DBwrite(*file, "K" + std::to_string(i), "r", 0, status), WriteResult::written);
  SELLIST list;
  ASSERT_EQ(select_incremental(file, list), 0);
  std::multiset<std::string> ids;
  // Bounded, so that a list that starts again cannot keep the test going.
  for (std::string id; ids.size() < 100 && readnext(list, id) == 0;) ids.insert(id);
  EXPECT_EQ(ids.size(), 30U);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(ids.count("K" + std::to_string(i)), 1U) << i;
  SELclose(list);
  DBclose(*file);
}

TEST_F(RemoteEndToEnd, SequentialFilesLeaveExactlyTheBytesWritten) {
  ASSERT_EQ(net_set_remote_id("127.0.0.1", user_.name(), user_.password(), false, ""), 0);
  SEQDESC desc;
  int status = -1;
  EXPECT_EQ(SEQopen_path(desc, remote(shared_), "x", "", seq_best_access, false, status, {}), -1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(SEQwrite(desc, "line one"), 0);
  EXPECT_EQ(SEQwrite(desc, "line two"), 0);
  EXPECT_EQ(SEQweof(desc), 0);
  SEQclose(desc);
  const std::string written = slurp(shared_ + "/x");
  EXPECT_EQ(written.substr(0, 8), "line one");
  ASSERT_EQ(SEQopen_path(desc, remote(shared_), "x", "", seq_best_access, false, status, {}), 0);
  EXPECT_EQ(SEQread(desc, status), "line one");
  EXPECT_EQ(SEQread(desc, status), "line two");
  SEQclose(desc);
  struct stat st {};
  ASSERT_EQ(::stat((shared_ + "/x").c_str(), &st), 0);
  EXPECT_EQ(static_cast<int>(st.st_uid), user_.uid()) << "written as the logged-in user";

  // An open sequential file holds its name lock on the other host, from the open of a file
  // still to be made to the close; a name locked there is busy here.
  OneLockOutcome outcome;
  ASSERT_EQ(SEQopen_path(desc, remote(shared_), "y", "", seq_best_access, false, status, {}), -1);
  EXPECT_EQ(status, 0) << "to be made by the first write";
  EXPECT_EQ(DB1lock(shared_, "y", {}, false, outcome), -1) << "held by the server's process";
  ASSERT_EQ(SEQwrite(desc, "made"), 0);
  SEQclose(desc);
  ASSERT_EQ(DB1lock(shared_, "y", {}, false, outcome), 0) << "released by the close";
  EXPECT_EQ(SEQopen_path(desc, remote(shared_), "y", "", seq_best_access, false, status, {}), -1);
  EXPECT_EQ(status, seq_status::busy);
  EXPECT_EQ(desc.state, SeqState::closed);
  DB1unlock(shared_, "y", {});
  ASSERT_EQ(SEQopen_path(desc, remote(shared_), "y", "", seq_best_access, false, status, {}), 0);
  EXPECT_EQ(SEQread(desc, status), "made");
  // A file that cannot be opened there leaves no lock behind.
  SEQDESC second;
  ::chmod((shared_ + "/y").c_str(), 0);
  SEQclose(desc);
  EXPECT_EQ(SEQopen_path(second, remote(shared_), "y", "", seq_best_access, false, status, {}), -1);
  EXPECT_NE(status, 0);
  EXPECT_EQ(DB1lock(shared_, "y", {}, false, outcome), 0) << "the failed open released its lock";
  DB1unlock(shared_, "y", {});

  std::string big(10 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  std::ofstream(shared_ + "/big", std::ios::binary) << big;
  ::chmod((shared_ + "/big").c_str(), 0644);
  ASSERT_EQ(SEQopen_path(desc, remote(shared_), "big", "", seq_best_access, false, status, {}), 0)
      << status << " " << last_message;
  std::string got = SEQrblk(desc, 4 << 20, status);
  kill_children();
  got += SEQrblk(desc, 6 << 20, status);
  EXPECT_TRUE(got == big) << got.size();
  SEQclose(desc);
}

// A program reads, writes, deletes and locks records of the other host's file: the locks are
// the server's, seen by that installation's own processes, and the file checks whole afterwards.
TEST_F(RemoteEndToEnd, AProgramReadsWritesDeletesAndLocksRecordsThere) {
  ASSERT_EQ(net_set_remote_id("127.0.0.1", user_.name(), user_.password(), false, ""), 0);
  put_voc("RCUST", testing::voc({"F", remote(account_ + "/CUST"), ""}));
  std::deque<VAR> vars(4);  // file, record, a record read back, a missing record
  test::Assembler code;
  std::vector<CodeBuilder::Operand> arg;
  for (std::size_t i = 0; i < vars.size(); ++i) arg.push_back(code.argument());
  code.emit("open", {code.text(""), code.text("RCUST"), code.integer(0), arg[0]});
  for (const char* key : {"P1", "P2", "P3"})
    code.emit("write", {code.text(std::string("first ") + key), arg[0], code.text(key), code.integer(0)});
  code.emit("readu", {arg[0], code.text("P1"), code.integer(0), arg[1]});
  code.emit("writeu", {code.text("changed"), arg[0], code.text("P1"), code.integer(0)});
  code.emit("readu", {arg[0], code.text("P2"), code.integer(0), arg[2]});
  code.emit("delete", {arg[0], code.text("P3"), code.integer(0)});
  code.emit("read", {arg[0], code.text("P3"), code.integer(0), arg[3]});
  ASSERT_TRUE(run_program(code, vars));
  EXPECT_EQ(vars[0].type(), VarType::file);
  EXPECT_EQ(vars[1].string(), "first P1");
  EXPECT_EQ(vars[2].string(), "first P2");
  EXPECT_EQ(vars[3].string(), "") << "P3 was deleted";

  // The other installation sees the records, and the locks held for the program.
  FDESC local;
  int status = 0;
  ASSERT_EQ(DBopen(local, account_ + "/CUST", status, 0), 1);
  EXPECT_EQ(DBread(local, "P1", status), "changed");
  EXPECT_EQ(DBread(local, "P2", status), "first P2");
  (void)DBread(local, "P3", status);
  EXPECT_EQ(status, read_status::not_found);
  for (const char* key : {"P1", "P2"}) {
    const std::uint32_t answer = DBrecordlocked(local.lock, key).locks;
    EXPECT_NE(answer & lock_state::update_lock, 0U) << key << ": WRITEU keeps the lock, READU takes one";
    EXPECT_EQ(answer & lock_state::record_mine, 0U) << key;
  }
  EXPECT_EQ(netclrlock_all(), 0);
  EXPECT_EQ(DBrecordlocked(local.lock, "P1").locks & lock_state::update_lock, 0U);
  DBclose(local);
  net_close_all();
  const testing::FileCheck check = testing::check_file(account_ + "/CUST");
  EXPECT_TRUE(check.ok()) << check.report();
  EXPECT_EQ(check.records.count("P1"), 1U);
}

// The open reply describes the file's indexes: the client reads them through the server as the
// local file layer reads its own, and after a reconnect they, and a dynamic file's OVER.30, are
// made again for the new connection.
TEST_F(RemoteEndToEnd, IndexesAndOverflowOfADynamicFileAreDescribedAndRebuiltAfterAReconnect) {
  NewFile dynamic;
  make_shared_file("IDX", dynamic);
  {
    FDESC local;
    int status = 0;
    ASSERT_EQ(DBopen(local, account_ + "/IDX", status, 0), 1);
    for (int i = 0; i < 60; ++i)
      ASSERT_EQ(DBwrite(local, "R" + std::to_string(i),
                        "name" + std::to_string(i) + "\xFE" + (i % 3 == 0 ? "Oslo" : "Rome"), 0, status),
                WriteResult::written);
    IndexDefinition city;
    city.name = "CITY";
    city.definition = "2";
    ASSERT_EQ(create_index(local, city), index_result::done);
    DBclose(local);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(account_))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::all,
                                   std::filesystem::perm_options::add);
  }
  ASSERT_EQ(net_set_remote_id("127.0.0.1", user_.name(), user_.password(), false, ""), 0);
  FDESC far;
  int status = 0;
  ASSERT_EQ(DBopen(far, remote(account_ + "/IDX"), status, 0), 1);
  ASSERT_EQ(far.indexes.size(), 1U);
  const AKDESC& index = *far.indexes.front();
  EXPECT_EQ(index.name, "CITY");
  EXPECT_EQ(index.definition, "2");
  EXPECT_EQ(index.update, 'Y');
  ASSERT_TRUE(index.file);
  EXPECT_TRUE(index.file->remote);
  EXPECT_EQ(index.file->type, DBTYPE::BTREE);
  const auto oslo = [&] {
    SELLIST list;
    std::string result;
    (void)index_info_select(far, result, "Oslo", "CITY", &list, index_request::ids);
    std::set<std::string> ids;
    for (std::string id; readnext(list, id) == 0;) ids.insert(id);
    SELclose(list);
    return ids;
  };
  std::set<std::string> expected;
  for (int i = 0; i < 60; i += 3) expected.insert("R" + std::to_string(i));
  EXPECT_EQ(oslo(), expected);

  // A new connection: the next request opens the file again there, with its index and OVER.30.
  const int entries = netfile_entries_in_use();
  const int over_entry = far.net_over_entry;
  ASSERT_NE(over_entry, 0);
  kill_children();
  EXPECT_EQ(DBread(far, "R3", status), "name3\xFEOslo");
  EXPECT_EQ(netfile_entries_in_use(), entries) << "the old index and OVER.30 entries went";
  ASSERT_EQ(far.indexes.size(), 1U);
  EXPECT_EQ(netfile_entry(far.net_over_entry)->login_count, netfile_entry(far.net_entry)->login_count);
  EXPECT_EQ(oslo(), expected);
  std::vector<std::byte> block(static_cast<std::size_t>(far.group_size));
  EXPECT_EQ(DBrblok(far, far.first_group, false, block), 0);
  DBclose(far);
  EXPECT_EQ(netfile_entries_in_use(), entries - 3) << "the file, its OVER.30 and its index";
}

// Blocks travel in byte order 1 and are converted on both sides: what the client reads is what
// the file holds, and a block written back leaves the file as it was.
TEST_F(RemoteEndToEnd, BlocksOfTheOtherHostEqualItsOwn) {
  register_btree_organisation();
  NewFile btree;
  btree.type = 25;
  make_shared_file("TREE", btree);
  NewFile dynamic;
  make_shared_file("DYN", dynamic);
  ASSERT_EQ(net_set_remote_id("127.0.0.1", user_.name(), user_.password(), false, ""), 0);
  for (const std::string name : {"TREE", "DYN"}) {
    SCOPED_TRACE(name);
    FDESC far, near;
    int status = 0;
    ASSERT_EQ(DBopen(far, remote(account_ + "/" + name), status, 0), 1) << status;
    for (int i = 0; i < 200; ++i)
      ASSERT_EQ(
          DBwrite(far, "K" + std::to_string(1000 + i), std::string(40 + i % 90, 'a' + i % 26), 0, status),
          WriteResult::written);
    ASSERT_EQ(DBopen(near, account_ + "/" + name, status, 0), 1);
    ASSERT_EQ(far.group_size, near.group_size);
    const auto size = static_cast<std::size_t>(near.group_size);
    int compared = 0;
    for (std::int64_t at = near.first_group; at + near.group_size <= near.file_size; at += near.group_size) {
      std::vector<std::byte> theirs(size), ours(size);
      ASSERT_EQ(DBrblok(far, at, false, theirs), 0) << at;
      ASSERT_EQ(DBrblok(near, at, false, ours), 0) << at;
      EXPECT_TRUE(theirs == ours) << "block at " << at;
      EXPECT_EQ(far.cur_block, at);
      // Written back unchanged through the other host: the caller's buffer keeps this host's
      // order, and the file is as it was.
      const std::vector<std::byte> sent = theirs;
      ASSERT_EQ(DBwblok(far, at, false, theirs), BlockWrite::written) << at;
      EXPECT_TRUE(theirs == sent);
      ASSERT_EQ(DBrblok(near, at, false, ours), 0);
      EXPECT_TRUE(ours == sent);
      ++compared;
    }
    EXPECT_GT(compared, 1);
    if (name == "DYN") {
      // The control values come from the other host's shared block, when asked for.
      netgetinfo30(far, 0);
      for (int code = 1; code <= 9; ++code)
        EXPECT_EQ(get_t30info(far, code), get_t30info(near, code)) << code;
      EXPECT_GT(*get_t30info(far, 1), 1) << "the file has split";
      ASSERT_NE(far.over_handle, nullptr);
      EXPECT_EQ(far.over_handle->path(), remote(account_ + "/DYN/OVER.30"));
    }
    std::array<std::uint32_t, 18> counters{};
    EXPECT_TRUE(netgetstats(far, counters));
    DBclose(near);
    DBclose(far);
    const testing::FileCheck check = testing::check_file(account_ + "/" + name);
    EXPECT_TRUE(check.ok()) << check.report();
    EXPECT_EQ(check.records.size(), 200U);
  }
}

TEST_F(RemoteEndToEnd, KeyScansDirectoryScansDirectoriesAndNameLocksOnTheOtherHost) {
  register_btree_organisation();
  NewFile btree;
  btree.type = 25;
  make_shared_file("TREE", btree);
  ASSERT_EQ(net_set_remote_id("127.0.0.1", user_.name(), user_.password(), false, ""), 0);
  FDESC tree;
  int status = 0;
  ASSERT_EQ(DBopen(tree, remote(account_ + "/TREE"), status, 0), 1);
  std::map<std::string, std::string> written;
  for (int i = 0; i < 300; ++i) {
    const std::string key = "K" + std::to_string(5000 - i * 7);
    written[key] = "record of " + key;
    ASSERT_EQ(DBwrite(tree, key, written[key], 0, status), WriteResult::written);
  }
  // The key scan runs on the server, in key order, with the records.
  std::map<std::string, std::string> scanned;
  std::vector<std::string> order;
  std::string key, record;
  for (int r = DBscant25(&tree, key, record, 0, false); r == t25_scan_result::key;
       r = DBscant25(nullptr, key, record, 0, false)) {
    order.push_back(key);
    scanned[key] = record;
  }
  EXPECT_FALSE(net_scant25_active()) << "the end of the scan ends it here too";
  EXPECT_EQ(scanned, written);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  key = "K4006";
  ASSERT_EQ(DBscant25(&tree, key, record, key_scan::from_key, true), t25_scan_result::key);
  EXPECT_EQ(key, "K4006");
  ASSERT_EQ(DBscant25(nullptr, key, record, 0, true), t25_scan_result::key);
  EXPECT_EQ(key, written.upper_bound("K4006")->first);
  DBscant25_end();
  EXPECT_FALSE(net_scant25_active());
  // The BSCAN statement's step, from the start, with the record.
  std::string found, its_record;
  EXPECT_EQ(bscan(tree, "", "", found, its_record, "A", 1 | 2), 0);
  EXPECT_EQ(found, written.begin()->first);
  EXPECT_EQ(its_record, written.begin()->second);
  EXPECT_EQ(bscan(tree, "", "", found, its_record, "X", 1), 5) << "a bad direction, as the host answers it";
  DBclose(tree);

  // A directory of the other host, name by name.
  const std::string dir = shared_ + "/NOTES";
  std::filesystem::create_directories(dir);
  std::set<std::string> names{"alpha", "beta", "gamma"};
  for (const std::string& n : names) std::ofstream(dir + "/" + n) << n;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(shared_))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::all,
                                 std::filesystem::perm_options::add);
  std::set<std::string> listed;
  for (std::optional<std::string> n = DBscandir(remote(dir), 19); n; n = DBscandir_next()) listed.insert(*n);
  EXPECT_EQ(listed, names);
  ASSERT_TRUE(DBscandir(remote(dir), 19)) << "a new walk ends the last one";
  DBscandir_end();
  EXPECT_FALSE(net_scandir_active());

  // Directories made under a base of the other host belong to the logged-in user.
  EXPECT_EQ(mkpath(remote(shared_), "made/below/file"), 0);
  struct stat st {};
  ASSERT_EQ(::stat((shared_ + "/made/below/file").c_str(), &st), 0);
  EXPECT_EQ(static_cast<int>(st.st_uid), user_.uid());
  EXPECT_NE(mkpath(remote(shared_ + "/none"), "x"), 0);

  // A name lock held on the other host keeps this installation's own processes out.
  OneLockOutcome outcome;
  ASSERT_EQ(DB1lock(remote(shared_), "JOB", {}, false, outcome), 0);
  EXPECT_EQ(DB1lock(shared_, "JOB", {}, false, outcome), -1) << "held by the server's process";
  DB1unlock(remote(shared_), "JOB", {});
  EXPECT_EQ(DB1lock(shared_, "JOB", {}, false, outcome), 0);
  DB1unlock(shared_, "JOB", {});
}

// The whole server is killed while records are written: a write that was acknowledged is in
// the file, and the one under way either is there whole or was not made.
TEST_F(RemoteEndToEnd, KillingTheWholeServerDuringWritesLosesNoAcknowledgedRecord) {
  ASSERT_EQ(net_set_remote_id("127.0.0.1", user_.name(), user_.password(), false, ""), 0);
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, remote(account_ + "/CUST"), status, 0), 1);
  // A program's file of the same host, opened while the server runs.
  put_voc("RCUST", testing::voc({"F", remote(account_ + "/CUST"), ""}));
  std::deque<VAR> vars(1);
  test::Assembler open;
  const CodeBuilder::Operand opened = open.argument();
  open.emit("open", {open.text(""), open.text("RCUST"), open.integer(0), opened});
  ASSERT_TRUE(run_program(open, vars));
  std::atomic<int> acknowledged{0};
  std::thread killer([&] {
    (void)testing::await([&] { return acknowledged.load() >= 40; }, std::chrono::seconds(30));
    const std::vector<pid_t> serving = children();
    ::kill(server_, SIGKILL);
    for (const pid_t child : serving) ::kill(child, SIGKILL);
  });
  const std::string big(3000, 'n');
  int failed_at = -1;
  last_message = 0;
  for (int i = 0; i < 100000 && failed_at < 0; ++i) {
    if (DBwrite(file, "W" + std::to_string(i), big + std::to_string(i), 0, status) == WriteResult::written)
      acknowledged.store(i + 1);
    else
      failed_at = i;
  }
  killer.join();
  ::waitpid(server_, nullptr, 0);
  server_ = -1;
  ASSERT_GE(failed_at, 40);
  EXPECT_EQ(last_message, msg::rpc_connection_lost.number);
  // The program's WRITE now: its ELSE clause, with 81002.
  test::Assembler write;
  const CodeBuilder::Operand its_file = write.argument();
  write.emit("write", {write.text("late"), its_file, write.text("LATE"), write.integer(0)});
  last_message = 0;
  io_outcome = IoOutcome::then_clause;
  EXPECT_TRUE(run_program(write, vars)) << "no fatal error";
  EXPECT_EQ(io_outcome, IoOutcome::else_clause);
  EXPECT_EQ(last_message, msg::rpc_connection_lost.number);
  net_table_clear();
  net_close_all();
  FDESC local;
  ASSERT_EQ(DBopen(local, account_ + "/CUST", status, 0), 1);
  for (int i = 0; i < failed_at; ++i)
    EXPECT_EQ(DBread(local, "W" + std::to_string(i), status), big + std::to_string(i)) << i;
  const std::string last = DBread(local, "W" + std::to_string(failed_at), status);
  EXPECT_TRUE(status != 0 || last == big + std::to_string(failed_at))
      << "the last write, whole or not at all";
  (void)DBread(local, "LATE", status);
  EXPECT_EQ(status, read_status::not_found);
  DBclose(local);
}

// A stopped server: with a host time limit the call fails once the limit has passed, and is
// not tried again.
TEST_F(RemoteEndToEnd, AStoppedServerWithATimeLimitFailsWithoutRetry) {
  ASSERT_EQ(net_set_remote_id("127.0.0.1", user_.name(), user_.password(), false, ""), 0);
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, remote(account_ + "/CUST"), status, 0), 1);
  ASSERT_EQ(DBwrite(file, "A", "one", 0, status), WriteResult::written);
  const int host = net_host_lookup("127.0.0.1", NetHostAnswer::slot);
  ASSERT_GT(host, 0);
  ASSERT_EQ(zen_set_timeout(host, 2), 0);
  ::kill(server_, SIGSTOP);
  kill_children(SIGSTOP);
  last_message = 0;
  const auto started = std::chrono::steady_clock::now();
  (void)DBread(file, "A", status);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  kill_children(SIGCONT);
  ::kill(server_, SIGCONT);
  EXPECT_NE(status, 0);
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 3.9) << "not tried again";
  EXPECT_NE(last_message, msg::rpc_time_limit.number) << "no warning when the host has a time limit";
}

}  // namespace
}  // namespace kestrune
