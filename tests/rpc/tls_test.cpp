// TLS on RPC connections over loopback: a verified server carries calls both ways; an untrusted
// certificate, a host name the certificate does not name, and a key others may read are refused
// before anything of the caller's is sent.

#include "rpc/tls.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "os/sockets/socket.h"
#include "rpc/connection.h"
#include "rpc/server.h"
#include "rpc/status.h"
#include "rpc_fixture.h"
#include "support/tls_identity.h"

namespace kestrune {
namespace {

using testing::RpcHome;
using testing::ServerChild;

class RpcTls : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = home.path("pelshared/pelrpc");
    ASSERT_TRUE(testing::make_tls_identity(directory_, "zenetd"));
    std::filesystem::copy_file(directory_ + "/zenetd.pem", directory_ + "/trusted.pem");
    int status = 0;
    listener_ = rpc_listen_tcp(*os::parse_address("127.0.0.1"), 0, status);
    ASSERT_GE(listener_, 0) << status;
    home.write_services("echo x * TCP " + std::to_string(os::bound_port(listener_).value) + " 0\n");
  }
  void TearDown() override { ::close(listener_); }

  // A server child that answers "echo" over TLS for one client. It ends with 0 when it served a
  // request, 2 when the client sent none, 1 when TLS could not be set up.
  std::unique_ptr<ServerChild> serve_one() {
    return std::make_unique<ServerChild>([this] {
      const os::Result accepted = os::accept_connection(listener_);
      int status = 0;
      const int connection = rpc_adopt_tls(static_cast<int>(accepted.value), status);
      if (connection == 0) ::_exit(1);
      RpcDispatcher dispatcher;
      dispatcher.add("echo", [](int, const RpcItems& request, RpcReplies& reply) { reply.items = request; });
      ::_exit(dispatcher.serve_one(connection) == 0 ? 0 : 2);
    });
  }

  static int exit_code(ServerChild& child) {
    int wait_status = 0;
    ::waitpid(child.pid(), &wait_status, 0);
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  }

  RpcHome home;
  std::string directory_;
  int listener_ = -1;
};

TEST_F(RpcTls, AVerifiedServerCarriesCallsBothWays) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto child = serve_one();
    int status = 0;
    const int connection = rpc_open(host, "echo", status, RpcOpenOptions{.tls = true});
    ASSERT_NE(connection, 0) << status << " " << rpc_last_tls_reason();
    EXPECT_TRUE(tls_library_loaded());
    const std::string big(5 << 20, 'k');
    RpcItems reply;
    ASSERT_EQ(rpc_call(connection, "echo", {RpcItem::of_binary(big), RpcItem::of_integer(-7)}, reply), 0);
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0].bytes, big);
    EXPECT_EQ(reply[1].integer, -7);
    EXPECT_EQ(exit_code(*child), 0);
    // The server has gone: the next call sees the lost connection.
    EXPECT_EQ(rpc_call(connection, "echo", {}, reply), rpc_status::connection_lost);
    EXPECT_EQ(rpc_close(connection), 0);
  }
}

TEST_F(RpcTls, AServerThatCannotBeVerifiedIsRefusedBeforeAnythingIsSent) {
  // Trusted: another certificate, not the server's.
  ASSERT_TRUE(testing::make_tls_identity(home.path(""), "other"));
  std::filesystem::copy_file(home.path("other.pem"), directory_ + "/trusted.pem",
                             std::filesystem::copy_options::overwrite_existing);
  {
    auto child = serve_one();
    int status = 0;
    EXPECT_EQ(rpc_open("127.0.0.1", "echo", status, RpcOpenOptions{.tls = true}), 0);
    EXPECT_EQ(status, rpc_status::tls_failed);
    EXPECT_NE(rpc_last_tls_reason().find("not trusted"), std::string::npos) << rpc_last_tls_reason();
    EXPECT_EQ(exit_code(*child), 1);
  }
  // Trusted, but made for another host name only.
  ASSERT_TRUE(testing::make_tls_identity(directory_, "zenetd", "DNS:elsewhere.example"));
  std::filesystem::copy_file(directory_ + "/zenetd.pem", directory_ + "/trusted.pem",
                             std::filesystem::copy_options::overwrite_existing);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto child = serve_one();
    int status = 0;
    EXPECT_EQ(rpc_open(host, "echo", status, RpcOpenOptions{.tls = true}), 0);
    EXPECT_EQ(status, rpc_status::tls_failed);
    EXPECT_EQ(exit_code(*child), 1);
  }
  // A plain client at a TLS server: the server gives up, and the client's request is lost.
  {
    auto child = serve_one();
    int status = 0;
    const int connection = rpc_open("127.0.0.1", "echo", status);
    ASSERT_NE(connection, 0);
    RpcItems reply;
    EXPECT_NE(rpc_call(connection, "echo", {RpcItem::of_string("password")}, reply, 5000), 0);
    EXPECT_EQ(exit_code(*child), 1);
    (void)rpc_close(connection);
  }
}

TEST_F(RpcTls, TheServerSpeaksTlsOneTwoOrNewerOnly) {
  const std::string port = std::to_string(os::bound_port(listener_).value);
  const std::string client = "openssl s_client -connect 127.0.0.1:" + port +
                             " -cipher DEFAULT@SECLEVEL=0 </dev/null >/dev/null 2>&1 ";
  {
    auto child = serve_one();
    (void)std::system((client + "-tls1_1").c_str());
    EXPECT_EQ(exit_code(*child), 1);  // the handshake failed
  }
  {
    auto child = serve_one();
    EXPECT_EQ(std::system((client + "-tls1_2").c_str()), 0);
    EXPECT_EQ(exit_code(*child), 2);  // the handshake passed; no request came
  }
}

TEST_F(RpcTls, TheServerRefusesAKeyOthersMayReadAndMissingFiles) {
  // Each check runs in a child: the identity, once loaded, is kept for the process.
  auto loads = [](const std::function<void()>& before) {
    ServerChild child([&] {
      before();
      std::string reason;
      ::_exit(tls_load_server_identity(reason) == 0 ? 0 : 1);
    });
    int wait_status = 0;
    ::waitpid(child.pid(), &wait_status, 0);
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
  };
  EXPECT_TRUE(loads([] {}));
  const std::string key = directory_ + "/zenetd.key";
  EXPECT_FALSE(loads([&] { ::chmod(key.c_str(), 0640); }));
  EXPECT_FALSE(loads([&] { ::chmod(key.c_str(), 0604); }));
  EXPECT_FALSE(loads([&] { std::filesystem::remove(directory_ + "/zenetd.pem"); }));
  EXPECT_FALSE(loads([&] { std::filesystem::remove(key); }));
  // A key that is not the certificate's.
  ASSERT_TRUE(testing::make_tls_identity(home.path(""), "other"));
  EXPECT_FALSE(loads([&] {
    std::filesystem::copy_file(home.path("other.key"), key,
                               std::filesystem::copy_options::overwrite_existing);
  }));
}

}  // namespace
}  // namespace kestrune
