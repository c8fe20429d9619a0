// LISTU, which lists the sessions of the installation (one line for each process-group leader),
// `statme`, which lists every process of the calling user, and PASSWD, which changes a user's
// password through PAM.

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "command/verbs/user_verbs.h"
#include "device/console.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "os/process/identity.h"
#include "os/process_ids.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/process_table.h"
#include "platform/session/unix_calls.h"
#include "platform/terminal/terminal_type.h"

namespace kestrune {

std::string passwd_pam_config_directory;

namespace {

// What a line shows of a process-table entry, copied under the table's lock.
struct SessionLine {
  std::uint32_t user_id = 0;
  int pid = 0;
  int process_group = 0;
  std::uint32_t terminal_type = 0;
  std::string login;
  StartTime start{};
};

SessionLine copy_of(const ProcessTableEntry& entry) {
  return {entry.user_id,
          entry.pid,
          entry.process_group,
          entry.terminal_type,
          std::string(entry.login.data(), ::strnlen(entry.login.data(), entry.login.size())),
          entry.start};
}

template <class Keep>
std::vector<SessionLine> sessions(Keep keep) {
  std::vector<SessionLine> lines;
  const ProcessTableLock lock;
  for_each_process([&](ProcessTableEntry& entry) {
    if (keep(entry)) lines.push_back(copy_of(entry));
  });
  return lines;
}

// The start as a short month and day and a 24-hour time, in the C locale's words ("%b %-d" and
// "%H:%M"), whatever locale the process has chosen.
std::string start_text(const StartTime& start) {
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* month = start.month >= 1 && start.month <= 12 ? months[start.month - 1] : "???";
  char text[32];
  std::snprintf(text, sizeof text, "%s %d %02d:%02d", month, start.day, start.hour, start.minute);
  return text;
}

void listu_line(const SessionLine& line) {
  char text[128];
  const char mark = line.pid == Mypid ? '*' : ' ';
  const std::string terminal = nt_ttyname(static_cast<int>(line.terminal_type), line.process_group);
  std::snprintf(text, sizeof text, "%c%10u   %6d  %-20.20s  %-15.15s  ", mark, line.user_id, line.pid,
                line.login.c_str(), terminal.c_str());
  fmtprint("%s\n", std::string(text) + start_text(line.start));
}

void heading(const Message& title) {
  fmtprint("\n");
  printmsg(title);
  fmtprint("\n");
  printmsg(msg::listu_columns);
}

// The terminal's echo, off for a password and back on every way out.
class EchoOff {
 public:
  EchoOff() : saved_(terminal_settings.echo) {
    terminal_settings.echo = echo_bit::final_newline;
    termset();
  }
  ~EchoOff() {
    terminal_settings.echo = saved_;
    termset();
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  unsigned saved_;
};

// A password as read, wiped when it goes.
class Secret {
 public:
  Secret() = default;
  explicit Secret(STR text) : text_(text) {}
  ~Secret() { wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(Secret&& other) noexcept {
    wipe();
    text_.swap(other.text_);
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  void wipe() {
    volatile char* bytes = text_.data();
    for (std::size_t i = 0; i < text_.size(); ++i) bytes[i] = '\0';
    text_.clear();
  }
  std::string text_;
};

Secret read_password(const Message& prompt) {
  printmsg(prompt);
  return Secret(input(0, 0, input_flag::echo_off));
}

}  // namespace

int listu() {
  heading(msg::listu_title);
  const std::vector<SessionLine> lines =
      sessions([](const ProcessTableEntry& e) { return e.pid == e.process_group; });
  for (const SessionLine& line : lines) listu_line(line);
  fmtprint("\n");
  printmsg(msg::listu_count, static_cast<int>(lines.size()));
  return 0;
}

void statme() {
  heading(msg::statme_title);
  const std::uint32_t me = os::real_user_id();
  for (const SessionLine& line : sessions([me](const ProcessTableEntry& e) { return e.user_id == me; }))
    listu_line(line);
  fmtprint("\n");
}

int verb_PASSWD() {
  const std::optional<STR> word = verb_word();
  const std::string name = word ? std::string(*word) : getfulllogin().value_or("");
  const EchoOff echo_off;
  printmsg(msg::passwd_old, name);
  const Secret old_password(input(0, 0, input_flag::echo_off));
  Secret new_password;
  for (;;) {
    new_password = read_password(msg::passwd_new);
    const Secret again = read_password(msg::passwd_again);
    if (again.text() == new_password.text()) break;
    printmsg(msg::passwd_differ);
  }
  // A name of another domain is not a user of this system: it is refused, never shortened.
  const bool changed =
      name.find('\\') == std::string::npos &&
      os::change_password(name, old_password.text(), new_password.text(), passwd_pam_config_directory);
  printmsg(changed ? msg::passwd_changed : msg::passwd_not_changed);
  return changed ? 0 : -1;
}

const VerbRows user_verbs{{
    {84, "LISTU", listu},
    {85, "PASSWD", verb_PASSWD},
}};

}  // namespace kestrune
