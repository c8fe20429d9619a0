#include "net/http_exchange.h"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/trace/protocol_log.h"
#include "net/keywords.h"
#include "os/clock.h"
#include "os/shared/shared.h"

namespace kestrune {

namespace {

constexpr std::size_t largest_head = 1 << 20;
constexpr int most_retries = 10;
constexpr char fm = static_cast<char>(0xFE), vm = static_cast<char>(0xFD);
constexpr STR crlf = "\r\n";

std::uintptr_t id_of(const void* object) { return reinterpret_cast<std::uintptr_t>(object); }

bool is_credential_header(STR name) {
  return same_keyword(name, "Authorization") || same_keyword(name, "Proxy-Authorization");
}

STR trimmed(STR text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == STR::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Whether `value` has a blank-separated word that begins with `word` (or is it, when `exact`).
bool has_word(STR value, STR word, bool exact) {
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t start = value.find_first_not_of(" \t,", at);
    if (start == STR::npos) break;
    std::size_t end = value.find_first_of(" \t,", start);
    if (end == STR::npos) end = value.size();
    const STR candidate = value.substr(start, end - start);
    if (exact ? same_keyword(candidate, word) : begins_with_keyword(candidate, word)) return true;
    at = end;
  }
  return false;
}

// Appends one header line of each header of `headers` of class `wanted` that `keep` allows.
template <typename Keep>
void write_headers(std::string& text, const RecordList<HeaderRecord>& headers, int wanted, Keep keep) {
  headers.for_each([&](const HeaderRecord* h) {
    if (h->header_class != wanted || !keep(*h)) return;
    text += h->name;
    text += ": ";
    text += h->value;
    text += crlf;
  });
}

// The boundary of a multipart body: from the Content-Type's "boundary=", or a new one, which is
// then added to the Content-Type.
std::string multipart_boundary(HTTPREQ& request) {
  HeaderRecord* type = find_header(request.headers, "Content-Type");
  const std::string value = type != nullptr ? type->value : std::string();
  const std::size_t named = value.find("boundary");
  if (named != std::string::npos) {
    std::size_t at = value.find('=', named);
    if (at != std::string::npos) {
      ++at;
      while (at < value.size() && (value[at] == ' ' || value[at] == '\t' || value[at] == '"')) ++at;
      std::size_t end = value.find_first_of("\r\n;", at);
      if (end == std::string::npos) end = value.size();
      std::string boundary = value.substr(at, end - at);
      if (!boundary.empty() && boundary.back() == '"') boundary.pop_back();
      return boundary;
    }
  }
  const std::string boundary =
      fmt::format("{}_{}_{}", "----SxYr:tSOp-qHyX", os::process_id(), os::clock_seconds());
  (void)setRequestHeader(request.headers, "Content-Type",
                         fmt::format("{}; boundary=\"{}\"", value, boundary));
  return boundary;
}

std::string multipart_body(HTTPREQ& request) {
  const std::string boundary = multipart_boundary(request);
  std::string body;
  bool first = true;
  request.parameters.for_each([&](const ParameterRecord* p) {
    body += first ? "--" : "\r\n--";
    first = false;
    body += boundary;
    body += crlf;
    body += p->part_header;
    body += crlf;
    if (!p->value.empty()) {
      body += crlf;
      body += p->value;
    }
  });
  body += "\r\n--";
  body += boundary;
  body += "--";
  return body;
}

std::string form_body(const HTTPREQ& request) {
  std::string body;
  request.parameters.for_each([&body](const ParameterRecord* p) {
    if (!body.empty()) body += '&';
    body += p->name;
    body += '=';
    body += p->value;
  });
  return body;
}

}  // namespace

std::string http_build_request(HTTPREQ& request, STR given_body, const RequestRoute& route) {
  const HttpDefaults& defaults = http_defaults();
  // A secure request reaches its target through a tunnel: the proxy sees only the CONNECT, and
  // the target the origin form. The scheme decides, as it decides whether the connection is
  // secure.
  const bool tunnelled = !route.proxy_name.empty() && same_keyword(request.url.scheme, "https");
  const bool proxied = !route.proxy_name.empty() && !tunnelled;
  std::string text(method_name(request.method));
  text += ' ';
  if (proxied)
    text += fmt::format("{}://{}/{}", request.url.scheme, request.url.host, request.url.path);
  else
    text += "/" + request.url.path;
  if (STR(text).ends_with("//")) text.pop_back();
  if (request.method == HttpMethod::get || request.method == HttpMethod::head) {
    std::string query;
    if (request.url.query) query = *request.url.query + "&";
    request.parameters.for_each(
        [&query](const ParameterRecord* p) { query += p->name + "=" + p->value + "&"; });
    if (!query.empty()) query.pop_back();
    if (!query.empty()) text += "?" + query;
  } else if (request.method == HttpMethod::post && request.url.query) {
    text += "?" + *request.url.query;
  }
  text += " HTTP/";
  text += version_text(defaults.version);
  text += crlf;
  if (!defaults.cleared) text += "Date: " + request.date + "\r\n";
  if (defaults.version > 10 || proxied) text += "Host: " + request.url.host + "\r\n";

  const bool post = request.method == HttpMethod::post;
  const auto sendable = [&](const HeaderRecord& h) {
    if (post && same_keyword(h.name, "Content-Type")) return false;
    if (same_keyword(h.name, "Authorization")) return route.credentials;
    // The proxy's credentials are for the proxy, never for the target at the tunnel's end.
    if (same_keyword(h.name, "Proxy-Authorization")) return route.proxy_credentials && !tunnelled;
    return true;
  };
  const RecordList<HeaderRecord>* defaults_list = default_headers();
  for (const int wanted : {header_class::general, header_class::request, header_class::entity}) {
    if (defaults_list != nullptr)
      write_headers(text, *defaults_list, wanted, [&](const HeaderRecord& h) {
        return sendable(h) && find_header(request.headers, h.name) == nullptr;
      });
    write_headers(text, request.headers, wanted, sendable);
  }

  if (post) {
    std::string body(given_body);
    const HeaderRecord* type = find_header(request.headers, "Content-Type");
    if (!given_body.empty()) {
      if (type != nullptr) text += "Content-Type: " + type->value + "\r\n";
    } else if (request.parameter_kind == ParameterKind::multipart ||
               request.parameter_kind == ParameterKind::form_data) {
      body = multipart_body(request);
      type = find_header(request.headers, "Content-Type");
      text += "Content-Type: " + (type != nullptr ? type->value : std::string()) + "\r\n";
    } else if (!request.parameters.empty()) {
      body = form_body(request);
      text += "Content-Type: " +
              (type != nullptr ? type->value : std::string("application/x-www-form-urlencoded")) + "\r\n";
    }
    text += fmt::format("Content-Length: {}\r\n\r\n", body.size());
    text += body;
  } else {
    text += crlf;
  }
  if (log_writes(5)) {
    // Credentials are masked in the copy the log shows.
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find(crlf, at);
      end = end == std::string::npos ? text.size() : end + 2;
      const STR line = STR(text).substr(at, end - at);
      const std::size_t colon = line.find(':');
      if (colon != STR::npos && is_credential_header(line.substr(0, colon)))
        shown += std::string(line.substr(0, colon)) + ": Basic ****\r\n";
      else
        shown += line;
      at = end;
    }
    Z_logmsg(log_continue, 5, "Assembled Request:\n%.*s\n", static_cast<int>(shown.size()), shown.data());
  }
  return text;
}

