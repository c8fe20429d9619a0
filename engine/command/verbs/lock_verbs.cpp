// The task locks 0 to 63 (LOCK, CLEAR.LOCKS, LIST.LOCKS) and RELEASE of record and file locks.

#include "command/verbs/lock_verbs.h"

#include <cstdio>
#include <optional>
#include <string>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "command/session/session.h"
#include "command/session/verb_support.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "device/print_channel.h"
#include "file/access/keyfile.h"
#include "lock/records/release.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/semaphore.h"
#include "platform/segments/task_lock.h"
#include "platform/session/children.h"

namespace kestrune {

namespace {

constexpr int task_locks = 64;

namespace option {
constexpr int no_wait = 69, through_helper = 71, dict = 20, pdict = 204;
}

std::optional<int> lock_number(STR word) {
  const std::optional<std::int64_t> n = decimal_integer(word);
  if (!n || *n < 0 || *n >= task_locks) return std::nullopt;
  return static_cast<int>(*n);
}

// Lock n is taken waiting for it, also when the sentence asks for the lock-setting program:
// the wait happens here, in the process that will hold the lock.
int verb_LOCK() {
  const std::optional<STR> word = verb_word();
  if (!word) {
    warning(msg::lock_number_missing);
    return -1;
  }
  const std::optional<int> n = lock_number(*word);
  if (!n) {
    warning(msg::lock_number_bad, *word);
    return -1;
  }
  int mode = 1;
  if (const std::optional<STR> second = verb_word()) {
    switch (getkey(*second)) {
      case option::no_wait: mode = 2; break;
      case option::through_helper: break;
      default: warning(msg::bad_date_format, *second); return -1;
    }
  }
  flush_all_output();
  if (plock(*n, mode) != 0) {
    warning(msg::lock_not_obtained, *n);
    return -1;
  }
  printmsg(msg::lock_obtained, *n);
  return 0;
}

int verb_CLEAR_LOCKS() {
  const std::optional<STR> word = verb_word();
  if (!word) {
    punlock();
    printmsg(msg::locks_cleared);
    return 0;
  }
  const std::optional<int> n = lock_number(*word);
  if (!n) {
    warning(msg::clear_lock_number_bad, *word);
    return -1;
  }
  const int result = plock(*n, 0);
  if (result != 0)
    warning(msg::lock_not_cleared, *n);
  else
    printmsg(msg::lock_cleared, *n);
  return result;
}

int verb_RELEASE() {
  std::optional<STR> file = verb_word();
  STR dict;
  if (const int keyword = keyword_of(file); keyword == option::dict || keyword == option::pdict) {
    dict = keyword == option::dict ? "DICT" : "PDICT";
    file = verb_word();
  }
  if (!file) return lock_status_number(DBclrlock(std::nullopt, STR()));
  const std::optional<STR> id = verb_word();
  const KeyFile found = VOC.in_use ? DBkeyfile(VOC, dict, *file) : KeyFile{};
  if (!found.path || found.path->empty()) {
    warning(msg::file_unreachable, *file);
    return -1;
  }
  return lock_status_number(DBclrlock(*found.path, id));
}

// One entry of a listing: the lock number right-aligned in two columns, a colon and six
// characters; eight entries a line.
void list_entry(int n, std::optional<std::int64_t> holder) {
  if (holder)
    fmtprint("%(r#2)i:%(l#6)i", n, *holder);
  else
    fmtprint("%(r#2)i:------", n);
  fmtprint((n + 1) % 8 == 0 ? "\n" : " ");
}

const VerbRows lock_verbs{{
    {11, "CLEAR.LOCKS", verb_CLEAR_LOCKS},
    {37, "LIST.LOCKS", list_locks},
    {39, "LOCK", verb_LOCK},
    {55, "RELEASE", verb_RELEASE},
}};

}  // namespace

int list_locks_all(bool with_semaphores) {
  if (with_semaphores) {
    fmtprint("Process Lock Semaphore Table\n");
    for (int n = 0; n < task_locks; ++n) {
      const SemHolder* holder = n < _PSEMNUM ? sem_holder(semaphore_numbers().task(n)) : nullptr;
      list_entry(
          n, holder && holder->held.load() ? std::optional<std::int64_t>(holder->pid.load()) : std::nullopt);
    }
    fmtprint("\n\nProcess Lock Table\n");
  }
  for (int n = 0; n < task_locks; ++n) {
    const std::uint16_t owner = task_lock_owner(n);
    list_entry(n,
               owner == 0 ? std::nullopt : std::optional<std::int64_t>(get_ze_signature(owner, getpgrp())));
  }
  fmtprint("\n");
  return 0;
}

int list_locks() { return list_locks_all(false); }

}  // namespace kestrune
