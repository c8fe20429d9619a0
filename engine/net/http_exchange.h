#pragma once
// One HTTP exchange: the request text is written over a client socket (through the proxy when
// one is set), the response head is read and handled (redirections, proxies, Basic challenges),
// the body is read by its framing (a length, chunks, or the peer's close; none for HEAD, 1xx,
// 204 and 304) and the connection is kept for the request's next exchange when both ends allow.
//
// Results: 0 a response head was received and handled (its status line says what the server
// answered); 2 a connect, write or read ran out of time; 3 a connection could not be made, a
// write or read failed, a body was cut short or its chunks were broken, or https was asked for
// without a security context; 4 the head was broken or above 1 MB, or more than 10
// reconnections, redirections or authentication retries were needed.

#include <string>

#include "base/str.h"
#include "net/http_request.h"

namespace kestrune {

namespace http_result {
inline constexpr int ok = 0, timed_out = 2, failed = 3, broken = 4;
}

/// Where a request text goes: the proxy of this exchange (empty for none), and whether
/// credentials may go to the target.
struct RequestRoute {
  std::string proxy_name;
  bool credentials = true;
  bool proxy_credentials = true;
};

/// The request text of `request` with `body` (empty: built from its parameters).
std::string http_build_request(HTTPREQ& request, STR body, const RequestRoute& route);

/// Runs one exchange with `timeout` milliseconds for each connect, write and read (0: no
/// limit). The response headers (name, value mark, value; field marks between) and the body
/// come back on result 0; they are empty when no response head arrived.
int submit_request(HTTPREQ& request, int timeout, STR post_data, std::string& headers, std::string& body);

/// The response headers of a request as a dynamic array.
std::string response_header_text(const HTTPREQ& request);

}  // namespace kestrune
