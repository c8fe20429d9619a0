// The remote-file server's dispatcher, driven over a socket pair: a child of this engine process
// serves one end, the test speaks raw requests on the other. The log-in comes first; every
// request then goes through the local file layer, and every reply has its request's shape.

#include "file/access/serve.h"
#include "base/msg.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/numbers/byte_order.h"
#include "file/groups/block.h"
#include "file/open/open.h"
#include "file/remote/flip.h"
#include "file/remote/requests.h"
#include "host/files/net_served.h"
#include "os/sockets/socket.h"
#include "platform/session/logon.h"
#include "rpc/connection.h"
#include "rpc/status.h"
#include "support/account_fixture.h"
#include "support/file_maker.h"

namespace kestrune {
namespace {

using Item = RpcItem;

Item I(std::int32_t v) { return Item::of_integer(v); }
Item S(std::string_view v) { return Item::of_binary(v); }

std::string complemented(std::string text) {
  for (char& c : text) c = static_cast<char>(~static_cast<unsigned char>(c));
  return text;
}

class RemoteServe : public testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    ASSERT_TRUE(testing::make_file(path("CUST"), {.type = 18, .modulus = 3, .separation = 2}));
    plug_net_served_calls();
    start();
  }
  void TearDown() override {
    stop();
    AccountTest::TearDown();
  }

  std::string path(const std::string& name) const { return std::filesystem::current_path() / name; }

  void start() {
    int other = -1;
    const os::Result end = os::socket_pair(other);
    ASSERT_TRUE(end.ok());
    child_ = ::fork();
    if (child_ == 0) {
      ::close(static_cast<int>(end.value));
      NetServeOptions options;
      options.failure_delay_ms = 10;
      options.logon = [](const std::string& name, const std::string& password) {
        return name == "zetest1" && password == "pa\xFFss word" ? 0 : 80011;
      };
      (void)net_serve(rpc_adopt(other), options);
      ::_exit(0);
    }
    ::close(other);
    connection_ = rpc_adopt(static_cast<int>(end.value));
  }
  void stop() {
    if (connection_) (void)rpc_close(connection_);
    connection_ = 0;
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

  // One request; the reply without its code, which must be `code`.
  RpcItems call(std::vector<Item> items, int code, int expected_reply) {
    items.push_back(I(code));
    RpcItems reply;
    last_status_ = rpc_call(connection_, net_procedure, items, reply, 10000);
    if (last_status_ != 0) return {};
    EXPECT_FALSE(reply.empty());
    if (reply.empty()) return {};
    EXPECT_EQ(reply.back().integer, expected_reply) << "request " << code;
    reply.pop_back();
    return reply;
  }
  RpcItems call(std::vector<Item> items, NetCode code) {
    const int c = net_code(code);
    const int expected = code == NetCode::login                                   ? 2
                         : code == NetCode::db_select || code == NetCode::sselect ? 40
                         : code == NetCode::bscan                                 ? 61
                                                                                  : c + 1;
    return call(std::move(items), c, expected);
  }

  RpcItems log_in(const std::string& password = "pa\xFFss word") {
    password_ = complemented(password);
    return call({I(0), I(0x7F000001), S("client"), S("zetest1"), S(""), S(password_), I(38417)},
                NetCode::login);
  }

  int open_file(const std::string& name, std::int32_t* type = nullptr) {
    RpcItems reply = call({I(0), S(path(name)), S("someone")}, NetCode::db_open);
    EXPECT_EQ(reply.size(), 23u);
    if (reply.size() != 23u) return 0;
    EXPECT_EQ(reply[0].integer, 1);
    if (type) *type = reply[6].integer;
    return reply[2].integer;
  }

  pid_t child_ = -1;
  int connection_ = 0;
  int last_status_ = 0;
  std::string password_;
};

TEST_F(RemoteServe, NothingButTheLogInIsAnsweredBeforeIt) {
  for (const NetCode code : {NetCode::db_open, NetCode::open, NetCode::db_read, NetCode::db_select}) {
    const RpcItems reply = call({I(0), S(path("CUST")), S("zetest1")}, code);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].integer, msg::net_bad_reply.number);
  }
  // No login name: refused whatever user name comes with it.
  RpcItems reply = call({I(0), I(0x7F000001), S("root"), I(38417)}, NetCode::login);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].integer, msg::net_login_refused.number);
  reply = log_in("wrong");
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].integer, msg::net_login_refused.number);
  // Still not logged in.
  reply = call({I(0), S(path("CUST")), S("zetest1")}, NetCode::db_open);
  EXPECT_EQ(reply.at(0).integer, msg::net_bad_reply.number);
  reply = log_in();
  ASSERT_EQ(reply.size(), 3u);
  EXPECT_EQ(reply[0].integer, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(reply[1].integer), 0xACEF0000u | 38417u);
  EXPECT_EQ(open_file("CUST") > 0, true);
  // Logged in for good: the same user again is answered, anybody else refused.
  EXPECT_EQ(log_in().at(0).integer, 0);
  password_ = complemented("pa\xFFss word");
  reply = call({I(0), I(0x7F000001), S("client"), S("root"), S(""), S(password_), I(38417)}, NetCode::login);
  EXPECT_EQ(reply.at(0).integer, msg::net_login_refused.number);
}

