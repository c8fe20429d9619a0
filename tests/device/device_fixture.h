#pragma once
// A private home with the terminal data of an installation, and the console pointed at a file,
// a pipe or a pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "device/console.h"
#include "device/input.h"
#include "device/keys.h"
#include "device/print_channel.h"
#include "device/terminfo.h"
#include "os/terminal.h"
#include "platform/home.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace kestrune::testing {

inline std::string source_dir() {
  const char* s = std::getenv("KESTRUNE_SOURCE");
  return s ? s : ".";
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(install_terminal_data(home_.path(), source_dir() + "/data").has_value());
    ::setenv("ZEHOME", home_.path().c_str(), 1);
    ::unsetenv("TERMINFO");
    reset_zehome();
    saved_cwd_ = ::get_current_dir_name();
    ASSERT_EQ(::chdir(home_.path().c_str()), 0);
    print_channels_reset();
    input_reset();
    terminal_settings = TerminalSettings{};
    Key_control = KeyTable{};
    key_trie.reset();
  }
  void TearDown() override {
    ttyunix();
    print_channels_reset();
    terminal_settings = TerminalSettings{};
    console = ConsoleState{};
    if (saved_cwd_) {
      (void)::chdir(saved_cwd_);
      std::free(saved_cwd_);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (pty_.master >= 0) ::close(pty_.master);
    if (pty_.slave >= 0) ::close(pty_.slave);
  }

  // The console writes to a file of the home and reads from `input_fd`.
  void console_to_file(int input_fd = -1) {
    out_path_ = home_ / "stdout";
    out_fd_ = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    console_attach(input_fd, out_fd_);
    term_mode_set();
    term_init_type("console");
    terminal_channel_init();
  }
  std::string file_output() {
    flush_all_output();
    return read_file(out_path_);
  }

  // The console is a pseudo-terminal in the engine's mode; `type` what the user types.
  void console_to_pty(const std::string& terminal_type = "console") {
    ASSERT_TRUE(os::open_pseudo_terminal(pty_).ok());
    console_attach(pty_.slave, pty_.slave);
    term_mode_set();
    term_init_type(terminal_type);
    terminal_channel_init();
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(pty_.master, keys.data(), keys.size()), (ssize_t)keys.size());
  }
  // The bytes typed that have reached the console and that it has not read yet; -1 when that
  // cannot be asked.
  int unread() const {
    int bytes = 0;
    return ::ioctl(pty_.slave, FIONREAD, &bytes) == 0 ? bytes : -1;
  }
  // What the terminal showed since the last call.
  std::string screen() {
    flush_all_output();
    std::string out;
    char buffer[4096];
    pollfd p{pty_.master, POLLIN, 0};
    while (::poll(&p, 1, 50) > 0) {
      const ssize_t n = ::read(pty_.master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  TempDir home_;
  char* saved_cwd_ = nullptr;
  std::string out_path_;
  int out_fd_ = -1;
  os::PseudoTerminal pty_;
};

}  // namespace kestrune::testing
