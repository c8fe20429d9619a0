#include "host/statement_seams.h"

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

void plug_statement_seams() {
  set_statement_host(&statement_services);
  set_isolation_check(TXCheckIsolation);
  set_sql_state_marker(mark_sql_state);
}

void unplug_statement_seams() {
  set_statement_host(nullptr);
  set_isolation_check(nullptr);
  set_sql_state_marker(nullptr);
}

}  // namespace kestrune
