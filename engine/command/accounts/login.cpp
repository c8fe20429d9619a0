#include <algorithm>
#include <cctype>

#include "base/values/at_variables.h"
#include "command/command.h"
#include "command/session/account.h"
#include "command/session/session.h"
#include "command/session/stack.h"
#include "file/open/records.h"

namespace kestrune {

namespace {

// A log-in entry runs when its record is a paragraph, a PROC, a menu, a remote
// command, a stored sentence or a verb.
bool is_runnable(STR record) {
  std::string type(record.substr(0, std::min<std::size_t>(2, record.find(mark::field))));
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (type.starts_with("PA") || type.starts_with("PQ")) return true;
  return !type.empty() && (type[0] == 'M' || type[0] == 'R' || type[0] == 'S' || type[0] == 'V');
}

std::optional<std::string> voc_entry(STR name) {
  if (name.empty() || !VOC.in_use) return std::nullopt;
  int status = 0;
  std::string record = DBread(VOC, name, status);
  if (status != read_status::found) return std::nullopt;
  return record;
}

void run_entry(const std::string& name) {
  (void)history(VOC, name, StackMode::command_level);
  str_store(name, ATvar[at::command]);
  str_store(name, ATvar[at::parasentence]);
  std::string sentence = name;
  clexec(sentence, ClexecMode::sentence);
}

// The entry named like the user, in the flavours that have one: @LOGNAME, the
// account just moved to, or @WHO in lower case.
std::optional<std::pair<std::string, std::string>> user_entry(bool after_logto) {
  std::vector<std::string> names{str_load(ATvar[at::logname]).take()};
  if (after_logto && logto_name) names.push_back(*logto_name);
  std::string who = str_load(ATvar[at::who]).take();
  for (char& c : who) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  names.push_back(who);
  for (const std::string& name : names)
    if (std::optional<std::string> record = voc_entry(name)) return std::make_pair(name, std::move(*record));
  return std::nullopt;
}

}  // namespace

void RunLOGIN(bool after_logto) {
  if (login_disabled) return;
  if (VFlavor & (flavour::pick | flavour::reality | flavour::in2)) {
    const auto entry = user_entry(after_logto);
    logto_name.reset();
    if (entry) {
      if (is_runnable(entry->second)) run_entry(entry->first);
      return;
    }
  }
  logto_name.reset();
  if (const std::optional<std::string> login = voc_entry("LOGIN"); login && is_runnable(*login))
    run_entry("LOGIN");
}

}  // namespace kestrune
