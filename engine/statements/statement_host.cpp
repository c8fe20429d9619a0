#include "statements/statement_host.h"

namespace kestrune {

namespace {
StatementHost* plugged = nullptr;
IsolationCheck isolation = nullptr;
SqlStateMarker sql_marker = nullptr;
}  // namespace

void set_statement_host(StatementHost* host) { plugged = host; }
StatementHost* statement_host() { return plugged; }

void set_isolation_check(IsolationCheck check) { isolation = check; }
int check_isolation(FDESC& file, STR key, int operation, bool wait) {
  return isolation ? isolation(file, key, operation, wait ? 1 : 0, 1) : 0;
}

void set_sql_state_marker(SqlStateMarker marker) { sql_marker = marker; }
SqlStateMarker sql_state_marker() { return sql_marker; }

}  // namespace kestrune
