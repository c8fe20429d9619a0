// The server program over TLS on loopback, in a private installation with its own key pair: a
// throwaway system user logs in through PAM, and the server's child then runs as that user for
// good, so the system's permissions decide what the client may open. Logging in needs root;
// without it these tests are skipped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/msg.h"
#include "file/access/serve.h"
#include "file/open/open.h"
#include "file/remote/requests.h"
#include "lock/records/release.h"
#include "os/process/identity.h"
#include "os/process/process.h"
#include "os/sockets/socket.h"
#include "record/files/read_lock.h"
#include "rpc/connection.h"
#include "rpc/server.h"
#include "rpc/status.h"
#include "support/account_fixture.h"
#include "support/file_maker.h"
#include "support/process_state.h"
#include "support/throwaway_user.h"
#include "support/tls_identity.h"
#include "zenetd_server.h"

namespace kestrune {
namespace {

RpcItem I(std::int32_t v) { return RpcItem::of_integer(v); }
RpcItem S(std::string_view v) { return RpcItem::of_binary(v); }

std::string complemented(std::string text) {
  for (char& c : text) c = static_cast<char>(~static_cast<unsigned char>(c));
  return text;
}

// The ids of a process from /proc: real, effective, saved and file-system user ids.
std::vector<int> user_ids(int pid) {
  std::istringstream in(testing::proc_text("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    std::vector<int> ids;
    int id;
    while (fields >> id) ids.push_back(id);
    return ids;
  }
  return {};
}

class Zenetd : public testing::AccountTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "logging in through PAM needs root";
    AccountTest::SetUp();
    ASSERT_TRUE(user_.made()) << "useradd or chpasswd failed";
    ASSERT_TRUE(testing::prepare_zenetd(home_, account_, directory_));
  }
  void TearDown() override {
    if (connection_) (void)rpc_close(connection_);
    testing::stop_zenetd(server_);
    if (::geteuid() == 0) AccountTest::TearDown();
  }

  // Starts the server; its exit status when it ended at once instead.
  std::optional<int> start_server(const std::vector<std::string>& listen = {"--listen", "127.0.0.1:0"}) {
    return testing::start_zenetd(account_, directory_, listen, server_, port_);
  }

  int connect() {
    int status = 0;
    connection_ = rpc_open("127.0.0.1", net_service, status, RpcOpenOptions{.tls = true});
    EXPECT_NE(connection_, 0) << status << " " << rpc_last_tls_reason();
    return connection_;
  }

  RpcItems call(std::vector<RpcItem> items, int code, int* status = nullptr) {
    items.push_back(I(code));
    RpcItems reply;
    const int got = rpc_call(connection_, net_procedure, items, reply, 20000);
    if (status) *status = got;
    if (got != 0 || reply.empty()) return {};
    reply.pop_back();
    return reply;
  }

  RpcItems log_in(const std::string& name, const std::string& password) {
    password_ = complemented(password);
    return call({I(0), I(0x7F000001), S("client"), S(name), S(""), S(password_), I(net_client_protocol)},
                net_code(NetCode::login));
  }

