#include "net/http_request.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "base/text/strings.h"
#include "base/trace/protocol_log.h"
#include "net/keywords.h"
#include "os/clock.h"

namespace kestrune {

namespace {

std::uintptr_t id_of(const void* object) { return reinterpret_cast<std::uintptr_t>(object); }

// The standard headers, sorted for a binary search without regard to case.
struct StandardHeader {
  const char* name;
  int header_class;
};
constexpr StandardHeader standard_headers[] = {
    {"Accept", 2},
    {"Accept-Charset", 2},
    {"Accept-Encoding", 2},
    {"Accept-Language", 2},
    {"Accept-Ranges", 2},
    {"Age", 4},
    {"Allow", 8},
    {"Authorization", 2},
    {"Cache-Control", 1},
    {"Connection", 1},
    {"Content-Encoding", 8},
    {"Content-Language", 8},
    {"Content-Length", 8},
    {"Content-Location", 8},
    {"Content-MD5", 8},
    {"Content-Range", 8},
    {"Content-Type", 8},
    {"Date", 1},
    {"ETag", 1},
    {"Expect", 2},
    {"Expires", 8},
    {"From", 2},
    {"Host", 2},
    {"If-Match", 2},
    {"If-Modified-Since", 2},
    {"If-None-Match", 2},
    {"If-Range", 2},
    {"If-Unmodified-Since", 2},
    {"Last-Modified", 8},
    {"Location", 4},
    {"Max-Forwards", 2},
    {"Pragma", 1},
    {"Proxy-Authenticate", 4},
    {"Proxy-Authorization", 2},
    {"Range", 8},
    {"Referer", 2},
    {"Retry-After", 4},
    {"Server", 4},
    {"TE", 2},
    {"Trailer", 1},
    {"Transfer-Encoding", 1},
    {"Upgrade", 1},
    {"User-Agent", 2},
    {"Vary", 2},
    {"Via", 1},
    {"Warning", 1},
    {"WWW-Authenticate", 4},
};

int compare_case_free(STR a, STR b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = ascii_lower(a[i]), y = ascii_lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool is_credential_header(STR name) {
  return same_keyword(name, "Authorization") || same_keyword(name, "Proxy-Authorization");
}

bool holds_line_end(STR text) { return text.find_first_of("\r\n") != STR::npos; }

constexpr STR method_names[] = {"GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE", "CONNECT"};

std::string rfc1123_now() {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = static_cast<std::time_t>(os::clock_seconds());
  std::tm gmt{};
  gmtime_r(&now, &gmt);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", days[gmt.tm_wday], gmt.tm_mday,
                     months[gmt.tm_mon], gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min, gmt.tm_sec);
}

// The method a text names: the first entry it begins with; from version 1.1 all eight take
// part, before it the first three; PUT and CONNECT are never accepted.
std::optional<HttpMethod> method_of(STR text) {
  const int entries = http_defaults().version >= 11 ? 8 : 3;
  for (int i = 0; i < entries; ++i) {
    if (!begins_with_keyword(text, method_names[i])) continue;
    const auto method = static_cast<HttpMethod>(i);
    if (method == HttpMethod::put || method == HttpMethod::connect) return std::nullopt;
    return method;
  }
  return std::nullopt;
}

// Bytes of a query or a parameter name that could end a line or a word are percent-encoded.
std::string encode_unsafe(STR text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F)
      out += fmt::format("%{:02X}", byte);
    else
      out += c;
  }
  return out;
}

// The parameter kind and content type of a POST method text: "POST:" and a type.
void take_post_type(HTTPREQ& request, STR method_text) {
  const std::size_t colon = method_text.find(':');
  const STR type = colon == STR::npos ? STR() : method_text.substr(colon + 1);
  if (type.empty()) {
    (void)setRequestHeader(request.headers, "Content-Type", "application/x-www-form-urlencoded");
    request.parameter_kind = ParameterKind::url_encoded;
    return;
  }
  (void)setRequestHeader(request.headers, "Content-Type", type);
  request.parameter_kind = type == "multipart/form-data"             ? ParameterKind::form_data
                           : begins_with_keyword(type, "multipart/") ? ParameterKind::multipart
                                                                     : ParameterKind::other;
}

