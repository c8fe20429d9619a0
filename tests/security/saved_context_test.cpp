#include <gtest/gtest.h>

#include <string>

#include "security/certificates.h"
#include "security/context.h"
#include "security/saved_context.h"
#include "security_support.h"

namespace kestrune {
namespace {

using test::run;

struct ContextFree {
  void operator()(Sctx* context) const { freeSctx(context); }
};
using Held = std::unique_ptr<Sctx, ContextFree>;

class SavedContext : public testing::Test {
 protected:
  test::WorkDirectory here{"saved"};
};

TEST_F(SavedContext, EveryFieldComesBack) {
  ASSERT_EQ(run("openssl genrsa -out k.pem 1024").status, 0);
  ASSERT_EQ(run("openssl pkcs8 -topk8 -v2 des3 -in k.pem -out k.p8 -passout pass:pw").status, 0);
  Sctx* made = nullptr;
  ASSERT_EQ(createSctx(made, "TLSv1"), 0);
  Held context(made);
  context->key = "saved-name";
  context->client_auth = 1;
  context->server_depth = 3;
  context->client_depth = 4;
  context->ciphers = "HIGH";
  context->random_file = "/tmp/seed";
  context->rsa_certs = {{"/a/rsa.crt", 1}};
  context->dsa_certs = {{"/a/dsa.der", 2}};
  context->ca_certs = {{"/a/ca1", 1}, {"/a/ca2", 2}};
  context->crls = {{"/a/crl", 1}};
  ASSERT_EQ(addSctxRule(*context, side_server, "PeerName", std::string("x") + '\xFE' + "y"), 0);
  ASSERT_EQ(addSctxRule(*context, side_server, "CertificatePath", "PATH:/certs"), 0);
  ASSERT_EQ(addSctxRule(*context, side_client, "VerificationStrength", "GENEROUS"), 0);
  ASSERT_EQ(addSctxRule(*context, side_client, "CertificatePath", "ENV:CERTS"), 0);
  ASSERT_EQ(setSctxPrivateKey(*context, "k.p8", 1, 2, "pw", 0), 0);

  std::string first, second;
  ASSERT_EQ(encodeSctxRecord(*context, "phrase", first), 0);
  ASSERT_EQ(encodeSctxRecord(*context, "phrase", second), 0);
  EXPECT_NE(first, second);  // a new salt every time
  for (const std::string& record : {first, second}) {
    Sctx* loaded = nullptr;
    ASSERT_EQ(decodeSctxRecord(loaded, "phrase", record), 0);
    Held back(loaded);
    EXPECT_EQ(printSctx(*back), printSctx(*context));
    EXPECT_EQ(back->references, 1);
    EXPECT_FALSE(back->crl_store);
    ASSERT_TRUE(back->rsa_key);
  }
  Sctx* none = nullptr;
  EXPECT_EQ(decodeSctxRecord(none, "wrong", first), 2);
  EXPECT_EQ(none, nullptr);
  std::string damaged = first;
  damaged[30] = damaged[30] == 'A' ? 'B' : 'A';
  const int status = decodeSctxRecord(none, "phrase", damaged);
  EXPECT_TRUE(status == 3 || status == 4) << status;  // the first block garbled: a malformed record
  EXPECT_EQ(decodeSctxRecord(none, "phrase", "not a record"), 3);
}

TEST(PassPhraseHash, IsTwentyTwoCryptCharactersAndDependsOnThePhrase) {
  const std::string a = passPhraseHash("secret"), b = passPhraseHash("secreT");
  EXPECT_EQ(a.size(), 22u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, passPhraseHash("secret"));
  EXPECT_EQ(a.find_first_not_of("./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

}  // namespace
}  // namespace kestrune
