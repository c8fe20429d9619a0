// LOGTO, CHDIR and LOGTO.ABORT: moving to another account or directory.

#include "command/session/account_verbs.h"

#include <cctype>
#include <optional>
#include <string>

#include "base/messages/fatal.h"
#include "base/text/string_functions.h"
#include "base/time/dates.h"
#include "command/command.h"
#include "command/session/account.h"
#include "command/session/session.h"
#include "command/session/session_verbs.h"
#include "command/session/verb_support.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "file/open/records.h"

namespace kestrune {

namespace {

int change_account(bool by_account) {
  const int result = change_cwd(by_account);
  if (result != 0) {
    logto_name.reset();
    return result;
  }
  RunLOGIN(by_account);
  return 0;
}

int verb_LOGTO() { return change_account(true); }
int verb_CHDIR() { return change_account(false); }

// ON.ABORT runs when it is a menu, remote command, sentence, verb, paragraph or PROC.
bool runs_on_abort(STR record) {
  std::string type(record.substr(0, std::min<std::size_t>(2, record.find(mark::field))));
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (type == "PA" || type == "PQ") return true;
  return !type.empty() && (type[0] == 'M' || type[0] == 'R' || type[0] == 'S' || type[0] == 'V');
}

int verb_LOGTO_ABORT() {
  const std::string rest(raw_rest());
  int status = 0;
  if (VOC.in_use) {
    std::string record = DBread(VOC, "ON.ABORT", status);
    if (status == read_status::found && runs_on_abort(record)) {
      timeset();
      clexec(record, ClexecMode::record);
    }
  }
  // The paragraph may have used the tokenizer: point it at the account word again.
  const STR account = rest.empty() ? STR() : STR(rest).substr(1);
  (void)STRtoe(&account, STR());
  const int result = change_cwd(true);
  if (result != 0) {
    logto_name.reset();
    return result;
  }
  fatal_error(unwind_code::logto_abort);
}

const VerbRows account_verbs{{
    {10, "CHDIR", verb_CHDIR},
    {42, "LOGTO", verb_LOGTO},
    {44, "LOGTO.ABORT", verb_LOGTO_ABORT},
}};

}  // namespace

}  // namespace kestrune