ParameterKind kind_of(HttpMethod method) {
  switch (method) {
    case HttpMethod::get: return ParameterKind::url_encoded;
    default: return ParameterKind::none;
  }
}

std::string masked_headers_default(STR value);

}  // namespace

STR method_name(HttpMethod method) { return method_names[static_cast<int>(method)]; }

HTTPHOST::~HTTPHOST() = default;

HTTPREQ::~HTTPREQ() {
  if (host) freeHost(host);
}

std::optional<int> version_code(STR text) {
  if (text.size() < 3 || text[1] != '.') return std::nullopt;
  const STR three = text.substr(0, 3);
  if (three == "0.9") return 9;
  if (three == "1.0") return 10;
  if (three == "1.1") return 11;
  if (three == "1.2") return 12;
  if (text[0] == '2') return 20;
  return std::nullopt;
}

STR version_text(int code) {
  switch (code) {
    case 9: return "0.9";
    case 10: return "1.0";
    case 11: return "1.1";
    case 12: return "1.2";
    case 20: return "2.0";
    default: return "Invalid";
  }
}

HttpDefaults& http_defaults() {
  static HttpDefaults defaults;
  return defaults;
}

RecordList<HeaderRecord>* default_headers() {
  HttpDefaults& d = http_defaults();
  if (!d.headers && !d.cleared) {
    d.headers = std::make_unique<RecordList<HeaderRecord>>();
    d.headers->add_first(std::make_unique<HeaderRecord>(
        HeaderRecord{"User-Agent", header_class::request, "Ostrel Kestrune 10.x"}));
  }
  return d.headers.get();
}

RecordList<CredentialRecord>& credential_list() {
  static RecordList<CredentialRecord> credentials;
  return credentials;
}

std::pair<std::string, int> standard_header(STR name) {
  const auto* end = std::end(standard_headers);
  const auto* found = std::lower_bound(
      std::begin(standard_headers), end, name,
      [](const StandardHeader& row, STR key) { return compare_case_free(row.name, key) < 0; });
  if (found != end && compare_case_free(found->name, name) == 0) return {found->name, found->header_class};
  return {std::string(name), header_class::general};
}

std::string loggable_value(STR name, STR value) {
  if (is_credential_header(name)) return "Basic ****";
  return std::string(value);
}

HeaderRecord* find_header(const RecordList<HeaderRecord>& headers, STR name) {
  return findObject(
      headers.get(), [](const HeaderRecord* h, STR key) { return kw_ncasecmp(h->name, key); }, name);
}

namespace {

void http_set_header(RecordList<HeaderRecord>& headers, const std::string& name, int header_class,
                     STR value) {
  if (HeaderRecord* held = find_header(headers, name)) {
    Z_logmsg(log_continue, 5, "header %s valued changed from %s to %s\n", name,
             loggable_value(name, held->value), loggable_value(name, value));
    held->value = std::string(value);
    return;
  }
  Z_logmsg(log_continue, 5, "new header %s added with value %s\n", name, loggable_value(name, value));
  headers.add_first(std::make_unique<HeaderRecord>(HeaderRecord{name, header_class, std::string(value)}));
}

// A header of a request or of the defaults: 0, 1 refused name, 2 bad value, 3 skipped.
int set_header(RecordList<HeaderRecord>& headers, STR name, STR value, bool skip_response) {
  if (holds_line_end(name)) return 1;
  auto [spelled, header_class] = standard_header(name);
  if (header_class == header_class::response) return skip_response ? 0 : 1;
  if (holds_line_end(value)) return 2;
  std::string stored(value);
  if (is_credential_header(spelled)) {
    const CredentialRecord* credential = nullptr;
    if (http_credential(value, credential) != 0) return 2;
    stored = credential->encoded;
  }
  http_set_header(headers, spelled, header_class, stored);
  return 0;
}

constexpr char fm = static_cast<char>(0xFE), vm = static_cast<char>(0xFD);

int set_default_headers(STR value) {
  HttpDefaults& d = http_defaults();
  if (value.empty()) {
    d.headers.reset();
    d.cleared = true;
    Z_logmsg(log_continue, 5, "default headers cleared\n");
    return 0;
  }
  RecordList<HeaderRecord>* headers = default_headers();
  if (headers == nullptr) {
    d.headers = std::make_unique<RecordList<HeaderRecord>>();
    headers = d.headers.get();
  }
  for (STR field : split_at(value, fm)) {
    const std::vector<STR> values = split_at(field, vm);
    if (values.size() < 2) continue;
    const STR name = values[0].substr(0, 255), text = values[1].substr(0, 255);
    if (name.empty() || text.empty()) continue;
    const int set = set_header(*headers, name, text, true);
    if (set != 0) return 2;
  }
  return 0;
}

std::string masked_headers_default(STR value) {
  std::string out;
  for (STR field : split_at(value, fm)) {
    if (!out.empty() || field.data() != value.data()) out += fm;
    const std::vector<STR> values = split_at(field, vm);
    if (values.size() >= 2 && is_credential_header(values[0])) {
      out.append(values[0]);
      out += vm;
      out += "Basic ****";
    } else {
      out.append(field);
    }
  }
  return out;
}

int number_of(STR text) { return static_cast<int>(std::strtol(std::string(text).c_str(), nullptr, 10)); }

}  // namespace

