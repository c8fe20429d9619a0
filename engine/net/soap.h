#pragma once
// SOAP requests (type 19): an HTTP POST with the SOAP content type and SOAPAction, whose
// envelope is built from header and body lines, or from a method and typed parameters, or is
// given whole. The process's SOAP version (1.0, 1.1 or 1.2) chooses the envelope's prefix and
// namespaces. A reply's fault is read with the XML library, with no network and no entities.

#include <memory>
#include <optional>
#include <string>

#include "base/str.h"
#include "base/values/var.h"
#include "net/http_request.h"

namespace kestrune {

struct SOAPREQ : VarHandle {
  std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const override { return self; }

  RequestRef http;
  std::string header;                  // lines, each ended by LF
  std::string body;                    // lines, each ended by LF, or the body built from parameters
  std::optional<std::string> content;  // a whole envelope that replaces the built one
};

using SoapRef = std::shared_ptr<SOAPREQ>;

/// The SOAP version in force: 10, 11 (at start) or 12.
int soap_version();
/// 0; 2 for a text other than "1.0", "1.1", "1.2" (the version stays).
int set_soap_version(STR text);
STR soap_version_text(int code);

/// Makes the POST request with its Content-Type and SOAPAction. 0, or the status of the step
/// that failed (that of `createRequest` or `setRequestHeader`).
int soap_create_request(STR url, STR action, std::shared_ptr<Sctx> context, SoapRef& request);
/// The envelope to post: the content when set, else the one built from header and body.
std::string soap_envelope(const SOAPREQ& request);
/// Builds the body from a method in a namespace and parameters (a field each: name, value,
/// type). Values of xsd types are escaped as XML text; values of other prefixed types are
/// markup the caller gives and stay as they are.
void SOAPSetParameters(SOAPREQ& request, STR name_space, STR method, STR parameters);
/// Posts the envelope through the HTTP exchange; its result.
int soap_submit(SOAPREQ& request, int timeout, std::string& headers, std::string& data);
/// 0 and the fault's code, string, detail and actor (field marks between); 1 when the reply is
/// not XML; 2 when it holds no fault.
int soap_get_fault(STR reply, std::string& fault);

/// The SOAP request a variable holds, or null.
SOAPREQ* soap_request_of(const VAR& value);

}  // namespace kestrune
