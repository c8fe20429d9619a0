#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "base/trace/protocol_log.h"
#include "interp/machine/opcodes.h"
#include "net/http_exchange.h"
#include "net/http_peer.h"
#include "net/opcode_calls.h"
#include "net/peer.h"
#include "support/opcode_runner.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using namespace test::net_calls;
using test::integer;
using test::text;
using testing::HttpPeer;
using testing::json_text;

int set_default(const std::string& name, const std::string& value) {
  return status_of(call("sethttpdefault", {text(name), text(value)}, 1));
}

VAR request(const std::string& url, const std::string& method = "GET") {
  const test::OpcodeOutcome made = call("createrequest", {text(url), text(method)}, 2);
  EXPECT_EQ(status_of(made), 0) << url << " " << method;
  return made.outputs[0];
}

struct Reply {
  int status;
  std::string headers, body, line;
};

Reply submit(const VAR& req, const std::string& post = "", int timeout = 5000) {
  const test::OpcodeOutcome sent = call("submitrequest", {req, integer(timeout), text(post)}, 4);
  return {status_of(sent), text_of(sent.outputs[0]), text_of(sent.outputs[1]), text_of(sent.outputs[2])};
}

std::string reply(const std::string& raw, const std::string& more = "") {
  return "{\"raw\": " + json_text(raw) + more + "}";
}

std::string ok_reply(const std::string& body, const std::string& extra = "") {
  return reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" +
               body);
}

// Every test starts from the process's first defaults and leaves them so.
class Http : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    reset();
    (void)Z_setupLogging("", 0, 0);
  }
  static void reset() {
    (void)setHTTPDefault("VERSION", "1.0");
    (void)setHTTPDefault("PROXY_NAME", "");
    (void)setHTTPDefault("PROXY_PORT", "80");
    (void)setHTTPDefault("AUTHENTICATE", "");
  }
};

// The head of a request: its lines up to the empty one.
std::vector<std::string> head_lines(const std::string& request) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = request.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    lines.push_back(request.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST_F(Http, TheRequestLineAndTheHeadersAreExact) {
  HttpPeer peer("[" + ok_reply("one") + "]");
  VAR get = request(peer.url("/p1"));
  ASSERT_EQ(status_of(call("addrequestparameter", {get, text("a"), text("1"), text("")}, 1)), 0);
  ASSERT_EQ(status_of(call("addrequestparameter", {get, text("b"), text("2"), text("")}, 1)), 0);
  ASSERT_EQ(status_of(call("setrequestheader", {get, text("X-A"), text("first")}, 1)), 0);
  ASSERT_EQ(status_of(call("setrequestheader", {get, text("X-B"), text("second")}, 1)), 0);
  const Reply got = submit(get);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.body, "one");
  const std::vector<std::string> lines = head_lines(peer.request(1));
  ASSERT_EQ(lines.size(), 5u) << peer.request(1);
  EXPECT_EQ(lines[0], "GET /p1?a=1&b=2 HTTP/1.0");
  EXPECT_TRUE(
      std::regex_match(lines[1], std::regex(R"(Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), \d\d )"
                                            R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} )"
                                            R"(\d\d:\d\d:\d\d GMT)")))
      << lines[1];
  // General headers (the extended ones) in the reverse of their setting, then the request class.
  EXPECT_EQ(lines[2], "X-B: second");
  EXPECT_EQ(lines[3], "X-A: first");
  EXPECT_EQ(lines[4], "User-Agent: Ostrel Kestrune 10.x");
}

