// Files of the file layer on another host, against the scripted peer: the open reply of the
// newest and of older servers, reads, writes, deletes and selects, locks, and what a lost
// connection leaves.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/values/at_variables.h"
#include "file/access/file_map.h"
#include "file/descriptor.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "file/remote/hosts.h"
#include "file/remote/layer_files.h"
#include "file/remote/net_hosts.h"
#include "file/remote/os_files.h"
#include "file/remote/requests.h"
#include "lock/records/release.h"
#include "nls/session/session.h"
#include "platform/segments/process_segment.h"
#include "platform/session/temp_files.h"
#include "record/files/file_info.h"
#include "record/files/read_lock.h"
#include "record/select/file_select.h"
#include "record/select/select.h"
#include "support/temp_dir.h"
#include "support/zenet_peer.h"

namespace kestrune {
namespace {

using testing::TempDir;
using testing::ZenetPeer;
using testing::ZenetPeerScript;

// A peer that serves one hashed file whose records are files of a directory, so that they
// outlive a killed connection child.
struct FakeFile {
  std::string directory;
  int protocol = 38417;
  int pieces = 0;                 // a select answered in this many pieces
  bool bad_indexes = false;       // index descriptors whose length leads past their bytes
  std::size_t block_size = 2048;  // of the blocks it answers a block read with
  bool link_back = false;         // whose first item links into its own header

  bool answer(const RpcItems& request, RpcItems& reply, std::vector<std::string>& keep) const {
    const int code = request.back().integer;
    auto integer = [&](std::int32_t v) { reply.push_back(RpcItem::of_integer(v)); };
    auto bytes = [&](std::string b) {
      keep.push_back(std::move(b));
      reply.push_back(RpcItem::of_binary(keep.back()));
    };
    auto path_of = [&](const RpcItem& key) { return directory + "/" + std::string(key.bytes); };
    switch (static_cast<NetCode>(code)) {
      case NetCode::db_open: {
        integer(1);  // result
        integer(0);  // status
        integer(7);  // file id
        integer(0);  // error word
        // A marker file stands for a file changed on the host between two opens.
        bytes(std::filesystem::exists(directory + "/.changed") ? "103" : "101");  // modulus, as text
        integer(std::filesystem::exists(directory + "/.changed") ? 5 : 4);        // separation
        integer(3);                                                               // type
        integer(2048);
        bytes("0");
        bytes("2048");
        integer(0);                    // header field 4
        integer(bad_indexes ? 1 : 0);  // indexes
        integer(0);                    // OVER.30
        integer(3);
        integer(0);
        integer(0);  // SQL marker
        bytes(bad_indexes ? std::string(30, '\0') : std::string());
        bytes("0");
        integer(0);
        integer(0);
        bytes("");
        integer(static_cast<std::int32_t>(0xACEF0000U | 268U | 0x200U));
        if (protocol >= net_protocol::open_max_key) integer(200);
        break;
      }
      case NetCode::db_read: {
        std::ifstream in(path_of(request[1]), std::ios::binary);
        std::ostringstream data;
        data << in.rdbuf();
        integer(in ? 0 : 1);
        integer(0);
        bytes(in ? data.str() : std::string());
        break;
      }
      case NetCode::db_write: {
        std::ofstream(path_of(request[2]), std::ios::binary) << request[3].bytes;
        integer(0);
        integer(0);
        integer(0);
        break;
      }
      case NetCode::db_delete:
        integer(std::filesystem::remove(path_of(request[1])) ? 0 : 1);
        integer(0);
        break;
      case NetCode::db_read_lock2: {
        std::ifstream in(path_of(request[1]), std::ios::binary);
        std::ostringstream data;
        data << in.rdbuf();
        integer(in ? 0 : 1);
        integer(0);
        bytes(data.str());
        break;
      }
      case NetCode::db_release:
        integer(0);
        integer(0);
        break;
      case NetCode::db_close: integer(0); break;
      case NetCode::db_scant25:
        integer(0);
        integer(-1);
        bytes("");
        bytes("");
        break;
      case NetCode::db_rblok:
        integer(0);
        integer(0);
        {
          std::string block(block_size, '\0');
          // The block at 2048: its first item's 8-byte link is 2056 (0x808), inside its header.
          if (link_back) block[6] = block[7] = 8;
          bytes(std::move(block));
          break;
        }
      case NetCode::db_wblok:
        // The first block write loses its connection, as a server killed while writing it.
        if (!std::filesystem::exists(directory + "/.wblok")) {
          std::ofstream(directory + "/.wblok") << "";
          ::raise(SIGKILL);
        }
        integer(0);
        integer(0);
        break;
      case NetCode::db_select:
      case NetCode::sselect: {
        std::vector<std::string> ids;
        for (const auto& e : std::filesystem::directory_iterator(directory))
          ids.push_back(e.path().filename());
        std::sort(ids.begin(), ids.end());
        std::string all;
        for (const auto& id : ids) all += (all.empty() ? "" : "\xFE") + id;
        integer(static_cast<std::int32_t>(all.size()));
        integer(0);
        integer(0);
        integer(pieces);
        if (protocol >= net_protocol::open_flags) integer(static_cast<std::int32_t>(ids.size()));
        if (pieces == 0) {
          bytes(all);
        } else {
          // The further pieces go out before the reply that names them is complete.
          integer(net_code(NetCode::select_reply));
          for (int p = 0; p < pieces; ++p) {
            reply.push_back(RpcItem::of_number(0));
            const std::size_t from =
                all.size() * static_cast<std::size_t>(p) / static_cast<std::size_t>(pieces);
            const std::size_t to =
                all.size() * static_cast<std::size_t>(p + 1) / static_cast<std::size_t>(pieces);
            keep.push_back(all.substr(from, to - from));
            reply.push_back(RpcItem::of_integer(0));
            reply.push_back(RpcItem::of_integer(0));
            reply.push_back(RpcItem::of_binary(keep.back()));
            reply.push_back(RpcItem::of_integer(net_code(NetCode::select_piece)));
          }
          return true;
        }
        break;
      }
      default: return false;
    }
    integer(code == net_code(NetCode::db_select) || code == net_code(NetCode::sselect)
                ? net_code(NetCode::select_reply)
                : code + 1);
    return true;
  }
};

class RemoteLayerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    net_hosts_clear();
    _NETflag = 1;
    std::filesystem::create_directories(records_);
    fake_.directory = records_;
  }
  void TearDown() override {
    net_close_all();
    net_hosts_clear();
    set_net_connector(nullptr);
  }
  std::unique_ptr<ZenetPeer> start() {
    ZenetPeerScript script;
    script.protocol = fake_.protocol;
    script.log_path = dir_ / "peer.log";
    const FakeFile fake = fake_;
    script.answer = [fake](const RpcItems& request, RpcItems& reply, std::vector<std::string>& keep, int) {
      return fake.answer(request, reply, keep);
    };
    auto peer = std::make_unique<ZenetPeer>(std::move(script));
    peer->connect_client();
    return peer;
  }
  std::string remote() const { return "127.0.0.1!" + dir_ / "CUST"; }
  TempDir dir_;
  std::string records_ = dir_ / "records";
  FakeFile fake_;
};

