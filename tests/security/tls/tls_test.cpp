// Secure sockets against the openssl program's server and client: the binding on both sides,
// the checks of the peer, the caches, the tunnel through a proxy and https requests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>

#include "net/http_exchange.h"
#include "net/http_request.h"
#include "net/socket.h"
#include "security/context/context.h"
#include "security/context/tls_cache.h"
#include "security/crypto/certificates.h"
#include "security/openssl.h"
#include "security/tls/tls_binding.h"
#include "security/tls_peers.h"
#include "support/opcode_runner.h"

namespace kestrune {
namespace {

using test::Pki;
using test::Program;
using test::ProtocolLog;
using test::TlsServer;

struct Settings {
  std::string version = "TLSv1";
  std::vector<std::string> cas = {"ca.pem"};
  std::string certificate;  // a name of the PKI, with its key
  std::vector<std::pair<std::string, std::string>> client_rules, server_rules;
  bool client_auth = false;
};

class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new Pki; }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(pki_->made()) << "the openssl program could not make the certificates";
    install_secure_sockets();
    seed_ = std::make_unique<test::WorkDirectory>("tls");
  }
  void TearDown() override {
    seed_.reset();
    set_ssl_binding(nullptr);
    set_context_reader(nullptr);
  }

  static const Pki& pki() { return *pki_; }

  // A context made as the settings say, held the way a socket holds it.
  static std::shared_ptr<Sctx> context(const Settings& s) {
    Sctx* made = nullptr;
    EXPECT_EQ(createSctx(made, s.version), 0);
    for (const std::string& ca : s.cas)
      EXPECT_EQ(addSctxFile(*made, pki() / ca, used_as_ca, format_pem, algorithm_rsa), 0);
    if (!s.certificate.empty()) {
      EXPECT_EQ(addSctxFile(*made, pki() / (s.certificate + ".pem"), used_as_own, format_pem, algorithm_rsa),
                0);
      EXPECT_EQ(setSctxPrivateKey(*made, pki() / (s.certificate + ".p8"), format_pem, 2, "secret", 1), 0);
    }
    for (const auto& [rule, value] : s.client_rules)
      EXPECT_EQ(addSctxRule(*made, side_client, rule, value), 0);
    for (const auto& [rule, value] : s.server_rules)
      EXPECT_EQ(addSctxRule(*made, side_server, rule, value), 0);
    setSctxClientAuth(*made, s.client_auth ? 1 : 0);
    return std::shared_ptr<Sctx>(made, [](Sctx* c) { freeSctx(c); });
  }

  static SocketRef dial(const std::shared_ptr<Sctx>& ctx, int port, const std::string& host = "127.0.0.1",
                        int timeout = 10000, int mode = 1) {
    return openClientSocket(host, port, mode, timeout, ctx, nullptr);
  }

  static std::string read_all(SOCKOBJ& socket, std::size_t length, int timeout = 5000) {
    std::string got;
    while (got.size() < length &&
           readSocket(socket, got, static_cast<long>(length - got.size()), timeout, 1) > 0) {
    }
    return got;
  }

 private:
  static Pki* pki_;
  std::unique_ptr<test::WorkDirectory> seed_;  // the default seed file .rnd goes here
};

Pki* Tls::pki_ = nullptr;

// The last line of the handshake trace.
std::string last_trace(const std::string& log) {
  const std::size_t at = log.rfind("SSL handshake done!");
  return at == std::string::npos ? std::string() : log.substr(at, log.find("Export:", at) - at);
}