  testing::ThrowawayUser user_;
  std::string directory_;
  std::string password_;
  pid_t server_ = -1;
  int port_ = 0;
  int connection_ = 0;
};

TEST_F(Zenetd, TheLogInTakesTheUsersIdentityForGood) {
  ASSERT_EQ(start_server(), std::nullopt);
  ASSERT_NE(connect(), 0);
  // Before the log-in: nothing opens, whatever user name is sent.
  RpcItems reply = call({I(0), S(account_ + "/CUST"), S("root")}, net_code(NetCode::db_open));
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].integer, msg::net_bad_reply.number);
  // A wrong password: refused after a pause.
  const auto before = std::chrono::steady_clock::now();
  reply = log_in(user_.name(), "not " + user_.password());
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].integer, msg::net_login_refused.number);
  reply = log_in(user_.name(), user_.password());
  ASSERT_EQ(reply.size(), 3u) << (reply.empty() ? -1 : reply[0].integer);
  EXPECT_EQ(reply[0].integer, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(reply[1].integer), net_protocol_mark | net_client_protocol);
  // The child runs as the user: real, effective, saved and file-system ids.
  const std::vector<pid_t> children = testing::children_of(server_);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(user_ids(children[0]), std::vector<int>(4, user_.uid()));
  // What the user may open opens; what it may not read does not.
  reply = call({I(0), S(account_ + "/CUST"), S("root")}, net_code(NetCode::db_open));
  ASSERT_EQ(reply.size(), 23u);
  EXPECT_EQ(reply[0].integer, 1);
  const int id = reply[2].integer;
  reply = call({I(id), I(0), S("K1"), S("Ann"), I(0)}, net_code(NetCode::db_write));
  ASSERT_EQ(reply.size(), 3u);
  EXPECT_EQ(reply[1].integer, 0);
  reply = call({I(0), S(account_ + "/SECRET"), S("root")}, net_code(NetCode::db_open));
  ASSERT_EQ(reply.size(), 23u);
  EXPECT_EQ(reply[0].integer, 0);
  reply = call({I(1), S(account_ + "/SECRET")}, net_code(NetCode::open));
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[0].integer, EACCES);
  EXPECT_EQ(reply[1].integer, -1);
  // The client goes: its child ends.
  (void)rpc_close(connection_);
  connection_ = 0;
  EXPECT_TRUE(testing::await([&] { return testing::children_of(server_).empty(); }, std::chrono::seconds(3)));
}

// Whether the client goes or its server process is killed, no lock of it stays.
class ZenetdGone : public Zenetd, public ::testing::WithParamInterface<bool> {};

TEST_P(ZenetdGone, NoLockStaysBehind) {
  ASSERT_EQ(start_server(), std::nullopt);
  ASSERT_NE(connect(), 0);
  ASSERT_EQ(log_in(user_.name(), user_.password()).at(0).integer, 0);
  RpcItems reply = call({I(0), S(account_ + "/CUST"), S("")}, net_code(NetCode::db_open));
  ASSERT_EQ(reply.size(), 23u);
  const int id = reply[2].integer;
  call({I(id), I(0), S("L1"), S("v"), I(0)}, net_code(NetCode::db_write));
  reply = call({I(id), S("L1"), I(0), I(0x12000)}, net_code(NetCode::db_read_lock2));
  ASSERT_EQ(reply.at(0).integer, 0);
  // This process sees the server's lock on the record.
  FDESC local;
  int status = 0;
  ASSERT_EQ(DBopen(local, account_ + "/CUST", status, 0), 1);
  auto locked = [&] { return (DBrecordlocked(local.lock, "L1").locks & 0x2000u) != 0; };
  EXPECT_TRUE(locked());
  if (GetParam()) {
    const std::vector<pid_t> children = testing::children_of(server_);
    ASSERT_EQ(children.size(), 1u);
    ::kill(children[0], SIGKILL);
  }
  (void)rpc_close(connection_);
  connection_ = 0;
  if (!GetParam()) {
    // The child ends with its client and releases what it held.
    EXPECT_TRUE(testing::await([&] { return !locked(); }, std::chrono::seconds(5)));
  }
  // Either way the next process that wants the record gets it; a process that waits for it
  // frees the lock of a killed holder.
  status = -1;
  for (int i = 0; i < 100; ++i) {
    const std::string record = DBReadLock(local, "L1", status, 0x12000, GetParam());
    if (status == 0) {
      EXPECT_EQ(record, "v");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 0);
  (void)DBrelease(local.lock, "L1", status);
  DBclose(local);
}

INSTANTIATE_TEST_SUITE_P(ClientOrChild, ZenetdGone, ::testing::Bool());

TEST_F(Zenetd, ALogInWithoutALoginNameOrAThirdFailureIsRefused) {
  ASSERT_EQ(start_server(), std::nullopt);
  ASSERT_NE(connect(), 0);
  RpcItems reply = call({I(0), I(0x7F000001), S("root"), I(net_client_protocol)}, net_code(NetCode::login));
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].integer, msg::net_login_refused.number);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(log_in(user_.name(), "wrong").at(0).integer, msg::net_login_refused.number);
  int status = 0;
  (void)log_in(user_.name(), user_.password());
  (void)call({}, net_code(NetCode::db_open), &status);
  EXPECT_EQ(status, rpc_status::connection_lost);
}

