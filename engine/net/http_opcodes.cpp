// The HTTP functions of programs. Each reads all its operands (inputs, then outputs, the status
// last), logs its call at level 1, and returns its status: 1 for a request operand that holds
// no request.

#include <fmt/format.h>

#include <cstdlib>
#include "base/trace/protocol_log.h"

#include "net/http_exchange.h"
#include "net/keywords.h"
#include "net/opcode_operands.h"

namespace kestrune {

namespace {

constexpr int no_request = 1;

std::uintptr_t id_of(const void* object) { return reinterpret_cast<std::uintptr_t>(object); }

std::string host_of(const HTTPREQ* request) {
  return request != nullptr ? request->url.host : "invalid host";
}

void new_request(bool secure) {
  status_value = 0;
  const std::string url = net_text_operand();
  const std::string method = net_text_operand();
  const VAR* context_operand = secure ? &next_operand() : nullptr;
  VAR& out = next_operand();
  VAR& status = next_operand();
  // A context operand that holds no context leaves the request without one.
  std::shared_ptr<Sctx> context = secure ? security_context_of(*context_operand) : nullptr;
  RequestRef request;
  const int made = createRequest(url, method, std::move(context), request);
  if (made == 0) out.store_handle(VarType::http, std::move(request));
  net_finish(status, made);
}

}  // namespace

void op_createrequest() { new_request(false); }
void op_createsecurerequest() { new_request(true); }

// setHTTPDefault(name, value, status)
void op_sethttpdefault() {
  status_value = 0;
  const std::string name = net_text_operand();
  const std::string value = net_text_operand();
  VAR& status = next_operand();
  const std::string shown = http_logged_default(name, value);
  Z_logmsg(log_new_line, 1, "setHTTPDefault ... name=%.*s, value=%.*s\n", log_length(name), name.data(),
           log_length(shown), shown.data());
  net_finish(status, setHTTPDefault(name, value));
}

// getHTTPDefault(name, value, status)
void op_gethttpdefault() {
  status_value = 0;
  const std::string name = net_text_operand();
  VAR& value = next_operand();
  VAR& status = next_operand();
  Z_logmsg(log_new_line, 1, "getHTTPDefault ... name %.*s\n", log_length(name), name.data());
  std::string text;
  const int result = getHTTPDefault(name, text);
  if (result != 0) return net_finish(status, result);
  // The port and the buffer size are integers.
  if (same_keyword(name, "PROXY_PORT") || same_keyword(name, "BUFSIZE"))
    store_integer_result(value, std::atoi(text.c_str()));
  else
    store_text_result(value, std::move(text));
  net_finish(status, 0);
}

// setRequestHeader(request, name, value, status)
void op_setrequestheader() {
  status_value = 0;
  HTTPREQ* request = request_of(next_operand());
  const std::string name = net_text_operand();
  const std::string value = net_text_operand();
  VAR& status = next_operand();
  const std::string shown = loggable_value(name, value);
  Z_logmsg(log_new_line, 1, "setRequestHeader ... host=%s,header=%.*s:%.*s\n", host_of(request),
           log_length(name), name.data(), log_length(shown), shown.data());
  if (request == nullptr) return net_finish(status, no_request);
  net_finish(status, setRequestHeader(request->headers, name, value));
}

// addRequestParameter(request, name, value, type, status)
void op_addrequestparameter() {
  status_value = 0;
  HTTPREQ* request = request_of(next_operand());
  const std::string name = net_text_operand();
  const std::string value = net_text_operand();
  const std::string type = net_text_operand();
  VAR& status = next_operand();
  Z_logmsg(log_new_line, 1, "addRequestParameter ... host=%s,parm=%.*s:%.*s,type=%.*s\n", host_of(request),
           log_length(name), name.data(), log_length(value), value.data(), log_length(type), type.data());
  if (request == nullptr) return net_finish(status, no_request);
  net_finish(status, addRequestParameter(*request, name, value, type));
}

// submitRequest(request, timeout, post data, response headers, response data, status line, status)
void op_submitrequest() {
  status_value = 0;
  HTTPREQ* request = request_of(next_operand());
  const std::int32_t timeout = net_integer_operand();
  const std::string post_data = net_text_operand();
  VAR& headers_out = next_operand();
  VAR& data_out = next_operand();
  VAR& status_line = next_operand();
  VAR& status = next_operand();
  Z_logmsg(log_new_line, 1, "submitRequest ... Var %x: host=%s,timeout=%d\n", id_of(request),
           host_of(request), timeout);
  std::string headers, body;
  const int result =
      request != nullptr ? submit_request(*request, timeout, post_data, headers, body) : no_request;
  net_finish_submission(request, result, std::move(headers), std::move(body), headers_out, data_out,
                        status_line, status);
}

// getResponseHeader(request, name, value, status)
void op_getresponseheader() {
  status_value = 0;
  HTTPREQ* request = request_of(next_operand());
  const std::string name = net_text_operand();
  VAR& value = next_operand();
  VAR& status = next_operand();
  Z_logmsg(log_new_line, 1, "getResponseHeader ... name=%.*s\n", log_length(name), name.data());
  if (request == nullptr) return net_finish(status, no_request);
  net_finish_response_header(*request, name, value, status);
}

// protocolLogging(log file, action, level, status): "ON" at the start of the action (capitals)
// opens the log, anything else closes it.
void op_protocollogging() {
  status_value = 0;
  const std::string file = net_text_operand();
  const std::string action = net_text_operand();
  const std::int32_t level = net_integer_operand();
  VAR& status = next_operand();
  Z_logmsg(log_new_line, 1, "protocolLogging ... name=%.*s,action=%.*s,level=%d\n", log_length(file),
           file.data(), log_length(action), action.data(), level);
  const bool on = STR(action).starts_with("ON");
  net_finish(status, Z_setupLogging(file, on ? 1 : 0, level));
}

void net_finish_submission(const HTTPREQ* request, int result, std::string headers, std::string body,
                           VAR& headers_out, VAR& data_out, VAR& status_line, VAR& status) {
  std::string line;
  if (request != nullptr && request->status_code != 0)
    line = fmt::format("{}{}{}", request->status_code, value_mark, request->reason);
  store_text_result(headers_out, std::move(headers));
  store_text_result(data_out, std::move(body));
  store_text_result(status_line, std::move(line));
  net_finish(status, result);
}

void net_finish_response_header(const HTTPREQ& request, STR name, VAR& value, VAR& status) {
  const HeaderRecord* found = find_header(request.response_headers, name.substr(0, 255));
  if (found == nullptr || found->value.empty()) return net_finish(status, 2);
  store_text_result(value, found->value);
  net_finish(status, 0);
}

}  // namespace kestrune