std::string response_header_text(const HTTPREQ& request) {
  std::string text;
  request.response_headers.for_each([&text](const HeaderRecord* h) {
    if (!text.empty()) text += fm;
    text += h->name;
    text += vm;
    text += h->value;
  });
  return text;
}

namespace {

enum class State : std::uint8_t {
  start = 1,
  connect = 2,
  reconnect = 3,
  send = 4,
  get_status = 5,
  check_status = 6,
  more_data = 7,
  finish = 8,
  error = 9,
  done = 99
};

constexpr const char* state_names[] = {"",
                                       "HTTP_START",
                                       "HTTP_CONNECT",
                                       "HTTP_RECONNECT",
                                       "HTTP_SEND",
                                       "HTTP_GETSTAT",
                                       "HTTP_CHKSTAT",
                                       "HTTP_MOREDATA",
                                       "HTTP_FINISH",
                                       "HTTP_ERROR"};

// Decodes a chunked body as its bytes arrive, copying chunk data straight into the body: sizes,
// data of exactly the size announced followed by CR LF, then the trailer up to its empty line.
class ChunkDecoder {
 public:
  enum class Step { more, done, broken };

  Step feed(STR input, std::string& body) {
    while (!input.empty()) {
      if (phase_ == Phase::data) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, input.size()));
        body.append(input.substr(0, take));
        input.remove_prefix(take);
        left_ -= take;
        if (left_ == 0) phase_ = Phase::data_end;
        continue;
      }
      // The other phases read a line: collected up to its LF.
      const std::size_t lf = input.find('\n');
      line_.append(input.substr(0, lf == STR::npos ? STR::npos : lf + 1));
      if (line_.size() > largest_head) return broken("a line above 1 MB");
      if (lf == STR::npos) return Step::more;
      input.remove_prefix(lf + 1);
      const Step step = take_line();
      line_.clear();
      if (step != Step::more) return step;
    }
    return Step::more;
  }
  /// The peer closed: a body that had its last chunk is whole, even without the trailer's end.
  bool whole_at_close() const { return phase_ == Phase::trailer; }

 private:
  enum class Phase { size, data, data_end, trailer };

  Step take_line() {
    const bool crlf_ended = line_.size() >= 2 && line_[line_.size() - 2] == '\r';
    const STR line = STR(line_).substr(0, line_.size() - (crlf_ended ? 2 : 1));
    switch (phase_) {
      case Phase::size: {
        if (!crlf_ended) return broken("expecting CRLF but not found");
        const std::optional<std::uint64_t> size = chunk_size(line);
        if (!size) return broken("a chunk size that does not fit");
        left_ = *size;
        phase_ = left_ > 0 ? Phase::data : Phase::trailer;
        return Step::more;
      }
      case Phase::data_end:
        if (!crlf_ended || !line.empty()) return broken("expecting CRLF but not found");
        phase_ = Phase::size;
        return Step::more;
      case Phase::trailer:
        if (line.empty()) return Step::done;
        trailer_.emplace_back(line);
        return Step::more;
      case Phase::data: break;
    }
    return Step::more;
  }

  // White space skipped, hexadecimal digits, the first other character ends it (an extension).
  static std::optional<std::uint64_t> chunk_size(STR line) {
    std::uint64_t size = 0;
    std::size_t at = line.find_first_not_of(" \t");
    for (; at != STR::npos && at < line.size(); ++at) {
      const char c = line[at];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) break;
      if (size > (std::numeric_limits<std::uint64_t>::max() >> 8)) return std::nullopt;
      size = size << 4 | static_cast<std::uint64_t>(digit);
    }
    return size;
  }

  Step broken(const char* why) {
    Z_logmsg(log_continue, 2, "Broken chunked encoding from server: %s\n", why);
    return Step::broken;
  }

  Phase phase_ = Phase::size;
  std::string line_;
  std::uint64_t left_ = 0;
  std::vector<std::string> trailer_;

 public:
  /// The trailer's header lines, without their line ends.
  const std::vector<std::string>& trailer() const { return trailer_; }
};

