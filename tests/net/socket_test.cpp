#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>

#include "base/msg.h"
#include "base/trace/protocol_log.h"
#include "base/values/var.h"
#include "net/http_request.h"
#include "net/opcode_calls.h"
#include "net/peer.h"
#include "net/socket.h"
#include "nls/session/session.h"
#include "support/opcode_runner.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using namespace test::net_calls;
using test::integer;
using test::text;
using testing::Peer;

// openSocket(name, port, mode, timeout) -> socket, status
test::OpcodeOutcome open(int port, int mode = 1, int timeout = 2000, const std::string& name = "127.0.0.1") {
  return call("opensocket", {text(name), integer(port), integer(mode), integer(timeout)}, 2);
}

VAR connected(const Peer& peer) {
  const test::OpcodeOutcome opened = open(peer.port());
  EXPECT_EQ(status_of(opened), 0) << opened.printed;
  return opened.outputs[0];
}

// readSocket(socket, max, timeout, mode) -> data, actual, status
test::OpcodeOutcome read(const VAR& socket, int max, int timeout, int mode = 1) {
  test::OpcodeCase c;
  c.opcode = "readsocket";
  c.inputs = {socket, integer(max), integer(timeout), integer(mode)};
  c.outputs = 3;
  return run_opcode(c);
}

TEST(Sockets, APeerThatSaysNothingClosesOrResetsGivesItsStatus) {
  const int before = testing::open_descriptors();
  {
    // Silent: 16 after the time-out; data and actual keep their old values (unassigned).
    std::promise<void> done;
    Peer silent([&done](int) { done.get_future().wait(); });
    const VAR socket = connected(silent);
    const test::OpcodeOutcome waited = read(socket, 0, 500);
    EXPECT_EQ(status_of(waited), socket_status::timed_out);
    EXPECT_EQ(waited.status_value, socket_status::timed_out);
    EXPECT_EQ(waited.outputs[0].type(), VarType::unassigned);
    EXPECT_EQ(waited.outputs[1].type(), VarType::unassigned);
    done.set_value();
  }
  {
    Peer closing([](int) {});
    const VAR socket = connected(closing);
    EXPECT_EQ(status_of(read(socket, 0, 2000)), socket_status::shut_down);
  }
  {
    Peer resetting([](int fd) {
      const linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      testing::receive(fd, 1);
    });
    const VAR socket = connected(resetting);
    EXPECT_EQ(status_of(call("writesocket", {socket, text("x"), integer(1000), integer(1)}, 2)), 0);
    EXPECT_EQ(status_of(read(socket, 0, 2000)), socket_status::reset);
  }
  EXPECT_EQ(testing::open_descriptors(), before);
}

TEST(Sockets, ARefusedOrBadAddressGivesNoSocket) {
  const int before = testing::open_descriptors();
  int port = 0;
  {
    Peer gone;
    port = gone.port();
    gone.stop_listening();
    // Both ways a connect is made: a blocking one without a time-out, and one that waits.
    for (int timeout : {0, 1000}) {
      const test::OpcodeOutcome refused = open(port, 1, timeout);
      EXPECT_EQ(status_of(refused), socket_status::refused) << timeout;
      EXPECT_EQ(refused.outputs[0].type(), VarType::unassigned);
    }
  }
  const test::OpcodeOutcome bad = open(80, 1, 1000, "1.2.3.999");
  EXPECT_EQ(status_of(bad), socket_status::invalid);
  EXPECT_EQ(bad.outputs[0].type(), VarType::unassigned);
  const int unknown_host = status_of(open(80, 1, 1000, "no-such-host.invalid"));
  EXPECT_TRUE(unknown_host >= 30 && unknown_host <= 33) << unknown_host;
  EXPECT_EQ(testing::open_descriptors(), before);
}

