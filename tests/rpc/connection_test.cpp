#include "rpc/connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "os/sockets/socket.h"
#include "rpc/framing.h"
#include "rpc/server.h"
#include "rpc/status.h"
#include "rpc_fixture.h"

namespace kestrune {
namespace {

using namespace std::string_literals;
using testing::open_descriptors;
using testing::RpcHome;
using testing::ServerChild;

// "echo" answers with its items; "parts" sends each item as a part of its own, the last with
// the count; "silent" never answers.
RpcDispatcher test_procedures() {
  RpcDispatcher dispatcher;
  dispatcher.add("echo", [](int, const RpcItems& request, RpcReplies& reply) { reply.items = request; });
  dispatcher.add("parts", [](int, const RpcItems& request, RpcReplies& reply) {
    for (const RpcItem& item : request) {
      reply.items = {item};
      if (reply.send_part() != 0) return;
    }
    reply.items = {RpcItem::of_integer(static_cast<int>(request.size()))};
  });
  dispatcher.add("silent", [](int, const RpcItems&, RpcReplies&) { ::pause(); });
  return dispatcher;
}

// A connection whose other end a child serves until it is closed.
struct PairedServer {
  int connection = 0;
  std::unique_ptr<ServerChild> child;
  PairedServer() {
    int other = -1;
    const os::Result end = os::socket_pair(other);
    child = std::make_unique<ServerChild>([&] {
      ::close(static_cast<int>(end.value));
      test_procedures().serve(rpc_adopt(other));
    });
    ::close(other);
    connection = rpc_adopt(static_cast<int>(end.value));
  }
  ~PairedServer() { (void)rpc_close(connection); }
};

TEST(RpcConnection, EchoCarriesEveryTypeOverASocketPair) {
  PairedServer server;
  const std::string block("\x00\xff\r\n", 4);
  const RpcItems request = {RpcItem::of_integer(-12), RpcItem::of_number(0.125), RpcItem::of_string("abc"),
                            RpcItem::of_binary(block)};
  RpcItems reply;
  ASSERT_EQ(rpc_call(server.connection, "echo", request, reply), 0);
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(reply[0].integer, -12);
  EXPECT_EQ(reply[1].number, 0.125);
  EXPECT_EQ(reply[2].bytes, "abc");
  EXPECT_EQ(reply[3].type, RpcType::binary);
  EXPECT_EQ(reply[3].bytes, block);
  // No items, and an empty procedure name, still make a call.
  ASSERT_EQ(rpc_call(server.connection, "echo", {}, reply), 0);
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(rpc_call(server.connection, "", {}, reply), rpc_status::no_such_procedure);
  EXPECT_EQ(rpc_call(server.connection, "nothing", {RpcItem::of_integer(1)}, reply),
            rpc_status::no_such_procedure);
  // The connection goes on after a refusal.
  ASSERT_EQ(rpc_call(server.connection, "echo", {RpcItem::of_string("again")}, reply), 0);
  EXPECT_EQ(reply.at(0).bytes, "again");
}

TEST(RpcConnection, FurtherPartsAreReadWithNext) {
  PairedServer server;
  RpcItems reply;
  ASSERT_EQ(rpc_call(server.connection, "parts", {RpcItem::of_string("a"), RpcItem::of_string("b")}, reply),
            0);
  EXPECT_EQ(reply.at(0).bytes, "a");
  ASSERT_EQ(rpc_next(server.connection, reply), 0);
  EXPECT_EQ(reply.at(0).bytes, "b");
  ASSERT_EQ(rpc_next(server.connection, reply), 0);
  EXPECT_EQ(reply.at(0).integer, 2);
}

TEST(RpcConnection, LargeRepliesArriveWhole) {
  PairedServer server;
  std::string big(5 << 20, 'x');
  big[12345] = '\0';
  const RpcItems many(5000, RpcItem::of_integer(7));
  RpcItems reply;
  ASSERT_EQ(rpc_call(server.connection, "echo", {RpcItem::of_binary(big)}, reply), 0);
  EXPECT_EQ(reply.at(0).bytes, big);
  ASSERT_EQ(rpc_call(server.connection, "echo", many, reply), 0);
  EXPECT_EQ(reply.size(), 5000u);
  // Too large to send: refused before anything is sent, and the connection goes on.
  const std::string too_large(rpc_max_message, 'y');
  EXPECT_EQ(rpc_call(server.connection, "echo", {RpcItem::of_binary(too_large)}, reply),
            rpc_status::bad_message);
  EXPECT_EQ(rpc_call(server.connection, "echo", {RpcItem::of_integer(3)}, reply), 0);
}

TEST(RpcConnection, AServerThatDiesIsSeenAtOnceAndTheConnectionStaysClosed) {
  const int before = open_descriptors();
  {
    PairedServer server;
    RpcItems reply;
    ASSERT_EQ(rpc_call(server.connection, "echo", {}, reply), 0);
    server.child->stop();
    EXPECT_EQ(rpc_call(server.connection, "echo", {}, reply), rpc_status::connection_lost);
    EXPECT_FALSE(rpc_is_open(server.connection));
    EXPECT_EQ(rpc_call(server.connection, "echo", {}, reply), rpc_status::connection_lost);
    EXPECT_EQ(rpc_next(server.connection, reply), rpc_status::connection_lost);
    EXPECT_EQ(rpc_close(server.connection), 0);
    EXPECT_EQ(rpc_close(server.connection), rpc_status::connection_lost);
    server.connection = 0;
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST(RpcConnection, ATimeLimitEndsTheWaitAndClosesTheConnection) {
  PairedServer server;
  RpcItems reply;
  EXPECT_EQ(rpc_call(server.connection, "silent", {}, reply, 200), rpc_status::time_limit);
  EXPECT_EQ(rpc_call(server.connection, "echo", {}, reply), rpc_status::connection_lost);
}

// A peer that writes raw bytes: what the library makes of each.
TEST(RpcConnection, AMalformedOrOversizedReplyClosesTheConnection) {
  const struct {
    const char* what;
    std::string bytes;
    int status;
  } cases[] = {
      {"length past 64 MiB", "\x04\x00\x00\x01\x00\x00\x00\x00"s, rpc_status::bad_message},
      {"unknown item type", "\x00\x00\x00\x09\x00\x00\x00\x01\x07\x00\x00\x00\x00"s, rpc_status::bad_message},
      {"no status item", "\x00\x00\x00\x04\x00\x00\x00\x00"s, rpc_status::bad_message},
      {"cut short", "\x00\x00\x00\x40\x00\x00"s, rpc_status::connection_lost},
  };
  for (const auto& c : cases) {
    int other = -1;
    const os::Result end = os::socket_pair(other);
    const int connection = rpc_adopt(static_cast<int>(end.value));
    ASSERT_TRUE(os::send_all(other, c.bytes).ok());
    ::close(other);
    RpcItems reply;
    EXPECT_EQ(rpc_next(connection, reply), c.status) << c.what;
    EXPECT_FALSE(rpc_is_open(connection)) << c.what;
    EXPECT_EQ(rpc_close(connection), 0);
  }
}

TEST(RpcConnection, TheServerClosesOnAMalformedRequest) {
  int other = -1;
  const os::Result end = os::socket_pair(other);
  const int server = rpc_adopt(static_cast<int>(end.value));
  // A request's first item must be the procedure name.
  ASSERT_TRUE(
      os::send_all(other, "\x00\x00\x00\x0d\x00\x00\x00\x01\x00\x00\x00\x00\x04\x00\x00\x00\x01"s).ok());
  EXPECT_EQ(test_procedures().serve(server), rpc_status::bad_message);
  char byte = 0;
  EXPECT_EQ(os::receive_some(other, {&byte, 1}).value, 0);  // the client sees the end
  ::close(other);
  EXPECT_EQ(rpc_close(server), 0);
}

class RpcOpen : public ::testing::Test {
 protected:
  RpcHome home;
};

TEST_F(RpcOpen, TcpFindsThePortInTheServicesFile) {
  int status = 0;
  const int listener = rpc_listen_tcp(*os::parse_address("127.0.0.1"), 0, status);
  ASSERT_GE(listener, 0) << status;
  const int port = static_cast<int>(os::bound_port(listener).value);
  home.write_services(
      "# name program hosts transport port other\n"
      "echo elsewhere 10.1.2.3 TCP 1 0\n"
      "echo rpc_peer 10.9.9.9,,127.0.0.1 TCP " +
      std::to_string(port) + " 0 # this one\n");
  ServerChild child([&] {
    int accepted = 0;
    const int connection = rpc_accept(listener, accepted);
    test_procedures().serve(connection);
  });
  ::close(listener);
  const int connection = rpc_open("127.0.0.1", "echo", status);
  ASSERT_NE(connection, 0) << status;
  EXPECT_EQ(status, 0);
  RpcItems reply;
  ASSERT_EQ(rpc_call(connection, "echo", {RpcItem::of_string("over tcp")}, reply), 0);
  EXPECT_EQ(reply.at(0).bytes, "over tcp");
  EXPECT_EQ(rpc_close(connection), 0);
}

TEST_F(RpcOpen, LanReachesTheServicesUnixSocket) {
  int status = 0;
  const int listener = rpc_listen_unix("echo", status);
  ASSERT_GE(listener, 0) << status;
  ServerChild child([&] {
    int accepted = 0;
    const int connection = rpc_accept(listener, accepted);
    RpcDispatcher dispatcher = test_procedures();
    dispatcher.add("who", [](int c, const RpcItems&, RpcReplies& reply) {
      reply.items = {RpcItem::of_integer(rpc_client_authentication(c))};
    });
    dispatcher.serve(connection);
  });
  ::close(listener);
  const int connection = rpc_open(".:LAN", "echo", status);
  ASSERT_NE(connection, 0) << status;
  RpcItems reply;
  ASSERT_EQ(rpc_call(connection, "who", {}, reply), 0);
  EXPECT_EQ(reply.at(0).integer, 2);  // the system identified the client
  EXPECT_EQ(rpc_close(connection), 0);
}

TEST_F(RpcOpen, FailuresGiveTheirStatusAndLeaveNothingOpen) {
  int status = 0;
  const int listener = rpc_listen_tcp(*os::parse_address("127.0.0.1"), 0, status);
  const int free_port = static_cast<int>(os::bound_port(listener).value);
  ::close(listener);  // nobody listens there now
  home.write_services("refused x * TCP " + std::to_string(free_port) + " 0\nother x 10.0.0.1 TCP 5 0\n");
  const int before = open_descriptors();
  const struct {
    const char* host;
    const char* service;
    int status;
  } cases[] = {
      {"127.0.0.1", "refused", ECONNREFUSED},
      {"127.0.0.1", "missing", rpc_status::service_not_listed},
      {"127.0.0.1", "other", rpc_status::service_not_listed},  // listed for another host only
      {"no-such-host.invalid", "refused", rpc_status::unknown_service_or_host},
      {"", "refused", rpc_status::unknown_service_or_host},
      {"10.0.0.1:LAN", "refused", rpc_status::unknown_service_or_host},  // LAN is this machine's
      {".:LAN", "refused", rpc_status::unknown_service_or_host},         // no socket of that service
      {".:LAN", "../../etc/x", rpc_status::unknown_service_or_host},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rpc_open(c.host, c.service, status), 0) << c.host << " " << c.service;
    EXPECT_EQ(status, c.status) << c.host << " " << c.service;
  }
  EXPECT_EQ(open_descriptors(), before);
  std::filesystem::remove(home.path("pelshared/pelrpc/pelrpcservices"));
  EXPECT_EQ(rpc_open("127.0.0.1", "refused", status), 0);
  EXPECT_EQ(status, rpc_status::services_unreadable);
}

}  // namespace
}  // namespace kestrune