TEST_F(Tls, AClientBindsUnderEitherVersionAndExchangesData) {
  for (const auto& [flag, protocol] :
       std::vector<std::pair<std::string, std::string>>{{"-tls1_3", "TLSv1.3"}, {"-tls1_2", "TLSv1.2"}}) {
    ProtocolLog log(6);
    TlsServer server(pki(), "server", {"-rev", flag});
    ASSERT_NE(server.port(), 0) << server.output();
    SocketRef socket = dial(context({}), server.port());
    ASSERT_TRUE(socket) << sock_status << log.text();
    EXPECT_EQ(sock_status, 0);
    EXPECT_EQ(socket->secure_flags & 2, 2);
    const std::string trace = last_trace(log.text());
    EXPECT_NE(trace.find("Protocol: " + protocol), std::string::npos) << trace;
    EXPECT_NE(trace.find("Cipher: "), std::string::npos) << trace;
    EXPECT_NE(trace.find("UseBits: 256"), std::string::npos) << trace;
    // s_server -rev gives each line back reversed.
    ASSERT_EQ(writeSocket(*socket, "abcdefgh\n", 5000, 1), 9);
    std::string got;
    ASSERT_EQ(readSocket(*socket, got, 3, 5000, 1), 3) << sock_status;
    EXPECT_EQ(got, "hgf");
    // The rest waits in the layer: a timed read gives it at once.
    const auto start = std::chrono::steady_clock::now();
    got.clear();
    EXPECT_GT(readSocket(*socket, got, 100, 4000, 1), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(got.substr(0, 5), "edcba");
    freeSocket(*socket);
  }
}

TEST_F(Tls, StrictWithoutCaIsRefusedAndGenerousAcceptsASelfSignedServer) {
  TlsServer server(pki(), "self");
  ASSERT_NE(server.port(), 0);
  {
    ProtocolLog log(6);
    Settings strict;
    strict.cas.clear();
    EXPECT_FALSE(dial(context(strict), server.port()));
    EXPECT_EQ(sock_status, 101);
    EXPECT_EQ(log.count("No CA cert available, must set to do peer authentication!\n"), 1) << log.text();
    EXPECT_EQ(log.count("SSLbinding failed!\n"), 1);
  }
  ProtocolLog log(6);
  Settings generous;
  generous.cas.clear();
  generous.client_rules = {{"VerificationStrength", "GENEROUS"}};
  SocketRef socket = dial(context(generous), server.port());
  EXPECT_TRUE(socket) << log.text();
  EXPECT_EQ(log.count("Certificate doesn't verify with any CA cert, errno=18\n"), 1) << log.text();
  EXPECT_EQ(log.count("but verification continues because of 'generous' strength setting in your SCR.\n"), 1);
  if (socket) freeSocket(*socket);
}

TEST_F(Tls, StrictRefusesASelfSignedServerWithReason18) {
  TlsServer server(pki(), "self");
  ProtocolLog log(6);
  EXPECT_FALSE(dial(context({}), server.port()));
  EXPECT_EQ(sock_status, 102);
  EXPECT_NE(log.text().find("Peer certificate not verified.\nReason: 18, "), std::string::npos) << log.text();
}

// A listening socket of our own on the loopback. Port 0 names the default port, which every
// test that listens at the same time would share: each takes a port of its own, the next one
// while a port is in use (35).
SocketRef listen_on_loopback(const std::shared_ptr<Sctx>& ctx) {
  static int next = 20000 + static_cast<int>(::getpid() % 20000);
  for (int tries = 0; tries < 200; ++tries) {
    SocketRef socket = initializeServerSocket("127.0.0.1", next++, 4, ctx);
    if (socket || sock_status != 35) return socket;
  }
  return nullptr;
}

TEST_F(Tls, AServerContextWithoutAKeyFailsItsBinding) {
  Settings settings;
  settings.certificate = "server";
  std::shared_ptr<Sctx> ctx = context(settings);
  ctx->rsa_key.reset();
  ProtocolLog log(6);
  SocketRef listening = listen_on_loopback(ctx);
  ASSERT_TRUE(listening) << sock_status;
  Program client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(listening->local_port)});
  std::string address, name;
  EXPECT_FALSE(acceptConnection(*listening, 1, 5000, address, name));
  EXPECT_EQ(sock_status, 101);
  EXPECT_EQ(log.count("Private key must be set in context for server!\n"), 1) << log.text();
  freeSocket(*listening);
}

TEST_F(Tls, PeerNamePatternsChooseTheServersAccepted) {
  struct Case {
    std::string certificate, pattern;
    bool accepted;
  } cases[] = {{"www", "%.example.test", true},
               {"other", "%.example.test", false},
               {"www", "www.example.test", true},
               {"www", "ww.example.test", false},
               {"other", "%", true}};
  for (const Case& c : cases) {
    TlsServer server(pki(), c.certificate);
    ProtocolLog log(6);
    Settings settings;
    settings.client_rules = {{"PeerName", c.pattern}};
    SocketRef socket = dial(context(settings), server.port());
    EXPECT_EQ(static_cast<bool>(socket), c.accepted) << c.certificate << " " << c.pattern << log.text();
    if (socket) {
      freeSocket(*socket);
    } else {
      EXPECT_EQ(sock_status, 104);
      EXPECT_EQ(log.count("server authentication failure\n"), 1);
      EXPECT_EQ(log.count("nor subjectAltName matches any specified trusted name\n"), 1);
    }
  }
}

TEST_F(Tls, AStrictClientWithoutTrustedNamesWantsTheNameItDialled) {
  struct Case {
    std::string certificate, host;
    bool accepted;
  } cases[] = {{"server", "localhost", true},
               {"server", "127.0.0.1", true},
               {"local", "localhost", true},
               {"local", "127.0.0.1", false},
               {"www", "localhost", false}};
  for (const Case& c : cases) {
    TlsServer server(pki(), c.certificate);
    for (const std::string& names : {std::string("none"), std::string("empty")}) {
      ProtocolLog log(6);
      Settings settings;
      if (names == "empty") settings.client_rules = {{"PeerName", ""}};
      SocketRef socket = dial(context(settings), server.port(), c.host);
      EXPECT_EQ(static_cast<bool>(socket), c.accepted) << c.certificate << " " << c.host << log.text();
      if (socket) freeSocket(*socket);
      if (!c.accepted) {
        EXPECT_EQ(sock_status, 104);
      }
    }
    // Generous clients keep the old rule: any name.
    Settings generous;
    generous.client_rules = {{"VerificationStrength", "GENEROUS"}};
    SocketRef socket = dial(context(generous), server.port(), c.host);
    EXPECT_TRUE(socket);
    if (socket) freeSocket(*socket);
  }
}