TEST_F(RemoteLayerFiles, OpenReadWriteDeleteAndClose) {
  auto peer = start();
  FDESC file;
  int status = -1;
  ASSERT_EQ(DBopen(file, remote(), status, 0), 1);
  EXPECT_TRUE(file.remote);
  EXPECT_EQ(file.modulus, 101);
  EXPECT_EQ(file.group_size, 2048);
  EXPECT_EQ(file.type, 3);
  EXPECT_TRUE(file.wide());
  EXPECT_EQ(file.max_key, 200);
  EXPECT_EQ(DBwrite(file, "K1", "one\xFEtwo", 0, status), WriteResult::written);
  EXPECT_EQ(DBread(file, "K1", status), "one\xFEtwo");
  EXPECT_EQ(status, 0);
  (void)DBread(file, "none", status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(DBdelete(file, "K1", 0), WriteResult::written);
  (void)DBread(file, "K1", status);
  EXPECT_EQ(status, 1);
  const int entries = netfile_entries_in_use();
  DBclose(file);
  EXPECT_FALSE(file.in_use);
  EXPECT_EQ(netfile_entries_in_use(), entries - 1);
}

// The character-set map of a file on another host is its host's to set: the setting is refused
// and nothing is written there.
TEST_F(RemoteLayerFiles, AFilesMapIsNotSetOnAnotherHost) {
  auto peer = start();
  std::unique_ptr<FileMapTarget> target = open_file_map_target(remote());
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->remote());
  const std::size_t requests = peer->log().size();
  static std::vector<int> said;
  said.clear();
  set_message_diversion([](int number, STR) {
    said.push_back(number);
    return true;
  });
  std::string name = "UTF8";
  const int set = set_file_map(*target, name);
  set_message_diversion(nullptr);
  EXPECT_EQ(set, -1);
  EXPECT_EQ(said, std::vector<int>{msg::remote_file_map.number});
  EXPECT_EQ(peer->log().size(), requests) << "a request went to the host";
}