std::string http_logged_default(STR name, STR value) {
  if (same_keyword(name, "AUTHENTICATE")) return value.empty() ? std::string() : "****";
  if (same_keyword(name, "HEADERS")) return masked_headers_default(value);
  return std::string(value);
}

int createRequest(STR url, STR method_text, std::shared_ptr<Sctx> context, RequestRef& out) {
  auto request = std::make_shared<HTTPREQ>();
  Z_logmsg(log_continue, 1, "%s ... %x: URL=%.*s,method=%.*s\n",
           context ? "createSecureRequest" : "createRequest", id_of(request.get()),
           static_cast<int>(url.size()), url.data(), static_cast<int>(method_text.size()),
           method_text.data());
  request->created = os::clock_seconds();
  request->context = std::move(context);
  const std::optional<HttpMethod> method = method_of(method_text);
  if (!method) {
    Z_logmsg(log_continue, 3, "illegal HTTP method %.*s for version %s\n",
             static_cast<int>(method_text.size()), method_text.data(),
             std::string(version_text(http_defaults().version)));
    return 2;
  }
  request->method = *method;
  if (*method == HttpMethod::post)
    take_post_type(*request, method_text);
  else
    request->parameter_kind = kind_of(*method);
  std::optional<UrlParts> parts = http_parse_url(url, false);
  if (!parts) return 1;
  request->url = std::move(*parts);
  request->origin_scheme = request->url.scheme;
  request->origin_host = request->url.host;
  request->date = rfc1123_now();
  Z_logmsg(log_continue, 5, "current Request date: %s\n", request->date);
  out = std::move(request);
  return 0;
}

int setRequestHeader(RecordList<HeaderRecord>& headers, STR name, STR value) {
  const int set = set_header(headers, name, value, false);
  return set;
}

int setHTTPDefault(STR name, STR value) {
  HttpDefaults& d = http_defaults();
  if (same_keyword(name, "PROXY_NAME")) {
    d.proxy_name = std::string(value.substr(0, 127));
    return 0;
  }
  if (same_keyword(name, "PROXY_PORT")) {
    const int port = number_of(value);
    if (port == -1) return 2;
    d.proxy_port = port;
    return 0;
  }
  if (same_keyword(name, "VERSION")) {
    const std::optional<int> code = version_code(value);
    int result = 0;
    if (!code) {
      Z_logmsg(log_continue, 3, "Invalid HTTP version %s, 1.0 assumed\n", std::string(value));
      d.version = 10;
      result = 2;
    } else {
      d.version = *code;
    }
    Z_logmsg(log_continue, 4, "set default HTTP version: %s\n", std::string(version_text(d.version)));
    return result;
  }
  if (same_keyword(name, "HEADERS")) return set_default_headers(value);
  if (same_keyword(name, "BUFSIZE")) {
    const int size = number_of(value);
    if (size == -1) {
      d.bufsize = 0;
      return 2;
    }
    d.bufsize = size;
    return 0;
  }
  if (same_keyword(name, "AUTHENTICATE")) {
    if (value.empty()) {
      d.credential = nullptr;
      return 0;
    }
    const CredentialRecord* credential = nullptr;
    if (http_credential(value, credential) != 0) return 2;
    d.credential = credential;
    return 0;
  }
  return 1;
}