TEST_F(Zenetd, APlainClientIsNotServedAndEveryChildEndsWithItsClient) {
  ASSERT_EQ(start_server(), std::nullopt);
  ASSERT_NE(connect(), 0);
  ASSERT_EQ(testing::children_of(server_).size(), 1u);
  // A client without TLS sends a frame straight away.
  const os::Result raw =
      os::connect_tcp({*os::parse_address("127.0.0.1"), static_cast<std::uint16_t>(port_)});
  ASSERT_TRUE(raw.ok());
  const std::string junk("\x00\x00\x00\x10\x00\x00\x00\x09garbage!", 16);
  (void)os::send_all(static_cast<int>(raw.value), junk);
  // A plain client is not served: its child ends without a word.
  char byte;
  EXPECT_LE(::read(static_cast<int>(raw.value), &byte, 1), 0);
  ::close(static_cast<int>(raw.value));
  // The TLS client goes, unlogged: its child ends too.
  (void)rpc_close(connection_);
  connection_ = 0;
  EXPECT_TRUE(testing::await([&] { return testing::children_of(server_).empty(); }, std::chrono::seconds(3)));
}

TEST_F(Zenetd, AServerThatIsNotRootRefusesEveryLogIn) {
  // In a child that has become another user: even the right password is refused.
  const pid_t child = ::fork();
  if (child == 0) {
    const std::optional<os::UserRecord> nobody = os::user_by_name("nobody");
    if (!nobody || !os::become_user(*nobody).ok()) ::_exit(2);
    ::_exit(net_pam_logon(user_.name(), user_.password()) == 80011 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Zenetd, WithoutListenItServesLoopbackAtTheZenetLinesPort) {
  int status = 0;
  const int probe = rpc_listen_tcp(*os::parse_address("127.0.0.1"), 0, status);
  const int port = static_cast<int>(os::bound_port(probe).value);
  ::close(probe);
  std::ofstream(directory_ + "/pelrpcservices")
      << "zeserver zeserver * TCP 1 0\nzenet zenetd * TCP " << port << " 0\n";
  ASSERT_EQ(start_server({}), std::nullopt);
  EXPECT_EQ(port_, port);
  const os::Result elsewhere =
      os::connect_tcp({*os::parse_address("127.0.0.2"), static_cast<std::uint16_t>(port)});
  EXPECT_FALSE(elsewhere.ok());
  if (elsewhere.ok()) ::close(static_cast<int>(elsewhere.value));
  ASSERT_NE(connect(), 0);
  EXPECT_EQ(log_in(user_.name(), user_.password()).at(0).integer, 0);
  // No zenet line: no server.
  ::kill(server_, SIGKILL);
  ::waitpid(server_, nullptr, 0);
  std::ofstream(directory_ + "/pelrpcservices") << "zeserver zeserver * TCP 1 0\n";
  EXPECT_EQ(start_server({}), std::optional<int>(1));
}

TEST_F(Zenetd, AKeyOthersMayReadOrAMissingCertificateStopsTheServer) {
  ::chmod((directory_ + "/zenetd.key").c_str(), 0644);
  EXPECT_EQ(start_server(), std::optional<int>(1));
  ::chmod((directory_ + "/zenetd.key").c_str(), 0600);
  std::filesystem::remove(directory_ + "/zenetd.pem");
  EXPECT_EQ(start_server(), std::optional<int>(1));
}

}  // namespace
}  // namespace kestrune
