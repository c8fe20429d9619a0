#pragma once
// HTTP requests, the process's HTTP defaults and Basic credentials. A request (type 14) keeps its
// URL parts, method, headers, parameters, the response of its last exchange and, while its
// connection may be reused, the host record of that connection. The exchange itself is in
// `net/http_exchange.h`.
//
// Names of headers, methods, keys and schemes compare without regard to ASCII case. Passwords
// never reach the protocol log: credential values are written "Basic ****".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/str.h"
#include "base/values/var.h"
#include "net/object_list.h"
#include "net/socket.h"

namespace kestrune {

/// Header classes; a header set on a request is written in the order general, request, entity.
namespace header_class {
inline constexpr int general = 1, request = 2, response = 4, entity = 8;
}

struct HeaderRecord {
  std::string name;
  int header_class = header_class::general;
  std::string value;
};

struct ParameterRecord {
  std::string name;
  std::string part_header;  // for URL-encoded parameters, the type as given
  std::string value;        // URL-encoded, or the bytes as given
  std::string content_type;
};

struct CredentialRecord {
  std::string user;
  std::string password;
  std::string encoded;  // "Basic " and the Base64 of user, colon and password
};

/// Methods by their place in the method table.
enum class HttpMethod : std::uint8_t { get = 0, post, head, put, delete_, options, trace, connect };
STR method_name(HttpMethod method);

/// What parameters a request takes: none, URL-encoded, multipart, multipart/form-data, or raw.
enum class ParameterKind : std::uint8_t {
  none = 0,
  url_encoded = 1,
  multipart = 2,
  form_data = 3,
  other = 99
};

/// The URL of a request, split.
struct UrlParts {
  std::string scheme = "http";
  std::string host;  // with ":" and the port when the URL has one
  std::string path;  // without its leading "/"
  std::optional<std::string> query;
  bool scheme_given = false;  // the URL named its scheme
};

/// The connection of a request: the host and port connected to, the server's HTTP version, and
/// whether it goes through the proxy (the tunnel target is then the request's URL).
struct HTTPHOST {
  std::string name;
  int port = 0;
  int version = 0;
  bool proxy = false;
  std::int64_t last_use = 0;
  SocketRef socket;
  const UrlParts* tunnel_target = nullptr;
  ~HTTPHOST();
};

struct HTTPREQ : VarHandle {
  std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const override { return self; }
  ~HTTPREQ() override;

  int exchange_state = 0;
  std::unique_ptr<HTTPHOST> host;
  UrlParts url;
  HttpMethod method = HttpMethod::get;
  ParameterKind parameter_kind = ParameterKind::none;
  int status_code = 0;
  std::string reason;
  std::string date;
  std::int64_t created = 0;
  RecordList<HeaderRecord> headers;
  RecordList<ParameterRecord> parameters;
  RecordList<HeaderRecord> response_headers;
  std::shared_ptr<Sctx> context;
  // Credentials go only to the scheme and host the request was made for.
  std::string origin_scheme;
  std::string origin_host;
};

using RequestRef = std::shared_ptr<HTTPREQ>;

/// HTTP version codes: 9, 10, 11, 12, 20; none for a text that is no version.
std::optional<int> version_code(STR text);
STR version_text(int code);

// The process's defaults.
struct HttpDefaults {
  std::string proxy_name;
  int proxy_port = 80;
  int version = 10;
  std::unique_ptr<RecordList<HeaderRecord>> headers;  // made on first use
  int bufsize = 4096;
  const CredentialRecord* credential = nullptr;
  bool cleared = false;  // HEADERS was cleared: no default headers, no Date
};
HttpDefaults& http_defaults();
/// The default header list, made with its User-Agent on first use unless the defaults were
/// cleared; null then.
RecordList<HeaderRecord>* default_headers();
/// Every credential given in this process, each once.
RecordList<CredentialRecord>& credential_list();

/// Makes a request. 0 and the request; 1 when the URL is refused; 2 when the method is refused.
int createRequest(STR url, STR method, std::shared_ptr<Sctx> context, RequestRef& request);
/// Adds or changes a header. 0; 1 for a response header or a name holding CR or LF; 2 for a
/// credential without ":" or a value holding CR or LF.
int setRequestHeader(RecordList<HeaderRecord>& headers, STR name, STR value);
/// 0; 1 for an unknown name; 2 for a bad value.
int setHTTPDefault(STR name, STR value);
/// 0 and the value; 1 for an unknown name.
int getHTTPDefault(STR name, std::string& value);
/// Appends a parameter. 0; 2 when the request takes none.
int addRequestParameter(HTTPREQ& request, STR name, STR value, STR type);
/// The credential of "user:password", found or made. 0; 2 without ":".
int http_credential(STR text, const CredentialRecord*& credential);
/// Drops the connection's reference on its socket and frees the record.
void freeHost(std::unique_ptr<HTTPHOST>& host);
/// A host record holding a copy of the name and the socket.
std::unique_ptr<HTTPHOST> initHost(SocketRef socket, STR name);

/// The header of that name, or null.
HeaderRecord* find_header(const RecordList<HeaderRecord>& headers, STR name);
/// The standard table's spelling and class of a name; an extended header is class 1 as given.
std::pair<std::string, int> standard_header(STR name);
/// A default's value as the protocol log may show it: credentials masked.
std::string http_logged_default(STR name, STR value);
/// A value as the protocol log may show it: credentials masked.
std::string loggable_value(STR name, STR value);

std::string base64_encode(STR bytes);
std::string base64_decode(STR text);
/// Percent-encodes every byte the mode does not keep (see the classes in the source).
std::string url_encode(STR text, int mode);
/// Splits a URL. `as_given` (a redirection) skips the encoding, but for the control bytes and
/// blanks of its host and path, and allows a missing host.
std::optional<UrlParts> http_parse_url(STR url, bool as_given);

/// The request a variable holds, or null.
HTTPREQ* request_of(const VAR& value);

}  // namespace kestrune
