#include <gtest/gtest.h>

#include <sys/resource.h>

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "security/context/context.h"
#include "security/crypto/certificates.h"
#include "security/crypto/random_file.h"
#include "security/openssl.h"
#include "security/security_support.h"

namespace kestrune {
namespace {

using test::file_text;
using test::run;
using test::ShellRun;

using test::call_security;
using test::integer;
using test::status_of;
using test::text;

constexpr char fm = '\xFE';

// A directory of its own, made current for the test, with keys and certificates made by the
// openssl program: rsa.p8 and dsa.p8 the encrypted PKCS#8 keys (pass phrase "secret"), rsa.crt
// the RSA key's self-signed certificate, other.crt another key's.
class Certificates : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys = std::filesystem::temp_directory_path() / ("kestrune-keys-" + std::to_string(::getpid()));
    std::filesystem::create_directories(keys);
    const std::string k = keys.string() + "/";
    const std::string commands[] = {
        "openssl genrsa -out " + k + "rsa.pem 2048",
        "openssl pkcs8 -topk8 -v2 des3 -in " + k + "rsa.pem -out " + k + "rsa.p8 -passout pass:secret",
        "openssl pkcs8 -topk8 -v2 des3 -outform DER -in " + k + "rsa.pem -out " + k +
            "rsa.p8.der -passout pass:secret",
        "openssl req -x509 -new -key " + k + "rsa.pem -subj /CN=test -days 2 -out " + k + "rsa.crt",
        "openssl genrsa -out " + k + "other.pem 2048",
        "openssl req -x509 -new -key " + k + "other.pem -subj /CN=other -days 2 -out " + k + "other.crt",
        "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out " + k + "dsap.pem",
        "openssl genpkey -paramfile " + k + "dsap.pem -out " + k + "dsa.pem",
        "openssl pkcs8 -topk8 -v2 des3 -in " + k + "dsa.pem -out " + k + "dsa.p8 -passout pass:secret",
    };
    for (const std::string& command : commands) ASSERT_EQ(run(command).status, 0) << command;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(keys); }

