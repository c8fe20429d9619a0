// The SOAP functions of programs. Each reads all its operands (inputs, then outputs, the status
// last) and returns its status: 1 for a request operand that holds no SOAP request.

#include <fmt/format.h>

#include "base/trace/protocol_log.h"
#include "net/http_exchange.h"
#include "net/keywords.h"
#include "net/opcode_operands.h"
#include "net/soap.h"
#include "os/file.h"

namespace kestrune {

namespace {

constexpr int no_request = 1;
constexpr std::size_t longest_file_name = 16383;

// The lines of a dynamic array (value 1 of each field), each followed by LF.
std::string lines_of(STR lines) {
  std::string text;
  for (STR field : split_at(lines, field_mark)) {
    text.append(field.substr(0, field.find(value_mark)));
    text += '\n';
  }
  return text;
}

void new_request(bool secure) {
  status_value = 0;
  const std::string url = net_text_operand();
  const std::string action = net_text_operand();
  const VAR* context_operand = secure ? &next_operand() : nullptr;
  VAR& out = next_operand();
  VAR& status = next_operand();
  std::shared_ptr<Sctx> context;
  if (secure) {
    context = security_context_of(*context_operand);
    if (!context) return net_finish(status, socket_status::no_context);
  }
  SoapRef request;
  const int made = soap_create_request(url, action, std::move(context), request);
  if (made == 0) out.store_handle(VarType::soap_request, std::move(request));
  net_finish(status, made);
}

// SOAPSetRequestHeader and SOAPSetRequestBody: (request, lines, status).
void set_lines(std::string SOAPREQ::*part) {
  status_value = 0;
  SOAPREQ* request = soap_request_of(next_operand());
  const std::string lines = net_text_operand();
  VAR& status = next_operand();
  if (request == nullptr) return net_finish(status, no_request);
  request->*part = lines_of(lines);
  request->content.reset();
  net_finish(status, 0);
}

// The whole of a file, or none when it cannot be opened (2) or read whole (3).
int read_whole_file(const std::string& path, std::string& contents) {
  const os::Result opened = os::open_file(path, {});
  if (!opened.ok()) return 2;
  const int fd = static_cast<int>(opened.value);
  std::string read;
  char buffer[65536];
  for (;;) {
    const os::Result got = os::read_here(fd, std::span<char>(buffer, sizeof buffer));
    if (!got.ok()) {
      (void)os::close_file(fd);
      return 3;
    }
    if (got.value == 0) break;
    read.append(buffer, static_cast<std::size_t>(got.value));
  }
  (void)os::close_file(fd);
  contents = std::move(read);
  return 0;
}

int write_whole_file(const std::string& path, STR contents) {
  const os::Result opened =
      os::open_file(path, {.access = os::Access::write, .create = true, .truncate = true, .mode = 0666});
  if (!opened.ok()) return 2;
  const int fd = static_cast<int>(opened.value);
  const os::Result written = os::write_all(fd, std::span<const char>(contents.data(), contents.size()));
  const os::Result closed = os::close_file(fd);
  return written.ok() && closed.ok() ? 0 : 3;
}

}  // namespace

// SOAPSetDefault(name, value, status)
void op_soapsetdefault() {
  status_value = 0;
  const std::string name = net_text_operand();
  const std::string value = net_text_operand();
  VAR& status = next_operand();
  Z_logmsg(log_new_line, 1, "SOAPSetDefault ... name=%.*s, value=%.*s\n", log_length(name), name.data(),
           log_length(value), value.data());
  if (!same_keyword(name, "VERSION")) return net_finish(status, 1);
  net_finish(status, set_soap_version(value));
}

// SOAPGetDefault(name, value, status)
void op_soapgetdefault() {
  status_value = 0;
  const std::string name = net_text_operand();
  VAR& value = next_operand();
  VAR& status = next_operand();
  Z_logmsg(log_new_line, 1, "SOAPGetDefault ... name %.*s\n", log_length(name), name.data());
  if (!same_keyword(name, "VERSION")) return net_finish(status, 1);
  store_text_result(value, soap_version_text(soap_version()));
  net_finish(status, 0);
}

void op_soapcreaterequest() { new_request(false); }
void op_soapcreatesecurerequest() { new_request(true); }
void op_soapsetrequestheader() { set_lines(&SOAPREQ::header); }
void op_soapsetrequestbody() { set_lines(&SOAPREQ::body); }

// SOAPSetRequestContent(request, content, is-text, status): the envelope itself, or (is-text 0)
// the file that holds it.
void op_soapsetrequestcontent() {
  status_value = 0;
  SOAPREQ* request = soap_request_of(next_operand());
  std::string content = net_text_operand();
  const std::int32_t is_text = net_integer_operand();
  VAR& status = next_operand();
  if (request == nullptr) return net_finish(status, no_request);
  if (is_text == 0) {
    std::string contents;
    const int read = read_whole_file(content.substr(0, longest_file_name), contents);
    if (read != 0) return net_finish(status, read);
    content = std::move(contents);
  }
  request->content = std::move(content);
  net_finish(status, 0);
}

// SOAPSetParameters(request, namespace, method, parameters, status)
void op_soapsetparameters() {
  status_value = 0;
  SOAPREQ* request = soap_request_of(next_operand());
  const std::string name_space = net_text_operand();
  const std::string method = net_text_operand();
  const std::string parameters = net_text_operand();
  VAR& status = next_operand();
  if (request == nullptr) return net_finish(status, no_request);
  SOAPSetParameters(*request, name_space, method, parameters);
  net_finish(status, 0);
}

// SOAPRequestWrite(request, target, is-text, status): the target receives the envelope, or
// (is-text 0) names the file that is made to hold it. STATUS is left as it was.
void op_soaprequestwrite() {
  SOAPREQ* request = soap_request_of(next_operand());
  VAR& target = next_writable_operand();
  const std::int32_t is_text = net_integer_operand();
  VAR& status = next_operand();
  if (request == nullptr) return store_integer_result(status, no_request);
  const std::string envelope = soap_envelope(*request);
  if (is_text != 0) {
    store_text_result(target, envelope);
    return store_integer_result(status, 0);
  }
  const std::string path = string_coercion(target).take();
  store_integer_result(status, write_whole_file(path, envelope));
}

// SOAPSubmitRequest(request, timeout, response headers, response data, response status, status)
void op_soapsubmitrequest() {
  status_value = 0;
  SOAPREQ* request = soap_request_of(next_operand());
  const std::int32_t timeout = net_integer_operand();
  VAR& headers_out = next_operand();
  VAR& data_out = next_operand();
  VAR& status_line = next_operand();
  VAR& status = next_operand();
  Z_logmsg(log_new_line, 1, "submitRequest ... Var %x: host=%s,timeout=%d\n",
           reinterpret_cast<std::uintptr_t>(request),
           request != nullptr ? request->http->url.host : "invalid host", timeout);
  if (request == nullptr) return net_finish(status, no_request);
  std::string headers, data;
  const int result = soap_submit(*request, timeout, headers, data);
  net_finish_submission(request->http.get(), result, std::move(headers), std::move(data), headers_out,
                        data_out, status_line, status);
}

// SOAPGetResponseHeader(request, name, value, status)
void op_soapgetresponseheader() {
  status_value = 0;
  SOAPREQ* request = soap_request_of(next_operand());
  const std::string name = net_text_operand();
  VAR& value = next_operand();
  VAR& status = next_operand();
  Z_logmsg(log_new_line, 1, "SOAPGetResponseHeader ... name=%.*s\n", log_length(name), name.data());
  if (request == nullptr) return net_finish(status, no_request);
  net_finish_response_header(*request->http, name, value, status);
}

// SOAPGetFault(reply, fault, status)
void op_soapgetfault() {
  status_value = 0;
  const std::string reply = net_text_operand();
  VAR& fault_out = next_operand();
  VAR& status = next_operand();
  Z_logmsg(log_new_line, 1, "SOAPGetFault ... name %.*s\n", log_length(reply), reply.data());
  std::string fault;
  const int result = soap_get_fault(reply, fault);
  if (result == 0) store_text_result(fault_out, std::move(fault));
  net_finish(status, result);
}

}  // namespace kestrune
