// The verification callback's trace keeps none of the memory the library gives it. OpenSSL
// counts its allocations only through functions set before its first one, so the count runs
// in a fresh run of this program.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "security/openssl.h"
#include "security/security_support.h"
#include "security/tls/peer_check.h"

namespace kestrune {
namespace {

long live_blocks = 0;

void* counted_malloc(std::size_t size, const char*, int) {
  void* block = std::malloc(size);
  if (block != nullptr) ++live_blocks;
  return block;
}

void* counted_realloc(void* block, std::size_t size, const char*, int) {
  if (size == 0) {
    if (block != nullptr) --live_blocks;
    std::free(block);
    return nullptr;
  }
  void* moved = std::realloc(block, size);
  if (block == nullptr && moved != nullptr) ++live_blocks;
  return moved;
}

void counted_free(void* block, const char*, int) {
  if (block != nullptr) --live_blocks;
  std::free(block);
}

TEST(PeerCheck, TheTraceOfACertificateWithoutNamesKeepsNoMemory) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = self + " --gtest_filter=PeerCheckChild.* --gtest_also_run_disabled_tests 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(PeerCheckChild, DISABLED_NamelessCertificatesTracedOften) {
  void* crypto = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(crypto, nullptr);
  using SetMemory = int (*)(decltype(&counted_malloc), decltype(&counted_realloc), decltype(&counted_free));
  using NewCertificate = X509* (*)();
  using SetCurrent = void (*)(X509_STORE_CTX*, X509*);
  const auto set_memory = reinterpret_cast<SetMemory>(::dlsym(crypto, "CRYPTO_set_mem_functions"));
  const auto new_certificate = reinterpret_cast<NewCertificate>(::dlsym(crypto, "X509_new"));
  const auto set_current = reinterpret_cast<SetCurrent>(::dlsym(crypto, "X509_STORE_CTX_set_current_cert"));
  ASSERT_TRUE(set_memory && new_certificate && set_current);
  ASSERT_EQ(set_memory(&counted_malloc, &counted_realloc, &counted_free), 1);

  test::ProtocolLog log(4);
  ssl_init_once();
  // A new certificate has an empty subject and issuer.
  X509* certificate = new_certificate();
  X509_STORE* store = openssl::X509_STORE_new();
  X509_STORE_CTX* checking = openssl::X509_STORE_CTX_new();
  ASSERT_TRUE(certificate && store && checking);
  ASSERT_EQ(openssl::X509_STORE_CTX_init(checking, store, certificate, nullptr), 1);
  set_current(checking, certificate);
  EXPECT_EQ(sslVerifyCallback(1, checking), 1);  // the library's first-use tables come here
  const long before = live_blocks;
  for (int i = 0; i < 50; ++i) EXPECT_EQ(sslVerifyCallback(1, checking), 1);
  EXPECT_EQ(live_blocks, before);
  EXPECT_EQ(log.count("subject: \nissuer: \n"), 51) << log.text();
  openssl::X509_STORE_CTX_free(checking);
  openssl::X509_STORE_free(store);
  openssl::X509_free(certificate);
}

}  // namespace
}  // namespace kestrune
