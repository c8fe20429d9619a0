#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/trace/protocol_log_exports.h"
#include "security/openssl.h"
#include "security/security_support.h"

extern "C" int SSL_set_Z9_trace(void* log_function, void* log_information);

namespace kestrune {
namespace {

// Names the libraries away for one test, and restores the system's after it.
class LibrariesNamed : public testing::Test {
 protected:
  void name(const std::string& crypto, const std::string& ssl) {
    set_openssl_library_names(crypto, ssl);
    forget_openssl_bindings();
  }
  void TearDown() override { name("", ""); }
};

using MissingLibraries = LibrariesNamed;

TEST_F(MissingLibraries, EveryForwarderGivesItsFallbackAndLogsEachCall) {
  test::ProtocolLog log;
  name("libkestrune-no-crypto.so.3", "libkestrune-no-ssl.so.3");
  EXPECT_EQ(openssl::SSL_read(nullptr, nullptr, 0), -1);
  EXPECT_EQ(openssl::SSL_read(nullptr, nullptr, 0), -1);
  EXPECT_EQ(openssl::SSL_CTX_new(nullptr), nullptr);
  const char* state = openssl::SSL_state_string_long(nullptr);
  ASSERT_NE(state, nullptr);
  EXPECT_STREQ(state, "");
  openssl::ERR_clear_error();  // nothing to give, nothing to crash
  // A missing crypto library fails the SSL look-ups too, under the crypto library's name.
  EXPECT_EQ(log.count("Unable to load libkestrune-no-crypto.so.3 for SSL_read. Error = "), 2);
  EXPECT_EQ(log.count("Unable to load libkestrune-no-crypto.so.3 for SSL_CTX_new. Error = "), 1);
  EXPECT_EQ(log.count("Unable to load libkestrune-no-crypto.so.3 for SSL_state_string_long. Error = "), 1);
  EXPECT_EQ(log.count("Unable to load libkestrune-no-crypto.so.3 for ERR_clear_error. Error = "), 1);
  // The loader's reason follows.
  EXPECT_NE(log.text().find("cannot open shared object file"), std::string::npos) << log.text();
}

TEST_F(MissingLibraries, AMissingSslLibraryIsNamedAfterTheCryptoLibraryLoads) {
  test::ProtocolLog log;
  name("", "libkestrune-no-ssl.so.3");
  EXPECT_EQ(openssl::SSL_write(nullptr, nullptr, 0), -1);
  EXPECT_EQ(log.count("Unable to load libkestrune-no-ssl.so.3 for SSL_write. Error = "), 1) << log.text();
}

using BoundLibraries = LibrariesNamed;

TEST_F(BoundLibraries, AFunctionTheLibraryLacksIsNamedWithItsLibrary) {
  test::ProtocolLog log;
  name("", "");
  EXPECT_EQ(SSL_set_Z9_trace(nullptr, nullptr), 0);
  EXPECT_EQ(SSL_set_Z9_trace(nullptr, nullptr), 0);
  EXPECT_EQ(log.count("Unable to find function SSL_set_Z9_trace() in libcrypto.so.3. Error = "), 2)
      << log.text();
  EXPECT_EQ(log.count("Unable to load"), 0);
}

TEST_F(BoundLibraries, ABoundForwarderCallsTheLibrary) {
  test::ProtocolLog log;
  name("", "");
  ssl_init_once();
  EXPECT_TRUE(openssl_loaded());
  const EVP_MD* md = openssl::EVP_get_digestbyname("sha256");
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(openssl::EVP_MD_get_size(md), 32);
  SSL_CTX* context = openssl::SSL_CTX_new(openssl::TLS_client_method());
  ASSERT_NE(context, nullptr);
  openssl::SSL_CTX_free(context);
  // The legacy provider is loaded beside the default one.
  EXPECT_NE(openssl::EVP_get_cipherbyname("bf-cbc"), nullptr);
  EXPECT_EQ(log.count("Unable to"), 0) << log.text();
}

// The secure layer hands the exported log functions to a library that traces: called as C
// functions, they write into the same log and say where it is.
TEST_F(BoundLibraries, ALibraryThatTracesWritesIntoTheProtocolLog) {
  test::ProtocolLog log(3);
  name(TRACED_CRYPTO_LIBRARY, "");
  EXPECT_EQ(SSL_set_Z9_trace(reinterpret_cast<void*>(&::Z_logmsg), reinterpret_cast<void*>(&::getLogInfo)),
            1);
  const std::string path = kestrune::getLogInfo().path;
  EXPECT_EQ(log.count("traced: " + path + " open=1 level=3 count=   42\n"), 1) << log.text();
  EXPECT_EQ(log.count("never written"), 0);
}

// A process that calls no security function maps neither library: the first test of a fresh run
// of this program, alone, looks at its own mappings.
TEST(Binding, NothingIsMappedBeforeTheFirstSecurityCall) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = self + " --gtest_filter=BindingChild.* --gtest_also_run_disabled_tests 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(BindingChild, DISABLED_NoOpensslMapping) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    EXPECT_EQ(line.find("libssl"), std::string::npos) << line;
    EXPECT_EQ(line.find("libcrypto"), std::string::npos) << line;
  }
  EXPECT_FALSE(openssl_loaded());
}

}  // namespace
}  // namespace kestrune