TEST(Sockets, WritesAndReadsReachThePeer) {
  std::string heard;
  Peer echo([&heard](int fd) {
    heard = testing::receive(fd, 5);
    testing::send_all(fd, "hello back");
    testing::receive(fd, 1);
  });
  const VAR socket = connected(echo);
  const test::OpcodeOutcome written =
      call("writesocket", {socket, text("hello"), integer(1000), integer(1)}, 2);
  EXPECT_EQ(status_of(written), 0);
  EXPECT_EQ(written.outputs[0].integer(), 5);
  // A size far above what one read can give makes no room for it.
  const test::OpcodeOutcome got = read(socket, 2000000000, 2000);
  EXPECT_EQ(status_of(got), 0);
  EXPECT_EQ(text_of(got.outputs[0]), "hello back");
  EXPECT_EQ(got.outputs[1].integer(), 10);
  ASSERT_EQ(status_of(call("closesocket", {socket}, 1)), 0);
  EXPECT_EQ(heard, "hello");
}

TEST(Sockets, InformationNamesTheEndAskedFor) {
  Peer peer([](int fd) { testing::receive(fd, 1); });
  const VAR socket = connected(peer);
  const test::OpcodeOutcome info = call("getsocketinformation", {socket, integer(0)}, 2);
  ASSERT_EQ(status_of(info), 0);
  EXPECT_EQ(text_of(info.outputs[0]), std::string("open") + vm + "127.0.0.1" + vm +
                                          std::to_string(peer.port()) + vm + "non-secure" + vm + "blocking");
  const test::OpcodeOutcome self = call("getsocketinformation", {socket, integer(1)}, 2);
  ASSERT_EQ(status_of(self), 0);
  EXPECT_EQ(text_of(self.outputs[0]).substr(0, 15), std::string("open") + vm + "127.0.0.1" + vm);
  EXPECT_EQ(status_of(call("getsocketinformation", {text("x"), integer(0)}, 2)), socket_status::not_a_socket);
}

TEST(Sockets, ACloseDropsOneReferenceAndMarksTheVariable) {
  std::promise<std::string> heard;
  Peer peer([&heard](int fd) { heard.set_value(testing::receive(fd, 100)); });
  // The test hands its variables over to the calls, so that only the program's copies hold the
  // socket, as a program's variables do.
  VAR socket = connected(peer);
  VAR copy = socket;
  const test::OpcodeOutcome closed = call("closesocket", {std::move(socket)}, 1);
  ASSERT_EQ(status_of(closed), 0);
  EXPECT_TRUE(closed.inputs[0].handle_closed());
  EXPECT_EQ(status_of(call("closesocket", {closed.inputs[0]}, 1)), socket_status::not_a_socket);
  EXPECT_EQ(status_of(call("writesocket", {closed.inputs[0], text("no"), integer(0), integer(1)}, 2)),
            socket_status::not_a_socket);
  // The copy made before the close still works until it too is closed; then the peer sees the end.
  EXPECT_EQ(status_of(call("writesocket", {copy, text("yes"), integer(1000), integer(1)}, 2)), 0);
  EXPECT_EQ(status_of(call("closesocket", {std::move(copy)}, 1)), 0);
  EXPECT_EQ(heard.get_future().get(), "yes");
}

TEST(Sockets, ServersAcceptAndNonBlockingAcceptsDoNotWait) {
  const test::OpcodeOutcome server = call("initserversocket", {text("127.0.0.1"), integer(0), integer(5)}, 2);
  if (status_of(server) == 35) GTEST_SKIP() << "port 40001 is taken on this machine";
  ASSERT_EQ(status_of(server), 0) << server.printed;
  const VAR listening = server.outputs[0];
  const test::OpcodeOutcome where = call("getsocketinformation", {listening, integer(1)}, 2);
  ASSERT_EQ(status_of(where), 0);
  EXPECT_NE(text_of(where.outputs[0]).find(std::string(1, vm) + "40001" + vm), std::string::npos);

  const test::OpcodeOutcome nothing = call("acceptconnection", {listening, integer(2), integer(0)}, 4);
  EXPECT_EQ(status_of(nothing), socket_status::would_block);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(nothing.outputs[i].type(), VarType::unassigned);

  const test::OpcodeOutcome client = open(40001);
  ASSERT_EQ(status_of(client), 0);
  const test::OpcodeOutcome accepted = call("acceptconnection", {listening, integer(1), integer(2000)}, 4);
  ASSERT_EQ(status_of(accepted), 0);
  EXPECT_EQ(text_of(accepted.outputs[0]), "127.0.0.1");
  EXPECT_FALSE(text_of(accepted.outputs[1]).empty()) << "the loopback address has a name";
  ASSERT_EQ(accepted.outputs[2].type(), VarType::socket);
  ASSERT_EQ(status_of(call("writesocket", {accepted.outputs[2], text("ping"), integer(1000), integer(1)}, 2)),
            0);
  const test::OpcodeOutcome got = read(client.outputs[0], 0, 2000);
  EXPECT_EQ(text_of(got.outputs[0]), "ping");
}