// A host name may begin with a digit: dialled by it, a strict client finds it among the
// certificate's DNS names, and refuses a certificate of another name.
TEST_F(Tls, ANameDialledThatBeginsWithADigitIsAHostName) {
  test::WorkDirectory here("tls-digit");
  const std::string make =
      "cp " + pki() / "index.txt" + " " + pki() / "serial" + " " + pki() / "ca.cnf" +
      " . && mkdir -p issued && openssl req -newkey rsa:2048 -nodes -keyout d.key -out d.csr "
      "-subj /CN=3host.test -addext subjectAltName=DNS:3host.test 2>/dev/null && openssl ca -batch "
      "-config ca.cnf -in d.csr -out d.pem -notext -cert " +
      pki() / "ca.pem" + " -keyfile " + pki() / "ca.key" + " -outdir . 2>&1";
  ASSERT_EQ(test::run(make).status, 0);
  Program server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", (here.path() / "d.pem").string(),
                  "-key", (here.path() / "d.key").string()});
  ASSERT_TRUE(server.wait_for("ACCEPT 127.0.0.1:"));
  const std::string out = server.output();
  const int port = std::atoi(out.c_str() + out.find("ACCEPT 127.0.0.1:") + 17);
  for (const auto& [dialled, accepted] : {std::pair<std::string, bool>{"3host.test", true},
                                          std::pair<std::string, bool>{"4host.test", false}}) {
    ProtocolLog log(6);
    SocketRef socket = openClientSocket("127.0.0.1", port, 1, 10000, nullptr, nullptr);
    ASSERT_TRUE(socket);
    socket->context = context({});
    socket->peer_name = dialled;  // the name the address was found by
    EXPECT_EQ(SSLbinding(*socket, nullptr) == 0, accepted) << dialled << log.text();
    if (!accepted) {
      EXPECT_EQ(sock_status, 104);
    }
    freeSocket(*socket);
  }
}

TEST_F(Tls, ExpiredAndRevokedCertificatesAreRefused) {
  {
    TlsServer server(pki(), "expired");
    for (const std::string strength : {"STRICT", "GENEROUS"}) {
      ProtocolLog log(6);
      Settings settings;
      settings.client_rules = {{"VerificationStrength", strength}};
      EXPECT_FALSE(dial(context(settings), server.port()));
      EXPECT_EQ(sock_status, 102);
      EXPECT_NE(log.text().find("Reason: 10, "), std::string::npos) << strength << log.text();
    }
  }
  TlsServer revoked(pki(), "revoked");
  TlsServer good(pki(), "server");
  Settings settings;
  std::shared_ptr<Sctx> ctx = context(settings);
  ASSERT_EQ(addSctxFile(*ctx, pki() / "crl.pem", used_as_crl, format_pem, algorithm_rsa), 0);
  {
    ProtocolLog log(6);
    EXPECT_FALSE(dial(ctx, revoked.port()));
    EXPECT_EQ(sock_status, 102);
    EXPECT_NE(log.text().find("Reason: 23, "), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("revoked per CRL from issuer /CN=Kestrune Test CA"), std::string::npos);
  }
  SocketRef socket = dial(ctx, good.port());
  EXPECT_TRUE(socket);
  if (socket) freeSocket(*socket);
  // A CRL of the CA past its next update refuses everything the CA signed.
  std::shared_ptr<Sctx> stale = context(settings);
  ASSERT_EQ(addSctxFile(*stale, pki() / "crl_expired.pem", used_as_crl, format_pem, algorithm_rsa), 0);
  ProtocolLog log(6);
  EXPECT_FALSE(dial(stale, good.port()));
  EXPECT_NE(log.text().find("Reason: 12, "), std::string::npos) << log.text();
  EXPECT_EQ(log.count("Found CRL is expired - revoking all certificates until you get updated CRL"), 1);
}

// A revocation list added as DER is read as DER: what it revokes is refused.
TEST_F(Tls, ADerRevocationListRevokes) {
  TlsServer revoked(pki(), "revoked");
  test::WorkDirectory here("tls-der-crl");
  ASSERT_EQ(test::run("openssl crl -in " + pki() / "crl.pem" + " -outform DER -out crl.der").status, 0);
  std::shared_ptr<Sctx> ctx = context({});
  ASSERT_EQ(addSctxFile(*ctx, (here.path() / "crl.der").string(), used_as_crl, format_der, algorithm_rsa), 0);
  ProtocolLog log(6);
  EXPECT_FALSE(dial(ctx, revoked.port()));
  EXPECT_EQ(log.count("CRL file(s) not loaded"), 0) << log.text();
  EXPECT_NE(log.text().find("Reason: 23, "), std::string::npos) << log.text();
}

