#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "os/process/process.h"
#include "os/process/signal.h"

namespace kestrune::os {
namespace {

std::string unique_name(const char* what) {
  return std::string("kestrune-test-") + what + "." + std::to_string(::getpid());
}

// Runs `send` in a child process that has become the user and group `id`; its exit status.
template <class Send>
int send_as(int id, Send send) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(static_cast<gid_t>(id)) != 0 || ::setuid(static_cast<uid_t>(id)) != 0) ::_exit(2);
    ::_exit(send() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Datagrams, ComeFromTheProcessesOfTheSameUserOnly) {
  WakeSocket wake_socket;
  Mailbox mailbox;
  const std::string wake_name = unique_name("wake"), mailbox_name = unique_name("mailbox");
  ASSERT_TRUE(wake_socket.bind(wake_name).ok());
  ASSERT_TRUE(mailbox.bind(mailbox_name).ok());

  // Our own process, as every engine process of the installation is.
  ASSERT_TRUE(wake(wake_name));
  EXPECT_TRUE(wake_socket.drain());
  ASSERT_TRUE(send_message(mailbox_name, "hello").ok());
  std::string message;
  ASSERT_TRUE(mailbox.receive(message));
  EXPECT_EQ(message, "hello");

  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root to make";
  constexpr int nobody = 65534;
  ASSERT_EQ(send_as(nobody, [&] { return wake(wake_name); }), 0);
  ASSERT_EQ(send_as(nobody, [&] { return send_message(mailbox_name, "intruder").ok(); }), 0);
  EXPECT_FALSE(wake_socket.drain()) << "another user's wake-up was taken";
  EXPECT_FALSE(mailbox.receive(message)) << "another user's message was taken: " << message;
  // What came after the dropped datagram still arrives.
  ASSERT_TRUE(send_message(mailbox_name, "after").ok());
  ASSERT_TRUE(mailbox.receive(message));
  EXPECT_EQ(message, "after");
}

}  // namespace
}  // namespace kestrune::os
