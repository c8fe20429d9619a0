#include "host/statement_seams.h"

#include "command/session.h"
#include "command/session_verbs.h"
#include "device/print_channel.h"
#include "statements/statement_host.h"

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

}  // namespace

void plug_statement_seams() { set_statement_host(&statement_services); }
void unplug_statement_seams() { set_statement_host(nullptr); }

}  // namespace kestrune
