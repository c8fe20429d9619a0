#pragma once
// What the language's I/O statements need of the floors above them and of the transaction
// layer: the account's VOC, the SLEEP rule of the command level, the isolation check that comes
// before every read, write and delete, and the SQL state of a table opened by OPEN. The host
// plugs each in.

#include <optional>

#include "base/str.h"

namespace kestrune {

struct FDESC;

/// Operations of the isolation check.
namespace access_kind {
inline constexpr int read = 1, write = 2, remove = 3;
}  // namespace access_kind

class StatementHost {
 public:
  virtual ~StatementHost() = default;
  /// The process's VOC descriptor (opened on first use by the openers by name), or null when no
  /// account is attached.
  virtual FDESC* voc() = 0;
  /// Sleeps as the SLEEP statement asks (see the command level's `sleep_until`): 0, or -1 after
  /// its warning.
  virtual int sleep_until(std::optional<STR> when) = 0;
};

/// Plugged by the host. Absent: no account is attached (every open by name fails) and SLEEP
/// does not sleep (STATUS() -1).
void set_statement_host(StatementHost* host);
StatementHost* statement_host();

/// The transaction layer's isolation check (`TXCheckIsolation`): 0 when the innermost
/// transaction's isolation level allows the access, else the number of the message that refuses
/// it. `wait` bit 0 waits for other processes' locks; `take` bit 0 takes the locks the level
/// needs. Absent: no transaction is active, and every access is allowed.
using IsolationCheck = int (*)(FDESC& file, STR key, int operation, int wait, int take);
void set_isolation_check(IsolationCheck check);
/// The check in place, 0 when none is plugged.
int check_isolation(FDESC& file, STR key, int operation, bool wait);

/// Marks the SQL state of a table just opened by a program (`sql_state_flag_set`). Absent: no
/// file has an SQL state.
using SqlStateMarker = void (*)(FDESC& file);
void set_sql_state_marker(SqlStateMarker marker);
SqlStateMarker sql_state_marker();

}  // namespace kestrune