TEST_F(RemoteServe, TheThirdFailedLogInClosesTheConnection) {
  EXPECT_EQ(log_in("one").at(0).integer, msg::net_login_refused.number);
  EXPECT_EQ(log_in("two").at(0).integer, msg::net_login_refused.number);
  EXPECT_EQ(log_in("three").at(0).integer, msg::net_login_refused.number);
  RpcItems reply;
  EXPECT_EQ(rpc_call(connection_, net_procedure,
                     {I(0), I(0), S(""), S("zetest1"), S(""), S(password_), I(38417), I(3)}, reply, 5000),
            rpc_status::connection_lost);
}

TEST_F(RemoteServe, OsFilesAreReadAndWrittenInPiecesOfAtMost1024Bytes) {
  log_in();
  const std::string name = path("seq.txt");
  RpcItems reply = call({I(3 | 0x8 | 0x400), S(name)}, NetCode::open);
  ASSERT_EQ(reply.size(), 2u);
  ASSERT_EQ(reply[0].integer, 0);
  const int handle = reply[1].integer;
  std::string data;
  for (int i = 0; i < 3000; ++i) data += static_cast<char>('a' + i % 26);
  for (std::size_t at = 0; at < data.size(); at += 1024) {
    const std::string_view piece = std::string_view(data).substr(at, 1024);
    reply = call({I(handle), S(piece)}, NetCode::write);
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[1].integer, static_cast<int>(piece.size()));
  }
  // More than a piece is refused, not written.
  reply = call({I(handle), S(std::string(1025, 'x'))}, NetCode::write);
  EXPECT_EQ(reply.at(1).integer, -1);
  reply = call({I(handle), S("0"), I(0)}, NetCode::lseek);
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[1].bytes, "0");
  std::string back;
  for (const int count : {1024, 1024, 1024}) {
    reply = call({I(handle), I(count)}, NetCode::read);
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply[1].integer, static_cast<int>(reply[2].bytes.size()));
    back += reply[2].bytes;
  }
  EXPECT_EQ(back, data);
  EXPECT_EQ(call({I(handle), I(1024)}, NetCode::read).at(1).integer, 0);  // the end
  EXPECT_EQ(call({I(handle), I(1025)}, NetCode::read).at(1).integer, -1);
  reply = call({I(handle)}, NetCode::fstat);
  ASSERT_EQ(reply.size(), 13u);
  EXPECT_EQ(reply[9].bytes, "3000");
  reply = call({I(handle), S("100")}, NetCode::chsize);
  EXPECT_EQ(reply.at(1).integer, 0);
  reply = call({S(name)}, NetCode::stat);
  EXPECT_EQ(reply.at(9).bytes, "100");
  EXPECT_EQ(call({I(handle)}, NetCode::close).at(1).integer, 0);
  EXPECT_EQ(call({I(handle)}, NetCode::close).at(1).integer, -1);  // no longer open
  EXPECT_EQ(call({I(4), S(name)}, NetCode::access).at(1).integer, 0);
  EXPECT_EQ(call({I(0), S(path("none"))}, NetCode::open).at(1).integer, -1);
  EXPECT_EQ(std::filesystem::file_size(name), 100u);
}

