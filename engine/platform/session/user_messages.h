#pragma once
// Messages between users. Each interactive session (a group leader with a console or a telnet
// connection) has a mailbox named after its group; a sender puts a message there and sends the
// session signal 27, whose handler prints every waiting message on its terminal. A session
// accepts or rejects messages; its process-table entry says which, so senders can list who
// accepts. Rejecting only informs senders: a message sent anyway still arrives.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

/// A session's message state, kept in its group leader's process-table entry.
enum class MessageState { no_mailbox = 0, accepting = 1, rejecting = 2 };

/// An entry of the process table as messages see it.
struct UserEntryView {
  int pid;
  int group;
  std::string login;
  int tty_bits;
  std::int32_t* message_state;  // written under the table's lock
};

/// The process table's entries, for building user lists; plugged in by the process table.
class UserRoster {
 public:
  virtual ~UserRoster() = default;
  /// Calls `visit` for every entry in use, under the table's lock.
  virtual void for_each(const std::function<void(UserEntryView&)>& visit) = 0;
};
void set_user_roster(UserRoster* roster);

/// The name of group `group`'s mailbox.
std::string mailbox_name(int group);

/// Makes the group's mailbox and installs the handler of signal 27. False when it cannot.
bool msg_create_mailslot(int group);
/// Closes the mailbox, when there is one, at the end of the session's table entry: messages sent
/// from then on are refused rather than kept for a session that no longer reads them.
void msg_close_mailslot();
/// Sets the caller's session to accept or reject; false when it has no mailbox or no entry.
bool msg_change_state(bool accept);
bool msg_accept_state();
int msg_operator_accept_state();

struct UserListEntry {
  std::string login;
  int group = 0;
  bool accepts = false;
};
/// With `self`, the caller's own session only. Otherwise every interactive session, or (unless
/// `all`) those that match one of `names`; `matched[i]` is set for each name that matched.
std::vector<UserListEntry> msg_build_userlist(const std::vector<std::string>& names,
                                              std::vector<bool>& matched, bool all, bool self);
/// Whether `name` designates the session of `login` in `group`: the same name in any case; the
/// user or, failing that, the domain of a "domain\user" login; or the group's number.
bool user_matches(STR name, STR login, int group);
/// One line of a user listing, by `kind` (1 accepting, 2 rejecting, 3 heading, 4 short, 5 none
/// accept, 6 not found).
void msg_display_user(const std::string& name, int group, int kind);
/// Sends `text` to the session of `group`: a header naming the sender and a line end unless
/// `bare`. 0, or -1 when the session has no mailbox.
int msg_send_msg(int group, STR text, bool bare);
/// Prints every message waiting in this session's mailbox.
void msg_signal_handler(int signal);

}  // namespace kestrune