  void SetUp() override {
    before = std::filesystem::current_path();
    here = std::filesystem::temp_directory_path() / ("kestrune-certs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(here);
    std::filesystem::current_path(here);
    const test::OpcodeOutcome made =
        call_security("createsecuritycontext", {test::unassigned(), text("TLSv1")});
    ASSERT_EQ(status_of(made), 0);
    context = made.inputs[0];
  }
  void TearDown() override {
    std::filesystem::current_path(before);
    std::filesystem::remove_all(here);
  }

  Sctx& sctx() { return *sctx_of(context); }
  static std::string key(const std::string& name) { return (keys / name).string(); }
  int add(const std::string& path, int used_as, int format = 1, int algorithm = 1) {
    return status_of(call_security(
        "addcertificate", {text(path), integer(used_as), integer(format), integer(algorithm), context}));
  }
  int set_key(const std::string& key_text, int format, int location, const std::string& phrase,
              int validate) {
    return status_of(call_security("setprivatekey", {text(key_text), integer(format), integer(location),
                                                     text(phrase), integer(validate), context}));
  }

  static inline std::filesystem::path keys;
  std::filesystem::path before, here;
  VAR context;
};

TEST_F(Certificates, AddedFilesAreCheckedAndKeptAbsolute) {
  std::filesystem::copy_file(key("rsa.crt"), here / "own.crt");
  EXPECT_EQ(add("own.crt", 1), 0);
  ASSERT_EQ(sctx().rsa_certs.size(), 1u);
  EXPECT_EQ(sctx().rsa_certs[0].path, (here / "own.crt").string());
  EXPECT_EQ(add(key("rsa.crt"), 2), 0);  // a CA file
  EXPECT_EQ(add(keys.string(), 2), 0);   // a hashed directory
  EXPECT_EQ(add(key("rsa.pem"), 1), 2);  // a key is no certificate
  EXPECT_EQ(add("", 1), 2);
  EXPECT_EQ(add("own.crt", 1, 3), 3);
  EXPECT_EQ(add("own.crt", 1, 1, 3), 4);
  EXPECT_EQ(add("own.crt", 4), 5);
  // A revocation list is not opened.
  EXPECT_EQ(add("none.crl", 3), 0);
  ASSERT_EQ(sctx().crls.size(), 1u);
  const std::string printed = [&] {
    const test::OpcodeOutcome out = call_security("showsecuritycontext", {context, test::unassigned()});
    return std::string(out.inputs[1].string());
  }();
  EXPECT_NE(printed.find("RSA certificate file=" + (here / "own.crt").string() + fm), std::string::npos);
  EXPECT_NE(printed.find("CA certificate chain: caCert=" + key("rsa.crt") + ";" + keys.string() + fm),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Certificate Revocation List chain: CRL=" + (here / "none.crl").string() + fm),
            std::string::npos);
}

TEST_F(Certificates, AMissingFileIsLookedForByTheCertificatePathRule) {
  ASSERT_EQ(addSctxRule(sctx(), side_client, "CertificatePath", "PATH:" + keys.string()), 0);
  EXPECT_EQ(add("rsa.crt", 1), 0);
  // The stored path is the one given, made absolute; the rule applies again at every binding.
  EXPECT_EQ(sctx().rsa_certs.at(0).path, (here / "rsa.crt").string());
  ::setenv("KESTRUNE_TEST_CERTS", keys.c_str(), 1);
  ASSERT_EQ(addSctxRule(sctx(), side_server, "CertificatePath", "ENV:KESTRUNE_TEST_CERTS"), 0);
  EXPECT_EQ(add("other.crt", 1), 0);
  ASSERT_EQ(addSctxRule(sctx(), side_server, "CertificatePath", "ENV:KESTRUNE_TEST_NOT_SET"), 0);
  test::ProtocolLog log;
  EXPECT_EQ(add("absent.crt", 1), 2);
  EXPECT_NE(log.text().find("environment variable KESTRUNE_TEST_NOT_SET is not defined"), std::string::npos);
}

TEST_F(Certificates, PrivateKeysAreReadFromFilesAndValues) {
  EXPECT_EQ(set_key(key("dsa.p8"), 1, 2, "secret", 0), 0);
  EXPECT_TRUE(sctx().dsa_key);
  // An RSA key frees the DSA key: one private key at a time.
  EXPECT_EQ(set_key(file_text(key("rsa.p8.der")), 2, 1, "secret", 0), 0);
  EXPECT_TRUE(sctx().rsa_key);
  EXPECT_FALSE(sctx().dsa_key);
  const struct {
    std::string key;
    int format, location;
    const char* phrase;
    int status;
  } refused[] = {{key("rsa.p8"), 3, 2, "secret", 2},
                 {"", 1, 2, "secret", 4},
                 {"", 1, 1, "secret", 2},
                 {key("rsa.p8"), 1, 3, "secret", 3},
                 {key("rsa.p8"), 1, 2, "", 4},
                 {key("rsa.p8"), 1, 2, "wrong", 4},
                 {key("rsa.pem"), 1, 2, "secret", 4},
                 {key("missing"), 1, 2, "secret", 4}};
  for (const auto& c : refused)
    EXPECT_EQ(set_key(c.key, c.format, c.location, c.phrase, 0), c.status) << c.key;
  EXPECT_TRUE(sctx().rsa_key);
}

TEST_F(Certificates, AValidatedKeyMustMatchTheOwnCertificate) {
  EXPECT_EQ(set_key(key("dsa.p8"), 1, 2, "secret", 1), 5);  // no own certificate
  EXPECT_FALSE(sctx().dsa_key);
  ASSERT_EQ(add(key("other.crt"), 1), 0);
  test::ProtocolLog log;
  EXPECT_EQ(set_key(key("rsa.p8"), 1, 2, "secret", 1), 6);
  EXPECT_NE(log.text().find("does not match private key"), std::string::npos);
  EXPECT_FALSE(sctx().rsa_key);
  sctx().rsa_certs.clear();
  ASSERT_EQ(add(key("rsa.crt"), 1), 0);
  EXPECT_EQ(set_key(key("rsa.p8"), 1, 2, "secret", 1), 0);
}

TEST_F(Certificates, TheTraceNeverHoldsTheKeyOrPassPhrase) {
  test::ProtocolLog log(6);
  const std::string bytes = file_text(key("rsa.p8"));
  EXPECT_EQ(set_key(bytes, 1, 1, "secret", 0), 0);
  EXPECT_EQ(log.text().find("BEGIN ENCRYPTED"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("secret"), std::string::npos);
  EXPECT_NE(log.text().find("key=(" + std::to_string(bytes.size()) + " bytes),format=1,type=1,passlen=6"),
            std::string::npos)
      << log.text();
}

TEST_F(Certificates, GeneratedKeysAreReadByTheOpensslProgram) {
  const auto generate = [&](const std::string& priv, const std::string& pub, int format, int location,
                            int algorithm, int length, const std::string& phrase) {
    return call_security("generatekey", {text(priv), text(pub), integer(format), integer(location),
                                         integer(algorithm), integer(length), text(phrase), text("")});
  };
  EXPECT_EQ(status_of(generate("p", "q", 1, 2, 1, 511, "pw")), 4);
  EXPECT_EQ(status_of(generate("p", "q", 1, 2, 1, 2049, "pw")), 4);
  EXPECT_EQ(status_of(generate("p", "q", 3, 2, 1, 1024, "pw")), 2);
  EXPECT_EQ(status_of(generate("p", "q", 1, 2, 3, 1024, "pw")), 3);
  EXPECT_EQ(status_of(generate("p", "q", 1, 3, 1, 1024, "pw")), 4);
  EXPECT_EQ(status_of(generate("p", "q", 1, 2, 1, 1024, "")), 5);
  EXPECT_FALSE(std::filesystem::exists("p"));

  ASSERT_EQ(status_of(generate("rsa.key", "rsa.pub", 1, 2, 1, 512, "pw")), 0);
  EXPECT_EQ(std::filesystem::status("rsa.key").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(run("openssl pkey -in rsa.key -passin pass:pw -noout").status, 0);
  EXPECT_NE(run("openssl pkey -in rsa.key -passin pass:nope -noout").status, 0);
  EXPECT_EQ(run("openssl pkey -pubin -in rsa.pub -noout -text").out.find("(512 bit)") != std::string::npos,
            true);
  // The key made is one that setPrivateKey reads.
  EXPECT_EQ(set_key("rsa.key", 1, 2, "pw", 0), 0);

  const test::OpcodeOutcome der = generate("", "", 2, 1, 1, 1024, "pw");
  ASSERT_EQ(status_of(der), 0);
  { std::ofstream("der.key", std::ios::binary) << der.inputs[0].string(); }
  { std::ofstream("der.pub", std::ios::binary) << der.inputs[1].string(); }
  EXPECT_EQ(run("openssl pkcs8 -inform DER -in der.key -passin pass:pw -out plain.pem").status, 0);
  EXPECT_EQ(run("openssl pkey -pubin -inform DER -in der.pub -noout").status, 0);

  // DSA: the parameter file is made on first use and reused whatever the length.
  ASSERT_EQ(status_of(generate("dsa.key", "dsa.pub", 1, 2, 2, 2048, "pw")), 0);
  ASSERT_TRUE(std::filesystem::exists("dsaparam.pem"));
  const std::string parameters = file_text("dsaparam.pem");
  ASSERT_EQ(status_of(generate("dsa2.key", "dsa2.pub", 1, 2, 2, 1024, "pw")), 0);
  EXPECT_EQ(file_text("dsaparam.pem"), parameters);
  EXPECT_NE(run("openssl pkey -in dsa2.key -passin pass:pw -noout -text").out.find("2048 bit"),
            std::string::npos);
  // The seed file was made private.
  EXPECT_EQ(std::filesystem::status(".rnd").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A parameter file holding parameters of another algorithm is no DSA parameter file: the call
// fails with 6 and makes no key of that other kind.
TEST_F(Certificates, ParametersOfAnotherAlgorithmMakeNoDsaKey) {
  ASSERT_EQ(
      run("openssl genpkey -genparam -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem").status, 0);
  const test::OpcodeOutcome made =
      call_security("generatekey", {text("ec.key"), text("ec.pub"), integer(1), integer(2), integer(2),
                                    integer(1024), text("pw"), text("ec.pem")});
  EXPECT_EQ(status_of(made), 6);
  EXPECT_FALSE(std::filesystem::exists("ec.key"));
  EXPECT_FALSE(std::filesystem::exists("ec.pub"));
}

TEST_F(Certificates, ARequestIsVerifiedByTheOpensslProgram) {
  const auto request = [&](const std::string& key_text, int format, int location, int algorithm, int digest,
                           const std::string& phrase, const std::string& subject, const std::string& out,
                           int out_format) {
    return status_of(call_security(
        "createcertrequest", {text(key_text), integer(format), integer(location), integer(algorithm),
                              integer(digest), text(phrase), text(subject), text(out), integer(out_format)}));
  };
  const std::string subject =
      std::string("CN=Kes Trune") + fm + "O=Kestrune" + fm + "Email=k@example.org" + fm + "EMAIL=x";
  EXPECT_EQ(request(key("rsa.p8"), 1, 2, 1, 2, "secret", subject, "r.pem", 1),
            7);  // EMAIL is no attribute name
  ASSERT_EQ(request(key("rsa.p8"), 1, 2, 1, 2, "secret",
                    std::string("CN=Kes Trune") + fm + "O=Kestrune" + fm + "email=k@example.org", "r.pem", 1),
            0);
  const ShellRun verified = run("openssl req -in r.pem -verify -noout -subject -nameopt compat");
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_NE(verified.out.find("CN=Kes Trune/O=Kestrune/emailAddress=k@example.org"), std::string::npos)
      << verified.out;
  ASSERT_EQ(request(key("dsa.p8"), 1, 2, 2, 1, "secret", "CN=dsa", "r.der", 2), 0);
  EXPECT_EQ(run("openssl req -inform DER -in r.der -verify -noout").status, 0);
  const struct {
    int format, location, algorithm, digest;
    const char* phrase;
    std::string subject;
    int status;
  } refused[] = {{3, 2, 1, 1, "secret", "CN=a", 2}, {1, 3, 1, 1, "secret", "CN=a", 3},
                 {1, 2, 3, 1, "secret", "CN=a", 4}, {1, 2, 1, 1, "", "CN=a", 6},
                 {1, 2, 1, 1, "secret", "", 7},     {1, 2, 1, 3, "secret", "CN=a", 8},
                 {1, 2, 1, 1, "secret", "CN", 7},   {1, 2, 1, 1, "wrong", "CN=a", 1}};
  for (const auto& c : refused)
    EXPECT_EQ(
        request(key("rsa.p8"), c.format, c.location, c.algorithm, c.digest, c.phrase, c.subject, "x.pem", 1),
        c.status)
        << c.subject;
  EXPECT_EQ(request("", 1, 2, 1, 1, "secret", "CN=a", "x.pem", 1), 5);
  EXPECT_EQ(request("not a key", 1, 1, 1, 1, "secret", "CN=a", "x.pem", 1), 5);
  // A DER key with no pass phrase is still read (and, being encrypted, refused).
  EXPECT_EQ(request(key("rsa.p8.der"), 2, 2, 1, 1, "", "CN=a", "x.pem", 1), 1);
  EXPECT_EQ(request(key("rsa.p8"), 1, 2, 1, 1, "secret", "CN=a", "/no/such/dir/x.pem", 1), 9);
}

// Writes beyond a few bytes fail as on a full disk (the file size limit of the process): every
// output of the key, request and seed functions gives its status.
class FullDisk {
 public:
  explicit FullDisk(rlim_t bytes) : ignored_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    const rlimit limit{bytes, before_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, ignored_);
  }

 private:
  rlimit before_{};
  void (*ignored_)(int);
};

TEST_F(Certificates, AFullDiskFailsEveryOutputWithItsStatus) {
  test::write_file("entropy", std::string(100, 'e'));
  ASSERT_TRUE(defaultRandFile(""));  // the seed file the functions start from
  FullDisk full(64);
  EXPECT_EQ(
      status_of(call_security("generatekey", {text("full.key"), text("full.pub"), integer(1), integer(2),
                                              integer(1), integer(1024), text("pw"), text("")})),
      8);
  EXPECT_EQ(status_of(call_security("createcertrequest",
                                    {text(key("rsa.p8")), integer(1), integer(2), integer(1), integer(1),
                                     text("secret"), text("CN=a"), text("full.pem"), integer(1)})),
            9);
  EXPECT_EQ(status_of(call_security("setrandomseed",
                                    {text("entropy"), text("full.seed"), integer(1024), integer(0)})),
            2);
  EXPECT_EQ(
      status_of(call_security("generatekey", {text("dsa.key"), text("dsa.pub"), integer(1), integer(1),
                                              integer(2), integer(1024), text("pw"), text("new.param")})),
      6);
  EXPECT_EQ(setDefaultRandFile("another.rnd"), 1);  // nor can a new seed file be written
  // Nothing half written is left behind, under its own name or another.
  for (const auto& entry : std::filesystem::directory_iterator(here))
    EXPECT_TRUE(entry.path().filename() == "entropy" || entry.path().filename() == ".rnd") << entry.path();
}

// A key pair or request that fails leaves the files already at its output paths as they were.
TEST_F(Certificates, AFailedOutputKeepsTheFilesItWouldHaveReplaced) {
  test::write_file("old.key", "old private key");
  test::write_file("old.pub", "old public key");
  test::write_file("old.csr", "old request");
  test::write_file("damaged.param", "-----BEGIN DSA PARAMETERS-----\nnot base64\n");
  EXPECT_EQ(
      status_of(call_security("generatekey", {text("old.key"), text("old.pub"), integer(1), integer(2),
                                              integer(2), integer(1024), text("pw"), text("damaged.param")})),
      6);
  {
    FullDisk full(8);
    EXPECT_EQ(status_of(call_security("createcertrequest",
                                      {text(key("rsa.p8")), integer(1), integer(2), integer(1), integer(1),
                                       text("secret"), text("CN=a"), text("old.csr"), integer(1)})),
              9);
  }
  // One file for both keys would lose one of them, however it is named.
  for (const char* public_name : {"old.key", "./old.key"}) {
    EXPECT_EQ(
        status_of(call_security("generatekey", {text("old.key"), text(public_name), integer(1), integer(2),
                                                integer(1), integer(1024), text("pw"), text("")})),
        8)
        << public_name;
  }
  EXPECT_EQ(file_text("old.key"), "old private key");
  EXPECT_EQ(file_text("old.pub"), "old public key");
  EXPECT_EQ(file_text("old.csr"), "old request");
  // Once made, they replace what was there; the private key is readable by its owner only.
  EXPECT_EQ(status_of(call_security("generatekey", {text("old.key"), text("old.pub"), integer(1), integer(2),
                                                    integer(1), integer(1024), text("pw"), text("")})),
            0);
  EXPECT_NE(file_text("old.key").find("BEGIN ENCRYPTED PRIVATE KEY"), std::string::npos);
  EXPECT_NE(file_text("old.pub").find("BEGIN PUBLIC KEY"), std::string::npos);
  EXPECT_EQ(std::filesystem::status("old.key").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Damaged keys, certificates and data give the function's status with OpenSSL's errors in the
// log, leave the context as it was, and leave OpenSSL's error queue empty.
TEST_F(Certificates, DamagedInputLeavesTheContextAndAnEmptyErrorQueue) {
  test::ProtocolLog log(2);
  ASSERT_EQ(set_key(key("rsa.p8"), 1, 2, "secret", 0), 0);
  const std::string before = printSctx(sctx());
  // Cut short: a byte changed inside a key or a signature can still read as one.
  const std::string whole_key = file_text(key("rsa.p8")), whole_certificate = file_text(key("rsa.crt"));
  test::write_file("damaged.p8",
                   whole_key.substr(0, whole_key.size() / 2) + "\n-----END ENCRYPTED PRIVATE KEY-----\n");
  test::write_file("damaged.crt", whole_certificate.substr(0, whole_certificate.size() / 2) +
                                      "\n-----END CERTIFICATE-----\n");
  const struct {
    const char* what;
    int status;
    std::function<int()> call;
  } cases[] = {
      {"a wrong pass phrase", 4, [&] { return set_key(key("rsa.p8"), 1, 2, "wrong", 0); }},
      {"a damaged key", 4, [&] { return set_key("damaged.p8", 1, 2, "secret", 0); }},
      {"a damaged certificate", 2, [&] { return add("damaged.crt", 1); }},
      {"a damaged CA file", 2, [&] { return add("damaged.crt", 2); }},
      {"data that do not decrypt under the key", 6,
       [&] {
         const auto encrypt = [](int action, const VAR& data, const char* key) {
           return call_security(
               "encrypt", {text("aes-256-cbc"), integer(action), data, integer(1), text(key), integer(1),
                           integer(4), text("0102030405060708"), text(""), text(""), integer(1)});
         };
         const test::OpcodeOutcome sealed = encrypt(2, text("some data"), "pw");
         return status_of(encrypt(4, sealed.inputs[9], "not the key"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.status);
    EXPECT_EQ(openssl::ERR_peek_error(), 0u);
    EXPECT_EQ(printSctx(sctx()), before);
  }
  EXPECT_NE(log.text().find("error:"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace kestrune