TEST_F(Tls, CaFilesAndDirectoriesLoadAndADamagedOneFailsTheBinding) {
  TlsServer server(pki(), "server");
  test::WorkDirectory here("tls-ca");
  std::filesystem::create_directories("hashed");
  std::filesystem::copy_file(pki() / "ca.pem", "hashed/ca.pem");
  ASSERT_EQ(test::run("openssl rehash hashed").status, 0);
  Settings directory;
  directory.cas = {};
  std::shared_ptr<Sctx> ctx = context(directory);
  ASSERT_EQ(addSctxFile(*ctx, (here.path() / "hashed").string(), used_as_ca, format_pem, algorithm_rsa), 0);
  SocketRef socket = dial(ctx, server.port());
  EXPECT_TRUE(socket) << sock_status;
  if (socket) freeSocket(*socket);
  // A file that was sound when added and is damaged by the binding.
  std::filesystem::copy_file(pki() / "ca.pem", "damaged.pem");
  std::shared_ptr<Sctx> damaged = context(directory);
  ASSERT_EQ(
      addSctxFile(*damaged, (here.path() / "damaged.pem").string(), used_as_ca, format_pem, algorithm_rsa),
      0);
  test::write_file("damaged.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  ProtocolLog log(6);
  EXPECT_FALSE(dial(damaged, server.port()));
  EXPECT_EQ(sock_status, 101);
  EXPECT_EQ(log.count("Error loading cert file " + (here.path() / "damaged.pem").string() + "\n"), 1)
      << log.text();
  // A damaged CRL is counted and the binding goes on.
  test::write_file("bad.crl", "no list");
  std::shared_ptr<Sctx> crl = context({});
  ASSERT_EQ(addSctxFile(*crl, (here.path() / "bad.crl").string(), used_as_crl, format_pem, algorithm_rsa), 0);
  SocketRef bound = dial(crl, server.port());
  EXPECT_TRUE(bound);
  EXPECT_EQ(log.count("Warning: 1 CRL file(s) not loaded but proceed anyway\n"), 1) << log.text();
  if (bound) freeSocket(*bound);
}

TEST_F(Tls, ProtocolsOfAContext) {
  TlsServer server(pki(), "server");
  for (const std::string version : {"SSLv3", "TLSv1"}) {
    Settings settings;
    settings.version = version;
    SocketRef socket = dial(context(settings), server.port());
    EXPECT_TRUE(socket) << version;
    if (socket) freeSocket(*socket);
  }
  Settings old;
  old.version = "SSLv2";
  ProtocolLog log(6);
  EXPECT_FALSE(dial(context(old), server.port()));
  EXPECT_EQ(sock_status, 101);
  EXPECT_EQ(log.count("Invalid SSL version in context\n"), 1);
  TlsServer eleven(pki(), "server", {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"});
  ASSERT_NE(eleven.port(), 0) << eleven.output();
  EXPECT_FALSE(dial(context({}), eleven.port()));
  EXPECT_EQ(sock_status, 102);
}

// Our server, bound by acceptConnection, against s_client: `client` extra arguments; the
// accepted socket or null, with what s_client printed.
struct Served {
  SocketRef socket;
  std::string client_output;
};

Served serve_one(const std::shared_ptr<Sctx>& ctx, std::vector<std::string> client,
                 const std::string& line = "") {
  SocketRef listening = listen_on_loopback(ctx);
  if (!listening) return {};
  std::vector<std::string> arguments = {"openssl", "s_client", "-connect",
                                        "127.0.0.1:" + std::to_string(listening->local_port)};
  arguments.insert(arguments.end(), client.begin(), client.end());
  Program peer(arguments, line);
  std::string address, name;
  Served served;
  served.socket = acceptConnection(*listening, 1, 10000, address, name);
  const int status = sock_status;
  if (served.socket && !line.empty()) {
    std::string got;
    readSocket(*served.socket, got, 0, 5000, 1);
    writeSocket(*served.socket, "pong:" + got, 5000, 1);
    peer.wait_for("pong:");
  }
  served.client_output = peer.output();
  freeSocket(*listening);
  sock_status = status;
  return served;
}

TEST_F(Tls, OurServerServesTheOpensslClient) {
  Settings settings;
  settings.certificate = "server";
  ProtocolLog log(6);
  Served served =
      serve_one(context(settings), {"-CAfile", pki() / "ca.pem", "-verify_return_error"}, "ping\n");
  ASSERT_TRUE(served.socket) << sock_status << log.text();
  EXPECT_NE(served.client_output.find("pong:ping"), std::string::npos) << served.client_output;
  EXPECT_EQ(log.count("SSL binding successful in acceptConnection()\n"), 1);
  freeSocket(*served.socket);
}

TEST_F(Tls, ClientAuthenticationOnOurServer) {
  Settings settings;
  settings.certificate = "server";
  settings.client_auth = true;
  settings.server_rules = {{"PeerName", "%.example.test"}};
  const std::shared_ptr<Sctx> ctx = context(settings);
  const std::vector<std::string> trust = {"-CAfile", pki() / "ca.pem"};
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.end(), trust.begin(), trust.end());
    more.insert(more.end(), {"-tls1_2"});
    return more;
  };
  {
    ProtocolLog log(6);
    Served served = serve_one(ctx, with({}));
    EXPECT_FALSE(served.socket);
    EXPECT_EQ(sock_status, 102) << log.text();
  }
  {
    ProtocolLog log(6);
    Served served = serve_one(ctx, with({"-cert", pki() / "other.pem", "-key", pki() / "other.key"}));
    EXPECT_FALSE(served.socket);
    EXPECT_EQ(sock_status, 105) << log.text();
    EXPECT_EQ(log.count("client authentication failure\n"), 1);
  }
  ProtocolLog log(6);
  Served served = serve_one(ctx, with({"-cert", pki() / "client.pem", "-key", pki() / "client.key"}), "hi\n");
  ASSERT_TRUE(served.socket) << sock_status << log.text();
  EXPECT_EQ(log.count("Client Common Name client.example.test matches trusted name %.example.test\n"), 1);
  EXPECT_NE(served.client_output.find("pong:hi"), std::string::npos);
  freeSocket(*served.socket);
}

TEST_F(Tls, UnderTls13ARefusedClientCertificateShowsAtTheFirstRead) {
  TlsServer server(pki(), "server", {"-Verify", "1", "-tls1_3", "-CAfile", pki() / "ca.pem"});
  ProtocolLog log(6);
  SocketRef socket = dial(context({}), server.port());
  ASSERT_TRUE(socket) << log.text();
  std::string got;
  EXPECT_EQ(readSocket(*socket, got, 0, 5000, 1), 0);
  EXPECT_NE(sock_status, 0);
  EXPECT_NE(log.text().find("Secure Socket error '1' in readSocket 4"), std::string::npos) << log.text();
  freeSocket(*socket);
}

TEST_F(Tls, TheSslContextIsBuiltOnceForAContextAndSideAndSavesRebuildIt) {
  TlsServer server(pki(), "server");
  Settings settings;
  settings.certificate = "server";
  const std::shared_ptr<Sctx> ctx = context(settings);
  const auto entries = [&] {
    int n = 0;
    ssl_ctx_cache().for_each([&](const CachedContext* e) { n += e->serial == ctx->serial; });
    return n;
  };
  ProtocolLog log(6);
  for (int i = 0; i < 2; ++i) {
    SocketRef socket = dial(ctx, server.port());
    ASSERT_TRUE(socket);
    freeSocket(*socket);
  }
  EXPECT_EQ(log.count("reuse SSL context "), 1);
  // The server side of the same context has its own.
  Served served = serve_one(ctx, {"-CAfile", pki() / "ca.pem"}, "x\n");
  ASSERT_TRUE(served.socket);
  freeSocket(*served.socket);
  EXPECT_EQ(entries(), 2);
  // A first save gives the key a name: a new SSL_CTX, the old entry left. A later save under
  // the same name drops the older entry of that name.
  ctx->key = "saved.context";
  ctx->time += 1;
  SocketRef again = dial(ctx, server.port());
  ASSERT_TRUE(again);
  freeSocket(*again);
  EXPECT_EQ(log.count("reuse SSL context "), 1);
  EXPECT_EQ(entries(), 3);
  ctx->time += 1;
  again = dial(ctx, server.port());
  ASSERT_TRUE(again);
  freeSocket(*again);
  EXPECT_EQ(log.count("SSL_CTX (key: saved.context, addr: "), 3) << log.text();  // added, removed, added
  EXPECT_EQ(log.count("removed from local cache\n"), 1);
  EXPECT_EQ(entries(), 3);
}

TEST_F(Tls, TwoContextsOfOneSecondShareNothing) {
  TlsServer server(pki(), "server", {"-Verify", "1", "-tls1_2", "-CAfile", pki() / "ca.pem"});
  Settings bare, with_certificate;
  with_certificate.certificate = "client";
  std::shared_ptr<Sctx> first = context(bare);
  std::shared_ptr<Sctx> second = context(with_certificate);
  EXPECT_NE(first->serial, second->serial);
  EXPECT_FALSE(dial(first, server.port()));
  SocketRef socket = dial(second, server.port());
  EXPECT_TRUE(socket) << "the second context bound with the first's SSL_CTX";
  if (socket) freeSocket(*socket);
  // A created context's entries go with it.
  const std::uint64_t serial = second->serial;
  second.reset();
  int left = 0;
  ssl_ctx_cache().for_each([&](const CachedContext* e) { left += e->serial == serial; });
  EXPECT_EQ(left, 0);
}

// Two saved contexts whose names differ only in letter case are two records: loaded, of one
// second, they share no SSL_CTX.
TEST_F(Tls, LoadedContextsWhoseNamesDifferInCaseShareNothing) {
  TlsServer server(pki(), "server", {"-Verify", "1", "-tls1_2", "-CAfile", pki() / "ca.pem"});
  Settings bare, with_certificate;
  with_certificate.certificate = "client";
  std::shared_ptr<Sctx> lower = context(with_certificate);
  std::shared_ptr<Sctx> upper = context(bare);
  for (Sctx* loaded : {lower.get(), upper.get()}) {
    loaded->serial = 0;  // as a load leaves it
    loaded->time = 1000;
  }
  lower->key = "case.context";
  upper->key = "CASE.CONTEXT";
  SocketRef socket = dial(lower, server.port());
  EXPECT_TRUE(socket);
  if (socket) freeSocket(*socket);
  SocketRef other = dial(upper, server.port());
  EXPECT_FALSE(other) << "the context without a certificate bound with the other's SSL_CTX";
  if (other) freeSocket(*other);
  while (CachedContext* left = [] {
    CachedContext* found = nullptr;
    ssl_ctx_cache().for_each([&](CachedContext* e) {
      if (e->time == 1000) found = e;
    });
    return found;
  }())
    ssl_ctx_cache().remove(left);
}

TEST_F(Tls, SessionsResumeForTheirOwnContextUntilTheyExpire) {
  for (const std::string flag : {"-tls1_2", "-tls1_3"}) {
    TlsServer server(pki(), "server", {"-rev", flag});
    std::shared_ptr<Sctx> ctx = context({});
    const auto exchange = [&](const std::shared_ptr<Sctx>& c) {
      SocketRef socket = dial(c, server.port());
      if (!socket) return;
      writeSocket(*socket, "ab\n", 5000, 1);
      std::string got;
      readSocket(*socket, got, 0, 5000, 1);  // a session of TLS 1.3 comes after the handshake
      freeSocket(*socket);
    };
    exchange(ctx);
    {
      ProtocolLog log(6);
      exchange(ctx);
      EXPECT_EQ(log.count(") found in cache\n"), 1) << flag << log.text();
      EXPECT_EQ(log.count("Loop: SSLv3/TLS read server certificate"), 0) << flag << "a full handshake ran";
    }
    {
      // Another context of the same server resumes nothing of the first's.
      ProtocolLog log(6);
      exchange(context({}));
      EXPECT_EQ(log.count(") found in cache\n"), 0) << flag;
    }
    // A session past its lifetime is dropped and a full handshake runs.
    ssl_session_cache().for_each([&](CachedSession* e) {
      if (e->serial == ctx->serial) e->time -= e->timeout + 10;
    });
    ProtocolLog log(6);
    exchange(ctx);
    EXPECT_EQ(log.count(") found in cache\n"), 0) << flag;
    EXPECT_EQ(log.count(") removed from cache\n"), 1) << flag << log.text();
    EXPECT_GE(log.count("read server certificate"), 1) << flag;
  }
}

TEST_F(Tls, AHandshakeWaitsNoLongerThanTheTimeOutAndFailsCleanlyOnANonTlsPeer) {
  const int descriptors = testing::open_descriptors();
  {
    std::promise<void> done;
    testing::Peer silent([&done](int) { done.get_future().wait_for(std::chrono::seconds(10)); });
    ProtocolLog log(6);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(dial(context({}), silent.port(), "127.0.0.1", 500));
    EXPECT_EQ(sock_status, 102);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(log.count("SSL connect error: -1!\n"), 1) << log.text();
    done.set_value();
  }
  for (const std::string& said : {std::string("HTTP/1.0 400 Bad\r\n\r\n"), std::string()}) {
    testing::Peer talker([said](int fd) {
      char buffer[64];
      (void)!::recv(fd, buffer, sizeof buffer, 0);  // the middle of the client's hello
      if (!said.empty()) (void)!::send(fd, said.data(), said.size(), MSG_NOSIGNAL);
    });
    ProtocolLog log(6);
    EXPECT_FALSE(dial(context({}), talker.port()));
    EXPECT_EQ(sock_status, 102);
    EXPECT_EQ(openssl::ERR_peek_error(), 0UL);
  }
  EXPECT_EQ(testing::open_descriptors(), descriptors);
}

TEST_F(Tls, ANonBlockingSocketCompletesItsHandshakeAndStaysNonBlocking) {
  TlsServer server(pki(), "server", {"-rev"});
  SocketRef socket = dial(context({}), server.port(), "127.0.0.1", 5000, 2);
  ASSERT_TRUE(socket) << sock_status;
  EXPECT_FALSE(socket->blocking);
  std::string got;
  EXPECT_EQ(readSocket(*socket, got, 0, 0, 2), 0);
  EXPECT_EQ(sock_status, 12);
  freeSocket(*socket);
}

// https requests, directly and through proxies, with the HTTP defaults put back after.
class Https : public Tls {
 protected:
  void TearDown() override {
    (void)setHTTPDefault("PROXY_NAME", "");
    (void)setHTTPDefault("PROXY_PORT", "80");
    Tls::TearDown();
  }
  static void use_proxy(int port) {
    ASSERT_EQ(setHTTPDefault("PROXY_NAME", "127.0.0.1"), 0);
    ASSERT_EQ(setHTTPDefault("PROXY_PORT", std::to_string(port)), 0);
  }
  struct Got {
    int result = -1;
    std::string body;
  };
  static Got get(const std::string& url, const std::shared_ptr<Sctx>& ctx) {
    RequestRef request;
    Got got;
    if (createRequest(url, "GET", ctx, request) != 0) return got;
    std::string headers;
    got.result = submit_request(*request, 10000, "", headers, got.body);
    return got;
  }
};

TEST_F(Https, AGetReachesTheServerDirectlyAndThroughTinyproxy) {
  test::write_file("page.txt", "the page\n");
  TlsServer server(pki(), "server", {"-WWW"});
  ASSERT_NE(server.port(), 0);
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/page.txt";
  Got direct = get(url, context({}));
  EXPECT_EQ(direct.result, 0);
  EXPECT_EQ(direct.body, "the page\n");
  // Without a context the https URL is refused as before.
  EXPECT_EQ(get(url, nullptr).result, 3);
  test::Tinyproxy proxy(server.port());
  ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
  use_proxy(proxy.port());
  ProtocolLog log(6);
  Got proxied = get(url, context({}));
  EXPECT_EQ(proxied.result, 0) << log.text();
  EXPECT_EQ(proxied.body, "the page\n");
  EXPECT_NE(log.text().find("GET /page.txt HTTP/1.0"), std::string::npos) << log.text();
}

TEST_F(Https, TheTunnelOpensOnA200WhoseHeadComesInPieces) {
  test::write_file("page.txt", "tunnelled\n");
  TlsServer server(pki(), "server", {"-WWW"});
  test::ScriptedProxy proxy({"HTTP/1.0 200 Connection established\r\n", "Proxy-agent: test\r\n", "\r\n"},
                            server.port());
  use_proxy(proxy.port());
  const std::string target = "localhost:" + std::to_string(server.port());
  Got got = get("https://" + target + "/page.txt", context({}));
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.body, "tunnelled\n");
  EXPECT_EQ(proxy.request(), "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
}

TEST_F(Https, AProxyThatRefusesTheTunnelFailsTheRequest) {
  struct Case {
    std::vector<std::string> reply;
    std::string line;
  } cases[] = {{{"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}, "Received error from proxy server\n"},
               {{"SSH-2.0-OpenSSH\r\n\r\n"}, "Unrecognized protocol from proxy\n"},
               {{}, "Error read socket in proxy_connect()\n"}};
  for (const Case& c : cases) {
    test::ScriptedProxy proxy(c.reply, 0);
    ASSERT_NO_FATAL_FAILURE(use_proxy(proxy.port()));
    ProtocolLog log(6);
    // A target without a port is tunnelled to 443.
    Got got = get("https://localhost/x", context({}));
    EXPECT_EQ(got.result, 3);
    EXPECT_EQ(sock_status, 102);
    EXPECT_EQ(log.count(c.line), 1) << log.text();
    EXPECT_EQ(log.count("Error making proxy CONNECT\n"), 1);
    EXPECT_EQ(proxy.request(), "CONNECT localhost:443 HTTP/1.1\r\nHost: localhost:443\r\n\r\n");
  }
}

TEST_F(Https, ALongTargetNameGetsA31CharacterSessionContextAndKeepsItsWholeNameInTheCache) {
  test::write_file("page.txt", "long\n");
  TlsServer server(pki(), "server", {"-WWW", "-tls1_2"});
  const std::string host = "a-rather-long-name-for-a-server.example.test";
  Settings settings;
  settings.client_rules = {{"PeerName", "%"}};
  std::shared_ptr<Sctx> ctx = context(settings);
  test::ScriptedProxy proxy({"HTTP/1.0 200 OK\r\n\r\n"}, server.port());
  use_proxy(proxy.port());
  Got got = get("https://" + host + ":" + std::to_string(server.port()) + "/page.txt", ctx);
  EXPECT_EQ(got.body, "long\n");
  const CachedSession* cached = nullptr;
  ssl_session_cache().for_each([&](const CachedSession* e) {
    if (e->serial == ctx->serial) cached = e;
  });
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->peer, host + ":" + std::to_string(server.port()));
  unsigned int length = 0;
  openssl::SSL_SESSION_get0_id_context(cached->session, &length);
  EXPECT_EQ(length, 31U);
}

TEST_F(Tls, ACrlWithoutANextUpdateRefusesWhatItsCaSigned) {
  namespace der = test::der;
  test::WorkDirectory here("tls-crl");
  ASSERT_EQ(test::run("openssl crl -in " + pki() / "crl.pem" + " -outform DER -out crl.der").status, 0);
  const std::string crl = test::file_text("crl.der");
  const der::Element tbs = der::children(crl, der::element_at(crl, 0))[0];
  std::string kept;
  int times = 0;
  for (const der::Element& part : der::children(crl, tbs)) {
    const bool time = crl[part.start] == 0x17 || crl[part.start] == 0x18;
    if (time && ++times == 2) continue;  // the next update
    kept += der::bytes_of(crl, part);
  }
  ASSERT_EQ(times, 2);
  test::write_file("bare.der",
                   der::resign(crl, der::encode(0x30, kept), pki() / "ca.key", here.path().string()));
  ASSERT_EQ(test::run("openssl crl -inform DER -in bare.der -out bare.pem").status, 0);
  ASSERT_NE(test::run("openssl crl -in bare.pem -noout -text").out.find("Next Update: NONE"),
            std::string::npos);
  TlsServer server(pki(), "server");
  std::shared_ptr<Sctx> ctx = context({});
  ASSERT_EQ(addSctxFile(*ctx, (here.path() / "bare.pem").string(), used_as_crl, format_pem, algorithm_rsa),
            0);
  ProtocolLog log(6);
  EXPECT_FALSE(dial(ctx, server.port()));
  EXPECT_EQ(sock_status, 102);
  EXPECT_EQ(log.count("Found CRL has invalid nextUpdate field\n"), 1) << log.text();
  EXPECT_NE(log.text().find("Reason: 16, "), std::string::npos);
}

TEST_F(Tls, ANameHoldingANulMatchesNoTrustedName) {
  namespace der = test::der;
  test::WorkDirectory here("tls-nul");
  const std::string name = "www.bank.test!.evil.test";
  const std::string make =
      "openssl req -newkey rsa:2048 -nodes -keyout nul.key -out nul.csr -subj '/CN=" + name +
      "' -addext 'subjectAltName=DNS:" + name + "' 2>/dev/null && cp " + pki() / "ca.cnf" + " . && " +
      "openssl ca -batch -config ca.cnf -in nul.csr -out nul.pem -notext -cert " + pki() / "ca.pem" +
      " -keyfile " + pki() / "ca.key" + " -outdir . 2>&1";
  // The CA's files are its own: a copy of its database keeps the suite's untouched.
  ASSERT_EQ(
      test::run("cp " + pki() / "index.txt" + " " + pki() / "serial" + " . && mkdir -p issued && " + make)
          .status,
      0);
  ASSERT_EQ(test::run("openssl x509 -in nul.pem -outform DER -out nul.der").status, 0);
  const std::string certificate = test::file_text("nul.der");
  const der::Element tbs_element = der::children(certificate, der::element_at(certificate, 0))[0];
  std::string tbs = der::bytes_of(certificate, tbs_element);
  int patched = 0;
  for (std::size_t at = tbs.find(name); at != std::string::npos; at = tbs.find(name, at + 1), ++patched)
    tbs[at + 13] = '\0';
  ASSERT_EQ(patched, 2);  // the common name and the alternative name
  test::write_file("nul2.der", der::resign(certificate, tbs, pki() / "ca.key", here.path().string()));
  ASSERT_EQ(test::run("openssl x509 -inform DER -in nul2.der -out nul.pem").status, 0);
  Program server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                  (here.path() / "nul.pem").string(), "-key", (here.path() / "nul.key").string()});
  ASSERT_TRUE(server.wait_for("ACCEPT 127.0.0.1:"));
  const std::string out = server.output();
  const int port = std::atoi(out.c_str() + out.find("ACCEPT 127.0.0.1:") + 17);
  for (const std::string& trusted : {std::string("www.bank.test"), std::string("www.bank.test%")}) {
    ProtocolLog log(6);
    Settings settings;
    settings.client_rules = {{"PeerName", trusted}};
    EXPECT_FALSE(dial(context(settings), port)) << trusted << log.text();
    EXPECT_EQ(sock_status, 104);
  }
}