class Exchange {
 public:
  Exchange(HTTPREQ& request, int timeout, STR post_data)
      : request_(request), timeout_(timeout), post_data_(post_data) {}

  int http_request_connect(std::string& headers, std::string& body);

 private:
  State step(State state);
  State start();
  State connect(bool again);
  State send();
  State get_status();
  State check_status();
  State more_data();
  State http_dechunk(int receive);
  State finish();
  State error();

  State fail(int result, State next = State::error) {
    if (result_ == 0) result_ = result;
    return next;
  }
  int read_result() const {
    return sock_status == socket_status::timed_out ? http_result::timed_out : http_result::failed;
  }
  RequestRoute route() const;
  void rebuild() { text_ = http_build_request(request_, post_data_, route()); }
  bool credentials_allowed() const;
  long read_more(std::string& into, long size);
  long read_into_body(long size);
  STR read_input(long size);
  bool http_parse_response();
  bool expects_no_body() const;
  State http_redirect(bool count);
  State http_use_proxy();
  const HeaderRecord* redirect_location(bool count, State& stop);
  State http_authenticate(bool proxy);
  State unfollowed() const;
  bool http_keep_alive() const;
  State retry_after(int& counter, const char* message);

  HTTPREQ& request_;
  int timeout_;
  std::string post_data_;
  std::string text_;
  std::string proxy_name_;
  int proxy_port_ = 80;
  bool proxy_changed_ = false;
  int reconnects_ = 0, redirects_ = 0, authentications_ = 0;
  int result_ = 0;
  bool head_received_ = false;
  bool peer_closed_ = false;
  std::string collected_;  // the response as read: the head, then the body bytes
  std::string body_;
  std::unique_ptr<char[]> scratch_;
  std::size_t scratch_size_ = 0;
  std::string mapped_;
};

RequestRoute Exchange::route() const { return {proxy_name_, credentials_allowed(), !proxy_changed_}; }

