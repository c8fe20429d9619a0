#include "net/soap.h"

#include <libxml/tree.h>

#include <fmt/format.h>

#include "base/text/strings.h"
#include "base/trace/protocol_log.h"
#include "net/http_exchange.h"
#include "net/keywords.h"
#include "xml/library.h"

namespace kestrune {

namespace {

int version_in_force = 11;

// The envelope's words by version: 1.2, or 1.0 and 1.1.
struct Vocabulary {
  const char* envelope_open;
  const char* envelope_close;
  const char* body_open;
  const char* body_close;
  const char* envelope_declaration;
  const char* instance_declaration;
  const char* schema_declaration;
  const char* encoding_attribute;
  const char* fault_declaration;
};

constexpr Vocabulary soap11 = {
    "<SOAP-ENV:Envelope",
    "</SOAP-ENV:Envelope>",
    "<SOAP-ENV:Body>",
    "</SOAP-ENV:Body>",
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"",
    "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\"",
    "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\"",
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"",
    "xmlns:env=http://schemas.xmlsoap.org/soap/envelope/",
};

constexpr Vocabulary soap12 = {
    "<env:Envelope",
    "</env:Envelope>",
    "<env:Body>",
    "</env:Body>",
    "xmlns:env=\"http://www.w3.org/2001/12/soap-envelope\"",
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"",
    "env:enc=\"http://www.w3.org/2001/12/soap-encoding\"",
    "xmlns:env=http://www.w3.org/2001/12/soap-envelope",
};

const Vocabulary& vocabulary() { return version_in_force == 12 ? soap12 : soap11; }

constexpr char fm = static_cast<char>(0xFE), vm = static_cast<char>(0xFD);

std::string escaped(STR value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

int soap_version() { return version_in_force; }

STR soap_version_text(int code) {
  switch (code) {
    case 10: return "1.0";
    case 11: return "1.1";
    case 12: return "1.2";
    default: return "Invalid";
  }
}

int set_soap_version(STR text) {
  int result = 0;
  if (text == "1.0")
    version_in_force = 10;
  else if (text == "1.1")
    version_in_force = 11;
  else if (text == "1.2")
    version_in_force = 12;
  else {
    Z_logmsg(log_continue, 3, "Invalid SOAP version\n");
    result = 2;
  }
  Z_logmsg(log_continue, 4, "set default SOAP version: %s\n",
           std::string(soap_version_text(version_in_force)));
  return result;
}

int soap_create_request(STR url, STR action, std::shared_ptr<Sctx> context, SoapRef& out) {
  auto request = std::make_shared<SOAPREQ>();
  Z_logmsg(log_continue, 1, "%s ... %x: URL=%.*s,soapAction=%.*s\n", "SOAPCreateRequest",
           reinterpret_cast<std::uintptr_t>(request.get()), static_cast<int>(url.size()), url.data(),
           static_cast<int>(action.size()), action.data());
  const int made = createRequest(url, "POST", std::move(context), request->http);
  if (made != 0) return made;
  int set = setRequestHeader(request->http->headers, "Content-Type", "text/xml; charset=utf-8");
  if (set == 0 && !action.empty()) set = setRequestHeader(request->http->headers, "SOAPAction", action);
  if (set != 0) return set;
  out = std::move(request);
  return 0;
}

std::string soap_envelope(const SOAPREQ& request) {
  if (request.content) return *request.content;
  const Vocabulary& v = vocabulary();
  std::string text = fmt::format("{}\n  {}\n  {}\n  {}\n>\n", v.envelope_open, v.envelope_declaration,
                                 v.instance_declaration, v.schema_declaration);
  text += '\n';
  text += request.header;
  text += '\n';
  text += request.body;
  text += '\n';
  text += v.envelope_close;
  return text;
}

void SOAPSetParameters(SOAPREQ& request, STR name_space, STR method, STR parameters) {
  const Vocabulary& v = vocabulary();
  const std::string space =
      name_space.find(':') != STR::npos ? std::string(name_space) : "urn:" + std::string(name_space);
  std::string body = std::string(v.body_open) + "\n";
  body += fmt::format("  <ns1:{} xmlns:ns1=\"{}\"\n   {}>\n", method, space, v.encoding_attribute);
  for (STR field : split_at(parameters, fm)) {
    const std::vector<STR> values = split_at(field, vm);
    const STR name = values[0];
    const STR value = values.size() > 1 ? values[1] : STR();
    const STR given_type = values.size() > 2 ? values[2] : STR();
    if (name.empty() || value.empty()) continue;
    const std::string type = given_type.empty()                  ? "xsd:string"
                             : given_type.find(':') != STR::npos ? std::string(given_type)
                                                                 : "xsd:" + std::string(given_type);
    // The values of schema types are text; another prefixed type is markup the caller gives.
    const bool text_value = STR(type).starts_with("xsd:");
    body += fmt::format("    <{} xsi:type=\"{}\">{}</{}>\n", name, type,
                        text_value ? escaped(value) : std::string(value), name);
  }
  body += fmt::format("</ns1:{}>\n", method);
  body += v.body_close;
  body += '\n';
  request.body = std::move(body);
  request.content.reset();
}

int soap_submit(SOAPREQ& request, int timeout, std::string& headers, std::string& data) {
  return submit_request(*request.http, timeout, soap_envelope(request), headers, data);
}

int soap_get_fault(STR reply, std::string& fault) {
  xml_begin_operation();
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> document(xml_parse_text(reply), xmlFreeDoc);
  if (!document) return 1;
  const STR namespaces = vocabulary().fault_declaration;
  xmlNodePtr node = xml_locate(reinterpret_cast<xmlNodePtr>(document.get()), "//env:Fault", namespaces);
  if (node == nullptr) return 2;
  fault.clear();
  bool first = true;
  for (const char* part : {"faultcode", "faultstring", "detail", "faultactor"}) {
    if (!first) fault += fm;
    first = false;
    fault += xml_evaluate(node, part, namespaces).value_or("");
  }
  return 0;
}

SOAPREQ* soap_request_of(const VAR& value) {
  if (value.type() != VarType::soap_request) return nullptr;
  return dynamic_cast<SOAPREQ*>(value.handle().get());
}

}  // namespace kestrune
