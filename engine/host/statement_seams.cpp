#include "host/statement_seams.h"

#include "base/fatal.h"
#include "base/msg.h"
#include "command/session.h"
#include "command/session_verbs.h"
#include "device/print_channel.h"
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
  return TXCheckIsolation(file, key, operation, wait, take);
}

}  // namespace

void plug_statement_seams() {
  set_statement_host(&statement_services);
  set_isolation_check(check_rights_and_isolation);
  set_sql_state_marker(mark_sql_state);
}

void unplug_statement_seams() {
  set_statement_host(nullptr);
  set_isolation_check(nullptr);
  set_sql_state_marker(nullptr);
}

}  // namespace kestrune
