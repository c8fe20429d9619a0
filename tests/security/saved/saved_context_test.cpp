#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <string>

#include "platform/config.h"
#include "platform/segments/system_segment.h"
#include "security/context/context.h"
#include "security/crypto/certificates.h"
#include "security/crypto/crypto.h"
#include "security/saved/saved_context.h"
#include "security/saved/secuctx_file.h"
#include "security/security_support.h"
#include "support/account_fixture.h"

namespace kestrune {
namespace {

using test::run;

struct ContextFree {
  void operator()(Sctx* context) const { freeSctx(context); }
};
using Held = std::unique_ptr<Sctx, ContextFree>;

class SavedContext : public ::testing::Test {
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
  // A wrong pass phrase shows as a bad padding (2), except when the garbage it decrypts to ends
  // in a valid padding by chance (about one record in 256), which reads as a malformed record.
  // With two records of their own salts both are that unlucky once in 65,536 runs.
  Sctx* none = nullptr;
  const int wrong_first = decodeSctxRecord(none, "wrong", first);
  const int wrong_second = decodeSctxRecord(none, "wrong", second);
  EXPECT_TRUE(wrong_first == 2 || wrong_first == 4) << wrong_first;
  EXPECT_TRUE(wrong_second == 2 || wrong_second == 4) << wrong_second;
  EXPECT_TRUE(wrong_first == 2 || wrong_second == 2) << "neither record refused the wrong pass phrase";
  EXPECT_EQ(none, nullptr);
  std::string damaged = first;
  damaged[30] = damaged[30] == 'A' ? 'B' : 'A';
  const int status = decodeSctxRecord(none, "phrase", damaged);
  EXPECT_TRUE(status == 3 || status == 4) << status;  // the first block garbled: a malformed record
  EXPECT_EQ(decodeSctxRecord(none, "phrase", "not a record"), 3);
}

// A record made by hand, as docs/file-formats.md lays it out: the plain fields written here, then
// encrypted by the openssl program under the pass-phrase hash, behind our magic and the salt. Pins the hash's
// constants, the key derivation and every field's place.
TEST_F(SavedContext, ARecordSavedByHandLoads) {
  const std::string hash = passPhraseHash("hand phrase");
  EXPECT_EQ(hash, "10r/wdvGLPGeanbqW0HTD.");
  const std::string plain = test::from_hex(
      "0400000068616e64"  // name "hand"
      "00105e5f"          // saved at 1600000000
      "0300010002000400"  // protocol TLSv1, client authentication 1, depths 2 and 4
      "0000000000000000"  // no RSA key, no DSA key
      "10000000"
      "01000000"
      "08000000"
      "2f632f722e637274"          // RSA certificates: PEM "/c/r.crt"
      "000000000000000000000000"  // no DSA certificates, CA certificates or CRLs
      "0400000048494748"          // ciphers "HIGH"
      "050000002f73656564"        // seed file "/seed"
      "10000000"
      "02000000"
      "01000000"
      "04000000"
      "70656572"  // server: PeerName "peer"
      "12000000"
      "03000000"
      "03000000"
      "06000000"
      "2f6365727473");  // client: CertificatePath PATH:/certs
  test::write_file("plain", plain);
  ASSERT_EQ(
      run("openssl enc -des3 -md md5 -S 0102030405060708 -pass 'pass:" + hash + "' -in plain -out sealed")
          .status,
      0);
  // The program writes no header of its own when it is given the salt: ours goes in front.
  test::write_file("sealed", "Z9Salted" + test::from_hex("0102030405060708") + test::file_text("sealed"));
  const test::ShellRun encoded = run("openssl base64 -in sealed", true);
  ASSERT_EQ(encoded.status, 0);

  Sctx* loaded = nullptr;
  ASSERT_EQ(decodeSctxRecord(loaded, "hand phrase", encoded.out), 0);
  Held back(loaded);
  EXPECT_EQ(back->key, "hand");
  EXPECT_EQ(back->time, 1600000000);
  EXPECT_EQ(back->protocol, protocol_tlsv1);
  EXPECT_EQ(back->client_auth, 1);
  EXPECT_EQ(back->server_depth, 2);
  EXPECT_EQ(back->client_depth, 4);
  ASSERT_EQ(back->rsa_certs.size(), 1u);
  EXPECT_EQ(back->rsa_certs[0].path, "/c/r.crt");
  EXPECT_EQ(back->rsa_certs[0].format, 1);
  EXPECT_TRUE(back->dsa_certs.empty() && back->ca_certs.empty() && back->crls.empty());
  EXPECT_EQ(back->ciphers, "HIGH");
  EXPECT_EQ(back->random_file, "/seed");
  ASSERT_EQ(back->server_rules.size(), 1u);
  EXPECT_EQ(back->server_rules[0].kind, RuleKind::peer_name);
  EXPECT_EQ(back->server_rules[0].names, std::vector<std::string>{"peer"});
  ASSERT_EQ(back->client_rules.size(), 1u);
  EXPECT_EQ(back->client_rules[0].kind, RuleKind::certificate_path);
  EXPECT_EQ(back->client_rules[0].value, cert_path_path);
  EXPECT_EQ(back->client_rules[0].text, "/certs");
  EXPECT_FALSE(back->rsa_key || back->dsa_key);
  Sctx* none = nullptr;
  EXPECT_EQ(decodeSctxRecord(none, "hand phrasE", encoded.out), 2);
}

// A plain record cut short anywhere, or with a length that runs past its end, is refused (3 for
// the lists, 4 for the other fields) and gives no context; nothing is read beyond the record.
TEST_F(SavedContext, EveryCutOrOverlongLengthOfARecordIsRefused) {
  const std::string plain = test::from_hex(
      "0400000068616e64"                                // 0: name "hand"
      "00105e5f"                                        // 8: time
      "0300010002000400"                                // 12: protocol, client authentication, depths
      "0000000000000000"                                // 20, 24: no keys
      "1000000001000000080000002f632f722e637274"        // 28: RSA certificates, one: 36 its path's length
      "000000000000000000000000"                        // 48, 52, 56: no DSA, CA certificates or CRLs
      "0400000048494748"                                // 60: ciphers "HIGH"
      "050000002f73656564"                              // 68: seed file "/seed"
      "1000000002000000010000000400000070656572"        // 77: server PeerName: 85 count, 89 length
      "120000000300000003000000060000002f6365727473");  // 97: client PATH: 109 its length
  const std::string hash = passPhraseHash("p");
  const auto decoded = [&](const std::string& bytes) {
    std::string record;
    EXPECT_EQ(encryptData("des3", 2, bytes, 1, hash, 1, 2, "", "", record, 1), 0);
    Sctx* out = nullptr;
    const int status = decodeSctxRecord(out, "p", record);
    Held held(out);
    EXPECT_EQ(status == 0, out != nullptr);
    return status;
  };
  ASSERT_EQ(decoded(plain), 0);
  for (std::size_t cut = 0; cut < plain.size(); ++cut) {
    const int status = decoded(plain.substr(0, cut));
    EXPECT_TRUE(status == 3 || status == 4) << "cut at " << cut << ": " << status;
  }
  const struct {
    std::size_t at;  // the length word overwritten with 0x7FFFFFFF
    int status;
  } lengths[] = {{0, 4},  {20, 4}, {24, 4}, {28, 3}, {36, 3}, {48, 3}, {52, 3}, {56, 3},
                 {60, 4}, {68, 4}, {77, 3}, {85, 3}, {89, 3}, {97, 3}, {109, 3}};
  for (const auto& c : lengths) {
    std::string damaged = plain;
    damaged.replace(c.at, 4, test::from_hex("ffffff7f"));
    EXPECT_EQ(decoded(damaged), c.status) << "length at " << c.at;
  }
}

// What another open of the file would meet when it asked for `type` on `offset` and one byte.
short lock_met(const std::string& path, short type, off_t offset) {
  const int other = ::open(path.c_str(), O_RDWR);
  struct flock probe {};
  probe.l_type = type;
  probe.l_whence = SEEK_SET;
  probe.l_start = offset;
  probe.l_len = 1;
  const int rc = ::fcntl(other, F_OFD_GETLK, &probe);
  ::close(other);
  return rc < 0 ? -1 : probe.l_type;
}

TEST_F(SavedContext, TheSecurityFileLockHoldsTheFirstSixteenBytesOfItsOpenFile) {
  test::write_file("index", std::string(64, 'x'));
  const int fd = ::open("index", O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lockSecuFile(fd, 2), 0);
  // Closing another descriptor of the same file leaves the lock, as a process lock would not.
  ::close(::open("index", O_RDONLY));
  EXPECT_EQ(lock_met("index", F_RDLCK, 0), F_WRLCK);
  EXPECT_EQ(lock_met("index", F_RDLCK, 15), F_WRLCK);
  EXPECT_EQ(lock_met("index", F_WRLCK, 16), F_UNLCK);
  ASSERT_EQ(lockSecuFile(fd, 1), 0);  // down to shared: readers share it, a writer waits
  EXPECT_EQ(lock_met("index", F_RDLCK, 0), F_UNLCK);
  EXPECT_EQ(lock_met("index", F_WRLCK, 0), F_RDLCK);
  ASSERT_EQ(lockSecuFile(fd, 3), 0);
  EXPECT_EQ(lock_met("index", F_WRLCK, 0), F_UNLCK);
  errno = 0;
  EXPECT_EQ(lockSecuFile(fd, 4), -1);
  EXPECT_EQ(errno, EINVAL);
  ::close(fd);
  EXPECT_EQ(lockSecuFile(fd, 2), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(PassPhraseHash, IsTwentyTwoCryptCharactersAndDependsOnThePhrase) {
  const std::string a = passPhraseHash("secret"), b = passPhraseHash("secreT");
  EXPECT_EQ(a.size(), 22u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, passPhraseHash("secret"));
  EXPECT_EQ(a.find_first_not_of("./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
            std::string::npos);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

class SecuctxFile : public testing::AccountTest {
 protected:
  void TearDown() override {
    closeSecuctxFile();
    AccountTest::TearDown();
  }
};

TEST_F(SecuctxFile, ASavedContextLoadsWithItsNameAndTheIndexHoldsEveryRecord) {
  const test::OpcodeOutcome made =
      test::call_security("createsecuritycontext", {test::unassigned(), test::text("TLSv1")});
  const VAR context = made.inputs[0];
  ASSERT_EQ(setSctxDepth(*sctx_of(context), 5, side_client), 0);
  const auto save = [&](const std::string& name, const std::string& phrase) {
    return test::status_of(
        test::call_security("savesecuritycontext", {context, test::text(name), test::text(phrase)}));
  };
  EXPECT_EQ(save("first", "pw"), 0);
  EXPECT_EQ(sctx_of(context)->key, "first");
  EXPECT_EQ(save("second", "pw2"), 0);
  EXPECT_EQ(save("", "pw"), 2);
  EXPECT_EQ(save("x", ""), 2);
  EXPECT_EQ(test::status_of(test::call_security("savesecuritycontext",
                                                {test::integer(0), test::text("x"), test::text("pw")})),
            1);
  const auto load = [&](const std::string& name, const std::string& phrase) {
    return test::call_security("loadsecuritycontext",
                               {test::text("old"), test::text(name), test::text(phrase)});
  };
  const test::OpcodeOutcome loaded = load("first", "pw");
  ASSERT_EQ(test::status_of(loaded), 0);
  const Sctx* back = sctx_of(loaded.inputs[0]);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->key, "first");
  EXPECT_EQ(back->client_depth, 5);
  EXPECT_EQ(back->protocol, protocol_tlsv1);
  EXPECT_TRUE(back->random_file);
  // A wrong pass phrase is a bad padding (2), or, for about one record in 256 whose garbage ends
  // in a valid padding by chance, a malformed record (4); never a context.
  const test::OpcodeOutcome wrong = load("first", "wrong");
  EXPECT_TRUE(test::status_of(wrong) == 2 || test::status_of(wrong) == 4) << test::status_of(wrong);
  EXPECT_EQ(wrong.inputs[0].string(), "old");
  EXPECT_EQ(test::status_of(load("third", "pw")), 1);
  EXPECT_EQ(load("third", "pw").inputs[0].string(), "old");
  // The index begins with its magic and counts both records.
  const std::string index = test::file_text(".bscrfile");
  ASSERT_GE(index.size(), 16u);
  EXPECT_EQ(index.substr(0, 8), std::string("\x7A\x17\0\0\x02\0\0\0", 8));
  EXPECT_EQ(std::filesystem::status(".bscrfile").permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);
}

// The private keys inside a record are sealed under the installation's SCTXKEYPHRASE: a record
// saved under the default loads wherever the option is left alone, one saved under another
// setting loads only under that setting.
TEST_F(SecuctxFile, PrivateKeysNeedTheKeyPhraseTheyWereSavedUnder) {
  ASSERT_EQ(run("openssl genrsa -out k.pem 1024").status, 0);
  ASSERT_EQ(run("openssl pkcs8 -topk8 -v2 des3 -in k.pem -out k.p8 -passout pass:pw").status, 0);
  Sctx* made = nullptr;
  ASSERT_EQ(createSctx(made, "TLSv1"), 0);
  Held context(made);
  ASSERT_EQ(setSctxPrivateKey(*context, "k.p8", 1, 2, "pw", 0), 0);
  ConfigText<64>& setting = DBshmseg->config.context_key_phrase;
  const ConfigText<64> kept = setting;
  const auto set = [&](std::string_view phrase) {
    ASSERT_EQ(set_config_value(DBshmseg->config, *find_config_option("SCTXKEYPHRASE"), phrase),
              ConfigSet::done);
  };
  const auto loads = [&](const std::string& record) {
    Sctx* loaded = nullptr;
    const int status = decodeSctxRecord(loaded, "phrase", record);
    Held back(loaded);
    return status == 0 && back->rsa_key ? 0 : status;
  };
  EXPECT_EQ(record_key_pass_phrase(), "Kz9!rec#Key42");
  std::string by_default, by_other;
  ASSERT_EQ(encodeSctxRecord(*context, "phrase", by_default), 0);
  set("");  // an installation older than the option: the same default
  EXPECT_EQ(loads(by_default), 0);
  set("another key phrase");
  EXPECT_EQ(record_key_pass_phrase(), "another key phrase");
  ASSERT_EQ(encodeSctxRecord(*context, "phrase", by_other), 0);
  EXPECT_EQ(loads(by_other), 0);
  EXPECT_EQ(loads(by_default), 3);
  set("Kz9!rec#Key42");
  EXPECT_EQ(loads(by_default), 0);
  EXPECT_EQ(loads(by_other), 3);
  setting = kept;
}

}  // namespace
}  // namespace kestrune
