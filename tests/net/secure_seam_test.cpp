// The seam where the security services make sockets secure, driven by a binder of the test's
// own: a layer that holds bytes already decrypted, so that what the socket layer does around a
// secure layer is seen before real TLS comes.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>

#include "net/opcode_calls.h"
#include "net/peer.h"
#include "net/socket.h"
#include "support/opcode_runner.h"

namespace kestrune {
namespace {

using test::integer;
using test::text;
using test::net_calls::call;

// A layer that gives its held bytes first, then reads the socket in the clear.
class HeldBytes final : public SecureLayer {
 public:
  HeldBytes(int fd, std::string held) : fd_(fd), held_(std::move(held)) {}
  long read(std::span<char> buffer, int& status, bool& again) override {
    again = false;
    if (!held_.empty()) {
      const std::size_t n = std::min(buffer.size(), held_.size());
      held_.copy(buffer.data(), n);
      held_.erase(0, n);
      return static_cast<long>(n);
    }
    const long n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n >= 0) return n;
    again = errno == EAGAIN;
    status = 18;
    return -1;
  }
  long write(std::span<const char> data, int& status, bool& again) override {
    again = false;
    status = 0;
    return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
  }
  std::size_t pending() const override { return held_.size(); }
  void set_shutdown(int how) override { shutdown_ = how; }
  void shutdown() override {}

 private:
  int fd_;
  std::string held_;
  int shutdown_ = 0;
};

bool refuse_binding = false;

int test_binding(SOCKOBJ& socket, HTTPHOST*) {
  if (refuse_binding) return socket_status::handshake;
  socket.secure = std::make_unique<HeldBytes>(socket.fd, "held");
  socket.secure_flags |= 2;
  return 0;
}

// A context the net code only holds and hands on: it never looks inside one.
int context_owner = 0;
std::weak_ptr<int> context_life;
std::shared_ptr<Sctx> held_context;

std::shared_ptr<Sctx> test_contexts(const VAR& value) {
  if (!value.is_string() || value.string() != "ctx") return nullptr;
  return held_context;
}

class SecureSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owner = std::make_shared<int>(1);
    context_life = owner;
    held_context = std::shared_ptr<Sctx>(owner, reinterpret_cast<Sctx*>(&context_owner));
    set_ssl_binding(test_binding);
    set_context_reader(test_contexts);
    refuse_binding = false;
  }
  void TearDown() override {
    set_ssl_binding(nullptr);
    set_context_reader(nullptr);
    held_context.reset();
  }
};

TEST_F(SecureSeam, AReadTakesHeldBytesWithoutWaitingAndTheSocketKeepsItsContext) {
  std::promise<void> done;
  testing::Peer silent([&done](int) { done.get_future().wait(); });
  test::OpcodeOutcome opened =
      call("opensecuresocket",
           {text("127.0.0.1"), integer(silent.port()), integer(1), integer(1000), text("ctx")}, 2);
  ASSERT_EQ(opened.outputs[1].integer(), 0) << opened.printed;
  VAR socket = std::move(opened.outputs[0]);
  // The variable that held the context goes; the socket's reference keeps it.
  held_context.reset();
  EXPECT_FALSE(context_life.expired());
  {
    // The outcomes hold copies of the socket: they go before it is closed.
    const test::OpcodeOutcome got = call("readsocket", {socket, integer(0), integer(5000), integer(1)}, 3);
    EXPECT_EQ(got.outputs[2].integer(), 0);
    EXPECT_EQ(std::string(got.outputs[0].string()), "held");
    const test::OpcodeOutcome info = call("getsocketinformation", {socket, integer(0)}, 2);
    EXPECT_NE(std::string(info.outputs[0].string()).find("\xFDsecure\xFD"), std::string::npos);
    // Nothing more is held: the next read waits on the socket and runs out of time.
    EXPECT_EQ(call("readsocket", {socket, integer(0), integer(200), integer(1)}, 3).outputs[2].integer(),
              socket_status::timed_out);
  }
  done.set_value();
  EXPECT_EQ(call("closesocket", {std::move(socket)}, 1).outputs[0].integer(), 0);
  EXPECT_TRUE(context_life.expired());
}

TEST_F(SecureSeam, ARefusedBindingLeavesNoSocket) {
  testing::Peer peer([](int fd) { testing::receive(fd, 1); });
  refuse_binding = true;
  const int before = testing::open_descriptors();
  const test::OpcodeOutcome opened =
      call("opensecuresocket",
           {text("127.0.0.1"), integer(peer.port()), integer(1), integer(1000), text("ctx")}, 2);
  EXPECT_EQ(opened.outputs[1].integer(), socket_status::handshake);
  EXPECT_EQ(opened.outputs[0].type(), VarType::unassigned);
  EXPECT_EQ(testing::open_descriptors(), before);
  EXPECT_EQ(call("opensecuresocket",
                 {text("127.0.0.1"), integer(peer.port()), integer(1), integer(1000), text("other")}, 2)
                .outputs[1]
                .integer(),
            socket_status::no_context);
}

}  // namespace
}  // namespace kestrune