TEST_F(RemoteLayerFiles, ACloseOfOneOfTwoOpensLeavesTheFileOpenOnTheHost) {
  auto peer = start();
  FDESC file;
  int status = -1;
  ASSERT_EQ(DBopen(file, remote(), status, 0), 1);
  ASSERT_EQ(DBwrite(file, "K1", "one", 0, status), WriteResult::written);
  const auto closes = [&] {
    const std::string code = "|" + std::to_string(net_code(NetCode::db_close));
    std::size_t n = 0;
    for (const std::string& line : peer->log()) n += line.ends_with(code);
    return n;
  };
  // A program's copy of a file value is a second open of the same descriptor.
  ++file.open_count;
  DBclose(file);
  EXPECT_TRUE(file.in_use);
  EXPECT_EQ(closes(), 0U) << "the host still serves the other open";
  EXPECT_EQ(DBread(file, "K1", status), "one");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(file.buffer.size(), 2048U) << "the block buffer stays for the other open";
  DBclose(file);
  EXPECT_FALSE(file.in_use);
  EXPECT_EQ(closes(), 1U);
}

TEST_F(RemoteLayerFiles, OlderServersOpenWith22ItemsAndRefuseLevelLocks) {
  fake_.protocol = 37200;  // below 37649 and 38194, above the national-language-support check
  auto peer = start();
  FDESC file;
  int status = -1;
  ASSERT_EQ(DBopen(file, remote(), status, 0), 1);
  EXPECT_EQ(file.max_key, 255) << "no 23rd item: the longest id stays 255";
  last_message = 0;
  const std::size_t before = peer->log().size();
  EXPECT_TRUE(netDBReadLock(file, "K1", status, 1, false, 0x12000).empty());
  EXPECT_EQ(last_message, msg::net_protocol_too_old.number);
  last_message = 0;
  EXPECT_EQ(netDBrelease2(file, "K1", 1), -1);
  EXPECT_EQ(last_message, msg::net_protocol_too_old.number);
  int state1 = -1, state2 = -1;
  last_message = 0;
  EXPECT_EQ(netDBrecordlocked(file, "K1", 1, state1, state2), 0U);
  EXPECT_EQ(last_message, msg::net_protocol_too_old.number);
  EXPECT_EQ(peer->log().size(), before) << "nothing sent";
  DBclose(file);
}

TEST_F(RemoteLayerFiles, DamagedIndexDescriptorsRefuseTheOpen) {
  fake_.bad_indexes = true;
  auto peer = start();
  FDESC file;
  int status = -1;
  last_message = 0;
  EXPECT_EQ(DBopen(file, remote(), status, 0), 0);
  EXPECT_EQ(last_message, msg::net_bad_reply.number);
  EXPECT_FALSE(file.in_use);
}

// A block is used only when it is exactly one group long and can be walked: otherwise the
// caller's buffer keeps what it held.
TEST_F(RemoteLayerFiles, BlocksOfTheWrongLengthOrThatCannotBeWalkedAreNotUsed) {
  for (const auto& [size, message] :
       {std::pair<std::size_t, int>{100, 80001}, {4096, 80001}, {2048, 80038}}) {
    fake_.block_size = size;
    fake_.link_back = true;
    auto peer = start();
    FDESC file;
    int status = -1;
    ASSERT_EQ(DBopen(file, remote(), status, 0), 1);
    std::vector<std::byte> buffer(4096, std::byte{0x5A});
    last_message = 0;
    EXPECT_FALSE(netDBrblok(file, 2048, false, buffer)) << size;
    EXPECT_EQ(last_message, message) << size;
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::byte b) { return b == std::byte{0x5A}; }))
        << "nothing copied: " << size;
    DBclose(file);
    net_close_all();
    net_hosts_clear();
  }
}

// Offsets go as decimal text from protocol 38177 and as integers before it; the key scan sends
// its key only from 33585.
TEST_F(RemoteLayerFiles, BlockOffsetsAndScanKeysTakeTheFormOfTheServersProtocol) {
  struct Case {
    int protocol;
    std::string block, scan;
  };
  for (const Case& c :
       {Case{38417, "7|1|x32303438|41", "7|-3|2|1|x4b31|55"},  // "2048", "K1"
        Case{37200, "7|1|2048|41", "7|-3|2|1|x4b31|55"}, Case{33000, "7|1|2048|41", "7|-3|2|1|55"}}) {
    fake_.protocol = c.protocol;
    auto peer = start();
    FDESC file;
    int status = -1;
    // A server below 37137 knows no national language support: this process runs without it.
    const auto nls = NLSon;
    if (c.protocol < net_protocol::nls_check) NLSon = 0;
    const int opened = DBopen(file, remote(), status, 0);
    NLSon = nls;
    ASSERT_EQ(opened, 1) << c.protocol;
    std::vector<std::byte> buffer(2048);
    EXPECT_TRUE(netDBrblok(file, 2048, true, buffer)) << c.protocol;
    EXPECT_EQ(peer->log().back(), c.block) << c.protocol;
    std::string key = "K1", record;
    EXPECT_EQ(netDBscant25(&file, -3, key, record, 2, true), -1) << c.protocol;
    EXPECT_EQ(peer->log().back(), c.scan) << c.protocol;
    EXPECT_FALSE(net_scant25_active()) << "a result of -1 ends the scan";
    DBclose(file);
    net_close_all();
    net_hosts_clear();
  }
}