// Credentials go only to the scheme and host the request was made for, and never after a
// change from https to http.
bool Exchange::credentials_allowed() const {
  if (!same_keyword(request_.url.host, request_.origin_host)) return false;
  return !(same_keyword(request_.origin_scheme, "https") && same_keyword(request_.url.scheme, "http"));
}

State Exchange::step(State state) {
  switch (state) {
    case State::start: return start();
    case State::connect: return connect(false);
    case State::reconnect: return connect(true);
    case State::send: return send();
    case State::get_status: return get_status();
    case State::check_status: return check_status();
    case State::more_data: return more_data();
    case State::finish: return finish();
    case State::error: return error();
    case State::done: break;
  }
  Z_logmsg(log_continue, 2, "Out of band state: %d\n", static_cast<int>(state));
  return fail(http_result::broken, State::done);
}

int Exchange::http_request_connect(std::string& headers, std::string& body) {
  request_.status_code = 0;
  request_.reason.clear();
  State state = State::start;
  while (state != State::done) {
    request_.exchange_state = static_cast<int>(state);
    if (static_cast<int>(state) <= 9) Z_logmsg(log_continue, 4, "%s\n", state_names[static_cast<int>(state)]);
    state = step(state);
  }
  request_.exchange_state = static_cast<int>(State::done);
  if (head_received_) {
    headers = response_header_text(request_);
    // An exchange that stopped before the body was read gives what came with the head.
    body = body_.empty() ? std::move(collected_) : std::move(body_);
  } else {
    headers.clear();
    body.clear();
  }
  return result_;
}

State Exchange::start() {
  proxy_name_ = http_defaults().proxy_name;
  proxy_port_ = http_defaults().proxy_port;
  rebuild();
  return State::connect;
}

// The host record: reused while the request has one, else made for the proxy or the URL's host.
State Exchange::connect(bool again) {
  // The scheme alone decides whether the connection is secure.
  const bool https = same_keyword(request_.url.scheme, "https");
  if (https && !request_.context) {
    Z_logmsg(log_continue, 2, "HTTP Error: https needs a security context\n");
    return fail(http_result::failed);
  }
  HTTPHOST* host = request_.host.get();
  if (host != nullptr) {
    Z_logmsg(log_continue, 4, "reusing req->host: %x:%s:%d\n", id_of(host), host->name, host->port);
  } else {
    const bool proxied = !proxy_name_.empty();
    std::string target = proxied ? proxy_name_ : request_.url.host;
    target.erase(0, target.find_first_not_of('/'));
    int port = 0;
    if (const std::size_t colon = target.find(':'); colon != std::string::npos) {
      port = std::atoi(target.c_str() + colon + 1);
      target.resize(colon);
      if (port <= 0) port = https ? 443 : 80;
    } else {
      target.erase(target.find_last_not_of(" \t") + 1);
      port = proxied ? proxy_port_ : https ? 443 : 80;
    }
    request_.host = initHost(nullptr, target);
    host = request_.host.get();
    host->port = port;
    host->proxy = proxied;
    host->tunnel_target = proxied ? &request_.url : nullptr;
    Z_logmsg(log_continue, 4, "new host %x:%s:%d allocated (proxy:%s)\n", id_of(host), host->name, host->port,
             proxied ? "yes" : "no");
  }
  const bool open = host->socket && host->socket->state == SocketState::open && host->socket->fd >= 0;
  if (!open || again) {
    if (host->socket) destroySocket(host->socket.get());
    host->socket =
        openClientSocket(host->name, host->port, 1, timeout_, https ? request_.context : nullptr, host);
    if (!host->socket) return fail(read_result());
  }
  host->last_use = os::clock_seconds();
  const int bufsize = http_defaults().bufsize;
  if (bufsize > 4096) {
    (void)setSocketOption(host->socket.get(), "SNDBUF", bufsize, 0);
    (void)setSocketOption(host->socket.get(), "RCVBUF", bufsize, 0);
  }
  if (!again) (void)setSocketOption(host->socket.get(), "KEEPALIVE", 1, 0);
  return State::send;
}

State Exchange::retry_after(int& counter, const char* message) {
  if (++counter > most_retries) {
    Z_logmsg(log_continue, 2, "%s", message);
    return fail(http_result::broken);
  }
  return State::reconnect;
}

