#include "host/seams/statement_seams.h"

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "builtins/runtime_host.h"
#include "command/proc/proc.h"
#include "command/session/account.h"
#include "command/session/prompts.h"
#include "command/session/session.h"
#include "command/session/session_verbs.h"
#include "command/session/stack.h"
#include "command/session/words.h"
#include "device/print_channel.h"
#include "nls/session/session.h"
#include "nls/text.h"
#include "sqlcat/state.h"
#include "statements/statement_host.h"
#include "txn/transaction.h"

namespace kestrune {

namespace {

class CommandLevelStatements final : public StatementHost {
 public:
  FDESC* voc() override { return &VOC; }
  int sleep_until(std::optional<STR> when) override {
    flush_all_output();
    return kestrune::sleep_until(when);
  }
};

CommandLevelStatements statement_services;

void mark_sql_state(FDESC& file) {
  if (file.sql) sql_state_flag_set(file.sql.get());
}

}  // namespace

int sql_rights_refusal(const FDESC& file, STR key, int operation) {
  if (!file.sql) return 0;  // an ordinary file, or a table every user may use
  const std::uint32_t rights = file.sql->rights;
  switch (operation) {
    case access_kind::read:
      if (sql_may_select(file.sql.get())) return 0;
      (void)warning(msg::statement_no_read_right, key);
      return msg::statement_no_read_right.number;
    case access_kind::write:
      if (rights & (sql_right::change | sql_right::insert | sql_right::update)) return 0;
      (void)warning(msg::statement_no_write_right, key);
      return msg::statement_no_write_right.number;
    case access_kind::remove:
      if (rights & sql_right::delete_) return 0;
      (void)warning(msg::statement_no_delete_right, key);
      return msg::statement_no_delete_right.number;
  }
  return 0;
}

namespace {

int check_rights_and_isolation(FDESC& file, STR key, int operation, int wait, int take) {
  if (const int refused = sql_rights_refusal(file, key, operation)) return refused;
  return message_number(TXCheckIsolation(file, key, operation, wait, take));
}

}  // namespace

namespace {

// The run-time statements' view of the command level.
class RuntimeServices final : public RuntimeHost {
 public:
  void ilprompt_expand(std::string& text) override { kestrune::ilprompt_expand(text, PromptFraming::as_is); }
  void clear_prompts() override { (void)clearilprompt(); }
  ProcInput proc_input() override { return kestrune::proc_input(); }
  std::string history() override { return history_join(); }
  std::string user_processes() override { return user_list(); }
  bool login_suppressed() override { return login_disabled != 0; }
  void set_login_suppressed(bool on) override { login_disabled = on ? 1 : 0; }
  bool sentences_upper_cased() override { return case_upper_count != 0; }
  std::optional<std::vector<std::string>> sentence_words(STR sentence) override {
    return split_command_words(sentence, false);
  }
  std::string default_prompt_text() override {
    const std::string fm(1, mark::field);
    return prompt_char(ZEMprompt) + fm + prompt_char(ZESprompt) + prompt_char(ZEMprompt) + fm +
           prompt_char(ZECprompt);
  }

 private:
  static std::string prompt_char(std::uint32_t code) {
    if (!NLSon) return std::string(1, static_cast<char>(code & 0xFF));
    char bytes[4];
    const int length = NLSuc2utf(code, bytes);
    return std::string(bytes, static_cast<std::size_t>(length > 0 ? length : 0));
  }
};

RuntimeServices runtime_services;

}  // namespace

void plug_statement_seams() {
  set_statement_host(&statement_services);
  set_runtime_host(&runtime_services);
  set_isolation_check(check_rights_and_isolation);
  set_sql_state_marker(mark_sql_state);
}

void unplug_statement_seams() {
  set_statement_host(nullptr);
  set_runtime_host(nullptr);
  set_isolation_check(nullptr);
  set_sql_state_marker(nullptr);
}

}  // namespace kestrune