int getHTTPDefault(STR name, std::string& value) {
  const HttpDefaults& d = http_defaults();
  if (same_keyword(name, "PROXY_NAME")) {
    value = d.proxy_name;
  } else if (same_keyword(name, "PROXY_PORT")) {
    value = std::to_string(d.proxy_port);
  } else if (same_keyword(name, "VERSION")) {
    value = std::string(version_text(d.version));
  } else if (same_keyword(name, "HEADERS")) {
    value.clear();
    if (const RecordList<HeaderRecord>* headers = default_headers())
      headers->for_each([&value](const HeaderRecord* h) {
        if (!value.empty()) value += fm;
        value += h->name;
        value += vm;
        value += h->value;
      });
    if (value.size() > 32768) value.clear();
  } else if (same_keyword(name, "BUFSIZE")) {
    value = std::to_string(d.bufsize);
  } else if (same_keyword(name, "AUTHENTICATE")) {
    value = d.credential != nullptr ? d.credential->user + ":" + d.credential->password : std::string();
  } else {
    return 1;
  }
  return 0;
}

namespace {

// The part header text of a multipart parameter from its header lines, and its content type.
void take_part_headers(ParameterRecord& parameter, STR type, ParameterKind kind) {
  bool disposition = false;
  std::string text;
  for (STR line : split_at(type, fm)) {
    const std::size_t start = line.find_first_not_of(" \t");
    line = start == STR::npos ? STR() : line.substr(start);
    std::string written(line);
    if (begins_with_keyword(line, "Content-Type") && line.size() > 12) {
      STR rest = line.substr(13);
      const std::size_t first = rest.find_first_not_of(" \t");
      parameter.content_type = first == STR::npos ? std::string() : std::string(rest.substr(first));
    } else if (kind == ParameterKind::form_data && begins_with_keyword(line, "Content-Disposition")) {
      disposition = true;
      const STR rest = line.size() > 20 ? line.substr(20) : STR();
      written = fmt::format("{}: form-data; name=\"{}\"; {}", "Content-Disposition", parameter.name, rest);
    }
    if (!text.empty()) text += "\r\n";
    text += written;
  }
  if (kind == ParameterKind::form_data && !disposition) {
    if (!text.empty()) text += "\r\n";
    text += fmt::format("{}: form-data; name=\"{}\"", "Content-Disposition", parameter.name);
  }
  parameter.part_header = text.substr(0, 32768);
}

}  // namespace

int addRequestParameter(HTTPREQ& request, STR name, STR value, STR type) {
  if (request.parameter_kind == ParameterKind::none) {
    Z_logmsg(log_continue, 3, "addRequestParameter: Request does not allow parameter");
    return 2;
  }
  auto parameter = std::make_unique<ParameterRecord>();
  parameter->name = encode_unsafe(name);
  if (request.parameter_kind == ParameterKind::url_encoded)
    parameter->part_header = std::string(type);
  else
    take_part_headers(*parameter, type, request.parameter_kind);
  const bool encoded = request.parameter_kind == ParameterKind::url_encoded ||
                       parameter->content_type == "application/x-www-form-urlencoded" ||
                       parameter->content_type == "application/x-url-encoded";
  parameter->value = encoded ? url_encode(value, 1) : std::string(value);
  Z_logmsg(log_continue, 5, "addRequestParameter: added %s=%s, type %s\n", parameter->name, parameter->value,
           std::string(type));
  request.parameters.append(std::move(parameter));
  return 0;
}

int http_credential(STR text, const CredentialRecord*& credential) {
  const std::size_t colon = text.find(':');
  if (colon == STR::npos) return 2;
  const STR user = text.substr(0, colon), password = text.substr(colon + 1);
  RecordList<CredentialRecord>& list = credential_list();
  const CredentialRecord* found = nullptr;
  list.for_each([&](const CredentialRecord* c) {
    if (found == nullptr && c->user == user && c->password == password) found = c;
  });
  if (found != nullptr) {
    Z_logmsg(log_continue, 5, "credential %s:%s found: %s\n", std::string(user), "****", "Basic ****");
    credential = found;
    return 0;
  }
  auto made = std::make_unique<CredentialRecord>(
      CredentialRecord{std::string(user), std::string(password), "Basic " + base64_encode(text)});
  Z_logmsg(log_continue, 5, "new credential %s encoded: %s\n", std::string(user), "Basic ****");
  credential = list.add_first(std::move(made));
  return 0;
}