TEST_F(RemoteLayerFiles, SelectListsInOneReplyOrInPieces) {
  for (int id = 0; id < 300; ++id) std::ofstream(records_ + "/R" + std::to_string(1000 + id)) << id;
  const int saved_limit = SELBUF_MAX;
  const std::string saved_temp = temp_directory();
  set_temp_directory(dir_.path());  // where the list spills
  for (int pieces : {0, 3}) {
    fake_.pieces = pieces;
    // Pieces cut ids in two; the list they make is past its memory limit.
    if (pieces) SELBUF_MAX = 1024;
    auto peer = start();
    FDESC file;
    int status = -1;
    ASSERT_EQ(DBopen(file, remote(), status, 0), 1);
    SELLIST list;
    ASSERT_EQ(sselect(file, list, true), 0) << pieces;
    SELBUF_MAX = saved_limit;
    EXPECT_EQ(list.id_count, 300) << pieces;
    EXPECT_EQ(list.has_spill_file(), pieces != 0);
    std::string id;
    std::vector<std::string> ids;
    while (readnext(list, id) == 0) ids.push_back(id);
    ASSERT_EQ(ids.size(), 300U) << pieces;
    for (int i = 0; i < 300; ++i) EXPECT_EQ(ids[static_cast<std::size_t>(i)], "R" + std::to_string(1000 + i));
    SELclose(list);
    DBclose(file);
    net_close_all();
    net_hosts_clear();
  }
  set_temp_directory(saved_temp);
}

TEST_F(RemoteLayerFiles, ALostConnectionThatHeldALockRefusesTheWrite) {
  std::ofstream(records_ + "/K1") << "old";
  auto peer = start();
  FDESC file;
  int status = -1;
  ASSERT_EQ(DBopen(file, remote(), status, 0), 1);
  EXPECT_EQ(DBReadLock(file, "K1", status, 0x2000, false), "old");
  peer->kill_children();
  last_message = 0;
  EXPECT_NE(DBwrite(file, "K1", "new", 0, status), WriteResult::written);
  EXPECT_EQ(last_message, msg::rpc_connection_lost.number);
  std::ifstream in(records_ + "/K1");
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "old") << "the update made after the lost lock did not go through";
  // Until the command ends; then a write goes to the new connection.
  net_table_clear();
  EXPECT_EQ(DBwrite(file, "K1", "new", 0, status), WriteResult::written);
  DBclose(file);
}

TEST_F(RemoteLayerFiles, AReopenTakesAndTellsEachValueThatChanged) {
  std::ofstream(records_ + "/K1") << "one";
  auto peer = start();
  FDESC file;
  int status = -1;
  ASSERT_EQ(DBopen(file, remote(), status, 0), 1);
  const auto reopened_with = [&](bool changed) {
    if (changed) std::ofstream(records_ + "/.changed") << "";
    peer->kill_children();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(DBread(file, "K1", status), "one");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    std::size_t told = 0;
    for (std::size_t at = printed.find("the new one is used"); at != std::string::npos;
         at = printed.find("the new one is used", at + 1))
      ++told;
    return told;
  };
  EXPECT_EQ(reopened_with(false), 0U) << "nothing changed";
  EXPECT_EQ(reopened_with(true), 2U) << "the modulus and the separation";
  EXPECT_EQ(file.modulus, 103);
  EXPECT_EQ(file.separation, 5);
  DBclose(file);
}

// A block is written under the group's latch of the connection it was taken on: a write whose
// connection was lost is not sent again on another.
TEST_F(RemoteLayerFiles, ABlockWriteIsNotSentAgainOnANewConnection) {
  auto peer = start();
  FDESC file;
  int status = -1;
  ASSERT_EQ(DBopen(file, remote(), status, 0), 1);
  const std::vector<std::byte> block(2048, std::byte{0});
  last_message = 0;
  EXPECT_NE(netDBwblok(file, 2048, false, block), 0);
  EXPECT_EQ(last_message, msg::rpc_connection_lost.number);
  std::size_t writes = 0;
  const std::string code = "|" + std::to_string(net_code(NetCode::db_wblok));
  for (const std::string& line : peer->log()) writes += line.ends_with(code);
  EXPECT_EQ(writes, 1U);
  EXPECT_EQ(netDBwblok(file, 2048, false, block), 0) << "the next write goes to a new connection";
  DBclose(file);
}

}  // namespace
}  // namespace kestrune
