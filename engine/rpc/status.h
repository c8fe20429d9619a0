#pragma once
// The statuses of the RPC library. A failed connect gives the system's error number instead,
// which is always below the first of these.

namespace kestrune::rpc_status {

inline constexpr int ok = 0;
inline constexpr int unknown_service_or_host = 81001;
inline constexpr int connection_lost = 81002;  // closed, reset, a message cut short
inline constexpr int bad_message = 81003;      // too large or malformed; the connection is closed
inline constexpr int tls_failed = 81004;       // TLS was asked for and could not be set up
inline constexpr int services_unreadable = 81013;
inline constexpr int service_not_listed = 81014;
inline constexpr int time_limit = 81015;         // no reply within the call's limit; the connection is closed
inline constexpr int no_such_procedure = 81016;  // the server serves no procedure of that name

}  // namespace kestrune::rpc_status