void freeHost(std::unique_ptr<HTTPHOST>& host) {
  if (!host) return;
  destroySocket(host->socket.get());
  Z_logmsg(log_continue, 4, "Host %x freed\n", id_of(host.get()));
  host.reset();
}

std::unique_ptr<HTTPHOST> initHost(SocketRef socket, STR name) {
  auto host = std::make_unique<HTTPHOST>();
  host->name = std::string(name);
  host->socket = std::move(socket);
  return host;
}

std::string base64_encode(STR bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_decode(STR text) {
  const std::size_t start = text.find_first_not_of(" \t");
  text = start == STR::npos ? STR() : text.substr(start);
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= 'A' && c <= 'Z') digit = c - 'A';
    if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
    if (c >= '0' && c <= '9') digit = c - '0' + 52;
    if (c == '+') digit = 62;
    if (c == '/') digit = 63;
    if (digit < 0) break;
    value = value << 6 | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

// Letters, digits and "*-.@_" are always kept; a blank has class 1, "+" class 2, ":" class 8
// and "/" class 12; a byte of class c is kept when the mode shares a bit with c. Mode bit 1 turns
// the blanks kept into "+".
std::string url_encode(STR text, int mode) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool always = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '*' || c == '-' || c == '.' || c == '@' || c == '_';
    const int character_class = c == ' ' ? 1 : c == '+' ? 2 : c == ':' ? 8 : c == '/' ? 12 : 0;
    if (always || (character_class & mode) != 0)
      out += c == ' ' && (mode & 1) != 0 ? '+' : c;
    else
      out += fmt::format("%{:02X}", byte);
  }
  return out;
}

std::optional<UrlParts> http_parse_url(STR url, bool as_given) {
  std::string text(url);
  UrlParts parts;
  parts.scheme.clear();
  if (const std::size_t question = text.find('?'); question != std::string::npos) {
    parts.query = text.substr(question + 1);
    text.resize(question);
  }
  // The scheme: up to a ":" before the first "/" or "\", white space dropped; "URL:" is skipped.
  // Without a scheme, what was scanned is the start of the host.
  std::size_t at = 0;
  std::string word;
  while (at < text.size() && text[at] != '/' && text[at] != '\\') {
    const char c = text[at++];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c != ':') {
      word += c;
      continue;
    }
    if (same_keyword(word, "URL")) {
      word.clear();
      continue;
    }
    parts.scheme = word;
    parts.scheme_given = true;
    word.clear();
    break;
  }
  const std::string rest = word + text.substr(at);
  if (STR(rest).substr(0, 2) == "//") {
    const std::size_t slash = rest.find('/', 2);
    parts.host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    parts.path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  } else if (!rest.empty() && rest[0] == '/') {
    parts.path = rest.substr(1);
  } else {
    std::size_t slash = rest.find('/');
    if (slash == std::string::npos) slash = rest.find('\\');
    parts.host = rest.substr(0, slash);
    parts.path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  }
  if (parts.scheme.empty()) parts.scheme = "http";
  const bool known_scheme = same_keyword(parts.scheme, "http") || same_keyword(parts.scheme, "https");
  if ((!as_given && parts.host.empty()) || !known_scheme) {
    Z_logmsg(log_continue, 2, "illegal HTTP URL %s\n", std::string(url));
    return std::nullopt;
  }
  if (!as_given) {
    parts.host = url_encode(parts.host, 8);
    parts.path = url_encode(parts.path, 4);
  } else {
    // A URL as given keeps its bytes, but no line end or blank of a peer's Location may end or
    // split a line of the request made from it (its request line, Host, a proxy's CONNECT).
    parts.host = encode_unsafe(parts.host);
    parts.path = encode_unsafe(parts.path);
  }
  if (parts.query) parts.query = encode_unsafe(*parts.query);
  return parts;
}

HTTPREQ* request_of(const VAR& value) {
  if (value.type() != VarType::http) return nullptr;
  return dynamic_cast<HTTPREQ*>(value.handle().get());
}

}  // namespace kestrune