TEST(Sockets, OptionsOfALiveSocket) {
  Peer peer([](int fd) { testing::receive(fd, 1); });
  const VAR socket = connected(peer);
  const auto get = [&socket](const std::string& names) {
    const test::OpcodeOutcome got = call("getsocketoptions", {socket, text(names)}, 1);
    EXPECT_EQ(status_of(got), 0) << names;
    return text_of(got.inputs[1]);
  };
  const std::string before = get("SNDBUF");
  // A buffer below 4096 is ignored: the call succeeds and the size stays.
  EXPECT_EQ(status_of(call("setsocketoptions", {socket, text(std::string("SNDBUF") + vm + "1024")}, 1)), 0);
  EXPECT_EQ(get("SNDBUF"), before);
  ASSERT_EQ(
      status_of(
          call("setsocketoptions",
               {socket, text(std::string("LINGER") + vm + "1" + vm + "7" + fm + "keepalive" + vm + "1")}, 1)),
      0);
  EXPECT_EQ(get("LINGER"), std::string("LINGER") + vm + "1" + vm + "7");
  EXPECT_EQ(get("linger"), std::string("linger") + vm + "1");
  EXPECT_EQ(get(std::string("KEEPALIVE") + fm + "TYPE"),
            std::string("KEEPALIVE") + vm + "1" + fm + "TYPE" + vm + "1");

  const test::OpcodeOutcome unknown =
      call("getsocketoptions", {socket, text(std::string("TYPE") + fm + "COLOUR")}, 1);
  EXPECT_EQ(status_of(unknown), socket_status::unknown_option);
  EXPECT_EQ(text_of(unknown.inputs[1]), std::string("TYPE") + vm + "1");
  EXPECT_EQ(socket_error_text(socket_status::unknown_option),
            "the option is unknown or unsupported for the specified provider or socket.");
  EXPECT_EQ(status_of(call("setsocketoptions", {socket, text(std::string("COLOUR") + vm + "1")}, 1)),
            socket_status::unknown_option);
  EXPECT_EQ(status_of(call("getsocketoptions", {integer(0), text("TYPE")}, 1)), socket_status::not_a_socket);
}

TEST(Sockets, TheDefaultTableAppliesToLaterSocketsAndZeroMeansOff) {
  Peer first([](int fd) { testing::receive(fd, 1); });
  // KEEPALIVE 0 stays off and LINGER keeps its own values; the buffers take the 4096 floor.
  ASSERT_EQ(status_of(call("setsocketoptions",
                           {integer(0), text(std::string("KEEPALIVE") + vm + "0" + fm + "LINGER" + vm + "1" +
                                             vm + "3" + fm + "RCVBUF" + vm + "100")},
                           1)),
            0);
  const VAR socket = connected(first);
  const test::OpcodeOutcome got =
      call("getsocketoptions", {socket, text(std::string("KEEPALIVE") + fm + "LINGER" + fm + "RCVBUF")}, 1);
  ASSERT_EQ(status_of(got), 0);
  const std::string values = text_of(got.inputs[1]);
  EXPECT_EQ(values.substr(0, values.find(fm, values.find(fm) + 1)),
            std::string("KEEPALIVE") + vm + "0" + fm + "LINGER" + vm + "1" + vm + "3");
  EXPECT_GE(std::stoi(values.substr(values.rfind(vm) + 1)), 4096);
  // Back to the system's ways for the other tests.
  ASSERT_EQ(
      status_of(call(
          "setsocketoptions",
          {text("none"), text(std::string("LINGER") + vm + "0" + vm + "0" + fm + "RCVBUF" + vm + "0")}, 1)),
      0);
  EXPECT_EQ(status_of(call("setsocketoptions", {integer(0), text("")}, 1)), socket_status::unknown_option);
}