// The whole text goes out: a partial send goes on with the rest until the time-out.
State Exchange::send() {
  SOCKOBJ& socket = *request_.host->socket;
  for (STR left = text_; !left.empty();) {
    const long sent = writeSocket(socket, left, timeout_, 1);
    if (sent > 0) {
      left.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sock_status == socket_status::shut_down)
      return retry_after(reconnects_, "Reconnect Error: too many reconnection attempts\n");
    return fail(read_result());
  }
  collected_.clear();
  peer_closed_ = false;
  return State::get_status;
}

long Exchange::read_more(std::string& into, long size) {
  SOCKOBJ& socket = *request_.host->socket;
  if (socket_maps_input(socket) || size <= 0) {
    const long count = readSocket(socket, into, size, timeout_, 1);
    if (count == 0 && sock_status == socket_status::shut_down) peer_closed_ = true;
    return count;
  }
  const STR input = read_input(size);
  into.append(input);
  return static_cast<long>(input.size());
}

// One read appended to the body: into its own room when the bytes need no mapping.
long Exchange::read_into_body(long size) {
  SOCKOBJ& socket = *request_.host->socket;
  if (socket_maps_input(socket)) return read_more(body_, size);
  const std::size_t at = body_.size();
  body_.resize(at + static_cast<std::size_t>(size));
  const long count = read_socket_bytes(
      socket, std::span<char>(body_.data() + at, static_cast<std::size_t>(size)), timeout_, 1);
  body_.resize(at + static_cast<std::size_t>(count));
  if (count == 0 && sock_status == socket_status::shut_down) peer_closed_ = true;
  return count;
}

// One read into the exchange's own buffer, which lives as long as the exchange: nothing is
// cleared before a read and the bytes are copied once, to where they belong. Empty on failure.
STR Exchange::read_input(long size) {
  SOCKOBJ& socket = *request_.host->socket;
  if (socket_maps_input(socket)) {
    mapped_.clear();
    read_more(mapped_, size);
    return mapped_;
  }
  // A buffer size set far above what one read gives is not made room for.
  const std::size_t wanted =
      std::min<std::size_t>(static_cast<std::size_t>(size > 0 ? size : 8192), 16u << 20);
  if (scratch_size_ < wanted) {
    scratch_ = std::make_unique_for_overwrite<char[]>(wanted);
    scratch_size_ = wanted;
  }
  const long count = read_socket_bytes(socket, std::span<char>(scratch_.get(), wanted), timeout_, 1);
  if (count == 0 && sock_status == socket_status::shut_down) peer_closed_ = true;
  return STR(scratch_.get(), static_cast<std::size_t>(count));
}

// Collects the head: up to its empty line, or the peer's close.
State Exchange::get_status() {
  const auto too_large = [] {
    Z_logmsg(log_continue, 2, "HTTP Error: response head above 1 MB\n");
    return http_result::broken;
  };
  for (std::size_t end; (end = collected_.find("\r\n\r\n")) == std::string::npos || end > largest_head;) {
    if (end != std::string::npos || collected_.size() > largest_head) return fail(too_large());
    if (read_more(collected_, 0) > 0) continue;
    if (!peer_closed_) return fail(read_result());
    if (collected_.empty())
      return retry_after(reconnects_,
                         "Reconnect Error: too many reconnection attempts -- server is not responding\n");
    break;
  }
  return State::check_status;
}

