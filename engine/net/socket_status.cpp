#include "net/socket_status.h"

#include <cerrno>
#include <utility>

#include "base/trace/protocol_log.h"

namespace kestrune {

int sock_status = 0;

namespace {

constexpr std::pair<int, int> error_statuses[] = {
    {EINTR, 5},         {EINVAL, 7},           {EMFILE, 8},       {ENOBUFS, 9},       {ENOTSOCK, 10},
    {EOPNOTSUPP, 11},   {EAGAIN, 12},          {EINPROGRESS, 12}, {ENETRESET, 13},    {EPIPE, 14},
    {ESHUTDOWN, 14},    {EMSGSIZE, 15},        {ETIMEDOUT, 16},   {ECONNABORTED, 17}, {ECONNRESET, 18},
    {EHOSTUNREACH, 20}, {ENETUNREACH, 20},     {ENOPROTOOPT, 21}, {EAFNOSUPPORT, 25}, {EPROTONOSUPPORT, 26},
    {EPROTOTYPE, 27},   {ESOCKTNOSUPPORT, 28}, {EBADF, 29},       {EACCES, 34},       {EPERM, 34},
    {EADDRINUSE, 35},   {EADDRNOTAVAIL, 36},   {EISCONN, 37},     {EALREADY, 38},     {ECONNREFUSED, 39},
    {ENOMEM, 40},       {ENOTCONN, 4},         {EFAULT, 3},       {ENETDOWN, 2},
};

constexpr const char* status_texts[] = {
    "No error",
    "(NT)A successful WSAStartup() call must occur before using this function.",
    "The network subsystem has failed.",
    "The addrlen parameter is too small or addr is not a valid part of the user address space.",
    "The socket is not connected.",
    "The (blocking) call was canceled (NT: through WSACancelBlockingCall).",
    "A blocking Windows Sockets 1.1 call is in progress, or the service provider is still processing a "
    "callback "
    "function.",
    "The listen function was not invoked prior to accept, or the socket has not been bound with bind, or an "
    "unknown "
    "flag was specified, or MSG_OOB was specified for a socket with SO_OOBINLINE enabled or (for byte stream "
    "sockets "
    "only) len was zero or negative.",
    "The queue is nonempty upon entry to accept and there are no descriptors available. ",
    "No buffer space is available.",
    "The descriptor is not a socket.",
    "The referenced socket is not a type that supports connection-oriented service.",
    "The socket is marked as nonblocking and the requested operation would block.",
    "The connection has been broken due to the keep-alive activity detecting a failure while the operation "
    "was in "
    "progress.",
    "The socket has been shut down; it is not possible to receive on a socket after shutdown has been "
    "invoked with "
    "how set to SD_RECEIVE or SD_BOTH.",
    "(for recv()) The message was too large to fit into the specified buffer and was truncated, or (for "
    "send()) the "
    "socket is message oriented, and the message is larger than the maximum supported by the underlying "
    "transport.",
    "The virtual circuit was terminated due to a time-out or other failure. The application should close the "
    "socket "
    "as it is no longer usable.",
    "The connection has been dropped, because of a network failure or because the system on the other end "
    "went down "
    "without notice.",
    "The virtual circuit was reset by the remote side executing a hard or abortive close. For UPD sockets, "
    "the remote "
    "host was unable to deliver a previously sent UDP datagram and responded with a \"Port Unreachable\" "
    "ICMP packet. "
    "The application should close the socket as it is no longer usable.",
    "The requested address is a broadcast address, but the appropriate flag was not set. Call setsockopt "
    "with the "
    "SO_BROADCAST parameter to allow the use of the broadcast address.",
    "The remote host cannot be reached from this host at this time.",
    "the option is unknown or unsupported for the specified provider or socket.",
    "Indicates that the underlying network subsystem is not ready for network communication.",
    "The version of Windows Sockets support requested is not provided by this particular Windows Sockets "
    "implementation.",
    "Limit on the number of tasks supported by the Windows Sockets implementation has been reached.",
    "The specified address family is not supported.",
    "The specified protocol is not supported.",
    "The specified protocol is the wrong type for this socket.",
    "The specified socket type is not supported in this address family.",
    "Socket descriptor is not valid.",
    "Authoritative Answer Host not found.",
    "Nonauthoritative Host not found, or server failure.",
    "A nonrecoverable error occurred.",
    "Valid name, no data record of requested type.",
    "Attempt to connect datagram socket to broadcast address failed because setsockopt option SO_BROADCAST "
    "is not "
    "enabled.",
    "A process on the machine is already bound to the same fully-qualified address and the socket has not "
    "been "
    "marked to allow address re-use with SO_REUSEADDR. For example, the IP address and port are bound in the "
    "af_inet "
    "case). (See the SO_REUSEADDR socket option under setsockopt.)",
    "The specified address is not a valid address for this machine.",
    "THe socket is already connected.",
    "A nonblocking connect call is in progress on the specified socket.",
    "The attempt to connect was forcefully rejected.",
    "Memory allocation error.",
    "NLS map not found or unmapped characters encountered.",
};

constexpr const char* security_texts[] = {
    "Invalid security context handle.",
    "SSL handshake failure.",
    "No client certificate.",
    "Server authentication failure.",
    "Client authentication failure.",
    "Peer does not speak SSL.",
    "SSL encryption error.",
    "SSL decryption error.",
};

}  // namespace

int socket_error_code(int error) {
  for (const auto& [number, status] : error_statuses)
    if (number == error) return status;
  Z_logmsg(log_continue, 3, "Unknown socket error : %d\n", error);
  return socket_status::unknown;
}

STR socket_error_text(int status) {
  constexpr int plain = static_cast<int>(std::size(status_texts));
  constexpr int secure = static_cast<int>(std::size(security_texts));
  if (status >= 0 && status < plain) return status_texts[status];
  if (status >= 101 && status < 101 + secure) return security_texts[status - 101];
  return "Invalid socket error code.";
}

}  // namespace kestrune
