#include "os/sockets/socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>

namespace kestrune::os {
namespace {

TEST(SocketAddresses, TheClassicParserTakesShortFormsTheDottedQuadOnlyFourNumbers) {
  const std::optional<std::uint32_t> none;
  const struct {
    const char* text;
    std::optional<std::uint32_t> classic, quad;
  } cases[] = {
      {"1.2.3.4", 0x01020304, 0x01020304},
      {"127.1", 0x7F000001, none},
      {"0x7f.0.0.1", 0x7F000001, none},
      {"010.0.0.1", 0x08000001, none},
      {"255.255.255.255", none, 0xFFFFFFFF},  // the classic parser's own "no address"
      {"10.0.0.256", none, none},
      {"1.2.3.4.5", none, none},
      {"", none, none},
      {"localhost", none, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_address(c.text), c.classic) << c.text;
    EXPECT_EQ(parse_dotted_quad(c.text), c.quad) << c.text;
    if (c.quad) {
      EXPECT_EQ(address_text(*c.quad), c.text);
    }
  }
  EXPECT_EQ(first_address("127.0.0.1"), 0x7F000001u);
  EXPECT_EQ(first_address(""), none);
}

bool no_delay(int fd) {
  int on = 0;
  socklen_t length = sizeof on;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}

// The keep-alive settings of a TCP socket: idle seconds, interval, probes.
std::array<int, 3> keep_alive(int fd) {
  std::array<int, 3> values{};
  const int options[] = {TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT};
  for (std::size_t i = 0; i < 3; ++i) {
    socklen_t length = sizeof values[i];
    (void)::getsockopt(fd, IPPROTO_TCP, options[i], &values[i], &length);
  }
  return values;
}

// What arrives at `fd` until the other end closes.
std::string drain(int fd) {
  std::string got;
  char buffer[65536];
  for (;;) {
    const Result some = receive_some(fd, buffer);
    if (!some.ok() || some.value == 0) return got;
    got.append(buffer, static_cast<std::size_t>(some.value));
  }
}

// A send larger than the socket's buffers goes out whole while the peer reads.
void expect_whole_send(int from, int to) {
  const std::string data(4 << 20, 'x');
  std::string got;
  std::thread reader([&] { got = drain(to); });
  const Result sent = send_all(from, data);
  (void)close_file(from);
  reader.join();
  EXPECT_TRUE(sent.ok()) << sent.error;
  EXPECT_EQ(sent.value, static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(got.size(), data.size());
}

TEST(StreamSockets, AUnixListenerAcceptsAndCarriesAWholeSend) {
  char directory[] = "/tmp/kestrune-socket-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  const std::string path = std::string(directory) + "/service.sock";
  const Result listener = listen_unix(path);
  ASSERT_TRUE(listener.ok()) << listener.error;
  const Result client = connect_unix(path);
  ASSERT_TRUE(client.ok()) << client.error;
  const Result server = accept_connection(static_cast<int>(listener.value));
  ASSERT_TRUE(server.ok()) << server.error;
  EXPECT_TRUE(is_unix_socket(static_cast<int>(server.value)));
  expect_whole_send(static_cast<int>(client.value), static_cast<int>(server.value));
  (void)close_file(static_cast<int>(server.value));
  (void)close_file(static_cast<int>(listener.value));
  EXPECT_EQ(connect_unix(path).error, ECONNREFUSED);
  EXPECT_EQ(connect_unix(std::string(200, 'a')).error, ENAMETOOLONG);
  (void)::unlink(path.c_str());
  (void)::rmdir(directory);
}

TEST(StreamSockets, TcpConnectionsAreTunedAtBothEnds) {
  const Result listener = listen_tcp({0x7F000001, 0});
  ASSERT_TRUE(listener.ok()) << listener.error;
  const Result port = bound_port(static_cast<int>(listener.value));
  ASSERT_GT(port.value, 0);
  const Result client = connect_tcp({0x7F000001, static_cast<std::uint16_t>(port.value)});
  ASSERT_TRUE(client.ok()) << client.error;
  const Result server = accept_connection(static_cast<int>(listener.value));
  ASSERT_TRUE(server.ok()) << server.error;
  EXPECT_FALSE(is_unix_socket(static_cast<int>(server.value)));
  EXPECT_TRUE(no_delay(static_cast<int>(client.value)));
  EXPECT_TRUE(no_delay(static_cast<int>(server.value)));
  EXPECT_EQ(keep_alive(static_cast<int>(client.value)), (std::array<int, 3>{60, 10, 3}));
  EXPECT_EQ(keep_alive(static_cast<int>(server.value)), (std::array<int, 3>{60, 10, 3}));
  expect_whole_send(static_cast<int>(server.value), static_cast<int>(client.value));
  (void)close_file(static_cast<int>(client.value));
  (void)close_file(static_cast<int>(listener.value));
  EXPECT_EQ(connect_tcp({0x7F000001, static_cast<std::uint16_t>(port.value)}).error, ECONNREFUSED);
}

}  // namespace
}  // namespace kestrune::os