// Reads the status line and the header lines; the body bytes that came with the head stay in
// `collected_` from its start.
bool Exchange::http_parse_response() {
  const auto broken = [](const std::string& why) {
    Z_logmsg(log_continue, 2, "%s", why);
    Z_logmsg(log_continue, 2, "HTTP Error: Broken response from server\n");
    return false;
  };
  const std::size_t line_end = collected_.find(crlf);
  const STR line = STR(collected_).substr(0, line_end);
  const std::size_t word = line.find_first_not_of(" \t");
  if (line_end == std::string::npos || word == STR::npos)
    return broken("HTTP Error: No status line from Server\n");
  Z_logmsg(log_continue, 4, "Response: Status line: %s\n", std::string(line));
  const std::size_t word_end = std::min(line.find_first_of(" \t", word), line.size());
  const STR first = line.substr(word, word_end - word);
  if (!begins_with_keyword(first, "HTTP"))
    return broken(fmt::format("HTTP Error: Non-HTTP response {}\n", first));
  const STR version = first.size() > 5 ? first.substr(5) : STR();
  const std::optional<int> code = version_code(version);
  if (!code) return broken(fmt::format("HTTP Error: Server HTTP version {} unsupported\n", version));
  request_.host->version = *code;
  const std::size_t status_at = line.find_first_not_of(" \t", word_end);
  if (status_at == STR::npos) return broken("HTTP Error: No status code in response\n");
  const std::size_t status_end = std::min(line.find_first_of(" \t", status_at), line.size());
  const int status = std::atoi(std::string(line.substr(status_at, status_end - status_at)).c_str());
  if (status < 100 || status > 600)
    return broken(fmt::format("HTTP Error: Illegal status code {}\n", status));
  request_.status_code = status;
  request_.reason = std::string(status_end < line.size() ? line.substr(status_end + 1, 79) : STR());
  Z_logmsg(log_continue, 4, "SubmitRequest: server HTTP version %s\n", std::string(version));
  Z_logmsg(log_continue, 4, "SubmitRequest: response status %d: %s\n", status, request_.reason);
  const std::size_t head_end = collected_.find("\r\n\r\n");
  if (head_end == std::string::npos) return broken("HTTP Error: Illegal response message\n");
  const STR header_text = STR(collected_).substr(line_end + 2, head_end + 2 - (line_end + 2));
  Z_logmsg(log_continue, 4, "Response message headers: \n%s\n", std::string(header_text));
  request_.response_headers.clear();
  HeaderRecord* last = nullptr;
  for (std::size_t at = 0; at < header_text.size();) {
    std::size_t end = header_text.find(crlf, at);
    if (end == STR::npos) end = header_text.size();
    const STR header = header_text.substr(at, end - at);
    at = end + 2;
    if (!header.empty() && (header[0] == ' ' || header[0] == '\t') && last != nullptr) {
      last->value += ' ';
      last->value += trimmed(header);
      continue;
    }
    const std::size_t colon = header.find(':');
    if (colon == STR::npos) continue;
    const STR value = trimmed(header.substr(colon + 1));
    if (value.empty()) continue;
    auto [name, header_class] = standard_header(trimmed(header.substr(0, colon)));
    last = request_.response_headers.append(
        std::make_unique<HeaderRecord>(HeaderRecord{name, header_class, std::string(value)}));
  }
  collected_.erase(0, head_end + 4);
  Z_logmsg(log_continue, 4, "Response message body(may be partial) length: %d\n",
           static_cast<int>(collected_.size()));
  if (!collected_.empty())
    Z_logmsg(log_continue, 6, "Response message body: \n%.*s\n", static_cast<int>(collected_.size()),
             collected_.data());
  head_received_ = true;
  return true;
}

// A response the exchange cannot follow is handed back as it came, result 0: a body whose end is
// known (a length or chunks) is read whole, any other ends with the bytes that came with the head.
State Exchange::unfollowed() const {
  const HeaderRecord* encoding = find_header(request_.response_headers, "Transfer-Encoding");
  const bool framed = find_header(request_.response_headers, "Content-Length") != nullptr ||
                      (encoding != nullptr && has_word(encoding->value, "chunked", false));
  return framed && !expects_no_body() ? State::more_data : State::error;
}

bool Exchange::expects_no_body() const {
  const int code = request_.status_code;
  return request_.method == HttpMethod::head || (code >= 100 && code < 200) || code == 204 || code == 205 ||
         code == 304;
}

State Exchange::check_status() {
  if (!http_parse_response()) return fail(http_result::broken);
  const int code = request_.status_code;
  const bool get_or_head = request_.method == HttpMethod::get || request_.method == HttpMethod::head;
  if (code >= 100 && code < 200 && code != 101)
    return State::get_status;  // an interim reply: the real one follows
  // The answers that end the exchange as they are: a framed body is read whole, any other ends
  // with the bytes that came with the head, since the server may keep the connection open.
  switch (code) {
    case 300: return unfollowed();
    case 301:
    case 302:
    case 307: return get_or_head ? http_redirect(true) : unfollowed();
    case 305: return get_or_head ? http_use_proxy() : unfollowed();
    case 303:
      if (request_.method != HttpMethod::post) return unfollowed();
      request_.method = HttpMethod::get;
      return http_redirect(false);
    case 401:
    case 407:
      if (++authentications_ > most_retries) {
        Z_logmsg(log_continue, 2,
                 "Authenticate Error: too many failed attemps, possibly wrong credential supplied\n");
        return fail(http_result::broken);
      }
      return http_authenticate(code == 407);
    default: return State::more_data;
  }
}