TEST(Sockets, NonBlockingReadsAndSecureSocketsWithoutAContext) {
  Peer peer([](int fd) { testing::receive(fd, 1); });
  const VAR socket = connected(peer);
  EXPECT_EQ(status_of(read(socket, 0, 0, 2)), socket_status::would_block);
  const test::OpcodeOutcome info = call("getsocketinformation", {socket, integer(0)}, 2);
  EXPECT_NE(text_of(info.outputs[0]).find("nonblocking"), std::string::npos);
  const test::OpcodeOutcome secure = call(
      "opensecuresocket", {text("127.0.0.1"), integer(peer.port()), integer(1), integer(100), integer(0)}, 2);
  EXPECT_EQ(status_of(secure), socket_status::no_context);
  EXPECT_EQ(secure.outputs[0].type(), VarType::unassigned);
  EXPECT_EQ(status_of(call("initsecureserversocket", {text(""), integer(0), integer(1), text("")}, 2)),
            socket_status::no_context);
}

TEST(Sockets, MapsNeedNls) {
  // NLS is off in this process: every map call gives 41.
  EXPECT_EQ(status_of(call("setsocketmap", {text("UTF8")}, 1)), socket_status::no_map);
  EXPECT_EQ(status_of(call("getsocketmap", {integer(0)}, 2)), socket_status::no_map);
  EXPECT_EQ(status_of(call("getsocketmap", {text("x")}, 2)), socket_status::not_a_socket);
}

TEST(Sockets, AnOperandOfAKindNoFunctionTakesIsFatal) {
  Peer peer([](int fd) { testing::receive(fd, 1); });
  const VAR socket = connected(peer);
  const test::OpcodeOutcome outcome = call("opensocket", {socket, integer(1), integer(1), integer(1)}, 2);
  EXPECT_EQ(outcome.fatal, msg::value_has_no_text.number);
}

TEST(Sockets, StatusTexts) {
  EXPECT_EQ(socket_error_text(0), "No error");
  EXPECT_EQ(socket_error_text(39), "The attempt to connect was forcefully rejected.");
  EXPECT_EQ(socket_error_text(101), "Invalid security context handle.");
  EXPECT_EQ(socket_error_text(42), "Invalid socket error code.");
  EXPECT_EQ(socket_error_text(109), "Invalid socket error code.");
}

TEST(Sockets, ADescriptorMadeElsewhereIsWrapped) {
  Peer peer([](int fd) { testing::send_all(fd, "wrapped"); });
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(peer.port()));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  SocketRef socket = initSocket(fd, nullptr, "peer", false);
  EXPECT_EQ(socket->peer_name, "peer");
  EXPECT_EQ(socket->peer_port, 100u);
  EXPECT_EQ(socket->linger_time, 120);
  EXPECT_GT(socket->receive_buffer, 0);
  std::string got;
  EXPECT_GT(readSocket(*socket, got, 0, 2000, 1), 0);
  EXPECT_EQ(got, "wrapped");
  const std::unique_ptr<HTTPHOST> host = initHost(socket, "h");
  EXPECT_EQ(host->name, "h");
  EXPECT_EQ(host->socket, socket);
}

TEST(Sockets, ANameIsResolved) {
  Peer peer([](int fd) { testing::send_all(fd, "by name"); });
  const test::OpcodeOutcome opened = open(peer.port(), 1, 2000, "localhost");
  ASSERT_EQ(status_of(opened), 0) << opened.printed;
  EXPECT_EQ(text_of(read(opened.outputs[0], 0, 2000).outputs[0]), "by name");
}