TEST_F(Http, Version11SendsHostAndKeepsTheConnection) {
  ASSERT_EQ(set_default("VERSION", "1.1"), 0);
  HttpPeer peer("[" + ok_reply("a") + "," + ok_reply("b") + "," + ok_reply("c") + "," + ok_reply("d") + "]");
  VAR get = request(peer.url("/k"));
  EXPECT_EQ(submit(get).body, "a");
  EXPECT_EQ(submit(get).body, "b");
  EXPECT_EQ(head_lines(peer.request(1))[0], "GET /k HTTP/1.1");
  EXPECT_NE(peer.request(1).find("\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(peer.connection(1), peer.connection(2));
  // Asked to close, each submit makes a connection of its own.
  ASSERT_EQ(status_of(call("setrequestheader", {get, text("Connection"), text("close")}, 1)), 0);
  EXPECT_EQ(submit(get).body, "c");
  EXPECT_EQ(submit(get).body, "d");
  EXPECT_EQ(peer.connection(2), peer.connection(3));
  EXPECT_NE(peer.connection(3), peer.connection(4));
}

TEST_F(Http, APostOfFormParameters) {
  HttpPeer peer("[" + ok_reply("") + "]");
  VAR post = request(peer.url("/form"), "POST");
  call("addrequestparameter", {post, text("a"), text("1"), text("")}, 1);
  call("addrequestparameter", {post, text("b"), text("2"), text("")}, 1);
  EXPECT_EQ(submit(post).status, 0);
  const std::string sent = peer.request(1);
  EXPECT_EQ(head_lines(sent)[0], "POST /form HTTP/1.0");
  EXPECT_NE(
      sent.find("\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\na=1&b=2"),
      std::string::npos)
      << sent;
  EXPECT_EQ(sent.find("Content-Type"), sent.rfind("Content-Type"));
}

TEST_F(Http, AMultipartBodyCarriesItsBoundary) {
  HttpPeer peer("[" + ok_reply("") + "]");
  VAR post = request(peer.url("/up"), "POST:multipart/form-data");
  call("addrequestparameter", {post, text("note"), text("hi"), text("Content-Type: text/plain")}, 1);
  call("addrequestparameter", {post, text("f"), text("data"), text("")}, 1);
  EXPECT_EQ(submit(post).status, 0);
  const std::string sent = peer.request(1);
  std::smatch found;
  ASSERT_TRUE(
      std::regex_search(sent, found, std::regex("Content-Type: multipart/form-data; boundary=\"([^\"]+)\"")))
      << sent;
  const std::string b = found[1];
  const std::string body =
      "--" + b + "\r\nContent-Type: text/plain\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi" +
      "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\ndata\r\n--" + b + "--";
  EXPECT_NE(sent.find("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body),
            std::string::npos)
      << sent;
}

TEST_F(Http, ThroughAProxyTheUriIsAbsolute) {
  HttpPeer proxy("[" + ok_reply("via") + "]");
  ASSERT_EQ(set_default("PROXY_NAME", "127.0.0.1"), 0);
  ASSERT_EQ(set_default("PROXY_PORT", std::to_string(proxy.port())), 0);
  VAR get = request("http://origin.invalid/x?q=1");
  EXPECT_EQ(submit(get).body, "via");
  const std::vector<std::string> lines = head_lines(proxy.request(1));
  EXPECT_EQ(lines[0], "GET http://origin.invalid/x?q=1 HTTP/1.0");
  EXPECT_NE(proxy.request(1).find("\r\nHost: origin.invalid\r\n"), std::string::npos);
}

TEST_F(Http, ChunksWithLineEndsArriveWholeAndTheTrailerJoinsTheHeaders) {
  ASSERT_EQ(set_default("VERSION", "1.1"), 0);
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
      "4\r\na\r\nb\r\n5;ext=1\r\n\r\ncde\r\n0\r\nX-Sum: 9\r\n\r\n";
  // The second reply comes a few bytes at a time, so that sizes, data and line ends are split.
  HttpPeer peer("[" + reply(chunked) + "," + reply(chunked, ", \"step\": 3") + "]");
  VAR get = request(peer.url("/c"));
  for (int i = 0; i < 2; ++i) {
    const Reply got = submit(get, "", 0);  // no time-out: the body must end at its last chunk
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.body, "a\r\nb\r\ncde");
    EXPECT_EQ(got.headers, std::string("X-Sum") + vm + "9");
  }
  EXPECT_EQ(peer.connection(1), peer.connection(2));
}

TEST_F(Http, BrokenChunksCutBodiesAndHugeHeadsFail) {
  const struct {
    const char* name;
    std::string raw;
    int result;
  } cases[] = {
      {"short chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc\r\n0\r\n\r\n", 3},
      {"size too large", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\nx\r\n",
       3},
      {"cut body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 3},
      {"no status", "garbage\r\n\r\n", 4},
      {"head above 1 MB", "HTTP/1.1 200 OK\r\nX: " + std::string(1100000, 'x') + "\r\n\r\n", 4},
  };
  for (const auto& c : cases) {
    HttpPeer peer("[" + reply(c.raw, ", \"close\": true") + "]");
    const int before = testing::open_descriptors();
    {
      VAR get = request(peer.url("/b"));
      EXPECT_EQ(submit(get).status, c.result) << c.name;
    }
    EXPECT_EQ(testing::open_descriptors(), before) << c.name;
  }
}

TEST_F(Http, ResponsesWithoutBodiesDoNotWait) {
  ASSERT_EQ(set_default("VERSION", "1.1"), 0);
  HttpPeer peer("[" + reply("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n") + "," +
                reply("HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n") + "," +
                reply("HTTP/1.1 200 OK\r\nX:  two  words \r\nY:z\r\n\r\nuntil close", ", \"hold\": 3") + "]");
  VAR head = request(peer.url("/h"), "HEAD");
  const Reply got = submit(head, "", 0);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.body, "");
  EXPECT_EQ(submit(request(peer.url("/n")), "", 0).line, std::string("204") + vm + "No Content");
  // Without a length the body runs to the close; a peer that keeps the connection runs out the time.
  const Reply open = submit(request(peer.url("/o")), "", 300);
  EXPECT_EQ(open.status, 2);
  // A 205 has no body either: the connection that stays open is not waited on.
  HttpPeer reset("[" + reply("HTTP/1.1 205 Reset Content\r\n\r\n", ", \"hold\": 3") + "]");
  const Reply reset_content = submit(request(reset.url("/r")), "", 1000);
  EXPECT_EQ(reset_content.status, 0);
  EXPECT_EQ(reset_content.line, std::string("205") + vm + "Reset Content");
  EXPECT_EQ(reset_content.body, "");
}

TEST_F(Http, HeadersAreReadByLine) {
  HttpPeer peer(
      "[" + reply("HTTP/1.0 200 OK\r\nX:  two  words \r\nY:z\r\nZ: a: b\r\nContent-Length: 0\r\n\r\n") + "]");
  const Reply got = submit(request(peer.url("/l")));
  EXPECT_EQ(got.headers, std::string("X") + vm + "two  words" + fm + "Y" + vm + "z" + fm + "Z" + vm + "a: b" +
                             fm + "Content-Length" + vm + "0");
}

TEST_F(Http, ANotFoundGivesTheStatusLineAndTheWholeBody) {
  const std::string body(20000, 'n');
  HttpPeer peer("[" + reply("HTTP/1.0 404 Not Found\r\nContent-Length: 20000\r\n\r\n" + body) + "]");
  const test::OpcodeOutcome sent =
      call("submitrequest", {request(peer.url("/missing")), integer(5000), text("")}, 4);
  EXPECT_EQ(status_of(sent), 0);
  EXPECT_EQ(text_of(sent.outputs[2]), std::string("404") + vm + "Not Found");
  EXPECT_EQ(text_of(sent.outputs[1]), body);
  VAR get = sent.inputs[0];
  const test::OpcodeOutcome header = call("getresponseheader", {get, text("content-length")}, 2);
  EXPECT_EQ(status_of(header), 0);
  EXPECT_EQ(text_of(header.outputs[0]), "20000");
  EXPECT_EQ(status_of(call("getresponseheader", {get, text("Server")}, 2)), 2);
  EXPECT_EQ(status_of(call("getresponseheader", {text("x"), text("Server")}, 2)), 1);
}

TEST_F(Http, RedirectionsKeepTheHostAndEndAtTheEleventh) {
  HttpPeer peer("[" + reply("HTTP/1.0 302 Found\r\nLocation: /new\r\n\r\n", ", \"close\": true") + "," +
                ok_reply("moved") + "]");
  VAR get = request(peer.url("/old"));
  const Reply got = submit(get);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.body, "moved");
  EXPECT_EQ(head_lines(peer.request(2))[0], "GET /new HTTP/1.0");

  HttpPeer loop("[" + reply("HTTP/1.0 301 Moved\r\nLocation: /again\r\n\r\n", ", \"close\": true") + "]");
  EXPECT_EQ(submit(request(loop.url("/again"))).status, 4);
  EXPECT_EQ(loop.request_count(), 11);

  // A 302 answering a POST ends with its status line; a 303 turns the POST into a GET.
  HttpPeer posted("[" + reply("HTTP/1.0 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n") + "]");
  EXPECT_EQ(submit(request(posted.url("/p"), "POST"), "data").line, std::string("302") + vm + "Found");
  // Without a length on a connection kept open, the answer ends with what came with its head,
  // as a 300 does, and is not waited on.
  for (const char* head :
       {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\nsome", "HTTP/1.1 300 Choices\r\n\r\nsome"}) {
    HttpPeer held("[" + reply(head, ", \"hold\": 3") + "]");
    const Reply unframed = submit(request(held.url("/p"), "POST"), "data", 1000);
    EXPECT_EQ(unframed.status, 0) << head;
    EXPECT_EQ(unframed.body, "some") << head;
  }
  HttpPeer seeother("[" + reply("HTTP/1.0 303 See Other\r\nLocation: /result\r\n\r\n", ", \"close\": true") +
                    "," + ok_reply("done") + "]");
  EXPECT_EQ(submit(request(seeother.url("/p"), "POST"), "data").body, "done");
  EXPECT_EQ(head_lines(seeother.request(2))[0], "GET /result HTTP/1.0");
}

TEST_F(Http, A305GoesThroughTheNamedProxy) {
  HttpPeer proxy("[" + ok_reply("proxied") + "]");
  HttpPeer origin(
      "[" +
      reply("HTTP/1.0 305 Use Proxy\r\nLocation: 127.0.0.1:" + std::to_string(proxy.port()) + "\r\n\r\n",
            ", \"close\": true") +
      "]");
  const Reply got = submit(request(origin.url("/q")));
  EXPECT_EQ(got.body, "proxied");
  EXPECT_EQ(head_lines(proxy.request(1))[0],
            "GET http://127.0.0.1:" + std::to_string(origin.port()) + "/q HTTP/1.0");
}

TEST_F(Http, ABasicChallengeIsAnsweredOnceAndTheLogHoldsNoPassword) {
  testing::TempDir dir;
  ASSERT_EQ(Z_setupLogging(dir / "http.log", 1, 6), 0);
  const std::string challenge = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n";
  HttpPeer peer("[" + reply(challenge, ", \"close\": true") + "," + ok_reply("in") + "]");
  ASSERT_EQ(set_default("AUTHENTICATE", "jo:s3cret"), 0);
  const Reply got = submit(request(peer.url("/private")));
  EXPECT_EQ(got.body, "in");
  EXPECT_NE(peer.request(2).find("\r\nAuthorization: Basic am86czNjcmV0\r\n"), std::string::npos)
      << peer.request(2);
  // A second challenge for the same request: the credential it holds was refused.
  HttpPeer refusing("[" + reply(challenge, ", \"close\": true") + "]");
  VAR get = request(refusing.url("/private"));
  ASSERT_EQ(status_of(call("setrequestheader", {get, text("Authorization"), text("jo:s3cret")}, 1)), 0);
  const Reply refused = submit(get);
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.line.substr(0, 3), "401");
  EXPECT_EQ(refusing.request_count(), 1);
  (void)Z_setupLogging("", 0, 0);
  std::ifstream in(dir / "http.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_EQ(log.str().find("s3cret"), std::string::npos);
  EXPECT_EQ(log.str().find("am86czNjcmV0"), std::string::npos);
  EXPECT_NE(log.str().find("Basic ****"), std::string::npos);
}

TEST_F(Http, CredentialsStayWithTheirHost) {
  HttpPeer other("[" + reply("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n") +
                 "]");
  HttpPeer origin("[" +
                  reply("HTTP/1.0 302 Found\r\nLocation: http://localhost:" + std::to_string(other.port()) +
                            "/elsewhere\r\n\r\n",
                        ", \"close\": true") +
                  "]");
  VAR get = request(origin.url("/start"));
  ASSERT_EQ(status_of(call("setrequestheader", {get, text("Authorization"), text("jo:s3cret")}, 1)), 0);
  const Reply got = submit(get);
  EXPECT_EQ(got.status, 0);
  EXPECT_NE(origin.request(1).find("Authorization: Basic"), std::string::npos);
  EXPECT_EQ(other.request(1).find("Authorization"), std::string::npos) << other.request(1);
  EXPECT_EQ(other.request_count(), 1) << "the challenge of the other host is not answered";
}

TEST_F(Http, AnAuthenticationLoopEndsAtTheEleventh) {
  HttpPeer peer(
      "[" +
      reply("HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n",
            ", \"close\": true") +
      "]");
  ASSERT_EQ(set_default("AUTHENTICATE", "a:b"), 0);
  VAR get = request(peer.url("/x"));
  // Each retry adds the header anew only when the request lacks it; the first answered one is refused again.
  const Reply got = submit(get);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(peer.request_count(), 2);
}

TEST_F(Http, DeadPeersAndHttpsWithoutAContext) {
  HttpPeer silent("[{\"silent\": true}]");
  const int before = testing::open_descriptors();
  int port = 0;
  {
    testing::Peer gone;
    port = gone.port();
    gone.stop_listening();
  }
  EXPECT_EQ(submit(request("http://127.0.0.1:" + std::to_string(port) + "/")).status, 3);
  EXPECT_EQ(submit(request(silent.url("/")), "", 300).status, 2);
  EXPECT_EQ(submit(request("https://127.0.0.1:" + std::to_string(silent.port()) + "/")).status, 3);
  EXPECT_EQ(silent.request_count(), 1) << "nothing is sent in the clear for https";
  EXPECT_EQ(status_of(call("submitrequest", {text("no"), integer(0), text("")}, 4)), 1);
  EXPECT_EQ(testing::open_descriptors(), before);
}

TEST_F(Http, RequestsAndTheirMethods) {
  const struct {
    const char* version;
    const char* method;
    int status;
  } methods[] = {{"1.0", "get", 0},     {"1.0", "PUT", 2},     {"1.1", "PUT", 2},    {"1.0", "OPTIONS", 2},
                 {"1.1", "OPTIONS", 0}, {"1.1", "CONNECT", 2}, {"1.0", "DELETE", 2}, {"1.1", "DELETE", 0}};
  for (const auto& m : methods) {
    ASSERT_EQ(set_default("VERSION", m.version), 0);
    EXPECT_EQ(status_of(call("createrequest", {text("http://h1/p"), text(m.method)}, 2)), m.status)
        << m.version << " " << m.method;
  }
  ASSERT_EQ(set_default("VERSION", "1.0"), 0);
  const struct {
    const char* url;
    int status;
    const char* host;
    const char* path;
  } urls[] = {{"h1/a b", 0, "h1", "a%20b"},
              {"URL:http://h2/x", 0, "h2", "x"},
              {"ftp://h3/x", 1, "", ""},
              {"/only/a/path", 1, "", ""},
              {"http://h4:8080/a:b", 0, "h4:8080", "a%3Ab"}};
  for (const auto& u : urls) {
    const test::OpcodeOutcome made = call("createrequest", {text(u.url), text("GET")}, 2);
    EXPECT_EQ(status_of(made), u.status) << u.url;
    if (u.status != 0) continue;
    const HTTPREQ* made_request = request_of(made.outputs[0]);
    ASSERT_NE(made_request, nullptr);
    EXPECT_EQ(made_request->url.host, u.host) << u.url;
    EXPECT_EQ(made_request->url.path, u.path) << u.url;
  }
  const struct {
    const char* method;
    ParameterKind kind;
    const char* type;
  } posts[] = {{"POST:multipart/form-data", ParameterKind::form_data, "multipart/form-data"},
               {"POST:multipart/mixed", ParameterKind::multipart, "multipart/mixed"},
               {"POST:text/xml", ParameterKind::other, "text/xml"},
               {"POST", ParameterKind::url_encoded, "application/x-www-form-urlencoded"}};
  for (const auto& p : posts) {
    const test::OpcodeOutcome made = call("createrequest", {text("http://h/p"), text(p.method)}, 2);
    HTTPREQ* r = request_of(made.outputs[0]);
    ASSERT_NE(r, nullptr) << p.method;
    EXPECT_EQ(r->parameter_kind, p.kind) << p.method;
    EXPECT_EQ(find_header(r->headers, "content-type")->value, p.type);
  }
  VAR head = request("http://h/p", "HEAD");
  EXPECT_EQ(status_of(call("addrequestparameter", {head, text("a"), text("1"), text("")}, 1)), 2);
}

TEST_F(Http, HeadersOfARequest) {
  VAR get = request("http://h/p");
  const struct {
    const char* name;
    const char* value;
    int status;
  } cases[] = {{"Server", "x", 1},
               {"X\r\nEvil", "x", 1},
               {"X-Ok", "a\r\nInjected: 1", 2},
               {"Authorization", "nocolon", 2},
               {"x-custom", "1", 0},
               {"accept", "text/plain", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(status_of(call("setrequestheader", {get, text(c.name), text(c.value)}, 1)), c.status) << c.name;
  HTTPREQ* r = request_of(get);
  EXPECT_EQ(find_header(r->headers, "Server"), nullptr);
  EXPECT_EQ(find_header(r->headers, "x-custom")->header_class, header_class::general);
  EXPECT_EQ(find_header(r->headers, "ACCEPT")->name, "Accept");
  ASSERT_EQ(status_of(call("setrequestheader", {get, text("Authorization"), text("user:pw")}, 1)), 0);
  EXPECT_EQ(find_header(r->headers, "Authorization")->value, "Basic dXNlcjpwdw==");
  const int credentials = credential_list().count();
  ASSERT_EQ(status_of(call("setrequestheader", {get, text("Authorization"), text("user:pw")}, 1)), 0);
  EXPECT_EQ(credential_list().count(), credentials);
  // Queries and parameter names cannot add lines to the request.
  VAR unsafe = request("http://h/p?x=a b\r\nEvil: 1");
  call("addrequestparameter", {unsafe, text("n m\r\n"), text("v w"), text("")}, 1);
  const std::string sent = http_build_request(*request_of(unsafe), "", {});
  EXPECT_EQ(head_lines(sent)[0], "GET /p?x=a%20b%0D%0AEvil:%201&n%20m%0D%0A=v+w HTTP/1.0");
}

TEST_F(Http, TheDefaults) {
  std::string value;
  ASSERT_EQ(set_default("VERSION", "3.0"), 2);
  ASSERT_EQ(getHTTPDefault("VERSION", value), 0);
  EXPECT_EQ(value, "1.0");
  EXPECT_EQ(set_default("PROXY_PORT", "-1"), 2);
  EXPECT_EQ(set_default("BUFSIZE", "-1"), 2);
  ASSERT_EQ(getHTTPDefault("BUFSIZE", value), 0);
  EXPECT_EQ(value, "0");
  EXPECT_EQ(set_default("BUFSIZE", "4096"), 0);
  EXPECT_EQ(set_default("COLOUR", "x"), 1);
  EXPECT_EQ(set_default("AUTHENTICATE", "nocolon"), 2);
  ASSERT_EQ(set_default("AUTHENTICATE", "me:pw"), 0);
  const test::OpcodeOutcome got = call("gethttpdefault", {text("authenticate")}, 2);
  EXPECT_EQ(text_of(got.outputs[0]), "me:pw");
  ASSERT_EQ(set_default("HEADERS", std::string("Accept") + vm + "*/*" + fm + "Server" + vm + "skipped"), 0);
  ASSERT_EQ(getHTTPDefault("HEADERS", value), 0);
  EXPECT_EQ(value, std::string("Accept") + vm + "*/*" + fm + "User-Agent" + vm + "Ostrel Kestrune 10.x");
  EXPECT_EQ(status_of(call("gethttpdefault", {text("nothing")}, 2)), 1);
  const test::OpcodeOutcome port = call("gethttpdefault", {text("PROXY_PORT")}, 2);
  EXPECT_EQ(port.outputs[0].type(), VarType::integer);
  EXPECT_EQ(port.outputs[0].integer(), 80);
}

TEST_F(Http, ClearedDefaultsSendNeitherUserAgentNorDate) {
  // The cleared mark lasts for the process, so the case runs in a child.
  EXPECT_EXIT(
      {
        int outcome = 2;
        {
          // The peer goes before the exit, so that it holds no descriptor of the child.
          HttpPeer peer("[" + ok_reply("x") + "]");
          if (set_default("HEADERS", "") == 0) {
            submit(request(peer.url("/c")));
            const std::vector<std::string> lines = head_lines(peer.request(1));
            outcome = lines.size() == 1 && lines[0] == "GET /c HTTP/1.0" ? 0 : 1;
          }
        }
        std::exit(outcome);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Http, TheProtocolLogFunction) {
  testing::TempDir dir;
  EXPECT_EQ(status_of(call("protocollogging", {text(dir / "p.log"), text("ON"), integer(3)}, 1)), 0);
  EXPECT_EQ(getLogInfo().open, 1);
  EXPECT_EQ(getLogInfo().level, 3);
  EXPECT_EQ(status_of(call("protocollogging", {text(dir / "p.log"), text("on"), integer(3)}, 1)), 0);
  EXPECT_EQ(getLogInfo().open, 0);
  EXPECT_EQ(status_of(call("protocollogging", {text(dir / "none/p.log"), text("ON"), integer(3)}, 1)), 1);
}

// Debian's tinyproxy, run in the foreground on a free loopback port for one test.
class Tinyproxy {
 public:
  Tinyproxy() {
    {
      testing::Peer probe;
      port_ = probe.port();
    }
    std::ofstream(dir_ / "tinyproxy.conf") << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\n"
                                           << "Timeout 30\nMaxClients 8\nLogLevel Critical\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string config = dir_ / "tinyproxy.conf";
      ::execlp("tinyproxy", "tinyproxy", "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready when it accepts.
    // Up to a minute: its start can take long on a loaded machine.
    for (int i = 0; i < 1200; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(static_cast<std::uint16_t>(port_));
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
      ::close(fd);
      if (up) return;
      ::usleep(50000);
    }
    port_ = 0;
  }
  ~Tinyproxy() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  testing::TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(Http, ThroughTinyproxyTheReplyArrivesWhole) {
  Tinyproxy proxy;
  ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
  const std::string body(300000, 'b');
  HttpPeer origin("[" + ok_reply(body) + "]");
  ASSERT_EQ(set_default("PROXY_NAME", "127.0.0.1"), 0);
  ASSERT_EQ(set_default("PROXY_PORT", std::to_string(proxy.port())), 0);
  const Reply got = submit(request(origin.url("/big")));
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.line, std::string("200") + vm + "OK");
  EXPECT_EQ(got.body.size(), body.size());
  EXPECT_EQ(got.body, body);
  EXPECT_EQ(head_lines(origin.request(1))[0], "GET /big HTTP/1.0");
}

TEST_F(Http, ALargeBodyIsSentWholeThroughPartialSends) {
  HttpPeer peer("[" + ok_reply("got it") + "]");
  const std::string body(6 << 20, 'p');
  VAR post = request(peer.url("/big"), "POST:application/octet-stream");
  const Reply got = submit(post, body);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.body, "got it");
  const std::string sent = peer.request(1);
  EXPECT_TRUE(sent.ends_with("\r\n\r\n" + body)) << sent.size();
}

TEST_F(Http, ALocationWithAHostReplacesThePathToo) {
  HttpPeer target("[" + ok_reply("root") + "]");
  HttpPeer origin(
      "[" +
      reply("HTTP/1.0 301 Moved\r\nLocation: http://127.0.0.1:" + std::to_string(target.port()) + "\r\n\r\n",
            ", \"close\": true") +
      "]");
  EXPECT_EQ(submit(request(origin.url("/deep/path"))).body, "root");
  EXPECT_EQ(head_lines(target.request(1))[0], "GET / HTTP/1.0");
}

// A Location is taken as given, but a line end or a blank in its host or path would end or split
// the request's lines (the request line, Host, and a proxy's CONNECT): those bytes are escaped.
TEST_F(Http, ALocationCannotAddLinesToTheRequest) {
  ASSERT_EQ(set_default("VERSION", "1.1"), 0);
  HttpPeer target("[" + ok_reply("there") + "]");
  const std::string port = std::to_string(target.port());
  HttpPeer origin("[" +
                  reply("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + port +
                            "\rX-Host: 1/a\nX-Path: 2 b\r\nContent-Length: 0\r\n\r\n",
                        ", \"close\": true") +
                  "]");
  EXPECT_EQ(submit(request(origin.url("/from"))).body, "there");
  const std::string sent = target.request(1);
  const std::size_t head_end = sent.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << sent;
  const std::string head = sent.substr(0, head_end);
  EXPECT_EQ(head.find_first_of("\n\r", 0), head.find("\r\n")) << head;
  for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2))
    EXPECT_EQ(head.find_first_of("\r\n", at + 2), head.find("\r\n", at + 2)) << head;
  const std::vector<std::string> lines = head_lines(sent);
  EXPECT_EQ(lines[0], "GET /a%0AX-Path:%202%20b HTTP/1.1");
  EXPECT_NE(sent.find("\r\nHost: 127.0.0.1:" + port + "%0DX-Host:%201\r\n"), std::string::npos) << sent;
}

TEST_F(Http, AKeptConnectionThatThePeerClosedIsMadeAgain) {
  ASSERT_EQ(set_default("VERSION", "1.1"), 0);
  HttpPeer peer("[" + reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst", ", \"close\": true") + "," +
                ok_reply("again") + "]");
  VAR get = request(peer.url("/r"));
  EXPECT_EQ(submit(get).body, "first");
  ::usleep(100000);  // the peer's close has arrived
  const Reply second = submit(get);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.body, "again");
  EXPECT_NE(peer.connection(1), peer.connection(2));
}

TEST_F(Http, AnInterimReplyIsPassedOver) {
  HttpPeer peer("[" + reply("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") +
                "]");
  const Reply got = submit(request(peer.url("/c"), "POST"), "data");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.line, std::string("200") + vm + "OK");
  EXPECT_EQ(got.body, "ok");
}

// A redirection or a challenge that cannot be followed ends with result 0 and the response as
// it came: its status line and its whole body.
TEST_F(Http, AResponseThatCannotBeFollowedIsHandedBackWhole) {
  const std::string body(3000, 'b');
  struct Case {
    const char* head;
    const char* preset;  // an Authorization the request already holds, or none
    const char* line;
  };
  const Case cases[] = {
      {"HTTP/1.0 302 Found\r\n", nullptr,
       "302\xFD"
       "Found"},
      {"HTTP/1.0 301 Moved\r\nLocation: ftp://elsewhere/x\r\n", nullptr,
       "301\xFD"
       "Moved"},
      {"HTTP/1.0 305 Use Proxy\r\n", nullptr,
       "305\xFD"
       "Use Proxy"},
      {"HTTP/1.0 401 Unauthorized\r\n", nullptr,
       "401\xFD"
       "Unauthorized"},
      {"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n", "jo:s3cret",
       "401\xFD"
       "Unauthorized"},
  };
  for (const Case& c : cases) {
    HttpPeer peer("[" + reply(std::string(c.head) + "Content-Length: 3000\r\n\r\n" + body) + "]");
    VAR get = request(peer.url("/x"));
    if (c.preset != nullptr) {
      ASSERT_EQ(status_of(call("setrequestheader", {get, text("Authorization"), text(c.preset)}, 1)), 0);
    }
    const Reply got = submit(get);
    EXPECT_EQ(got.status, 0) << c.head;
    EXPECT_EQ(got.line, c.line);
    EXPECT_EQ(got.body.size(), body.size()) << c.head;
    EXPECT_EQ(peer.request_count(), 1) << c.head;
  }
}

// Whether a finished exchange keeps its connection for the next submit of the request.
TEST_F(Http, TheConnectionIsKeptAsBothEndsAsk) {
  struct Case {
    const char* version;
    const char* asked;     // the request's Connection header, or none
    const char* answered;  // a header line of the reply, or ""
    bool kept;
  };
  const Case cases[] = {
      {"1.0", nullptr, "", false},
      {"1.0", "Keep-Alive", "", true},
      {"1.1", nullptr, "", true},
      {"1.1", nullptr, "Connection: close\r\n", false},
      {"1.1", "Keep-Alive", "Connection: close\r\n", false},
      {"1.1", "close", "", false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(set_default("VERSION", c.version), 0);
    // The server speaks the version asked for; the first reply is kept open by the peer.
    const std::string head =
        std::string("HTTP/") + c.version + " 200 OK\r\nContent-Length: 1\r\n" + c.answered;
    HttpPeer peer("[" + reply(head + "\r\na") + "," + ok_reply("b") + "]");
    VAR get = request(peer.url("/k"));
    if (c.asked != nullptr) {
      ASSERT_EQ(status_of(call("setrequestheader", {get, text("Connection"), text(c.asked)}, 1)), 0);
    }
    EXPECT_EQ(submit(get).body, "a");
    EXPECT_EQ(submit(get).body, "b");
    EXPECT_EQ(peer.connection(1) == peer.connection(2), c.kept)
        << c.version << " " << (c.asked ? c.asked : "-") << " " << c.answered;
  }
}

TEST(NetworkFunctions, ExpressionsNameThemInCapitals) {
  // The expression parser reads names in capitals; the functions that need no handle are reached so.
  for (const char* name :
       {"SETHTTPDEFAULT", "PROTOCOLLOGGING", "SETSOCKETMAP", "SOAPSETDEFAULT", "setSocketOptions"}) {
    const std::optional<int> number = find_function(name);
    ASSERT_TRUE(number.has_value()) << name;
    EXPECT_EQ(opcodes[static_cast<std::size_t>(*number)].outputs, 1) << name;
  }
  EXPECT_EQ(find_function("SETHTTPDEFAULTS"), std::nullopt);
}

}  // namespace
}  // namespace kestrune