// A chunked body, decoded as it arrives; the trailer joins the response headers when the
// response announced one, and Transfer-Encoding leaves them.
State Exchange::http_dechunk(int receive) {
  Z_logmsg(log_continue, 5, "SubmitRequest: Chunked encoding is found in response\n");
  ChunkDecoder decoder;
  body_.clear();
  ChunkDecoder::Step step = decoder.feed(collected_, body_);
  collected_.clear();
  while (step == ChunkDecoder::Step::more) {
    const STR input = read_input(receive);
    if (!input.empty()) {
      step = decoder.feed(input, body_);
      continue;
    }
    if (peer_closed_ && decoder.whole_at_close()) break;
    return fail(peer_closed_ ? http_result::failed : read_result());
  }
  if (step == ChunkDecoder::Step::broken) return fail(http_result::failed);
  if (find_header(request_.response_headers, "Trailer") != nullptr) {
    Z_logmsg(log_continue, 5, "SubmitRequest: Trailer presented in response\n");
    for (const std::string& line : decoder.trailer()) {
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const STR value = trimmed(STR(line).substr(colon + 1));
      if (value.empty()) continue;
      auto [name, header_class] = standard_header(trimmed(STR(line).substr(0, colon)));
      request_.response_headers.append(
          std::make_unique<HeaderRecord>(HeaderRecord{name, header_class, std::string(value)}));
    }
    request_.response_headers.remove(find_header(request_.response_headers, "Trailer"));
  }
  request_.response_headers.remove(find_header(request_.response_headers, "Transfer-Encoding"));
  return State::finish;
}

// The body by its framing; the whole of it, whatever the status.
State Exchange::more_data() {
  if (expects_no_body()) {
    body_.clear();
    collected_.clear();
    return State::finish;
  }
  const HeaderRecord* encoding = find_header(request_.response_headers, "Transfer-Encoding");
  const int receive =
      request_.host->socket->receive_buffer > 0 ? request_.host->socket->receive_buffer : 8192;
  if (encoding != nullptr && has_word(encoding->value, "chunked", false)) return http_dechunk(receive);
  body_ = std::move(collected_);
  collected_.clear();
  const HeaderRecord* length = find_header(request_.response_headers, "Content-Length");
  const long long announced = length != nullptr ? std::atoll(length->value.c_str()) : -1;
  if (announced >= 0) {
    const auto wanted = static_cast<std::size_t>(announced);
    // A length is outside input: room is made ahead only for what is likely to come.
    body_.reserve(std::min<std::size_t>(wanted, std::size_t{256} << 20));
    while (body_.size() < wanted) {
      const long ask =
          static_cast<long>(std::min<std::size_t>(wanted - body_.size(), static_cast<std::size_t>(receive)));
      if (read_more(body_, ask) > 0) continue;
      // A peer that closes before the length announced has cut the body short.
      return fail(peer_closed_ ? http_result::failed : read_result());
    }
    body_.resize(wanted);
    return State::finish;
  }
  while (!peer_closed_) {
    // A body of no announced length doubles its room as it grows; each read goes straight into it.
    if (body_.capacity() - body_.size() < static_cast<std::size_t>(receive))
      body_.reserve(std::max(body_.capacity() * 2, body_.size() + static_cast<std::size_t>(receive)));
    const long count = read_into_body(receive);
    Z_logmsg(log_continue, 6, "HTTP_MOREDATA: readSocket return %d\n", count);
    if (count > 0) continue;
    if (!peer_closed_) return fail(read_result());
  }
  return State::finish;
}

bool Exchange::http_keep_alive() const {
  const SOCKOBJ* socket = request_.host ? request_.host->socket.get() : nullptr;
  if (peer_closed_ || socket == nullptr || socket->state != SocketState::open) return false;
  bool asked = false;
  if (const HeaderRecord* connection = find_header(request_.headers, "Connection")) {
    if (begins_with_keyword(connection->value, "close")) return false;
    asked = begins_with_keyword(connection->value, "Keep-Alive");
  }
  bool closing = false;
  request_.response_headers.for_each([&closing](const HeaderRecord* h) {
    if (same_keyword(h->name, "Connection") && begins_with_keyword(h->value, "close")) closing = true;
  });
  if (closing) return false;
  return (request_.host->version > 10 && http_defaults().version > 10) || asked;
}

State Exchange::finish() {
  if (!http_keep_alive()) freeHost(request_.host);
  // A code the exchange does not handle still gives the response as it came, result 0.
  const int code = request_.status_code;
  const bool get_or_head = request_.method == HttpMethod::get || request_.method == HttpMethod::head;
  const bool handled = (code >= 200 && code <= 206) || code == 500 || code == 101 || code == 300 ||
                       code == 303 || code == 304 || ((code >= 301 && code <= 307) && !get_or_head);
  return handled ? State::done : State::error;
}

