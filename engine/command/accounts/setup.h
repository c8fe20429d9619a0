#pragma once
// The set-up of a process for sentences, called by the host after `init` in this order:
// `ze_init_runtime_environment`, `clattach`, `ze_init_SQL_environment`, `ze_init_local_connect`,
// then `RunLOGIN` and the sentences; `ze_cleanup_runtime_environment` before `fin`. None of them
// prompts or reads the terminal.

namespace kestrune {

/// Gives every @-variable its first value, clears the user's locks when this process leads its
/// job, notes the time of log-in and names the user's temporary saved list.
void ze_init_runtime_environment();

/// Fills @SCHEMA from the VOC file's header and @CASCADE; needs VOC open.
void ze_init_SQL_environment();

/// Puts ZE_USERNO for the processes the engine starts and gives the SQL handles their types.
/// There is no in-process SQL connection yet: the handles stay unset. Returns 0.
int ze_init_local_connect();

/// Releases what the session holds, before `fin`.
void ze_cleanup_runtime_environment();

/// Gives back the SQL handles that @HENV, @HDBC and @HSTMT hold and the client's environments.
/// `fin` calls it too, for a process that a fatal error ends before its host could clean up:
/// the handles must go while the engine's SQL server is still there.
void ze_release_sql_handles();

}  // namespace kestrune