TEST_F(RemoteServe, RecordsAreWrittenReadAndDeletedThroughTheFileLayer) {
  log_in();
  const int id = open_file("CUST");
  ASSERT_GT(id, 0);
  RpcItems reply = call({I(id), I(0), S("K1"), S("Ann\xFEOslo"), I(0)}, NetCode::db_write);
  ASSERT_EQ(reply.size(), 3u);
  EXPECT_GE(reply[1].integer, 0);
  reply = call({I(id), S("K1"), I(0)}, NetCode::db_read);
  ASSERT_EQ(reply.size(), 3u);
  EXPECT_EQ(reply[0].integer, 0);
  EXPECT_EQ(reply[2].bytes, "Ann\xFEOslo");
  EXPECT_EQ(call({I(id), S("K1")}, NetCode::db_probe).at(1).integer, 0);
  reply = call({I(id), S("K1")}, NetCode::db_delete);
  EXPECT_EQ(reply.at(0).integer, 0);
  EXPECT_EQ(call({I(id), S("K1"), I(0)}, NetCode::db_read).at(0).integer, 1);
  // The file as the server's file layer sees it, by a local open.
  call({I(id), I(0), S("K2"), S("Bo"), I(0)}, NetCode::db_write);
  FDESC local;
  int status = 0;
  ASSERT_EQ(DBopen(local, path("CUST"), status, 0), 1);
  EXPECT_EQ(DBread(local, "K2", status), "Bo");
  DBclose(local);
  // An id that names no open file, and requests of the wrong shape.
  EXPECT_EQ(call({I(99), S("K2"), I(0)}, NetCode::db_read).at(1).integer, msg::net_no_such_handle.number);
  EXPECT_EQ(call({I(id), I(5), I(0)}, NetCode::db_read).at(1).integer, msg::net_bad_reply.number);
  EXPECT_EQ(call({I(id)}, 99, 100).at(0).integer, msg::net_bad_reply.number);
  // Closed: the id is free again.
  reply = call({I(id)}, NetCode::db_close);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].integer, 0);
  EXPECT_EQ(call({I(id), S("K2"), I(0)}, NetCode::db_read).at(1).integer, msg::net_no_such_handle.number);
  // The close reply's error word travels in byte order 1.
  std::uint32_t error = 80021;
  Convert(error, byte_order::engine, byte_order::big);
  EXPECT_EQ(static_cast<std::uint32_t>(call({I(id)}, NetCode::db_close).at(0).integer), error);
  EXPECT_EQ(open_file("CUST"), id);
}

TEST_F(RemoteServe, BlocksTravelInByteOrderOneAndEqualTheLocalBlocks) {
  log_in();
  std::int32_t type = 0;
  const int id = open_file("CUST", &type);
  ASSERT_GT(id, 0);
  for (int i = 0; i < 20; ++i)
    call({I(id), I(0), S("K" + std::to_string(i)), S(std::string(40, 'r')), I(0)}, NetCode::db_write);
  FDESC local;
  int status = 0;
  ASSERT_EQ(DBopen(local, path("CUST"), status, 0), 1);
  NetBlockShape shape{local.modulus,    local.separation,  local.type,
                      local.group_size, local.first_group, local.magic};
  for (const std::int64_t offset :
       {std::int64_t{0}, local.first_group, local.first_group + local.group_size}) {
    SCOPED_TRACE(offset);
    RpcItems reply = call({I(id), I(0), S(std::to_string(offset))}, NetCode::db_rblok);
    ASSERT_EQ(reply.size(), 3u);
    ASSERT_EQ(reply[0].integer, 0);
    std::string block(reply[2].bytes);
    ASSERT_EQ(block.size(), static_cast<std::size_t>(local.group_size));
    std::span<std::byte> span(reinterpret_cast<std::byte*>(block.data()), block.size());
    ASSERT_EQ(NETflipbuf(span, offset, byte_order::big, byte_order::engine, shape), 0);
    std::vector<std::byte> mine(static_cast<std::size_t>(local.group_size));
    ASSERT_EQ(DBrblok(local, offset, false, mine), 0);
    EXPECT_EQ(0, std::memcmp(mine.data(), block.data(), mine.size()));
    // Written back as it came: the block stays the same. The header block is not a group's.
    if (offset == 0) continue;
    reply = call({I(id), I(0), S(std::to_string(offset)), S(reply[2].bytes)}, NetCode::db_wblok);
    EXPECT_EQ(reply.at(0).integer, 0);
  }
  EXPECT_EQ(
      call({I(id), I(0), S(std::to_string(local.first_group)), S("short")}, NetCode::db_wblok).at(1).integer,
      80001);
  DBclose(local);
  ASSERT_EQ(DBopen(local, path("CUST"), status, 0), 1);
  EXPECT_EQ(DBread(local, "K7", status), std::string(40, 'r'));
  DBclose(local);
}