State Exchange::error() {
  freeHost(request_.host);
  return State::done;
}

// The Location header of a redirecting response, the redirection counted against the limit
// when `count`. None, with `stop` set to where the exchange goes, when there have been too many
// or the response has none.
const HeaderRecord* Exchange::redirect_location(bool count, State& stop) {
  if (count && ++redirects_ > most_retries) {
    Z_logmsg(log_continue, 2, "Redirect Error: too many redirections\n");
    stop = fail(http_result::broken);
    return nullptr;
  }
  const HeaderRecord* location = find_header(request_.response_headers, "Location");
  if (location == nullptr) {
    Z_logmsg(log_continue, 2, "Redirect Error: no Location header in response\n");
    stop = unfollowed();
  }
  return location;
}

State Exchange::http_redirect(bool count) {
  State stop = unfollowed();
  const HeaderRecord* location = redirect_location(count, stop);
  if (location == nullptr) return stop;
  std::optional<UrlParts> target = http_parse_url(location->value, true);
  if (!target) {
    Z_logmsg(log_continue, 2, "Redirect Error: illegal url %s in response\n", location->value);
    return unfollowed();
  }
  // A relative Location keeps the scheme and host; one with a host replaces the path too.
  if (!target->host.empty()) {
    if (target->scheme_given) request_.url.scheme = target->scheme;
    request_.url.host = target->host;
    request_.url.path = target->path;
  } else if (!target->path.empty()) {
    request_.url.path = target->path;
  }
  request_.url.query = target->query;
  Z_logmsg(log_continue, 4, "Redirected: new URL=%s://%s/%s\n", request_.url.scheme, request_.url.host,
           request_.url.path);
  rebuild();
  freeHost(request_.host);
  return State::connect;
}

State Exchange::http_use_proxy() {
  State stop = unfollowed();
  const HeaderRecord* location = redirect_location(true, stop);
  if (location == nullptr) return stop;
  const std::string& value = location->value;
  const std::size_t colon = value.find(':');
  proxy_name_ = value.substr(0, colon);
  if (colon != std::string::npos) proxy_port_ = std::atoi(value.c_str() + colon + 1);
  proxy_changed_ = true;
  Z_logmsg(log_continue, 4, "Redirect: reset proxy %.*s, port %d\n", static_cast<int>(proxy_name_.size()),
           proxy_name_.data(), proxy_port_);
  rebuild();
  freeHost(request_.host);
  return State::connect;
}

State Exchange::http_authenticate(bool proxy) {
  const char* header = proxy ? "Proxy-Authorization" : "Authorization";
  const HeaderRecord* challenge =
      find_header(request_.response_headers, proxy ? "Proxy-Authenticate" : "WWW-Authenticate");
  if (challenge == nullptr && proxy) challenge = find_header(request_.response_headers, "WWW-Authenticate");
  if (challenge == nullptr || !has_word(challenge->value, "Basic", true)) {
    Z_logmsg(log_continue, 2, "Authentication Error: no challenge is present in response\n");
    return unfollowed();
  }
  if (find_header(request_.headers, header) != nullptr) {
    Z_logmsg(log_continue, 2, "Authenticate Error: %s credential exists but rejected by server\n", header);
    return unfollowed();
  }
  if (proxy ? proxy_changed_ : !credentials_allowed()) {
    Z_logmsg(log_continue, 2, "Authenticate Error: no credential for %s\n", request_.url.host);
    return unfollowed();
  }
  const CredentialRecord* credential = http_defaults().credential;
  if (credential == nullptr) {
    const int count = credential_list().count();
    if (count != 1) {
      Z_logmsg(log_continue, 2, "Authenticate Error: 0 or multiple credentials exist: %d\n", count);
      return unfollowed();
    }
    credential_list().for_each([&credential](const CredentialRecord* c) { credential = c; });
  }
  request_.headers.add_first(
      std::make_unique<HeaderRecord>(HeaderRecord{header, header_class::request, credential->encoded}));
  Z_logmsg(log_continue, 4, "SubmitRequest: Authentication header added per server request\n");
  rebuild();
  freeHost(request_.host);
  return State::connect;
}

}  // namespace

int submit_request(HTTPREQ& request, int timeout, STR post_data, std::string& headers, std::string& body) {
  Exchange exchange(request, timeout, post_data);
  return exchange.http_request_connect(headers, body);
}

}  // namespace kestrune
