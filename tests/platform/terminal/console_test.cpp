#include "platform/terminal/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "platform/signals/signals.h"
#include "platform/terminal/terminal_type.h"

namespace kestrune {
namespace {

// Runs `body` with standard input replaced by `fd`, restoring it afterwards.
template <class Body>
void with_stdin(int fd, Body body) {
  const int saved = ::dup(0);
  ::dup2(fd, 0);
  clearinputthread();
  body();
  ::dup2(saved, 0);
  ::close(saved);
  clearinputthread();
}

TEST(Console, ALineWithoutANewLineIsReturnedThenTheEnd) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "ab", 2), 2);
  ::close(p[1]);
  with_stdin(p[0], [] {
    EXPECT_EQ(zent_fgets(100, stdin), "ab");
    EXPECT_EQ(zent_fgets(100, stdin), std::nullopt);
  });
  ::close(p[0]);
}

TEST(Console, CarriageReturnsAreSkippedOffATerminalAndAByteCanBePushedBack) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "x\r\ny\n", 5), 5);
  ::close(p[1]);
  with_stdin(p[0], [] {
    EXPECT_EQ(zent_getchar(), 'x');
    EXPECT_EQ(zent_ungetc('x', stdin), 'x');
    EXPECT_TRUE(stdin_has_input());
    EXPECT_EQ(zent_fgets(100, stdin), "x\n");
    EXPECT_EQ(zent_fgets(2, stdin), "y");
  });
  ::close(p[0]);
}

TEST(Console, AnAlarmEndsAReadAndTheByteAfterItIsNotLost) {
  ASSERT_TRUE(nt_signal_init("kestrune-console-test." + std::to_string(::getpid()) + "."));
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  with_stdin(p[0], [&] {
    alarm(1);
    errno = 0;
    EXPECT_EQ(zent_getchar(), -1);
    EXPECT_EQ(errno, EINTR);
    ASSERT_EQ(::write(p[1], "z", 1), 1);
    EXPECT_EQ(zent_getchar(), 'z');
  });
  ::close(p[0]);
  ::close(p[1]);
  nt_signal_fin();
}

TEST(Console, TerminalKindNames) {
  const struct {
    int bits, n;
    const char* name;
  } cases[] = {{0x21, 7, "zenet:7"},  {0x10, 3, "zerpc:3"},  {0, 1, "unknown:1"},   {0x6, 2, "telnet:2"},
               {0x2, 4, "console:4"}, {0x9, 5, "zedlock:5"}, {0x1, 6, "phantom:6"}, {0x81, 8, "zesrv:8"}};
  for (const auto& c : cases) EXPECT_EQ(nt_ttyname(c.bits, c.n), c.name) << c.bits;
}

// A process's own bits are read once, so the cases run in a fresh run of this program that
// starts as a telnet session.
TEST(TerminalType, ABackgroundChildsBitsAreWrittenBackAsTheOwnOnes) {
  if (!std::getenv("KESTRUNE_TERMINAL_TYPE_CASE")) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("KESTRUNE_TERMINAL_TYPE_CASE", "1", 1);
      ::setenv("KESTRUNE_CONTROLLING_TERM", "4", 1);
      const char* args[] = {"test_platform", "--gtest_filter=TerminalType.*", nullptr};
      ::execv("/proc/self/exe", const_cast<char**>(args));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return;
  }
  set_ttytype(tty_bit::background);
  EXPECT_STREQ(std::getenv("KESTRUNE_CONTROLLING_TERM"), "1");
  EXPECT_EQ(get_ttytype(), tty_bit::telnet) << "only what later processes inherit changes";
  set_ttytype(0);
  EXPECT_STREQ(std::getenv("KESTRUNE_CONTROLLING_TERM"), "4");
  // A server started for a client takes a kind of its own, and hands it on.
  set_own_ttytype(tty_bit::rpc_server);
  EXPECT_EQ(get_ttytype(), tty_bit::rpc_server);
  EXPECT_EQ(tty_kind_name(get_ttytype()), "zerpc");
  EXPECT_STREQ(std::getenv("KESTRUNE_CONTROLLING_TERM"), "16");
}

class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
  }
  void TearDown() override {
    ::close(slave_);
    ::close(master_);
  }
  bool canonical() {
    termios t;
    ::tcgetattr(slave_, &t);
    return t.c_lflag & ICANON;
  }
  // Runs a child whose standard input is the terminal, puts it in character mode and ends it by
  // `leave`; the terminal must be in line mode again afterwards.
  template <class Leave>
  void expect_restored_after(Leave leave) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(slave_, 0);
      zent_input_init();
      TerminalModeRecord characters;
      characters.mode = 2;
      if (tty_set_modes(0, characters, 0) != 0) ::_exit(3);
      leave();
      ::_exit(4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(canonical());
  }
  int master_ = -1, slave_ = -1;
};

TEST_F(PseudoTerminal, ModesAreRestoredOnEveryWayOut) {
  ASSERT_TRUE(canonical());
  expect_restored_after([] { std::exit(0); });
  expect_restored_after([] { std::terminate(); });  // where an exception nobody catches ends
}

TEST_F(PseudoTerminal, CharacterModeAndTheCarriageReturnSwitch) {
  with_stdin(slave_, [&] {
    TerminalModeRecord record;
    record.mode = 2;
    record.flags[2] = 4;
    ASSERT_EQ(tty_set_modes(0, record, 0), 0);
    EXPECT_FALSE(canonical());
    EXPECT_TRUE(input_crlf_get());
    ASSERT_EQ(::write(master_, "a\r", 2), 2);
    EXPECT_EQ(zent_getchar(), 'a');
    EXPECT_EQ(zent_getchar(), '\n');
    TerminalModeRecord back;
    ASSERT_EQ(tty_get_modes(0, back, 0), 0);
    EXPECT_EQ(back.control[1], 8);
    EXPECT_EQ(back.flags[2] & 4, 4u);
    record.mode = 0;
    record.flags[2] = 0;
    ASSERT_EQ(tty_set_modes(0, record, 0), 0);
    EXPECT_TRUE(canonical());
  });
}

TEST_F(PseudoTerminal, ASerialLineAt9600ReadsBackSpeedCode13) {
  TerminalModeRecord record;
  record.mode = 2 | (1 << 2);
  record.speed_code = 13;
  record.control_flags = 8 | (2 << 4);  // a pseudo-terminal keeps 8 bits and no parity
  ASSERT_EQ(comm_write_modes('S', slave_, record), 0);
  TerminalModeRecord back;
  ASSERT_EQ(comm_read_modes('S', slave_, back), 0);
  EXPECT_EQ(back.speed_code, 13);
  EXPECT_EQ(back.control_flags & 0xF, 8u);
  EXPECT_EQ((back.control_flags >> 4) & 3, 2u);
  EXPECT_EQ(back.flags[7], 2u);
  EXPECT_EQ(comm_read_modes('T', slave_, back), 1);
  // What is done with a bad character reads back as it was set.
  for (const std::uint32_t errors : {0u, 1u, 3u}) {
    record.control_flags = 8 | (2 << 4) | (errors << 10);
    ASSERT_EQ(comm_write_modes('S', slave_, record), 0);
    ASSERT_EQ(comm_read_modes('S', slave_, back), 0);
    EXPECT_EQ((back.control_flags >> 10) & 3, errors);
  }
  EXPECT_EQ(code_of_speed(9600), 13);
  EXPECT_EQ(code_of_speed(57600), 0);
}

}  // namespace
}  // namespace kestrune