TEST_F(RemoteServe, SelectListsComeWholeOrInPieces) {
  log_in();
  const int id = open_file("CUST");
  ASSERT_GT(id, 0);
  for (int i = 0; i < 200; ++i)
    call({I(id), I(0), S("ID" + std::to_string(i)), S("x"), I(0)}, NetCode::db_write);
  RpcItems reply = call({I(id), I(-1), I(1), I(1 << 20)}, NetCode::sselect);
  ASSERT_EQ(reply.size(), 6u);
  EXPECT_EQ(reply[3].integer, 0);    // no further pieces
  EXPECT_EQ(reply[4].integer, 200);  // ids selected
  EXPECT_EQ(static_cast<std::size_t>(reply[0].integer), reply[5].bytes.size());
  const std::string whole(reply[5].bytes);
  EXPECT_EQ(whole.substr(0, 4), "ID0\xFE");
  // A buffer of 300 bytes: the size, then pieces, each ending with the piece code.
  std::vector<Item> request = {I(id), I(-1), I(1), I(300), I(39)};
  ASSERT_EQ(rpc_call(connection_, net_procedure, request, reply, 10000), 0);
  ASSERT_EQ(reply.size(), 6u);
  EXPECT_EQ(reply.back().integer, 40);
  const int pieces = reply[3].integer;
  EXPECT_EQ(reply[0].integer, static_cast<int>(whole.size()));
  EXPECT_EQ(pieces, static_cast<int>((whole.size() + 299) / 300));
  std::string joined;
  for (int p = 0; p < pieces; ++p) {
    ASSERT_EQ(rpc_next(connection_, reply, 10000), 0);
    ASSERT_EQ(reply.size(), 4u);
    EXPECT_EQ(reply[3].integer, 32);
    EXPECT_LE(reply[2].bytes.size(), 300u);
    joined += reply[2].bytes;
  }
  EXPECT_EQ(joined, whole);
  // An incremental select gets the whole list in its first round, nothing in a later one.
  reply = call({I(id), I(1), I(1 << 20)}, NetCode::db_select);
  ASSERT_EQ(reply.size(), 6u);
  EXPECT_EQ(reply[4].integer, 200);
  reply = call({I(id), I(2), I(1 << 20)}, NetCode::db_select);
  ASSERT_EQ(reply.size(), 6u);
  EXPECT_EQ(reply[2].integer, 1);
  EXPECT_EQ(reply[5].bytes, "");
  // The connection goes on with the next request.
  EXPECT_EQ(call({I(id), S("ID5"), I(0)}, NetCode::db_read).at(2).bytes, "x");
}

TEST_F(RemoteServe, RecordLocksAreTakenReleasedAndReportedOnTheServer) {
  log_in();
  const int id = open_file("CUST");
  ASSERT_GT(id, 0);
  call({I(id), I(0), S("L1"), S("v"), I(0)}, NetCode::db_write);
  RpcItems reply = call({I(id), S("L1"), I(0), I(0x12000)}, NetCode::db_read_lock2);
  ASSERT_EQ(reply.size(), 3u);
  EXPECT_EQ(reply[0].integer, 0);
  EXPECT_EQ(reply[2].bytes, "v");
  reply = call({I(id), S("L1")}, NetCode::db_recordlocked2);
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_NE(static_cast<std::uint32_t>(reply[1].integer) & 0x2000u, 0u);
  EXPECT_EQ(call({I(id), S("L1")}, NetCode::db_release).at(0).integer, 0);
  reply = call({I(id), S("L1"), I(1)}, NetCode::db_recordlocked);
  EXPECT_EQ(static_cast<std::uint32_t>(reply.at(1).integer) & 0x2000u, 0u);
  // Clearing every lock of the connection, as the client's clear-locks sends it.
  reply = call({I(id), S("L1"), I(0), I(0x12000)}, NetCode::db_read_lock2);
  EXPECT_NE(
      static_cast<std::uint32_t>(call({I(id), S("L1")}, NetCode::db_recordlocked2).at(1).integer) & 0x2000u,
      0u);
  reply = call({I(8), I(0), I(0), I(0), S(""), I(0)}, NetCode::semop);
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(reply[0].integer, 0);
  EXPECT_EQ(
      static_cast<std::uint32_t>(call({I(id), S("L1")}, NetCode::db_recordlocked2).at(1).integer) & 0x2000u,
      0u);
  // A file lock through the lock manager's call, then its release.
  reply = call({I(1), I(id), I(0x08000000), I(0), S("0"), S("")}, NetCode::semop);
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(reply[1].integer, 0);
  reply = call({I(2), I(id), I(0), I(0), S("0"), S("")}, NetCode::semop);
  EXPECT_EQ(reply.at(1).integer, 0);
  // Data of 256 bytes or more is refused.
  EXPECT_EQ(
      call({I(3), I(id), I(0x2000), I(0), S("0"), S(std::string(256, 'k'))}, NetCode::semop).at(0).integer,
      80001);
}

