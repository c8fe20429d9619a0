#pragma once
// The socket status: the outcome of the last socket operation, which the socket functions of the
// language return. Every operation sets it to 0 first.

#include <string>

#include "base/str.h"

namespace kestrune {

/// The statuses a program sees. Their numbers are fixed.
namespace socket_status {
inline constexpr int ok = 0, interrupted = 5, invalid = 7, no_buffers = 9, not_a_socket = 10,
                     would_block = 12, shut_down = 14, timed_out = 16, reset = 18, unknown_option = 21,
                     refused = 39, no_memory = 40, no_map = 41, unknown = 42, no_context = 101,
                     handshake = 102, server_authentication = 104, client_authentication = 105;
}  // namespace socket_status

/// The status of the last socket operation of this process.
extern int sock_status;

/// The status of an OS error number (the socket table: ECONNREFUSED 39, ETIMEDOUT 16, ...); an
/// error outside the table gives 42 after a line in the protocol log.
int socket_error_code(int error);
/// The text of a status; "Invalid socket error code." for one outside the table.
STR socket_error_text(int status);

}  // namespace kestrune
