#include "rpc/services.h"

#include <gtest/gtest.h>

#include "os/sockets/socket.h"
#include "rpc/status.h"
#include "rpc_fixture.h"

namespace kestrune {
namespace {

TEST(RpcServices, TheFirstLineWhosePatternsMatchIsTaken) {
  testing::RpcHome home;
  home.write_services(
      "  # comment line\n"
      "zeserver zeserver 10.0.0.1,10.0.0.2, TCP 7001 1\n"
      "zeserver zeserver default LAN 7002 2 # for everyone else\n"
      "short line\n"
      "peer peerprog * TCP 7003 3\n");
  const struct {
    const char* service;
    const char* address;  // "" for any host
    int status;
    int port;
  } cases[] = {
      {"zeserver", "10.0.0.2", 0, 7001},
      {"zeserver", "10.0.0.3", 0, 7002},
      {"zeserver", "", 0, 7001},
      {"peer", "127.0.0.1", 0, 7003},
      {"ZESERVER", "", rpc_status::service_not_listed, 0},
      {"short", "", rpc_status::service_not_listed, 0},
  };
  for (const auto& c : cases) {
    RpcService found;
    const std::optional<std::uint32_t> address =
        *c.address ? os::parse_address(c.address) : std::optional<std::uint32_t>();
    EXPECT_EQ(rpc_find_service(c.service, address, 0, found), c.status) << c.service << c.address;
    EXPECT_EQ(found.number1, c.port) << c.service << c.address;
  }
  RpcService found;
  ASSERT_EQ(rpc_find_service("zeserver", os::parse_address("10.0.0.9"), 0, found), 0);
  EXPECT_EQ(found.transport, RpcTransport::lan);
  EXPECT_EQ(found.number2, 2);
}

TEST(RpcServices, AnEmptyPatternMatchesNothing) {
  const std::uint32_t address = *os::parse_address("127.0.0.1");
  EXPECT_FALSE(rpc_host_match("", address));
  EXPECT_TRUE(rpc_host_match("*", address));
  EXPECT_TRUE(rpc_host_match("localhost", address));
  EXPECT_FALSE(rpc_host_match("127.0.0.2", address));
}

TEST(RpcServices, NoSharedDirectoryOrFileIs81013) {
  testing::RpcHome home;
  RpcService found;
  EXPECT_EQ(rpc_find_service("x", std::nullopt, 0, found), rpc_status::services_unreadable);
}

}  // namespace
}  // namespace kestrune