TEST_F(Tls, TheSocketFunctionsTakeTheContextOfAContextVariable) {
  TlsServer server(pki(), "server", {"-rev"});
  VAR held;
  store_sctx(held, context({}).get());
  const auto call = [](const std::string& opcode, std::vector<VAR> inputs, int outputs) {
    test::OpcodeCase c;
    c.opcode = opcode;
    c.inputs = std::move(inputs);
    c.outputs = outputs;
    return test::run_opcode(c);
  };
  test::OpcodeOutcome opened = call(
      "opensecuresocket",
      {test::text("localhost"), test::integer(server.port()), test::integer(1), test::integer(5000), held},
      2);
  ASSERT_EQ(opened.outputs[1].integer(), 0) << opened.printed;
  VAR socket = std::move(opened.outputs[0]);
  {
    const test::OpcodeOutcome wrote =
        call("writesocket", {socket, test::text("olleh\n"), test::integer(5000), test::integer(1)}, 2);
    EXPECT_EQ(wrote.outputs.back().integer(), 0);
    const test::OpcodeOutcome got =
        call("readsocket", {socket, test::integer(0), test::integer(5000), test::integer(1)}, 3);
    EXPECT_EQ(got.outputs.back().integer(), 0);
    EXPECT_EQ(std::string(got.outputs[0].string()).substr(0, 5), "hello");
    const test::OpcodeOutcome info = call("getsocketinformation", {socket, test::integer(0)}, 2);
    EXPECT_NE(std::string(info.outputs[0].string()).find("secure"), std::string::npos);
  }
  // Any other value gives no context, as before.
  EXPECT_EQ(call("opensecuresocket",
                 {test::text("localhost"), test::integer(server.port()), test::integer(1),
                  test::integer(5000), test::integer(0)},
                 2)
                .outputs[1]
                .integer(),
            101);
  call("closesocket", {socket}, 1);
}

