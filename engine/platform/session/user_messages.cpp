#include "platform/session/user_messages.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/msg.h"
#include "os/process/signal.h"
#include "platform/session/children.h"
#include "platform/session/unix_calls.h"
#include "platform/show.h"
#include "platform/signals/signals.h"
#include "platform/terminal/terminal_type.h"
#include "platform/utility.h"

namespace kestrune {
namespace {

struct MessageService {
  UserRoster* roster = nullptr;
  os::Mailbox mailbox;
  std::string prefix;
};

MessageService& service() {
  static MessageService s;
  return s;
}

bool equal_ignoring_case(STR a, STR b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool interactive(const UserEntryView& entry) {
  return entry.pid == entry.group && (entry.tty_bits & (tty_bit::console | tty_bit::telnet));
}

// The caller's group leader entry, under the table's lock.
template <class Visit>
bool with_own_leader(Visit visit) {
  bool found = false;
  if (UserRoster* roster = service().roster) {
    const int group = getpgrp();
    roster->for_each([&](UserEntryView& entry) {
      if (!found && entry.pid == group) {
        visit(entry);
        found = true;
      }
    });
  }
  return found;
}

}  // namespace

void set_user_roster(UserRoster* roster) { service().roster = roster; }

std::string mailbox_name(int group) { return kernel_name_prefix() + "mailslot." + std::to_string(group); }

bool msg_create_mailslot(int group) {
  if (!service().mailbox.bind(mailbox_name(group)).ok()) {
    log_diagnostic("msg_utils", "Unable to create Mailslot");
    return false;
  }
  set_msg_handler(msg_signal_handler);
  return true;
}

void msg_close_mailslot() { service().mailbox.close(); }

bool msg_change_state(bool accept) {
  return with_own_leader([&](UserEntryView& entry) {
    if (*entry.message_state != static_cast<int>(MessageState::no_mailbox))
      *entry.message_state = static_cast<int>(accept ? MessageState::accepting : MessageState::rejecting);
  });
}

bool msg_accept_state() {
  bool accepts = false;
  with_own_leader([&](UserEntryView& entry) {
    accepts = *entry.message_state == static_cast<int>(MessageState::accepting);
  });
  return accepts;
}

int msg_operator_accept_state() { return 0; }

bool user_matches(STR name, STR login, int group) {
  if (equal_ignoring_case(name, login)) return true;
  if (const std::size_t slash = login.find('\\'); slash != STR::npos) {
    const STR user = login.substr(slash + 1);
    if (equal_ignoring_case(user, name)) return true;
    if (equal_ignoring_case(login.substr(0, slash), name)) return true;
  }
  const std::string digits(name);
  const long number = std::strtol(digits.c_str(), nullptr, 10);
  return number != 0 && number == group;
}

std::vector<UserListEntry> msg_build_userlist(const std::vector<std::string>& names,
                                              std::vector<bool>& matched, bool all, bool self) {
  std::vector<UserListEntry> list;
  list.reserve(128);
  matched.assign(names.size(), false);
  if (self) {
    list.push_back(UserListEntry{getlogin().value_or(""), getpgrp(), msg_accept_state()});
    return list;
  }
  if (!service().roster) return list;
  service().roster->for_each([&](UserEntryView& entry) {
    if (!interactive(entry)) return;
    if (!all) {
      bool any = false;
      for (std::size_t i = 0; i < names.size() && !any; ++i)
        if (user_matches(names[i], entry.login, entry.group)) matched[i] = any = true;
      if (!any) return;
    }
    list.push_back(UserListEntry{entry.login, entry.group,
                                 *entry.message_state == static_cast<int>(MessageState::accepting)});
  });
  return list;
}

void msg_display_user(const std::string& name, int group, int kind) {
  switch (kind) {
    case 1: show(msg::user_line, name, group, "Accept"); break;
    case 2: show(msg::user_line, name, group, "Reject"); break;
    case 3: show(msg::user_heading); break;
    case 4: std::printf(" %s(%d)", name.c_str(), group); break;
    case 5: show(msg::no_users); break;
    case 6: show(msg::no_user_found); break;
    default: return;
  }
  if (kind != 4) std::fputs("\n", stdout);
}

int msg_send_msg(int group, STR text, bool bare) {
  std::string message;
  if (!bare) {
    const MessageArg sender[] = {MessageArg(getlogin().value_or(""))};
    message = format_message(msg::message_header.text, sender);
  }
  message += text;
  if (!bare) message += "\n";
  if (const os::Result sent = os::send_message(mailbox_name(group), message); !sent.ok()) {
    log_diagnostic("msg_utils", sent.error == ECONNREFUSED || sent.error == ENOENT
                                    ? "Unable to open mailslot file"
                                    : "Unable to Write to mailslot");
    return -1;
  }
  (void)kill(group, signal_message);
  return 0;
}

void msg_signal_handler(int) {
  std::string message;
  while (service().mailbox.receive(message)) child_surroundings().print(message);
}

}  // namespace kestrune
