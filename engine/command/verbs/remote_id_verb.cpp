// SET.REMOTE.ID: the user, password and group under which this process logs in to a host's
// remote-file service, kept in the host table and published for the job's engine children.

#include <optional>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "command/session/verb_support.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "file/remote/hosts.h"

namespace kestrune {
namespace {

constexpr int keyword_no_password = 71, keyword_on = 193, keyword_group = 219;

int refuse() {
  warning(msg::remote_id_words);
  return -1;
}

// SET.REMOTE.ID user password ON host [[GROUP] group]; BACKGROUND for the password asks for it
// at each log-in.
int verb_SET_REMOTE_ID() {
  const std::optional<STR> user = verb_word();
  const std::optional<STR> password = verb_word();
  const std::optional<STR> on = verb_word();
  const std::optional<STR> host = verb_word();
  if (!user || !password || !on || !host || keyword_of(on) != keyword_on) return refuse();
  std::optional<STR> group = verb_word();
  if (group && keyword_of(group) == keyword_group) {
    group = verb_word();
    if (!group) return refuse();
  }
  if (verb_word()) return refuse();
  const bool prompt = keyword_of(password) == keyword_no_password;
  return net_set_remote_id(*host, *user, prompt ? STR() : *password, prompt, group.value_or(STR()));
}

}  // namespace

const VerbRows remote_id_verbs{{
    {64, "SET.REMOTE.ID", verb_SET_REMOTE_ID},
}};

}  // namespace kestrune