// With NLS on, sockets opened afterwards take the default socket map: what is written goes out
// through its outbound map and what is read comes in through its inbound map.
TEST(Sockets, MappedSocketsCarryTheirMapBothWays) {
  const int nls_was = NLSon;
  NLSon = 1;
  const test::OpcodeOutcome first = call("getsocketmap", {integer(0)}, 2);
  EXPECT_EQ(status_of(first), 0);
  EXPECT_EQ(text_of(first.outputs[0]), "NONE");
  for (const char* refused : {"", "NO.SUCH.MAP"})
    EXPECT_EQ(status_of(call("setsocketmap", {text(refused)}, 1)), socket_status::no_map) << refused;
  ASSERT_EQ(status_of(call("setsocketmap", {text("UNICODE")}, 1)), 0);
  EXPECT_EQ(text_of(call("getsocketmap", {integer(0)}, 2).outputs[0]), "UNICODE");

  std::promise<std::string> heard;
  Peer peer([&heard](int fd) {
    const std::string got = testing::receive(fd, 4);
    heard.set_value(got);
    testing::send_all(fd, got);
  });
  const VAR socket = connected(peer);
  EXPECT_EQ(text_of(call("getsocketmap", {socket}, 2).outputs[0]), "UNICODE");
  const test::OpcodeOutcome info = call("getsocketinformation", {socket, integer(0)}, 2);
  EXPECT_TRUE(STR(text_of(info.outputs[0])).ends_with(std::string(1, vm) + "UNICODE"))
      << text_of(info.outputs[0]);
  const std::string word = "a\xC3\xA9";  // two characters
  ASSERT_EQ(status_of(call("writesocket", {socket, text(word), integer(1000), integer(1)}, 2)), 0);
  const std::string sent = heard.get_future().get();
  EXPECT_EQ(sent, std::string("\0a\0\xE9", 4));
  const test::OpcodeOutcome back = read(socket, 0, 2000);
  ASSERT_EQ(status_of(back), 0);
  EXPECT_EQ(text_of(back.outputs[0]), word);
  EXPECT_EQ(back.outputs[1].integer(), static_cast<int>(word.size()));
  ASSERT_EQ(status_of(call("setsocketmap", {text("NONE")}, 1)), 0);
  NLSon = nls_was;
}

// The close of a socket logs what its shutdown and its close gave: a connection the peer has
// reset has nothing left to shut down.
TEST(Sockets, TheCloseLineGivesTheStatusesOfTheShutdownAndTheClose) {
  testing::TempDir dir;
  ASSERT_EQ(Z_setupLogging(dir / "sockets.log", 1, 4), 0);
  {
    Peer resetting([](int fd) {
      const linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      testing::receive(fd, 1);
    });
    const VAR socket = connected(resetting);
    EXPECT_EQ(status_of(call("writesocket", {socket, text("x"), integer(1000), integer(1)}, 2)), 0);
    EXPECT_EQ(status_of(read(socket, 0, 2000)), socket_status::reset);
    EXPECT_EQ(status_of(call("closesocket", {socket}, 1)), 0);
  }
  (void)Z_setupLogging("", 0, 0);
  std::ifstream in(dir / "sockets.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("closed and freed: 4(The socket is not connected.) 0(No error)"), std::string::npos)
      << log;
}

// A wait that fails (here on a descriptor that is not open) is told apart from one that ran out.
TEST(Sockets, AFailedWaitIsLoggedApartFromATimeOut) {
  int unused = 900;
  while (::fcntl(unused, F_GETFD) != -1) ++unused;
  testing::TempDir dir;
  ASSERT_EQ(Z_setupLogging(dir / "sockets.log", 1, 2), 0);
  SocketRef socket = initSocket(unused, nullptr, "gone", false);
  std::string got;
  EXPECT_EQ(readSocket(*socket, got, 0, 100, 1), 0);
  EXPECT_EQ(sock_status, 29);
  EXPECT_EQ(writeSocket(*socket, "x", 100, 1), 0);
  EXPECT_EQ(sock_status, 29);
  EXPECT_EQ(acceptConnection(*socket, 1, 100, got, got), nullptr);
  EXPECT_EQ(sock_status, 29);
  socket->fd = -1;
  (void)Z_setupLogging("", 0, 0);
  std::ifstream in(dir / "sockets.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* line : {"Socket error in readSocket 2: Socket descriptor is not valid.",
                           "Socket error in writeSocket 2: Socket descriptor is not valid.",
                           "Socket error in acceptConnection 2.0: Socket descriptor is not valid."})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

}  // namespace
}  // namespace kestrune