TEST_F(Tls, WithoutTheLibrariesTheBindingFailsAndPlainSocketsWork) {
  TlsServer server(pki(), "server");
  std::shared_ptr<Sctx> ctx = context({});
  set_openssl_library_names("libkestrune-no-crypto.so.3", "libkestrune-no-ssl.so.3");
  forget_openssl_bindings();
  ProtocolLog log(6);
  EXPECT_FALSE(dial(ctx, server.port()));
  EXPECT_EQ(sock_status, 101);
  EXPECT_EQ(log.count("Unable to create SSL context\n"), 1) << log.text();
  SocketRef plain = openClientSocket("127.0.0.1", server.port(), 1, 5000, nullptr, nullptr);
  EXPECT_TRUE(plain);
  if (plain) freeSocket(*plain);
  set_openssl_library_names("", "");
  forget_openssl_bindings();
}

TEST_F(Tls, AServerTakesItsDiffieHellmanParametersFromTheCurrentDirectory) {
  // Some builds of the TLS library carry no finite-field DHE suite at all; there is nothing to test.
  if (test::run("openssl ciphers DHE-RSA-AES128-GCM-SHA256").status != 0)
    GTEST_SKIP() << "this machine's TLS library has no finite-field DHE suite";
  Settings settings;
  settings.certificate = "server";
  ProtocolLog log(6);
  // Finite-field DHE is not among the library's default suites: the context names one.
  const auto dhe_context = [&] {
    std::shared_ptr<Sctx> made = context(settings);
    EXPECT_EQ(setSctxCiphers(*made, "DHE-RSA-AES128-GCM-SHA256"), 0);
    return made;
  };
  const std::vector<std::string> dhe = {"-CAfile", pki() / "ca.pem", "-tls1_2", "-cipher",
                                        "DHE-RSA-AES128-GCM-SHA256"};
  {
    Served served = serve_one(dhe_context(), dhe, "a\n");
    ASSERT_TRUE(served.socket) << sock_status << log.text() << served.client_output;
    EXPECT_NE(served.client_output.find("Server Temp Key: DH, 2048 bits"), std::string::npos)
        << served.client_output;
    freeSocket(*served.socket);
  }
  ASSERT_EQ(
      test::run("openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe3072 -out tmp_dh_param.pem")
          .status,
      0);
  Served served = serve_one(dhe_context(), dhe, "a\n");
  ASSERT_TRUE(served.socket) << sock_status;
  EXPECT_NE(served.client_output.find("Server Temp Key: DH, 3072 bits"), std::string::npos)
      << served.client_output;
  freeSocket(*served.socket);
}

TEST_F(Tls, APeersCloseReadAheadBehindTheDataEndsTheNextReadAtOnce) {
  test::write_file("page.txt", "the page\n");
  TlsServer server(pki(), "server", {"-WWW"});
  SocketRef socket = dial(context({}), server.port(), "localhost");
  ASSERT_TRUE(socket);
  ASSERT_GT(writeSocket(*socket, "GET /page.txt HTTP/1.0\r\n\r\n", 5000, 1), 0);
  // Everything the server says, read to its last byte and no further.
  const std::string whole = "HTTP/1.0 200 ok\r\nContent-type: text/plain\r\n\r\nthe page\n";
  EXPECT_EQ(read_all(*socket, whole.size()), whole);
  const auto start = std::chrono::steady_clock::now();
  std::string more;
  EXPECT_EQ(readSocket(*socket, more, 0, 8000, 1), 0);
  EXPECT_EQ(sock_status, 14);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  freeSocket(*socket);
}
}  // namespace
}  // namespace kestrune