TEST_F(RemoteServe, ScansGoOnUnderTheServersToken) {
  log_in();
  const int id = open_file("CUST");
  ASSERT_GT(id, 0);
  for (const char* key : {"A", "B", "C"}) call({I(id), I(0), S(key), S("r"), I(0)}, NetCode::db_write);
  std::vector<std::string> keys;
  int token = 0;
  int mode = 1;
  for (int step = 0; step < 10; ++step) {
    RpcItems reply = call({I(id), I(mode), I(0), I(0), S(""), I(0), I(token)}, NetCode::db_scan);
    ASSERT_EQ(reply.size(), 6u);
    if (reply[1].integer != 0) break;
    keys.emplace_back(reply[2].bytes);
    token = reply[4].integer;
    EXPECT_NE(token, 0);
    mode = 0;
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "B", "C"}));
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST_F(RemoteServe, ADynamicFilesControlValuesAndScanRegistrations) {
  ASSERT_TRUE(testing::make_file(path("DYN"), {.type = 30, .modulus = 2, .separation = 2}));
  log_in();
  RpcItems reply = call({I(0), S(path("DYN")), S("someone")}, NetCode::db_open);
  ASSERT_EQ(reply.size(), 23u);
  ASSERT_EQ(reply[0].integer, 1);
  EXPECT_EQ(reply[6].integer, 30);
  const int id = reply[2].integer;
  EXPECT_EQ(reply[12].integer, id);  // OVER.30 is reached through the same id
  for (int i = 0; i < 50; ++i)
    call({I(id), I(0), S("D" + std::to_string(i)), S("v"), I(0)}, NetCode::db_write);
  // Values 4 (current modulus) and 8 (scans registered), as text.
  auto values = [&](int mode) {
    RpcItems got = call({I(id), I(mode)}, NetCode::getinfo30);
    EXPECT_EQ(got.size(), 10u);
    EXPECT_EQ(got.at(0).integer, 0);
    return std::pair{std::string(got.at(4).bytes), std::string(got.at(8).bytes)};
  };
  EXPECT_EQ(values(0).second, "0");
  EXPECT_EQ(values(1).second, "1");
  EXPECT_EQ(values(1).second, "2");
  EXPECT_EQ(values(-1).second, "1");
  // Closing the file ends what the client left registered.
  EXPECT_EQ(call({I(id)}, NetCode::db_close).at(0).integer, 0);
  const int again = open_file("DYN");
  RpcItems got = call({I(again), I(0)}, NetCode::getinfo30);
  EXPECT_EQ(got.at(8).bytes, "0");
  EXPECT_EQ(call({I(again), S("D7"), I(0)}, NetCode::db_read).at(2).bytes, "v");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Requests of every code with items of random kinds and values: each is answered with a reply
// ending in an integer code, and the server stays up for the next.
TEST_F(RemoteServe, RequestsOfAnyShapeAreAnsweredAndTheServerGoesOn) {
  log_in();
  ASSERT_EQ(open_file("CUST"), 1);
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  const std::vector<std::string> texts = {
      "", "K1", "0", "-1", "999999999999999999999", std::string(2000, 'z'), path("CUST"), "4096", "1024"};
  for (int n = 0; n < 5000; ++n) {
    int code = static_cast<int>(next() % 90);
    if (code == net_code(NetCode::db_1lock) || code == net_code(NetCode::login)) code = 0;
    std::vector<Item> items;
    const int count = static_cast<int>(next() % 9);
    for (int i = 0; i < count; ++i) {
      if (next() % 2)
        items.push_back(I(static_cast<std::int32_t>(next() % 5) - 1));
      else
        items.push_back(S(texts[next() % texts.size()]));
    }
    items.push_back(I(code));
    RpcItems reply;
    ASSERT_EQ(rpc_call(connection_, net_procedure, items, reply, 20000), 0)
        << "request " << code << " #" << n;
    ASSERT_FALSE(reply.empty());
    ASSERT_TRUE(reply.back().is(RpcType::integer));
  }
  // Still serving, as the user it logged in as.
  EXPECT_EQ(call({I(1), I(0), S("after"), S("ok"), I(0)}, NetCode::db_write).size(), 3u);
}

}  // namespace
}  // namespace kestrune
